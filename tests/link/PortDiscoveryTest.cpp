// Raw access at any address (ioperm or iopl, through the raw backend's seam), port discovery
// against a made-up /proc and sysfs tree, and the refusal of USB printer adapters.
#include <gtest/gtest.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "link/PortBackends.h"
#include "link/PortDiscovery.h"
#include "link/PortSelect.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stands for the kernel's grant of port I/O and the processor's in and out.
class FakeRaw : public RawPortSystem {
 public:
  bool hasPortIo = true;
  int iopermResult = 0, ioplResult = 0;
  std::vector<std::string> calls;
  std::map<std::uint16_t, std::uint8_t> registers;

  bool HasPortIo() override { return hasPortIo; }
  int Ioperm(unsigned long from, unsigned long count, int on) override {
    calls.push_back("ioperm " + std::to_string(from) + " " + std::to_string(count) + " " +
                    std::to_string(on));
    return on ? iopermResult : 0;
  }
  int Iopl(int level) override {
    calls.push_back("iopl " + std::to_string(level));
    return level ? ioplResult : 0;
  }
  std::uint8_t In(std::uint16_t a) override {
    calls.push_back("in " + std::to_string(a));
    return registers[a];
  }
  void Out(std::uint16_t a, std::uint8_t v) override {
    calls.push_back("out " + std::to_string(a));
    registers[a] = v;
  }
};

// A parport driver whose devices open or not, each by its own result.
class PathPpdev : public PpdevSystem {
 public:
  std::map<std::string, int> openResults;  // absent: ENOENT
  std::vector<std::string> opened;
  int closes = 0;
  int Open(const std::string& path) override {
    opened.push_back(path);
    auto it = openResults.find(path);
    return it == openResults.end() ? -ENOENT : it->second;
  }
  int Ioctl(int, unsigned long, void*) override { return 0; }
  void Close(int) override { ++closes; }
};

TEST(RawPort, IopermWithin0x3FFAndIoplAbove) {
  struct Case {
    unsigned base;
    std::vector<std::string> grant, release;
  };
  const Case cases[] = {
      {0x378, {"ioperm 888 3 1"}, {"ioperm 888 3 0"}},
      {0x3BC, {"ioperm 956 3 1"}, {"ioperm 956 3 0"}},
      {0x3FD, {"ioperm 1021 3 1"}, {"ioperm 1021 3 0"}},  // its last register is 0x3FF
      {0x3FE, {"iopl 3"}, {"iopl 0"}},
      {0xD010, {"iopl 3"}, {"iopl 0"}},
      {0xE800, {"iopl 3"}, {"iopl 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    FakeRaw sys;
    std::string why;
    auto port = RawPort::Open(static_cast<std::uint16_t>(c.base), &why, sys);
    ASSERT_TRUE(port) << why;
    EXPECT_EQ(sys.calls, c.grant);
    EXPECT_EQ(port->usesIopl(), c.grant[0] == "iopl 3");
    sys.calls.clear();
    sys.registers[static_cast<std::uint16_t>(c.base + 1)] = 0x5A;
    EXPECT_EQ(port->ReadPort(static_cast<std::uint16_t>(c.base + 1)), 0x5A);
    port->WritePort(static_cast<std::uint16_t>(c.base + 2), 0x04);
    // Nothing outside the port's three registers is touched.
    EXPECT_EQ(port->ReadPort(static_cast<std::uint16_t>(c.base + 3)), 0xFF);
    port->WritePort(static_cast<std::uint16_t>(c.base - 1), 0x00);
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"in " + std::to_string(c.base + 1),
                                                   "out " + std::to_string(c.base + 2)}));
    sys.calls.clear();
    port.reset();
    EXPECT_EQ(sys.calls, c.release);
  }
}

