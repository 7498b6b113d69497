#include "carts/CartPorts.h"

#include <unistd.h>

#include <cstdio>

#include "core/JsonText.h"

namespace corvane {

namespace {

std::string AccessHint(const std::string& device) {
  return "this user may not open " + device +
         ": join the group dialout (then log in again), or install the udev rule that comes "
         "with Corvane (60-corvane-flashcarts.rules)";
}

}  // namespace

const char* CartKindName(CartKind kind) {
  switch (kind) {
    case CartKind::Sc64: return "SummerCart64";
    case CartKind::Ed64: return "EverDrive-64";
    case CartKind::Drive64: return "64drive";
  }
  return "?";
}

const char* CartPortPrefix(CartKind kind) {
  switch (kind) {
    case CartKind::Sc64: return "sc64";
    case CartKind::Ed64: return "ed64";
    case CartKind::Drive64: return "64drive";
  }
  return "?";
}

bool ParseCartPort(const std::string& given, CartPort* port, std::string* error) {
  for (CartKind kind : {CartKind::Sc64, CartKind::Ed64, CartKind::Drive64}) {
    const std::string prefix = CartPortPrefix(kind);
    if (given == prefix) {
      *port = CartPort{kind, ""};
      return true;
    }
    if (given.rfind(prefix + ":", 0) == 0) {
      const std::string device = given.substr(prefix.size() + 1);
      if (device.empty()) {
        *error = prefix + ": needs a device (" + prefix + ":/dev/ttyUSB0), or name no device (" +
                 prefix + ") for the one that is plugged in";
        return false;
      }
      *port = CartPort{kind, device};
      return true;
    }
  }
  *error = "'" + given + "' names no flashcart";
  return false;
}

bool IsCartPort(const std::string& given) {
  for (CartKind kind : {CartKind::Sc64, CartKind::Ed64, CartKind::Drive64}) {
    const std::string prefix = CartPortPrefix(kind);
    if (given == prefix || given.rfind(prefix + ":", 0) == 0) return true;
  }
  return false;
}

bool IdentifiesAs(const UsbSerialDevice& d, CartKind kind) {
  // The identities live beside the terminals' discovery, so that every finder can skip carts.
  const char* cart = FlashcartOf(d);
  return cart && std::string(cart) == CartPortPrefix(kind);
}

std::vector<FoundCart> FindCarts(const UsbRoots& roots) {
  std::vector<FoundCart> out;
  for (const UsbSerialDevice& d : ListUsbSerialDevices(roots)) {
    for (CartKind kind : {CartKind::Sc64, CartKind::Ed64, CartKind::Drive64}) {
      if (!IdentifiesAs(d, kind)) continue;
      FoundCart cart;
      cart.kind = kind;
      cart.usb = d;
      cart.portName = std::string(CartPortPrefix(kind)) + ":" + d.device;
      cart.usable = ::access(d.device.c_str(), R_OK | W_OK) == 0;
      if (!cart.usable) cart.why = AccessHint(d.device);
      out.push_back(cart);
      break;
    }
  }
  return out;
}

bool ResolveCartDevice(const CartPort& port, std::string* device, std::string* error,
                       const UsbRoots& roots) {
  const std::string name = CartKindName(port.kind);
  if (!port.device.empty()) {
    if (auto known = DescribeUsbSerialDevice(port.device, roots);
        known && known->vendorId != 0 && !IdentifiesAs(*known, port.kind)) {
      *error = port.device + " is " + DescribeIdentity(*known) + ", not a " + name +
               ": nothing was sent to it.";
      return false;
    }
    *device = port.device;
    return true;
  }
  std::vector<std::string> found;
  for (const FoundCart& cart : FindCarts(roots))
    if (cart.kind == port.kind) found.push_back(cart.usb.device);
  if (found.empty()) {
    *error = std::string("No ") + name + " is plugged in: connect it by USB (and switch the "
             "console on for the EverDrive-64), or name its device with --port " +
             CartPortPrefix(port.kind) + ":DEVICE.";
    return false;
  }
  if (found.size() > 1) {
    std::string list;
    for (const std::string& d : found) list += (list.empty() ? "" : ", ") + d;
    *error = std::string("Several ") + name + " carts are plugged in (" + list +
             "): name one with --port " + CartPortPrefix(port.kind) + ":DEVICE.";
    return false;
  }
  *device = found.front();
  return true;
}

std::string CartsText(const std::vector<FoundCart>& carts) {
  std::string out;
  for (const FoundCart& c : carts) {
    out += std::string(CartKindName(c.kind)) + "  " + c.usb.device + "  " +
           DescribeIdentity(c.usb) + "\n";
    out += c.usable ? "  now: usable (--port " + c.portName + ")\n"
                    : "  now: not usable: " + c.why + "\n";
  }
  return out;
}

std::string CartsJson(const std::vector<FoundCart>& carts) {
  std::string out;
  for (const FoundCart& c : carts) {
    if (!out.empty()) out += ",\n";
    out += "  {\"kind\": \"flashcart\", \"cart\": " + JsonString(CartPortPrefix(c.kind)) +
           ", \"label\": " + JsonString(CartKindName(c.kind)) + ", \"port\": " + JsonString(c.portName) +
           ", \"device\": " + JsonString(c.usb.device) + ", \"product\": " + JsonString(c.usb.product) +
           ", \"serial\": " + JsonString(c.usb.serial) + ", \"usable\": " +
           (c.usable ? "true" : "false") + ", \"why\": " + JsonString(c.why) + "}";
  }
  return out;
}

}  // namespace corvane
