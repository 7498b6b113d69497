// What each USB serial terminal is, read from sysfs alone: nothing is opened, so a device that is
// not ours never sees a byte or a changed setting. The bridge's and the flashcarts' discovery
// both start from this list and pick the identities they know.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct UsbSerialDevice {
  std::string device;  // the node: "/dev/ttyUSB0", "/dev/ttyACM1"
  std::string name;    // "ttyUSB0"
  // The USB device's identity; 0 and "" where sysfs does not say.
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;
  int interfaceNumber = -1;  // the interface of the device that this terminal is
  std::string driver;        // the interface's kernel driver: "ftdi_sio", "cdc_acm"
  std::string usbPath;       // where it hangs on the bus ("1-2.3"), stable across reboots
};

// Where to look: the real system unless a test names a tree of its own.
struct UsbRoots {
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
};

// Every /dev/ttyUSBn, then every /dev/ttyACMn, each in its number's order, with what sysfs says
// of it. A terminal whose USB identity sysfs does not give is listed with the fields it could
// not read left empty (vendorId 0); callers treat that as a stranger.
std::vector<UsbSerialDevice> ListUsbSerialDevices(const UsbRoots& roots = UsbRoots());

// The one device at `device` (a node under roots.devRoot, or a symlink to one such as a udev
// name); nullopt when it is no USB serial terminal that sysfs knows.
std::optional<UsbSerialDevice> DescribeUsbSerialDevice(const std::string& device,
                                                       const UsbRoots& roots = UsbRoots());

// The flashcart this terminal is, from its USB IDs and product string: "sc64" (0403:6014
// "SC64"), "ed64" (0403:6001 "FT245R USB FIFO"), "64drive" (0403:6010 or 0403:6014 "64drive
// USB device"); nullptr for anything else. A finder that probes terminals skips these: nothing
// is written to a cart unless the user sends to it.
const char* FlashcartOf(const UsbSerialDevice& d);

// The first line of a small sysfs or proc file, trimmed, at most 200 characters; "" when it
// cannot be read.
std::string SysfsLine(const std::filesystem::path& file);
// The number N of a name "prefixN" ("ttyUSB3" -> 3); -1 when the name is not that.
int NumberAfter(const std::string& name, const std::string& prefix);
// The entries "prefixN" of `dir` as (N, name), in N's order.
std::vector<std::pair<int, std::string>> NumberedEntries(const std::filesystem::path& dir,
                                                         const std::string& prefix);

// "0403:6014 FTDI SC64 (serial ABC123)", for lists and traces.
std::string DescribeIdentity(const UsbSerialDevice& d);

}  // namespace corvane