TEST(RawPort, RefusalsNameThePortAndWhatGrantsAccess) {
  FakeRaw sys;
  sys.ioplResult = -EPERM;
  std::string why;
  EXPECT_FALSE(RawPort::Open(0xD010, &why, sys));
  for (const char* part : {"Raw access to port 0xD010 was refused (iopl: Operation not permitted)",
                           "Run as root", "sudo setcap cap_sys_rawio+ep "})
    EXPECT_TRUE(Has(why, part)) << part << " in " << why;
  sys.iopermResult = -EPERM;
  EXPECT_FALSE(RawPort::Open(0x278, &why, sys));
  EXPECT_TRUE(Has(why, "port 0x278 was refused (ioperm: ")) << why;
  sys.hasPortIo = false;
  EXPECT_FALSE(RawPort::Open(0x378, &why, sys));
  EXPECT_EQ(why, "Raw access to port 0x378 is not possible: this machine has no port I/O instructions.");
}

TEST(RawPort, ACardAboveTheClassicRangeServesEveryVariant) {
  TempDir dir;
  dir.Write("proc/parport1/base-addr", std::string("53264\t53248\n"));  // 0xD010
  FakeRaw raw;
  PathPpdev ppdev;
  ppdev.openResults["/dev/parport1"] = 5;
  PortEnvironment env;
  env.procRoot = (dir.path() / "proc").string();
  env.raw = &raw;
  env.ppdev = &ppdev;
  PortChoice choice;
  std::string why;
  ASSERT_TRUE(ChoosePort("0xD010", 888, &choice, &why, env.procRoot)) << why;
  EXPECT_EQ(choice.base, 0xD010);
  // Granted: raw access, also for a receive of a control-line variant.
  auto port = OpenTransferPort(choice, 1, TransferKind::Receive, &why, env);
  ASSERT_TRUE(port) << why;
  EXPECT_TRUE(dynamic_cast<RawPort*>(port.get())->usesIopl());
  port.reset();
  // Refused: the card's parport device carries the sends of 3 and 4, and nothing else.
  raw.ioplResult = -EPERM;
  port = OpenTransferPort(choice, 3, TransferKind::Send, &why, env);
  ASSERT_TRUE(port) << why;
  EXPECT_NE(dynamic_cast<PpdevPort*>(port.get()), nullptr);
  EXPECT_EQ(ppdev.opened.back(), "/dev/parport1");
  port.reset();
  EXPECT_FALSE(OpenTransferPort(choice, 2, TransferKind::Send, &why, env));
  EXPECT_TRUE(Has(why, "Bung > 1.30")) << why;
  EXPECT_TRUE(Has(why, "raw access to port 0xD010")) << why;
  EXPECT_TRUE(Has(why, "setcap cap_sys_rawio+ep")) << why;
}

