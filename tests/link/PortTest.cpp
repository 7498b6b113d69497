// Port selection and the ppdev backend, with the driver's calls stood in for.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <map>

#include "tests/support/Fixtures.h"
#include "link/PortBackends.h"
#include "link/PortSelect.h"
#include "link/VirtualUnit.h"

namespace corvane::test {
namespace {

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
    dir.Write("proc/parportX/base-addr", std::string("956\n"));  // not a port directory
    env.procRoot = (dir.path() / "proc").string();
    env.devRoot = "/dev";
    env.ppdev = &sys;
    env.tryRaw = false;  // never touch this machine's ports
  }
  TempDir dir;
  FakePpdev sys;
  PortEnvironment env;
  Settings settings;
};

TEST_F(SelectionTest, OutPortMapsToItsParportDevice) {
  EXPECT_EQ(ParportDeviceFor(0x378, env.procRoot), "/dev/parport0");
  EXPECT_EQ(ParportDeviceFor(0x278, env.procRoot), "/dev/parport1");
  EXPECT_EQ(ParportDeviceFor(0x3BC, env.procRoot), "");
  EXPECT_EQ(ParportBaseOf("/dev/parport1", env.procRoot), 0x278);
  EXPECT_EQ(ParportBaseOf("/dev/ttyS0", env.procRoot), -1);

  settings.OutPort = 632;
  settings.BIOSCODE = 3;
  std::string why;
  auto port = OpenTransferPort(settings, PortSpec{}, TransferKind::Send, &why, env);
  ASSERT_TRUE(port) << why;
  EXPECT_EQ(sys.opened, "/dev/parport1");
}

TEST_F(SelectionTest, RefusalsComeBeforeAnyAccessWithAReason) {
  struct Case {
    int outPort, bios;
    PortSpec::Kind kind;
    TransferKind kind2;
    std::vector<const char*> says;
  };
  const TransferKind send = TransferKind::Send, receive = TransferKind::Receive;
  const Case cases[] = {
      {0x3BC, 3, PortSpec::Kind::Setting, send, {"0x3BC", "CAP_SYS_RAWIO", "group lp"}},
      {0x378, 2, PortSpec::Kind::Setting, send, {"Bung > 1.30", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 1, PortSpec::Kind::Device, send, {"Bung < 1.30", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 3, PortSpec::Kind::Setting, receive, {"A receive", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {0x378, 4, PortSpec::Kind::Device, receive, {"A receive", "/dev/parport0", "CAP_SYS_RAWIO"}},
      {70000, 3, PortSpec::Kind::Setting, send, {"70000", "not a printer port"}},
  };
  for (const Case& c : cases) {
    settings.OutPort = c.outPort;
    settings.BIOSCODE = c.bios;
    PortSpec choice;
    choice.kind = c.kind;
    choice.device = "/dev/parport0";
    std::string why;
    sys.opened.clear();
    EXPECT_FALSE(OpenTransferPort(settings, choice, c.kind2, &why, env));
    for (const char* s : c.says) EXPECT_NE(why.find(s), std::string::npos) << s << " in " << why;
    EXPECT_EQ(sys.opened, "");
  }
}

TEST_F(SelectionTest, TestPortAndVirtualUnitNeedNoAccess) {
  settings.OutPort = 0x1BC;
  std::string why;
  auto port = OpenTransferPort(settings, PortSpec{}, TransferKind::Send, &why, env);
  ASSERT_TRUE(port);
  EXPECT_NE(dynamic_cast<NullPort*>(port.get()), nullptr);

  PortSpec choice;
  int address = 0;
  ASSERT_TRUE(ParsePortSpec("virtual:" + dir.str(), &choice, &address, &why)) << why;
  ApplyPortChoice(settings, choice, address, env.procRoot);
  EXPECT_EQ(settings.OutPort, 0x378);
  port = OpenTransferPort(settings, choice, TransferKind::Receive, &why, env);
  EXPECT_NE(dynamic_cast<VirtualUnit*>(port.get()), nullptr);
  EXPECT_EQ(sys.opened, "");
  SetPortOverride(PortSpec{});
}

TEST(PortSpecTest, Parsing) {
  struct Case {
    const char* text;
    bool ok;
    PortSpec::Kind kind;
    int address;
  };
  for (Case c : {Case{"0x378", true, PortSpec::Kind::Setting, 0x378},
                 Case{"632", true, PortSpec::Kind::Setting, 632},
                 Case{"0x1BC", true, PortSpec::Kind::Setting, 0x1BC},
                 Case{"/dev/parport2", true, PortSpec::Kind::Device, 0},
                 Case{"virtual:", false, PortSpec::Kind::Setting, 0},
                 Case{"virtual:/no/such/dir", false, PortSpec::Kind::Setting, 0},
                 Case{"0x", false, PortSpec::Kind::Setting, 0},
                 Case{"lpt1", false, PortSpec::Kind::Setting, 0},
                 Case{"-1", false, PortSpec::Kind::Setting, 0},
                 Case{"0x10000", false, PortSpec::Kind::Setting, 0}}) {
    PortSpec choice;
    int address = 0;
    std::string error;
    EXPECT_EQ(ParsePortSpec(c.text, &choice, &address, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(choice.kind, c.kind) << c.text;
      EXPECT_EQ(address, c.address) << c.text;
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace corvane::test
