/*
 * Turns the terminal nodes under devRoot into device records by following sysfs links, and tells
 * which of them are flashcarts. Listing scans devRoot for numbered names and passes each to
 * Describe, which climbs from the terminal's sysfs entry to its USB interface and on to the USB
 * device above it. A lookup by path resolves links first and then takes the same route. Missing
 * sysfs data leaves fields at their defaults; an interfaceNumber still at -1 tells the lookup that
 * no interface was found.
 */
#include "link/UsbDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Accepts one to four hex digits, the most that fit in 16 bits. Other text gives 0, the value that
// stands for an unknown ID: "0403" gives 0x0403, "10403" gives 0.
std::uint16_t HexId(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return 0;
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

UsbSerialDevice Describe(const std::string& name, const UsbRoots& roots) {
  UsbSerialDevice d;
  d.name = name;
  d.device = (fs::path(roots.devRoot) / name).string();
  std::error_code ec;
  // class/tty/NAME/device leads to the interface (cdc_acm) or to the usb-serial port below it
  // (ftdi_sio and friends); the interface is the first level up that has bInterfaceNumber.
  fs::path at = fs::canonical(fs::path(roots.sysRoot) / "class/tty" / name / "device", ec);
  if (ec) return d;
  // For a usb-serial port the path may end in 1-2/1-2:1.0/ttyUSB0. The first pass finds no
  // bInterfaceNumber there, the second stops at 1-2:1.0, and its parent 1-2 holds the IDs and
  // strings.
  for (int up = 0; up < 3 && !at.empty(); ++up, at = at.parent_path()) {
    if (!fs::exists(at / "bInterfaceNumber", ec)) continue;
    // sysfs writes this number in hex, so "0a" is interface 10.
    d.interfaceNumber = static_cast<int>(std::strtol(SysfsLine(at / "bInterfaceNumber").c_str(), nullptr, 16));
    const fs::path driver = fs::read_symlink(at / "driver", ec);
    if (!ec) d.driver = driver.filename().string();
    const fs::path usb = at.parent_path();
    d.vendorId = HexId(SysfsLine(usb / "idVendor"));
    d.productId = HexId(SysfsLine(usb / "idProduct"));
    d.manufacturer = SysfsLine(usb / "manufacturer");
    d.product = SysfsLine(usb / "product");
    d.serial = SysfsLine(usb / "serial");
    d.usbPath = usb.filename().string();
    break;
  }
  return d;
}

}  // namespace

std::string SysfsLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line.substr(0, 200);
}

int NumberAfter(const std::string& name, const std::string& prefix) {
  // At most six digits may follow the prefix, which keeps atoi within int: "ttyUSB12" gives 12,
  // while "ttyUSB" and "ttyUSB1234567" give -1.
  if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 6)
    return -1;
  if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) return -1;
  return std::atoi(name.c_str() + prefix.size());
}

std::vector<std::pair<int, std::string>> NumberedEntries(const fs::path& dir,
                                                         const std::string& prefix) {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  // The error_code forms do not throw on a directory error: a missing directory gives an empty
  // list, and a failure midway keeps the entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int n = NumberAfter(name, prefix);
    if (n >= 0) out.emplace_back(n, name);
  }
  // Pairs compare by number before name, so ttyUSB2 comes before ttyUSB10.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<UsbSerialDevice> ListUsbSerialDevices(const UsbRoots& roots) {
  std::vector<UsbSerialDevice> out;
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (const auto& entry : NumberedEntries(roots.devRoot, prefix))
      out.push_back(Describe(entry.second, roots));
  return out;
}

std::optional<UsbSerialDevice> DescribeUsbSerialDevice(const std::string& device,
                                                       const UsbRoots& roots) {
  std::error_code ec;
  fs::path real = fs::canonical(device, ec);
  // A path that cannot be resolved is still judged by its own last component.
  if (ec) real = device;
  const std::string name = real.filename().string();
  if (NumberAfter(name, "ttyUSB") < 0 && NumberAfter(name, "ttyACM") < 0) return std::nullopt;
  UsbSerialDevice d = Describe(name, roots);
  if (d.interfaceNumber < 0) return std::nullopt;
  // The caller gets back the path it asked for, not the node a link resolved to.
  d.device = device;
  return d;
}

const char* FlashcartOf(const UsbSerialDevice& d) {
  struct Identity {
    const char* cart;
    std::uint16_t vendor, product;
    const char* productString;
  };
  // The IDs alone do not decide: 0403:6014 appears in two rows, and only the product string tells
  // those apart. It must match exactly.
  static constexpr Identity kCarts[] = {
      {"sc64", 0x0403, 0x6014, "SC64"},                   // FT232H; the 64drive HW2 shares the IDs
      {"ed64", 0x0403, 0x6001, "FT245R USB FIFO"},        // FT245R (X7, V3)
      {"64drive", 0x0403, 0x6010, "64drive USB device"},  // HW1, FT2232H
      {"64drive", 0x0403, 0x6014, "64drive USB device"},  // HW2, FT232H
  };
  for (const Identity& id : kCarts)
    if (d.vendorId == id.vendor && d.productId == id.product && d.product == id.productString)
      return id.cart;
  return nullptr;
}

std::string DescribeIdentity(const UsbSerialDevice& d) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", d.vendorId, d.productId);
  std::string out = ids;
  if (!d.manufacturer.empty()) out += " " + d.manufacturer;
  if (!d.product.empty()) out += " " + d.product;
  if (!d.serial.empty()) out += " (serial " + d.serial + ")";
  return out;
}

}  // namespace corvane
