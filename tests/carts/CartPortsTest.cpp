// The carts told apart from a made-up sysfs tree, and the names a user gives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "carts/CartPorts.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// One FTDI terminal as ftdi_sio lays it out: the port below its interface.
void AddFtdi(const TempDir& root, const std::string& name, const std::string& usb,
             const std::string& pid, const std::string& product, const std::string& serial) {
  const std::string dev = "sys/devices/pci0000:00/usb1/" + usb;
  root.Write(dev + "/idVendor", "0403\n");
  root.Write(dev + "/idProduct", pid + "\n");
  root.Write(dev + "/manufacturer", "FTDI\n");
  root.Write(dev + "/product", product + "\n");
  root.Write(dev + "/serial", serial + "\n");
  const std::string iface = dev + "/" + usb + ":1.0";
  root.Write(iface + "/bInterfaceNumber", "00\n");
  fs::create_directories(root.path() / "sys/bus/usb/drivers/ftdi_sio");
  fs::create_directory_symlink(root.path() / "sys/bus/usb/drivers/ftdi_sio", root.path() / iface / "driver");
  fs::create_directories(root.path() / iface / name);
  fs::create_directories(root.path() / "sys/class/tty" / name);
  fs::create_directory_symlink(root.path() / iface / name, root.path() / "sys/class/tty" / name / "device");
  root.Write("dev/" + name, "");
}

UsbRoots RootsOf(const TempDir& root) {
  return UsbRoots{(root.path() / "sys").string(), (root.path() / "dev").string()};
}

TEST(CartPorts, TellsTheCartsApartByIdsAndProductString) {
  TempDir root;
  AddFtdi(root, "ttyUSB0", "1-1", "6014", "SC64", "SC64A1");
  AddFtdi(root, "ttyUSB1", "1-2", "6014", "64drive USB device", "D2");    // same IDs
  AddFtdi(root, "ttyUSB2", "1-3", "6001", "FT245R USB FIFO", "ED1");
  AddFtdi(root, "ttyUSB3", "1-4", "6001", "FT232R USB UART", "A10K");    // a stranger
  AddFtdi(root, "ttyUSB4", "1-5", "6010", "64drive USB device", "D1");
  const auto carts = FindCarts(RootsOf(root));
  ASSERT_EQ(carts.size(), 4u);
  const std::string dev = (root.path() / "dev").string();
  EXPECT_EQ(carts[0].kind, CartKind::Sc64);
  EXPECT_EQ(carts[0].portName, "sc64:" + dev + "/ttyUSB0");
  EXPECT_EQ(carts[1].kind, CartKind::Drive64);
  EXPECT_EQ(carts[2].kind, CartKind::Ed64);
  EXPECT_EQ(carts[2].portName, "ed64:" + dev + "/ttyUSB2");
  EXPECT_EQ(carts[3].kind, CartKind::Drive64);
  EXPECT_TRUE(carts[0].usable);

  EXPECT_EQ(CartsText({carts[0]}),
            "SummerCart64  " + dev + "/ttyUSB0  0403:6014 FTDI SC64 (serial SC64A1)\n"
            "  now: usable (--port sc64:" + dev + "/ttyUSB0)\n");
  EXPECT_EQ(CartsJson({carts[0]}),
            "  {\"kind\": \"flashcart\", \"cart\": \"sc64\", \"label\": \"SummerCart64\", \"port\": \"sc64:" +
                dev + "/ttyUSB0\", \"device\": \"" + dev + "/ttyUSB0\", \"product\": \"SC64\", "
                "\"serial\": \"SC64A1\", \"usable\": true, \"why\": \"\"}");
}

TEST(CartPorts, ACartThisUserMayNotOpenSaysWhatGrantsAccess) {
  TempDir root;
  AddFtdi(root, "ttyUSB0", "1-1", "6014", "SC64", "S");
  fs::permissions(root.path() / "dev/ttyUSB0", fs::perms::none);
  OpenToEveryone(root.path());
  RunWithoutPrivileges([&] {
    const auto carts = FindCarts(RootsOf(root));
    ASSERT_EQ(carts.size(), 1u);
    EXPECT_FALSE(carts[0].usable);
    EXPECT_EQ(carts[0].why, "this user may not open " + (root.path() / "dev/ttyUSB0").string() +
                                ": join the group dialout (then log in again), or install the "
                                "udev rule that comes with Corvane (60-corvane-flashcarts.rules)");
  });
}

