// The bridge in the port list: each USB serial terminal is asked for the hello, and only the
// one where the firmware answers is listed, without waiting for the silent ones in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "link/BridgePort.h"
#include "link/PortDiscovery.h"
#include "tests/bridge/BridgeRig.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal with nothing behind it: a serial device that never answers.
struct SilentTerminal {
  SilentTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) device = ::ptsname(master);
  }
  ~SilentTerminal() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string device;
};

TEST(BridgePorts, OnlyATerminalWithABridgeIsListed) {
  RigOptions o;
  o.elf = CORVANE_BRIDGE_ELF;
  BridgeRig rig(o);
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  SilentTerminal silent[3];
  for (const auto& t : silent) ASSERT_FALSE(t.device.empty());

  TempDir root;
  const fs::path dev = root.path() / "dev";
  fs::create_directories(dev);
  fs::create_symlink(silent[0].device, dev / "ttyUSB0");
  fs::create_symlink(rig.Device(), dev / "ttyUSB1");
  fs::create_symlink(silent[1].device, dev / "ttyACM0");
  fs::create_symlink(silent[2].device, dev / "ttyACM7");
  fs::create_symlink(rig.Device(), dev / "ttyS0");  // not a USB terminal: never asked
  PortEnvironment env;
  env.procRoot = (root.path() / "proc").string();
  env.sysRoot = (root.path() / "sys").string();
  env.devRoot = dev.string();
  env.tryRaw = false;
  env.bridgeProbeMs = 1000;

  const auto start = Clock::now();
  const std::vector<FoundPort> ports = DiscoverPorts(env);
  const auto took = Clock::now() - start;
  // Each silent terminal costs a probe's whole wait (both rates, 1.5 s); one after the other
  // the three would take 4.5 s.
  EXPECT_LT(took, std::chrono::milliseconds(3500));

  std::vector<std::string> labels;
  for (const FoundPort& p : ports) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"LPT1", "LPT2", "LPT3", "ttyUSB1"}));
  ASSERT_EQ(ports.size(), 4u);
  const FoundPort& bridge = ports.back();
  const std::string device = (dev / "ttyUSB1").string();
  EXPECT_EQ(bridge.kind, "bridge");
  EXPECT_EQ(bridge.device, device);
  EXPECT_EQ(bridge.portName, "bridge:" + device);
  EXPECT_EQ(bridge.base, -1);
  ASSERT_EQ(bridge.serves.size(), 1u);
  EXPECT_EQ(bridge.serves[0].bios, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(bridge.serves[0].receive);
  EXPECT_EQ(bridge.serves[0].through, "the USB bridge");
  EXPECT_TRUE(bridge.usable);
  EXPECT_EQ(bridge.how, "the USB bridge");
  EXPECT_EQ(bridge.why, "");

  BridgeHello hello;
  ASSERT_TRUE(ProbeBridge(device, &hello, &why)) << why;
  EXPECT_EQ(bridge.card, "Corvane bridge, firmware " + std::to_string(hello.firmwareMajor) + "." +
                             std::to_string(hello.firmwareMinor) + ", protocol 2");

  // Nothing is asked when the probe is off.
  env.bridgeProbeMs = 0;
  EXPECT_EQ(DiscoverPorts(env).size(), 3u);
}

}  // namespace
}  // namespace corvane::test
