// The bridge in the port list: USB serial terminals are told apart by what sysfs says of them;
// only those with a bridge's identity (and those named) are asked for the hello. A stranger
// gets not one byte and keeps its settings; one that another program has open or locks is
// refused without being opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/BridgePort.h"
#include "link/PortDiscovery.h"
#include "link/SerialDevice.h"
#include "tests/bridge/BridgeRig.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal with nothing behind it. The test holds its slave open, so that its
// settings stay what they were set to (a pty's settings reset when the last holder closes).
struct Stranger {
  Stranger() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    device = ::ptsname(master);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    slave = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    // Settings no bridge would leave: a GPS at 4800 baud, canonical, echoing.
    ::cfsetispeed(&t, B4800);
    ::cfsetospeed(&t, B4800);
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= CRTSCTS;
    ::tcsetattr(slave, TCSANOW, &t);
    ::tcgetattr(slave, &set);
  }
  ~Stranger() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // Bytes that reached the line since the last call.
  std::size_t Received() {
    std::size_t n = 0;
    char buf[512];
    for (ssize_t r; (r = ::read(master, buf, sizeof buf)) > 0;) n += static_cast<std::size_t>(r);
    return n;
  }
  bool KeptItsSettings() const {
    termios now{};
    ::tcgetattr(slave, &now);
    return cfgetospeed(&now) == cfgetospeed(&set) && now.c_lflag == set.c_lflag &&
           now.c_cflag == set.c_cflag && now.c_iflag == set.c_iflag && now.c_oflag == set.c_oflag;
  }
  int master = -1, slave = -1;
  std::string device;
  termios set{};
};

// A USB serial terminal in a made-up sysfs tree, its node a link to `target`.
void AddTerminal(const TempDir& root, const std::string& name, const std::string& usb,
                 const std::string& vid, const std::string& pid, const std::string& product,
                 const std::string& serial, const std::string& target) {
  const std::string dev = "sys/devices/pci0000:00/usb1/" + usb;
  root.Write(dev + "/idVendor", vid + "\n");
  root.Write(dev + "/idProduct", pid + "\n");
  root.Write(dev + "/product", product + "\n");
  if (!serial.empty()) root.Write(dev + "/serial", serial + "\n");
  const std::string iface = dev + "/" + usb + ":1.0";
  root.Write(iface + "/bInterfaceNumber", "00\n");
  fs::create_directories(root.path() / iface / name);
  fs::create_directories(root.path() / "sys/class/tty" / name);
  fs::create_directory_symlink(root.path() / iface / name, root.path() / "sys/class/tty" / name / "device");
  fs::create_directories(root.path() / "dev");
  fs::create_symlink(target, root.path() / "dev" / name);
}

PortEnvironment Environment(const TempDir& root) {
  PortEnvironment env;
  env.procRoot = (root.path() / "proc").string();
  env.sysRoot = (root.path() / "sys").string();
  env.devRoot = (root.path() / "dev").string();
  env.lockDir = (root.path() / "lock").string();
  fs::create_directories(root.path() / "lock");
  env.tryRaw = false;
  env.bridgeProbeMs = 600;
  return env;
}

const FoundPort* Named(const std::vector<FoundPort>& ports, const std::string& label) {
  for (const FoundPort& p : ports)
    if (p.label == label) return &p;
  return nullptr;
}

