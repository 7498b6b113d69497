// Which flashcarts are plugged in, told apart from sysfs alone (nothing is opened), and how a
// user names one: "sc64" (the one found), "sc64:/dev/ttyUSB0" (that device), likewise
// "ed64[:DEVICE]" and "64drive[:SERIAL]".
#pragma once

#include <string>
#include <vector>

#include "link/UsbDevices.h"

namespace corvane {

enum class CartKind { Sc64, Ed64, Drive64 };

// "SummerCart64", "EverDrive-64", "64drive".
const char* CartKindName(CartKind kind);
// "sc64", "ed64", "64drive": the port name's prefix.
const char* CartPortPrefix(CartKind kind);

// A cart as the user named it.
struct CartPort {
  CartKind kind = CartKind::Sc64;
  std::string device;  // "" : the one that is plugged in
};

// Whether `given` (a --port value) names a flashcart: "sc64", "sc64:...", "ed64", "ed64:...",
// "64drive", "64drive:...". Anything else is a port of the backup unit.
bool IsCartPort(const std::string& given);
// The cart `given` names; false with *error for a cart name with an empty device ("sc64:").
bool ParseCartPort(const std::string& given, CartPort* port, std::string* error);

// Whether sysfs says this terminal is that cart: the USB IDs and the product string (the
// SummerCart64 and the 64drive HW2 share 0403:6014 and differ in the product string).
bool IdentifiesAs(const UsbSerialDevice& device, CartKind kind);

struct FoundCart {
  CartKind kind = CartKind::Sc64;
  UsbSerialDevice usb;
  std::string portName;  // "sc64:/dev/ttyUSB0"
  bool usable = false;   // this user may open it
  std::string why;       // when not: what grants access
};

// Every cart among the USB serial terminals, in their order. Whether one may be opened is
// read from its permissions, without opening it.
std::vector<FoundCart> FindCarts(const UsbRoots& roots = UsbRoots());

// The device to open for `port`. Without a device the one cart of that kind that is plugged
// in (none, or several, is an error that says what to do). A device the user named is opened
// unless sysfs knows it as some other USB device; one sysfs does not know (a pseudo-terminal)
// is taken at the user's word. false with *error set.
bool ResolveCartDevice(const CartPort& port, std::string* device, std::string* error,
                       const UsbRoots& roots = UsbRoots());

// The carts for `corvane-cli ports`: two lines each, or one JSON object each (no brackets,
// objects separated by ",\n").
std::string CartsText(const std::vector<FoundCart>& carts);
std::string CartsJson(const std::vector<FoundCart>& carts);

}  // namespace corvane