TEST(CartPorts, ResolvesTheOneFoundOrSaysWhatToDo) {
  TempDir root;
  const std::string dev = (root.path() / "dev").string();
  std::string device, error;
  EXPECT_FALSE(ResolveCartDevice({CartKind::Sc64, ""}, &device, &error, RootsOf(root)));
  EXPECT_EQ(error, "No SummerCart64 is plugged in: connect it by USB (and switch the console on "
                   "for the EverDrive-64), or name its device with --port sc64:DEVICE.");
  AddFtdi(root, "ttyUSB0", "1-1", "6014", "SC64", "S1");
  ASSERT_TRUE(ResolveCartDevice({CartKind::Sc64, ""}, &device, &error, RootsOf(root))) << error;
  EXPECT_EQ(device, dev + "/ttyUSB0");
  AddFtdi(root, "ttyUSB1", "1-2", "6014", "SC64", "S2");
  EXPECT_FALSE(ResolveCartDevice({CartKind::Sc64, ""}, &device, &error, RootsOf(root)));
  EXPECT_EQ(error, "Several SummerCart64 carts are plugged in (" + dev + "/ttyUSB0, " + dev +
                       "/ttyUSB1): name one with --port sc64:DEVICE.");
}

TEST(CartPorts, ANamedDeviceThatSysfsKnowsAsSomethingElseIsRefused) {
  TempDir root;
  AddFtdi(root, "ttyUSB0", "1-1", "6014", "64drive USB device", "D2");
  const std::string dev = (root.path() / "dev/ttyUSB0").string();
  std::string device, error;
  EXPECT_FALSE(ResolveCartDevice({CartKind::Sc64, dev}, &device, &error, RootsOf(root)));
  EXPECT_EQ(error, dev + " is 0403:6014 FTDI 64drive USB device (serial D2), not a SummerCart64: "
                         "nothing was sent to it.");
  // One sysfs does not know (a pseudo-terminal) is taken at the user's word.
  ASSERT_TRUE(ResolveCartDevice({CartKind::Sc64, "/dev/pts/77"}, &device, &error, RootsOf(root)));
  EXPECT_EQ(device, "/dev/pts/77");
}

TEST(CartPorts, PortNames) {
  struct Row {
    const char* given;
    bool cart;
    bool parses;
    CartKind kind;
    const char* device;
  };
  const Row rows[] = {
      {"sc64", true, true, CartKind::Sc64, ""},
      {"sc64:/dev/ttyUSB3", true, true, CartKind::Sc64, "/dev/ttyUSB3"},
      {"ed64", true, true, CartKind::Ed64, ""},
      {"ed64:/dev/ttyUSB1", true, true, CartKind::Ed64, "/dev/ttyUSB1"},
      {"64drive", true, true, CartKind::Drive64, ""},
      {"64drive:ABC123", true, true, CartKind::Drive64, "ABC123"},
      {"sc64:", true, false, CartKind::Sc64, ""},
      {"sc64x", false, false, CartKind::Sc64, ""},
      {"bridge:/dev/ttyUSB0", false, false, CartKind::Sc64, ""},
      {"0x378", false, false, CartKind::Sc64, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsCartPort(row.given), row.cart) << row.given;
    CartPort port;
    std::string error;
    EXPECT_EQ(ParseCartPort(row.given, &port, &error), row.parses) << row.given;
    if (row.parses) {
      EXPECT_EQ(port.kind, row.kind) << row.given;
      EXPECT_EQ(port.device, row.device) << row.given;
    }
  }
  CartPort port;
  std::string error;
  ParseCartPort("sc64:", &port, &error);
  EXPECT_EQ(error, "sc64: needs a device (sc64:/dev/ttyUSB0), or name no device (sc64) for the "
                   "one that is plugged in");
}

}  // namespace
}  // namespace corvane::test
