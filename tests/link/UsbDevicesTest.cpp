// USB serial terminals identified from a made-up sysfs tree laid out as the kernel lays out
// ftdi_sio (a port below its interface) and cdc_acm (the interface itself).
#include <gtest/gtest.h>

#include <filesystem>

#include "link/UsbDevices.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// One USB device with one interface; `port` is the usb-serial level below it ("" for cdc_acm).
void AddTerminal(const TempDir& root, const std::string& name, const std::string& usb,
                 const std::string& vid, const std::string& pid, const std::string& maker,
                 const std::string& product, const std::string& serial, const std::string& driver,
                 bool serialLevel) {
  // The directory is named after the bus path, and the test expects that name back as usbPath. For
  // ttyUSB2 the tree becomes usb1/1-2.4/1-2.4:1.0/ttyUSB2.
  const std::string dev = "sys/devices/pci0000:00/usb1/" + usb;
  root.Write(dev + "/idVendor", vid + "\n");
  root.Write(dev + "/idProduct", pid + "\n");
  // An empty argument leaves the attribute out altogether instead of writing a blank file, so the
  // lookup also has to cope with a missing string.
  if (!maker.empty()) root.Write(dev + "/manufacturer", maker + "\n");
  if (!product.empty()) root.Write(dev + "/product", product + "\n");
  if (!serial.empty()) root.Write(dev + "/serial", serial + "\n");
  const std::string iface = dev + "/" + usb + ":1.0";
  root.Write(iface + "/bInterfaceNumber", "00\n");
  fs::create_directories(root.path() / "sys/bus/usb/drivers" / driver);
  // The driver is known only by the last component of this link's target. The interface directory
  // must already exist here, which the bInterfaceNumber write above sees to.
  fs::create_directory_symlink(root.path() / "sys/bus/usb/drivers" / driver, root.path() / iface / "driver");
  // With serialLevel the device link lands one directory below the interface, without it on the
  // interface itself, so the climb to idVendor differs by one level.
  const std::string target = serialLevel ? iface + "/" + name : iface;
  fs::create_directories(root.path() / target);
  fs::create_directories(root.path() / "sys/class/tty" / name);
  fs::create_directory_symlink(root.path() / target, root.path() / "sys/class/tty" / name / "device");
  root.Write("dev/" + name, "");
}

TEST(UsbDevices, IdentifiesEachTerminalFromSysfsInNumberOrder) {
  TempDir root;
  // Added out of order, and with 10 beside 2, because a plain text sort would put ttyUSB10 before
  // ttyUSB2.
  AddTerminal(root, "ttyUSB10", "1-3", "10c4", "ea60", "Silicon Labs", "GPS", "", "cp210x", true);
  AddTerminal(root, "ttyUSB2", "1-2.4", "0403", "6014", "FTDI", "SC64", "SC64ABC", "ftdi_sio", true);
  AddTerminal(root, "ttyACM0", "1-1", "2341", "0043", "Arduino", "Uno", "7573", "cdc_acm", false);
  root.Write("dev/ttyUSB7", "");  // a node that sysfs does not know
  root.Write("dev/ttyUSBx", "");  // not a terminal name
  root.Write("dev/ttyS0", "");
  const UsbRoots roots{(root.path() / "sys").string(), (root.path() / "dev").string()};

  const auto list = ListUsbSerialDevices(roots);
  // Three terminals from the tree plus ttyUSB7; ttyUSBx and ttyS0 are left out.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "ttyUSB2");
  EXPECT_EQ(list[1].name, "ttyUSB7");
  EXPECT_EQ(list[2].name, "ttyUSB10");
  EXPECT_EQ(list[3].name, "ttyACM0");

  const UsbSerialDevice& sc64 = list[0];
  EXPECT_EQ(sc64.device, (root.path() / "dev/ttyUSB2").string());
  // The ids are hexadecimal text with a trailing newline: "0403" must give 0x0403, which is 1027,
  // not 403.
  EXPECT_EQ(sc64.vendorId, 0x0403);
  EXPECT_EQ(sc64.productId, 0x6014);
  EXPECT_EQ(sc64.product, "SC64");
  EXPECT_EQ(sc64.serial, "SC64ABC");
  EXPECT_EQ(sc64.driver, "ftdi_sio");
  EXPECT_EQ(sc64.interfaceNumber, 0);
  EXPECT_EQ(sc64.usbPath, "1-2.4");
  EXPECT_EQ(DescribeIdentity(sc64), "0403:6014 FTDI SC64 (serial SC64ABC)");

  EXPECT_EQ(list[1].vendorId, 0);  // a stranger by default
  // -1 means unknown, since 0 is a real interface number, as sc64 shows.
  EXPECT_EQ(list[1].interfaceNumber, -1);

  EXPECT_EQ(list[3].vendorId, 0x2341);
  EXPECT_EQ(list[3].driver, "cdc_acm");
  EXPECT_EQ(DescribeIdentity(list[3]), "2341:0043 Arduino Uno (serial 7573)");
}

TEST(UsbDevices, DescribesOneDeviceByItsPathOrALinkToIt) {
  TempDir root;
  AddTerminal(root, "ttyACM3", "2-1", "16c0", "05e1", "Corvane", "Bridge", "", "cdc_acm", false);
  const UsbRoots roots{(root.path() / "sys").string(), (root.path() / "dev").string()};
  const std::string node = (root.path() / "dev/ttyACM3").string();
  fs::create_symlink(node, root.path() / "dev/corvane-bridge");

  auto byNode = DescribeUsbSerialDevice(node, roots);
  ASSERT_TRUE(byNode);
  EXPECT_EQ(byNode->productId, 0x05e1);
  auto byLink = DescribeUsbSerialDevice((root.path() / "dev/corvane-bridge").string(), roots);
  ASSERT_TRUE(byLink);
  // The name comes from the node the link leads to, while device keeps the path the caller passed.
  EXPECT_EQ(byLink->name, "ttyACM3");
  EXPECT_EQ(byLink->device, (root.path() / "dev/corvane-bridge").string());

  // Unlike the listing, which keeps a node sysfs does not know with zero ids, describing a single
  // one yields nothing.
  root.Write("dev/ttyUSB0", "");
  EXPECT_FALSE(DescribeUsbSerialDevice((root.path() / "dev/ttyUSB0").string(), roots));
  EXPECT_FALSE(DescribeUsbSerialDevice("/dev/null", roots));
}

}  // namespace
}  // namespace corvane::test