TEST(UsbPrinter, IsRefusedWithItsReason) {
  for (const std::string device : {"/dev/usb/lp0", "/dev/usb/lp12", "/dev/usblp1"}) {
    SCOPED_TRACE(device);
    PortChoice choice;
    std::string why;
    ASSERT_TRUE(ChoosePort(device, 888, &choice, &why));
    PathPpdev ppdev;
    FakeRaw raw;
    PortEnvironment env;
    env.ppdev = &ppdev;
    env.raw = &raw;
    for (TransferKind kind : {TransferKind::Send, TransferKind::Receive}) {
      EXPECT_FALSE(OpenTransferPort(choice, 3, kind, &why, env));
      EXPECT_EQ(why, device + ": USB printer adapter: cannot drive the unit.\nSuch an adapter passes "
                              "print data only; the unit's handshake needs the status and control "
                              "lines of a real printer port (a parallel-port card in the PC).");
    }
    PortReach how;
    std::string mapped;
    EXPECT_FALSE(OpenCheckPort(choice, 3, &how, &mapped, &why, env));
    EXPECT_TRUE(Has(why, "USB printer adapter: cannot drive the unit")) << why;
    EXPECT_TRUE(ppdev.opened.empty());
    EXPECT_TRUE(raw.calls.empty());
  }
  EXPECT_FALSE(IsUsbPrinterDevice("/dev/parport0"));
}

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    // The board's port at 0x378 (a PnP device) and a PCI Express card at 0xD010.
    dir.Write("proc/parport0/base-addr", std::string("888\t1912\n"));
    dir.Write("proc/parport0/modes", std::string("PCSPP,TRISTATE\n"));
    dir.Write("proc/parport1/base-addr", std::string("53264\t53248\n"));
    dir.Write("proc/parport1/modes", std::string("PCSPP,TRISTATE,EPP\n"));
    dir.Write("proc/parport2/base-addr", std::string("444\n"));  // never offered
    dir.Write("proc/parportX/base-addr", std::string("632\n"));  // not a port directory
    const fs::path sys = dir.path() / "sys";
    Device(sys / "devices/pnp0/00:05", "parport_pc", {{"id", "PNP0400"}}, "parport0");
    Device(sys / "devices/pci0000:00/0000:03:00.0", "parport_pc",
           {{"vendor", "0x1c00"}, {"device", "0x3050"}}, "parport1");
    // A USB printer cable.
    const fs::path usb = sys / "devices/pci0000:00/usb1/1-1";
    dir.Write("sys/devices/pci0000:00/usb1/1-1/product", std::string("USB-Parallel Cable\n"));
    dir.Write("sys/devices/pci0000:00/usb1/1-1/manufacturer", std::string("Prolific\n"));
    fs::create_directories(usb / "1-1:1.0");
    fs::create_directories(sys / "bus/usb/drivers/usblp");
    fs::create_directory_symlink(sys / "bus/usb/drivers/usblp", usb / "1-1:1.0/driver");
    fs::create_directories(sys / "class/usbmisc/lp0");
    fs::create_directory_symlink(usb / "1-1:1.0", sys / "class/usbmisc/lp0/device");
    dir.Write("dev/usb/lp0", std::string());

    env.procRoot = (dir.path() / "proc").string();
    env.sysRoot = sys.string();
    env.devRoot = (dir.path() / "dev").string();
    env.ppdev = &ppdev;
    env.raw = &raw;
    raw.iopermResult = raw.ioplResult = -EPERM;
    ppdev.openResults[Dev("parport0")] = 4;
    ppdev.openResults[Dev("parport1")] = -EACCES;
  }
  void Device(const fs::path& hw, const std::string& driver,
              std::vector<std::pair<std::string, std::string>> files, const std::string& port) {
    fs::create_directories(hw / port);
    for (const auto& [name, text] : files) dir.Write(fs::relative(hw / name, dir.path()).string(), text + "\n");
    const fs::path drivers = dir.path() / "sys/bus/drivers" / driver;
    fs::create_directories(drivers);
    fs::create_directory_symlink(drivers, hw / "driver");
    fs::create_directories(dir.path() / "sys/bus/parport/devices");
    fs::create_directory_symlink(hw / port, dir.path() / "sys/bus/parport/devices" / port);
  }
  std::string Dev(const std::string& name) const { return (dir.path() / "dev" / name).string(); }

  TempDir dir;
  FakeRaw raw;
  PathPpdev ppdev;
  PortEnvironment env;
};

