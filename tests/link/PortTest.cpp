// Port selection and the ppdev backend, with the driver's calls stood in for.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "tests/support/Fixtures.h"
#include "link/PortBackends.h"
#include "link/PortSelect.h"
#include "link/VirtualUnit.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

struct Call {
  unsigned long request;
  int value;
};

// Stands for /dev/parportN: records every ioctl and keeps data and control as the driver does.
class FakePpdev : public PpdevSystem {
 public:
  int openResult = 7;  // fd, or -errno
  int claimResult = 0;
  std::uint8_t status = 0x5A;
  std::uint8_t control = 0x0C;
  std::uint8_t data = 0;
  std::string opened;
  std::vector<Call> calls;
  bool closed = false;

  int Open(const std::string& path) override {
    opened = path;
    return openResult;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    EXPECT_EQ(fd, openResult);
    auto* v = static_cast<unsigned char*>(arg);
    calls.push_back({request, v ? *v : -1});
    if (request == PPCLAIM) return claimResult;
    if (request == PPRSTATUS) *v = status;
    if (request == PPRCONTROL) *v = control;
    if (request == PPRDATA) *v = data;
    if (request == PPWCONTROL) control = *v;
    if (request == PPWDATA) data = *v;
    return 0;
  }
  void Close(int) override { closed = true; }
};

TEST(PpdevPortTest, RegistersMapToTheDriversCalls) {
  FakePpdev sys;
  std::string why;
  {
    auto port = PpdevPort::Open("/dev/parport1", 0x278, sys, &why);
    ASSERT_TRUE(port) << why;
    EXPECT_EQ(sys.opened, "/dev/parport1");
    ASSERT_EQ(sys.calls.size(), 1u);
    EXPECT_EQ(sys.calls[0].request, static_cast<unsigned long>(PPCLAIM));
    port->WritePort(0x278, 0xAA);
    port->WritePort(0x27A, 0x05);
    port->WritePort(0x279, 0x11);  // read-only: no call
    EXPECT_EQ(port->ReadPort(0x279), 0x5A);
    EXPECT_EQ(port->ReadPort(0x27A), 0x05);
    EXPECT_EQ(sys.data, 0xAA);
    EXPECT_FALSE(sys.closed);
  }
  std::vector<unsigned long> requests;
  for (const auto& c : sys.calls) requests.push_back(c.request);
  EXPECT_EQ(requests, (std::vector<unsigned long>{PPCLAIM, PPWDATA, PPWCONTROL, PPRSTATUS,
                                                  PPRCONTROL, PPRELEASE}));
  EXPECT_TRUE(sys.closed);
}

TEST(PpdevPortTest, RefusalsNameTheDeviceAndWhatGrantsAccess) {
  struct Case {
    int open, claim;
    const char* hint;
  };
  for (Case c : {Case{-ENOENT, 0, "modprobe ppdev"}, Case{-EACCES, 0, "group"},
                 Case{7, -EBUSY, "holds the port"}}) {
    FakePpdev sys;
    sys.openResult = c.open;
    sys.claimResult = c.claim;
    std::string why;
    EXPECT_FALSE(PpdevPort::Open("/dev/parport0", 0x378, sys, &why));
    EXPECT_NE(why.find("/dev/parport0"), std::string::npos) << why;
    EXPECT_NE(why.find("0x378"), std::string::npos) << why;
    EXPECT_NE(why.find(c.hint), std::string::npos) << why;
    EXPECT_EQ(sys.closed, c.open >= 0);
  }
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    dir.Write("proc/parport0/base-addr", std::string("888\t1912\n"));
    dir.Write("proc/parport1/base-addr", std::string("632\t1656\n"));
    dir.Write("proc/parport3/base-addr", std::string("444\n"));  // the TEST port's address
    dir.Write("proc/parportX/base-addr", std::string("956\n"));  // not a port directory
    env.procRoot = (dir.path() / "proc").string();
    env.devRoot = "/dev";
    env.ppdev = &sys;
    env.tryRaw = false;  // never touch this machine's ports
  }
  TempDir dir;
  FakePpdev sys;
  PortEnvironment env;
};