TEST(BridgePorts, OnlyBridgeIdentitiesAreAskedAndStrangersAreLeftAlone) {
  RigOptions o;
  o.elf = CORVANE_BRIDGE_ELF;
  BridgeRig rig(o);
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  Stranger gps, arduino, marked;
  for (const Stranger* s : {&gps, &arduino, &marked}) ASSERT_GE(s->slave, 0);

  TempDir root;
  AddTerminal(root, "ttyUSB0", "1-1", "10c4", "ea60", "GPS receiver", "0001", gps.device);
  AddTerminal(root, "ttyUSB1", "1-2", "0403", "6001", "FT232R USB UART", "CVB-7", rig.Device());
  AddTerminal(root, "ttyACM0", "1-3", "2341", "0043", "Arduino Uno", "7573", arduino.device);
  AddTerminal(root, "ttyACM7", "1-4", "1a86", "7523", "USB Serial", "", marked.device);
  // The package's udev rule named this one: a board the user marked.
  fs::create_symlink(root.path() / "dev/ttyACM7", root.path() / "dev/corvane-bridge0");
  const PortEnvironment env = Environment(root);

  const std::vector<FoundPort> ports = DiscoverPorts(env);
  std::vector<std::string> labels;
  for (const FoundPort& p : ports) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"LPT1", "LPT2", "LPT3", "ttyUSB0", "ttyUSB1",
                                              "ttyACM0", "corvane-bridge0"}));

  const FoundPort* stranger = Named(ports, "ttyUSB0");
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(stranger->kind, "serial");
  EXPECT_FALSE(stranger->usable);
  EXPECT_EQ(stranger->why, "not asked: 10c4:ea60 GPS receiver (serial 0001) is not a bridge's "
                           "identity (ports --probe-all asks it)");

  const FoundPort* bridge = Named(ports, "ttyUSB1");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->kind, "bridge");
  EXPECT_TRUE(bridge->usable);
  EXPECT_EQ(bridge->portName, "bridge:" + (root.path() / "dev/ttyUSB1").string());
  EXPECT_EQ(bridge->card, "Corvane bridge, firmware 1.0, protocol 2, 0403:6001 FT232R USB UART (serial CVB-7)");
  ASSERT_EQ(bridge->serves.size(), 1u);
  EXPECT_EQ(bridge->serves[0].bios, (std::vector<int>{1, 2, 3, 4}));

  const FoundPort* markedPort = Named(ports, "corvane-bridge0");
  ASSERT_NE(markedPort, nullptr);
  EXPECT_EQ(markedPort->kind, "bridge");
  EXPECT_FALSE(markedPort->usable);
  EXPECT_EQ(markedPort->why.rfind("No bridge answers on " + (root.path() / "dev/corvane-bridge0").string(), 0), 0u)
      << markedPort->why;

  // The strangers got not one byte, and kept every setting.
  EXPECT_EQ(gps.Received(), 0u);
  EXPECT_EQ(arduino.Received(), 0u);
  EXPECT_TRUE(gps.KeptItsSettings());
  EXPECT_TRUE(arduino.KeptItsSettings());
  // The marked one was asked; its settings came back as they were.
  EXPECT_GT(marked.Received(), 0u);
  EXPECT_TRUE(marked.KeptItsSettings());
  // No lock file stays behind.
  EXPECT_TRUE(fs::is_empty(root.path() / "lock"));

  // On request, the strangers are asked too, and given back as they were.
  PortEnvironment all = env;
  all.probeAllSerial = true;
  const auto asked = DiscoverPorts(all);
  ASSERT_NE(Named(asked, "ttyUSB0"), nullptr);
  EXPECT_EQ(Named(asked, "ttyUSB0")->kind, "bridge");
  EXPECT_FALSE(Named(asked, "ttyUSB0")->usable);
  EXPECT_GT(gps.Received(), 0u);
  EXPECT_TRUE(gps.KeptItsSettings());
  EXPECT_TRUE(arduino.KeptItsSettings());

  // A device the user named is asked whatever it is.
  PortEnvironment named = env;
  named.namedBridges = {arduino.device};
  const auto withNamed = DiscoverPorts(named);
  EXPECT_EQ(Named(withNamed, "ttyACM0")->kind, "bridge");
  EXPECT_GT(arduino.Received(), 0u);
}

// A child holding the terminal open, as another program would.
struct Holder {
  explicit Holder(const std::string& device) {
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      ::dup2(fd, 0);
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Holder() {
    ::kill(pid, SIGTERM);
    WaitForExit(pid, 10, "the program holding the terminal");
  }
  pid_t pid = -1;
};

bool HoldsOpen(pid_t pid, const std::string& device) {
  // The child opens the terminal right after fork: wait for it, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!ec && target == device && name == "sleep") return true;
    ::usleep(2000);
  }
  return false;
}

TEST(SerialDevice, RefusesWhatAnotherProgramHoldsOrLocks) {
  TempDir root;
  fs::create_directories(root.path() / "lock");
  SerialOpenOptions options;
  options.lockDir = (root.path() / "lock").string();
  std::string why;

  {
    Stranger held;
    Holder other(held.device);
    ASSERT_TRUE(HoldsOpen(other.pid, held.device)) << "the holder never opened " << held.device;
    EXPECT_EQ(SerialDevice::Open(held.device, &why, options), nullptr);
    EXPECT_EQ(why, held.device + " is in use by another program: sleep (pid " +
                       std::to_string(other.pid) + ").");
    EXPECT_EQ(held.Received(), 0u);
    EXPECT_TRUE(held.KeptItsSettings());
  }

  Stranger line;
  const std::string lock = LockFileOf(line.device, options.lockDir);
  EXPECT_EQ(fs::path(lock).filename().string().rfind("LCK..pts_", 0), 0u) << lock;
  {
    // A lock whose process lives: refused, naming it.
    Holder locker("/dev/null");
    ASSERT_TRUE(HoldsOpen(locker.pid, "/dev/null")) << "the locker never started";
    std::ofstream(lock) << "     " << locker.pid << "\n";
    EXPECT_EQ(SerialDevice::Open(line.device, &why, options), nullptr);
    EXPECT_EQ(why, line.device + " is locked by sleep (pid " + std::to_string(locker.pid) + "): " + lock + ".");
  }
  // A lock whose process is gone is stale: removed, and ours made while we hold the device.
  std::ofstream(lock) << "  99999999\n";
  {
    auto device = SerialDevice::Open(line.device, &why, options);
    ASSERT_NE(device, nullptr) << why;
    std::ifstream in(lock);
    long pid = 0;
    in >> pid;
    EXPECT_EQ(pid, static_cast<long>(::getpid()));
    // A second opening in this program is refused too.
    EXPECT_EQ(SerialDevice::Open(line.device, &why, options), nullptr);
    EXPECT_EQ(why, line.device + " is in use by this program already.");
    ASSERT_TRUE(device->SetRaw(2000000));
    EXPECT_FALSE(line.KeptItsSettings());
  }
  // Closed: the settings are as they were, the lock is gone.
  EXPECT_TRUE(line.KeptItsSettings());
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace corvane::test
