// corvane-cli send and receive through the bridge: the real firmware in the simulator, its
// serial line a pseudo-terminal, the unit behind its pins. What arrives is compared with what
// the same command delivers to the simulated unit on a PC port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rig as a child process: up once it has named its terminal, down when its input closes.
class Rig {
 public:
  explicit Rig(const std::string& unitDir, int bios, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {CORVANE_BRIDGE_RIG, "--elf", CORVANE_BRIDGE_ELF, "--bios",
                                     std::to_string(bios), "--dir", unitDir};
    args.insert(args.end(), extra.begin(), extra.end());
    int in[2], out[2];
    // Close-on-exec: another child started meanwhile must not hold the rig's input open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const ExecImage image(args);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      image.Exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    toRig_ = in[1];
    fromRig_ = out[0];
    std::string line = ReadLine();
    if (line.rfind("DEVICE ", 0) == 0) device_ = line.substr(7);
  }
  ~Rig() { Finish(); }

  const std::string& device() const { return device_; }
  std::string port() const { return "--port=bridge:" + device_; }

  // Stops the rig; what it reported ("INTERVENTIONS 1" ...).
  std::map<std::string, long long> Finish() {
    if (pid_ <= 0) return report_;
    ::close(toRig_);
    for (std::string line; !(line = ReadLine()).empty();) {
      auto space = line.find(' ');
      if (space != std::string::npos) report_[line.substr(0, space)] = std::atoll(line.c_str() + space + 1);
    }
    ::close(fromRig_);
    WaitForExit(pid_, kProcessBoundSeconds, "the bridge rig");
    pid_ = -1;
    return report_;
  }