TEST_F(DiscoveryTest, ListsTheClassicPortsTheKernelsPortsAndUsbAdapters) {
  const std::vector<FoundPort> ports = DiscoverPorts(env);
  struct Want {
    const char *kind, *label, *portName;
    int base;
    std::string device;
    const char *driver, *card, *modes;
    bool usable;
    const char* how;
    std::vector<const char*> why;
  };
  const Want wants[] = {
      {"lpt", "LPT1", "0x378", 0x378, Dev("parport0"), "parport_pc", "PNP0400", "PCSPP,TRISTATE", true,
       "ppdev (" "", {"only sends of Vellum and SPC-64", "port 0x378 was refused (ioperm"}},
      {"lpt", "LPT2", "0x278", 0x278, "", "", "", "", false, "",
       {"port 0x278 was refused (ioperm", "the kernel knows no port at 0x278", "modprobe ppdev"}},
      {"lpt", "LPT3", "0x3BC", 0x3BC, "", "", "", "", false, "", {"the kernel knows no port at 0x3BC"}},
      {"parport", "parport1", "0xD010", 0xD010, Dev("parport1"), "parport_pc", "PCI 1c00:3050",
       "PCSPP,TRISTATE,EPP", false, "",
       {"port 0xD010 was refused (iopl: Operation not permitted)", "sudo setcap cap_sys_rawio+ep",
        "may not be opened (Permission denied): join the group lp"}},
      {"usb-printer", "usb/lp0", "", -1, Dev("usb/lp0"), "usblp", "Prolific USB-Parallel Cable", "",
       false, "", {"USB printer adapter: cannot drive the unit"}},
  };
  ASSERT_EQ(ports.size(), std::size(wants));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const FoundPort& p = ports[i];
    const Want& w = wants[i];
    SCOPED_TRACE(w.label);
    EXPECT_EQ(p.kind, w.kind);
    EXPECT_EQ(p.label, w.label);
    EXPECT_EQ(p.portName, *w.portName ? std::string(w.portName) : w.device);
    EXPECT_EQ(p.base, w.base);
    EXPECT_EQ(p.device, w.device);
    EXPECT_EQ(p.driver, w.driver);
    EXPECT_EQ(p.card, w.card);
    EXPECT_EQ(p.modes, w.modes);
    EXPECT_EQ(p.usable, w.usable);
    EXPECT_TRUE(Has(p.how, w.how)) << p.how;
    for (const char* part : w.why) EXPECT_TRUE(Has(p.why, part)) << part << " in " << p.why;
  }
  // What each can serve: all variants with raw access, sends of 3 and 4 through a device.
  ASSERT_EQ(ports[0].serves.size(), 2u);
  EXPECT_EQ(ports[0].serves[0].bios, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(ports[0].serves[0].receive);
  EXPECT_EQ(ports[0].serves[1].bios, (std::vector<int>{3, 4}));
  EXPECT_FALSE(ports[0].serves[1].receive);
  EXPECT_EQ(ports[0].serves[1].through, Dev("parport0"));
  EXPECT_EQ(ports[1].serves.size(), 1u);
  EXPECT_TRUE(ports[4].serves.empty());
  // The devices were opened to see whether they can be, and closed, never claimed.
  EXPECT_EQ(ppdev.closes, 1);
  // Raw access was granted nowhere, so nothing was read or written.
  for (const std::string& call : raw.calls) EXPECT_EQ(call.rfind("in ", 0), std::string::npos) << call;
}

TEST_F(DiscoveryTest, RawAccessMakesEveryPortUsable) {
  raw.iopermResult = raw.ioplResult = 0;
  const std::vector<FoundPort> ports = DiscoverPorts(env);
  ASSERT_EQ(ports.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(ports[i].usable) << ports[i].label;
    EXPECT_EQ(ports[i].how, "raw access");
    EXPECT_EQ(ports[i].why, "");
  }
  EXPECT_FALSE(ports[4].usable);
  // Each grant was given back at once.
  EXPECT_EQ(std::count(raw.calls.begin(), raw.calls.end(), "iopl 3"), 1);
  EXPECT_EQ(std::count(raw.calls.begin(), raw.calls.end(), "iopl 0"), 1);
  EXPECT_EQ(std::count(raw.calls.begin(), raw.calls.end(), "ioperm 888 3 0"), 1);
}

TEST_F(DiscoveryTest, AnEmptyMachineStillListsTheClassicPorts) {
  env.procRoot = (dir.path() / "none").string();
  env.sysRoot = (dir.path() / "none").string();
  env.devRoot = (dir.path() / "none").string();
  const std::vector<FoundPort> ports = DiscoverPorts(env);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[2].label, "LPT3");
  EXPECT_EQ(ports[2].device, "");
}

}  // namespace
}  // namespace corvane::test