TEST_F(SelectionTest, OutPortMapsToItsParportDevice) {
  EXPECT_EQ(ParportDeviceFor(0x378, env.procRoot), "/dev/parport0");
  EXPECT_EQ(ParportDeviceFor(0x278, env.procRoot), "/dev/parport1");
  EXPECT_EQ(ParportDeviceFor(0x3BC, env.procRoot), "");
  EXPECT_EQ(ParportBaseOf("/dev/parport1", env.procRoot), 0x278);
  EXPECT_EQ(ParportBaseOf("/dev/ttyS0", env.procRoot), -1);

  PortChoice choice;
  choice.base = 632;
  std::string why;
  auto port = OpenTransferPort(choice, 3, TransferKind::Send, &why, env);
  ASSERT_TRUE(port) << why;
  EXPECT_EQ(sys.opened, "/dev/parport1");
}

TEST_F(SelectionTest, RefusalsComeBeforeAnyAccessWithAReason) {
  struct Case {
    int base, bios;
    PortChoice::Kind kind;
    TransferKind kind2;
    std::vector<const char*> says;
  };
  const TransferKind send = TransferKind::Send, receive = TransferKind::Receive;
  const PortChoice::Kind address = PortChoice::Kind::Address, device = PortChoice::Kind::Device;
  const Case cases[] = {
      {0x3BC, 3, address, send, {"0x3BC", "CAP_SYS_RAWIO", "group lp"}},
      {0x378, 2, address, send, {"Bung > 1.30", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 1, device, send, {"Bung < 1.30", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 3, address, receive, {"A receive", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 4, device, receive, {"A receive", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {70000, 3, address, send, {"70000", "not a printer port"}},
  };
  for (const Case& c : cases) {
    PortChoice choice;
    choice.kind = c.kind;
    choice.base = c.base;
    choice.device = "/dev/parport0";
    std::string why;
    sys.opened.clear();
    EXPECT_FALSE(OpenTransferPort(choice, c.bios, c.kind2, &why, env));
    for (const char* s : c.says) EXPECT_NE(why.find(s), std::string::npos) << s << " in " << why;
    EXPECT_EQ(sys.opened, "");
  }
  PortChoice zero;
  zero.base = 0;
  std::string why;
  EXPECT_FALSE(OpenTransferPort(zero, 3, send, &why, env));
  EXPECT_EQ(why, "The port setting 0 is not a printer port address.\nChoose a port in the Properties.");
}

TEST_F(SelectionTest, TestPortAndVirtualUnitNeedNoAccess) {
  PortChoice testPort;
  testPort.base = 0x1BC;
  std::string why;
  auto port = OpenTransferPort(testPort, 3, TransferKind::Send, &why, env);
  ASSERT_TRUE(port);
  EXPECT_NE(dynamic_cast<NullPort*>(port.get()), nullptr);

  PortChoice choice;
  ASSERT_TRUE(ChoosePort("virtual:" + dir.str(), 0x1BC, &choice, &why, env.procRoot)) << why;
  EXPECT_EQ(choice.base, 0x378);
  port = OpenTransferPort(choice, 3, TransferKind::Receive, &why, env);
  EXPECT_NE(dynamic_cast<VirtualUnit*>(port.get()), nullptr);
  EXPECT_EQ(sys.opened, "");
}

TEST_F(SelectionTest, ChoosePort) {
  fs::create_directory(dir.path() / "units");
  ScopedCwd cwd{dir.path()};
  const std::string proc = env.procRoot;
  const std::string noProc = (dir.path() / "none").string();
  using K = PortChoice::Kind;
  const std::string notAPort =
      "' is not a port: give an address (0x378), a device (/dev/parport0), bridge:DEVICE or "
      "virtual:DIR";
  struct Case {
    std::string given;
    int stored;
    std::string procRoot;
    K kind;
    int base;
    std::string where;  // the device or directory
    std::string error;  // "" when the choice is made
  };
  const Case cases[] = {
      {"0x278", 888, proc, K::Address, 0x278, "", ""},
      {"0x378", 888, proc, K::Address, 0x378, "", ""},
      {"632", 888, proc, K::Address, 632, "", ""},
      {"0x1BC", 888, proc, K::Address, 0x1BC, "", ""},
      {"", 444, proc, K::Address, 0x1BC, "", ""},
      {"", 888, proc, K::Address, 888, "", ""},
      {"/dev/parport1", 888, proc, K::Device, 632, "/dev/parport1", ""},
      {"/dev/parport2", 888, proc, K::Device, 0x378, "/dev/parport2", ""},    // not known
      {"/dev/parport3", 888, proc, K::Device, 0x378, "/dev/parport3", ""},    // says the TEST port
      {"/dev/parport1", 888, noProc, K::Device, 0x378, "/dev/parport1", ""},  // no proc entries
      {"virtual:units", 444, proc, K::Virtual, 0x378, (dir.path() / "units").string(), ""},
      {"virtual:" + dir.str(), 888, proc, K::Virtual, 0x378, dir.str(), ""},
      {"virtual:", 888, proc, K::Address, 0, "", "virtual: needs a directory (virtual:DIR)"},
      {"virtual:/no/such/dir", 888, proc, K::Address, 0, "",
       "virtual:/no/such/dir: not a directory"},
      {"0x", 888, proc, K::Address, 0, "", "'0x" + notAPort},
      {"lpt1", 888, proc, K::Address, 0, "", "'lpt1" + notAPort},
      {"-1", 888, proc, K::Address, 0, "", "'-1" + notAPort},
      {"0", 888, proc, K::Address, 0, "", "'0" + notAPort},
      {"0x10000", 888, proc, K::Address, 0, "", "'0x10000" + notAPort},
      {"bridge:/dev/ttyUSB0", 444, proc, K::Bridge, 0x378, "/dev/ttyUSB0", ""},
      {"bridge:", 888, proc, K::Address, 0, "", "bridge: needs a serial device (bridge:/dev/ttyUSB0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    PortChoice choice;
    std::string error;
    const bool ok = ChoosePort(c.given, c.stored, &choice, &error, c.procRoot);
    EXPECT_EQ(ok, c.error.empty());
    if (!ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.base, c.base);
    const bool onDevice = c.kind == K::Device || c.kind == K::Bridge;
    EXPECT_EQ(onDevice ? choice.device : choice.directory, c.where);
    EXPECT_EQ(onDevice ? choice.directory : choice.device, "");
  }
}

// A bridge chosen in the Properties is the port of every transfer that names none; a port
// named for the run still wins, and without a stored bridge the stored address applies.
TEST_F(SelectionTest, AStoredBridgeComesBeforeTheStoredAddress) {
  using K = PortChoice::Kind;
  struct Case {
    std::string given;
    std::string storedBridge;
    K kind;
    int base;
    std::string text;
  } const cases[] = {
      {"", "/dev/ttyACM1", K::Bridge, 0x378, "bridge:/dev/ttyACM1"},
      {"", "", K::Address, 0x278, "0x278"},
      {"0x3BC", "/dev/ttyACM1", K::Address, 0x3BC, "0x3BC"},
      {"bridge:/dev/ttyUSB3", "/dev/ttyACM1", K::Bridge, 0x378, "bridge:/dev/ttyUSB3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + " / " + c.storedBridge);
    Settings stored;
    stored.OutPort = 0x278;
    stored.BridgeDevice = c.storedBridge;
    PortChoice choice;
    std::string error;
    ASSERT_TRUE(ChoosePort(c.given, stored, &choice, &error, env.procRoot)) << error;
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.base, c.base);
    EXPECT_EQ(PortChoiceText(choice), c.text);
  }
}

}  // namespace
}  // namespace corvane::test