 private:
  // The rig's next line; "" at its end. The rig answers as soon as it has started or stopped:
  // a line that does not come within a run's bound fails the test and ends the wait.
  std::string ReadLine() {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(kProcessBoundSeconds);
    for (;;) {
      pollfd p{fromRig_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready == 0) {
        if (Clock::now() < deadline) continue;
        ADD_FAILURE() << "the bridge rig wrote no line within " << kProcessBoundSeconds
                      << " s (so far: \"" << line << "\")";
        return "";
      }
      char c;
      if (ready < 0 || ::read(fromRig_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  pid_t pid_ = -1;
  int toRig_ = -1, fromRig_ = -1;
  std::string device_;
  std::map<std::string, long long> report_;
};

struct Image {
  const char* what;
  const char* name;
  Bytes bytes;
  std::vector<std::string> options;
};

// Each kind of send a user makes, for every variant: what the unit keeps must be what the
// simulated unit on a PC port keeps from the same command.
TEST(BridgeCli, SendsEveryVariantAsAPcPortWould) {
  TempDir work;
  std::vector<Image> images = {
      {"plain", "PLAIN.V64", MakeV64Image(40000), {}},
      {"Intel order", "INTEL.V64", MakeIntelImage(40000), {}},
      {"odd length", "ODD.V64", MakeV64Image(30001), {}},
  };
  for (auto& i : images) work.Write(i.name, i.bytes);
  work.Write("packed.v64", MakeV64Image(60000, {}, 9));
  ASSERT_EQ(RunCli({"compress", "--no-backup", "packed.v64"}, work.str()).exitCode, 0);
  images.push_back({"compressed, on the fly", "packed.Z64", {}, {"--on-the-fly"}});

  for (int bios = 1; bios <= 4; ++bios) {
    TempDir viaBridge, viaPc;
    Rig rig(viaBridge.str(), bios);
    ASSERT_FALSE(rig.device().empty());
    for (const auto& i : images) {
      SCOPED_TRACE(std::string(i.what) + ", BIOS " + std::to_string(bios));
      std::vector<std::string> args = {"send", rig.port(), "--bios", std::to_string(bios)};
      args.insert(args.end(), i.options.begin(), i.options.end());
      args.push_back(i.name);
      auto r = RunCli(args, work.str());
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(Has(r.err, "Getting Sync...\nSending Header...\nSending File Length...\n"
                             "Sending File Name...\nSending ROM Image...\nReady\n"))
          << r.err;
      args[1] = "--port=virtual:" + viaPc.str();
      auto pc = RunCli(args, work.str());
      ASSERT_EQ(pc.exitCode, 0) << pc.err;
    }
    rig.Finish();
    const auto stored = ListDir(viaPc.path());
    ASSERT_EQ(ListDir(viaBridge.path()), stored);
    for (const auto& name : stored)
      EXPECT_TRUE(ReadFileBytes((viaBridge.path() / name).string()) ==
                  ReadFileBytes((viaPc.path() / name).string()))
          << name << ", BIOS " << bios;
  }
}

TEST(BridgeCli, ReceivesEveryVariant) {
  TempDir work;
  const Bytes image = MakeV64Image(50001);
  for (int bios = 1; bios <= 4; ++bios) {
    SCOPED_TRACE("BIOS " + std::to_string(bios));
    TempDir unit;
    WriteFileBytes((unit.path() / "GAME.V64").string(), image);
    Rig rig(unit.str(), bios);
    std::vector<std::string> args = {"receive", rig.port(), "--bios", std::to_string(bios)};
    if (bios == 2) args.insert(args.end(), {"--size", "64"});
    const std::string out = "back" + std::to_string(bios) + ".v64";
    args.push_back(out);
    auto r = RunCli(args, work.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Checking Sync...")) << r.err;
    EXPECT_TRUE(ReadFileBytes((work.path() / out).string()) == image);
  }
}

// Damage on the serial line in either direction, a frame changed or a frame lost: the
// protocol notices, sends again, and the unit and the file get exactly the bytes meant.
TEST(BridgeCli, DamagedOrLostFramesNeverReachTheUnitOrTheFile) {
  TempDir work;
  const Bytes image = MakeV64Image(30000, {}, 5);
  work.Write("GAME.V64", image);
  // Frame 7 falls among the single commands of the contact and the header, frame 40 among the
  // pipelined data.
  for (const std::string at : {"7", "40"})
  for (const std::string fault : {"--corrupt-to-board", "--drop-to-board", "--corrupt-to-host",
                                  "--drop-to-host"}) {
    SCOPED_TRACE(fault + " " + at);
    TempDir unit;
    {
      // SPC-64 takes the file as it is.
      Rig rig(unit.str(), 4, {fault, at});
      auto r = RunCli({"send", rig.port(), "--bios", "4", "GAME.V64"}, work.str());
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(rig.Finish()["INTERVENTIONS"], 1);
    }
    EXPECT_TRUE(ReadFileBytes((unit.path() / "GAME.V64").string()) == image);

    Rig rig(unit.str(), 4, {fault, at});
    auto r = RunCli({"receive", rig.port(), "--bios", "4", "--yes", "back.v64"}, work.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(rig.Finish()["INTERVENTIONS"], 1);
    EXPECT_TRUE(ReadFileBytes((work.path() / "back.v64").string()) == image);
  }
}

// The unit's faults reach the user as the same messages a PC port gives.
TEST(BridgeCli, UnitFaultsGiveTheirMessages) {
  TempDir work, unit;
  work.Write("GAME.V64", MakeV64Image(20000));
  WriteFileBytes((unit.path() / "UNIT.V64").string(), MakeV64Image(4000));
  struct Case {
    std::string fault;
    int bios;
    std::vector<std::string> command;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--stop-after=100", 3, {"send", "GAME.V64"}, "Error Sending\nERROR :Write Data Failure!"},
      {"--stop-after=2", 1, {"send", "GAME.V64"}, "Error Sending\nERROR : Send Header Failure!"},
      {"--wrong-size", 2, {"receive", "--size", "64", "--yes", "x.v64"},
       "Error Receiving\nERROR : Receive Faulure!"},
      {"--negative-length", 4, {"receive", "--yes", "x.v64"},
       "Error Receiving\nERROR : Receive Data Failure!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<std::string> extra;
    const auto eq = c.fault.find('=');
    extra.push_back(c.fault.substr(0, eq));
    if (eq != std::string::npos) extra.push_back(c.fault.substr(eq + 1));
    Rig rig(unit.str(), c.bios, extra);
    std::vector<std::string> args = {c.command[0], rig.port(), "--bios", std::to_string(c.bios)};
    args.insert(args.end(), c.command.begin() + 1, c.command.end());
    auto r = RunCli(args, work.str());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
  }
  EXPECT_FALSE(fs::exists(work.path() / "x.v64"));
}

// Ctrl+C is Cancel: while the unit never answers the contact, and in the middle of the data.
// The bridge is left ready for the next command.
TEST(BridgeCli, CancelDuringContactAndData) {
  TempDir work, config, unit;
  work.Write("BIG.V64", MakeV64Image(1 << 20));
  work.Write("SMALL.V64", MakeV64Image(5000));
  {
    Rig rig(unit.str(), 3, {"--never-answer"});
    SpawnOptions o;
    o.cwd = work.str();
    o.configDir = config.str();
    o.errPath = (work.path() / "err1").string();
    pid_t pid = SpawnCli({"send", rig.port(), "--bios", "3", "SMALL.V64"}, o);
    // The press goes once the send is waiting for the unit's contact, on any machine.
    const auto contact = Clock::now() + std::chrono::seconds(kProcessBoundSeconds);
    while (!Has(ReadText(o.errPath), "Getting Sync...") && Clock::now() < contact)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Has(ReadText(o.errPath), "Getting Sync..."))
        << "the send never began its contact within " << kProcessBoundSeconds
        << " s; standard error: " << ReadText(o.errPath);
    ::kill(pid, SIGINT);
    EXPECT_EQ(WaitForExit(pid), 3);
    EXPECT_TRUE(Has(ReadText(o.errPath), "Send Cancelled")) << ReadText(o.errPath);
  }
  Rig rig(unit.str(), 4);
  SpawnOptions o;
  o.cwd = work.str();
  o.configDir = config.str();
  o.errPath = (work.path() / "err2").string();
  pid_t pid = SpawnCli({"send", rig.port(), "--bios", "4", "BIG.V64"}, o);
  // The press goes once the data has begun: 1 MiB takes seconds on the simulated line, so it
  // lands in the middle of the data however fast the machine is.
  const auto deadline = Clock::now() + std::chrono::seconds(kProcessBoundSeconds);
  while (!Has(ReadText(o.errPath), "Sending ROM Image...") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Has(ReadText(o.errPath), "Sending ROM Image..."))
      << "the data never began within " << kProcessBoundSeconds
      << " s; standard error: " << ReadText(o.errPath);
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitForExit(pid), 3);
  EXPECT_TRUE(Has(ReadText(o.errPath), "Send Cancelled")) << ReadText(o.errPath);
  EXPECT_FALSE(fs::exists(unit.path() / "BIG.V64"));

  auto r = RunCli({"send", rig.port(), "--bios", "4", "SMALL.V64"}, work.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFileBytes((unit.path() / "SMALL.V64").string()) == MakeV64Image(5000));
}

// The port check through the bridge: the register steps and the contact attempt run on the
// board, with the same findings as on a PC port.
TEST(BridgeCli, PortCheckThroughTheBridge) {
  TempDir work, unit;
  {
    Rig rig(unit.str(), 1);
    auto r = RunCli({"ports", "--check", "bridge:" + rig.device(), "--bios", "1"}, work.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "port bridge:" + rig.device() +
                         " through the USB bridge, BIOS variant 1 (Bung < 1.30)\n"
                         "idle: data 0x00, status 0x00, control 0x04\n"
                         "status lines: busy 0 (bit 7), ack 0 (bit 6), paper-out 0 (bit 5), "
                         "select 0 (bit 4), error 0 (bit 3)\n"
                         "data: 0x55 and 0xAA read back as written\n"
                         "control: 0x04 and 0x05 read back as written: control reads follow writes\n"
                         "contact: the unit answered (BIOS variant Bung < 1.30)\n");
  }
  {
    Rig rig(unit.str(), 3, {"--never-answer"});
    auto r = RunCli({"ports", "--check", "bridge:" + rig.device(), "--bios", "3", "--trace", "t.txt"},
                    work.str());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.out, "\ncontact: no answer within 8192 reads on the board (status bit 4). "
                           "Is the unit attached and switched on, and is its BIOS variant "
                           "Vellum?\n"))
        << r.out;
    const std::string trace = ReadText((work.path() / "t.txt").string());
    EXPECT_TRUE(Has(trace, "# the USB bridge on " + rig.device() +
                               ", firmware 1.0, protocol 2: its port accesses happen on the board; "
                               "its frames are traced here\n"))
        << trace;
    EXPECT_TRUE(Has(trace, " F > GETSYNC ")) << trace;
    EXPECT_TRUE(Has(trace, " F < ack ")) << trace;
  }
  // No bridge on the terminal: refused before anything is read or written.
  auto r = RunCli({"ports", "--check", "bridge:/dev/null"}, work.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "/dev/null is not a serial device.\n");
  EXPECT_EQ(r.out, "");
}

// A bridge transfer's trace has a line per frame, both ways, with its step, and the board's
// counters at the end: the register accesses happen on the board.
TEST(BridgeCli, TheTraceRecordsEveryFrame) {
  TempDir work, unit;
  work.Write("GAME.V64", MakeV64Image(40000));
  Rig rig(unit.str(), 3);
  auto r = RunCli({"send", rig.port(), "--bios", "3", "--trace", "t.txt", "GAME.V64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = ReadText((work.path() / "t.txt").string());
  std::size_t sends = 0, acks = 0;
  for (std::size_t at = 0; (at = trace.find(" F > SEND ", at)) != std::string::npos; ++at) ++sends;
  for (std::size_t at = 0; (at = trace.find(" F < ack ", at)) != std::string::npos; ++at) ++acks;
  EXPECT_GE(sends, 40000u / 240);
  EXPECT_GE(acks, 40000u / 240);
  EXPECT_TRUE(Has(trace, " 243 ")) << "no full data frame";
  EXPECT_TRUE(Has(trace, " Sending ROM Image...\n")) << trace.substr(0, 2000);
  EXPECT_TRUE(Has(trace, "# bridge counters: dropped 0, overruns 0, framing errors 0, bad frames 0, "
                         "partial frames 0; host resent 0, NAKs 0, bad answers 0\n"))
      << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
}

// A bridge chosen in the Properties (stored as BridgeDevice) is the port of a send and a
// receive that name none; a --port given still wins.
TEST(BridgeCli, TheStoredBridgeServesTransfersWithoutPort) {
  TempDir work, unit, config, other;
  work.Write("GAME.V64", MakeV64Image(20000));
  fs::create_directories(config.path() / "PELTRIX");
  const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.str()}};
  auto store = [&](const std::string& device) {
    std::ofstream ini(config.path() / "PELTRIX" / "Corvane.conf");
    ini << "[Initialization]\nOutPort=956\nBIOSCODE=3\nBridgeDevice=" << device << "\n";
  };
  {
    Rig rig(unit.str(), 3);
    ASSERT_FALSE(rig.device().empty());
    store(rig.device());
    auto r = RunCli({"send", "GAME.V64"}, work.str(), env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Ready\n")) << r.err;
    r = RunCli({"send", "--port=virtual:" + other.str(), "GAME.V64"}, work.str(), env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(other.path() / "GAME.V64"));
    rig.Finish();
    // What the unit keeps is what it keeps from the same send on a PC port.
    EXPECT_TRUE(ReadFileBytes((unit.path() / "GAME.V64").string()) ==
                ReadFileBytes((other.path() / "GAME.V64").string()));
  }
  Rig rig(unit.str(), 3);
  store(rig.device());
  auto r = RunCli({"receive", "back.v64"}, work.str(), env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFileBytes((work.path() / "back.v64").string()) ==
              ReadFileBytes((unit.path() / "GAME.V64").string()));
}

// A board that goes away in the middle of a transfer ends it with a message that says so, and
// soon; a device with no bridge on it is refused before anything starts.
TEST(BridgeCli, UnpluggedInTheMiddle) {
  TempDir work, unit;
  work.Write("GAME.V64", MakeV64Image(200000));
  WriteFileBytes((unit.path() / "UNIT.V64").string(), MakeV64Image(200000));
  {
    Rig rig(unit.str(), 3, {"--unplug-after", "20000"});
    const auto start = Clock::now();
    auto r = RunCli({"send", rig.port(), "--bios", "3", "GAME.V64"}, work.str());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "Error Sending\nERROR :Write Data Failure!\nThe bridge on " +
                               rig.device() + " is gone: it was unplugged or its line was closed."))
        << r.err;
    EXPECT_EQ(rig.Finish()["UNPLUGGED"], 1);
  }
  {
    Rig rig(unit.str(), 4, {"--unplug-after", "300"});
    auto r = RunCli({"receive", rig.port(), "--bios", "4", "back.v64"}, work.str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "is gone: it was unplugged or its line was closed.")) << r.err;
    EXPECT_FALSE(fs::exists(work.path() / "back.v64"));
  }
  {
    // Still plugged in, but silent: the host gives up after its wait, with a message.
    Rig rig(unit.str(), 3, {"--mute-after", "20000"});
    const auto start = Clock::now();
    auto r = RunCli({"send", rig.port(), "--bios", "3", "GAME.V64"}, work.str());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "Error Sending\nERROR :Write Data Failure!\nThe bridge on " +
                               rig.device() + " stopped answering."))
        << r.err;
  }
  {
    Rig rig(unit.str(), 4, {"--mute-after", "300"});
    const auto start = Clock::now();
    auto r = RunCli({"receive", rig.port(), "--bios", "4", "mute.v64"}, work.str());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "The bridge on " + rig.device() + " stopped answering.")) << r.err;
    EXPECT_FALSE(fs::exists(work.path() / "mute.v64"));
  }
  auto r = RunCli({"send", "--port=bridge:/dev/null", "GAME.V64"}, work.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "/dev/null is not a serial device.")) << r.err;
  r = RunCli({"send", "--port=bridge:", "GAME.V64"}, work.str());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "bridge: needs a serial device (bridge:/dev/ttyUSB0)")) << r.err;
}

}  // namespace
}  // namespace corvane::test
