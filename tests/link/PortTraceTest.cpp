// The port trace: its line format, the folding of identical reads, and that a whole transfer's
// accesses appear in it exactly as the port saw them, each with its primitive and step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "core/ViewModel.h"
#include "link/PortSelect.h"
#include "link/PortTrace.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"
#include "tests/link/ScriptedPort.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"

namespace corvane::test {
namespace {

struct TraceLine {
  bool write;
  std::string reg;
  unsigned address, value;
  long long count;
  std::string call, step;
};

// Lends a port the test keeps to a TracePort, which owns what it wraps.
class Borrowed : public PortIo {
 public:
  explicit Borrowed(PortIo& port) : port_(port) {}
  std::uint8_t ReadPort(std::uint16_t a) override { return port_.ReadPort(a); }
  void WritePort(std::uint16_t a, std::uint8_t v) override { port_.WritePort(a, v); }

 private:
  PortIo& port_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The access lines, parsed as a reader of the format would.
std::vector<TraceLine> Accesses(const std::string& path) {
  static const std::regex form(
      R"(^\d+\.\d{6} ([RW]) (data|status|control|\+\d+) 0x([0-9A-F]+) 0x([0-9A-F]{2}) (\d+) (\S+) (.+)$)");
  std::vector<TraceLine> out;
  for (const std::string& line : Lines(path)) {
    if (line.rfind("# ", 0) == 0) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, form)) << line;
    if (m.empty()) continue;
    out.push_back({m[1] == "W", m[2], static_cast<unsigned>(std::stoul(m[3], nullptr, 16)),
                   static_cast<unsigned>(std::stoul(m[4], nullptr, 16)), std::stoll(m[5]), m[6],
                   m[7]});
  }
  return out;
}

TEST(PortTrace, LinesFoldIdenticalReadsAndCarryCallAndStep) {
  TempDir dir;
  const std::string path = (dir.path() / "t.txt").string();
  {
    std::string why;
    auto trace = PortTrace::Create(path, &why);
    ASSERT_TRUE(trace) << why;
    ScriptedPort* inner = new ScriptedPort(0xD010);
    std::uint8_t status = 0x87;
    inner->onRead = [&](std::uint16_t) { return status; };
    TracePort port(std::unique_ptr<PortIo>(inner), 0xD010, *trace);
    EXPECT_EQ(port.Trace(), trace.get());
    port.WritePort(0xD010, 0xAA);
    trace->SetStep("Getting Sync...");
    trace->SetCall("GetSync");
    for (int i = 0; i < 3; ++i) port.ReadPort(0xD011);
    status = 0x97;
    port.ReadPort(0xD011);
    port.ReadPort(0xD011);
    trace->SetCall("SendBytes");
    port.ReadPort(0xD011);  // same value, other primitive: a line of its own
    port.WritePort(0xD012, 0x05);
    port.WritePort(0xD012, 0x05);  // writes never fold
    port.ReadPort(0xD013);
    trace->Note("the end");
  }
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(# corvane port trace, format 1, opened \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << lines[0];
  EXPECT_EQ(lines[1], "# seconds dir register address value count call step");
  const char* rest[] = {
      "W data 0xD010 0xAA 1 - -",
      "R status 0xD011 0x87 3 GetSync Getting Sync...",
      "R status 0xD011 0x97 2 GetSync Getting Sync...",
      "R status 0xD011 0x97 1 SendBytes Getting Sync...",
      "W control 0xD012 0x05 1 SendBytes Getting Sync...",
      "W control 0xD012 0x05 1 SendBytes Getting Sync...",
      "R +3 0xD013 0x97 1 SendBytes Getting Sync...",
  };
  for (std::size_t i = 0; i < std::size(rest); ++i) {
    const std::string& line = lines[2 + i];
    ASSERT_NE(line.find(' '), std::string::npos) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, line.find(' ')), std::regex(R"(\d+\.\d{6})"))) << line;
    EXPECT_EQ(line.substr(line.find(' ') + 1), rest[i]);
  }
  EXPECT_EQ(lines[9], "# the end");
}

TEST(PortTrace, RefusesAFileItCannotCreate) {
  TempDir dir;
  std::string why;
  EXPECT_FALSE(PortTrace::Create((dir.path() / "no/such/dir/t.txt").string(), &why));
  EXPECT_NE(why.find("cannot write the trace "), std::string::npos) << why;
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
  // Never through a link planted where the trace goes.
  const std::string victim = dir.Write("victim", std::string("keep"));
  std::filesystem::create_symlink(victim, dir.path() / "link");
  EXPECT_FALSE(PortTrace::Create((dir.path() / "link").string(), &why));
  EXPECT_TRUE((ReadFileBytes(victim) == Bytes{'k', 'e', 'e', 'p'}));
}

// A whole send and receive through a traced port: the trace holds every access the port saw,
// in order, and names each primitive and transfer step.
TEST(PortTrace, ATransfersAccessesAreTheOnesThePortSaw) {
  TempDir dir, traceDir;
  ScopedCwd cwd{dir.path()};
  const Bytes image = MakeV64Image(5001);
  dir.Write("GAME.V64", image);
  ScriptedHost host;
  MemorySettingsStore store;
  ViewModel view{host, store};
  view.settings().OutPort = 0x378;
  view.settings().BIOSCODE = 3;
  view.settings().FinishedSound = "NONE";
  const std::string path = (traceDir.path() / "send.txt").string();

  VirtualUnit unit(0x378, 3);
  ScriptedPort scriptedPort(0x378);
  ScriptedPort* scripted = &scriptedPort;
  scripted->onRead = [&](std::uint16_t reg) { return unit.ReadPort(0x378 + reg); };
  scripted->onWrite = [&](std::uint16_t reg, std::uint8_t v) { unit.WritePort(0x378 + reg, v); };
  LinkState state;
  PortChoice choice;
  {
    std::string why;
    auto trace = PortTrace::Create(path, &why);
    ASSERT_TRUE(trace) << why;
    TracePort port(std::make_unique<Borrowed>(scriptedPort), 0x378, *trace);
    view.FillFileList();
    ASSERT_TRUE(view.SelectEntry("GAME.V64"));
    ASSERT_TRUE(view.IdentifyForSend());
    Outcome sent = view.RunCommand([&](CommandContext& c) {
      return RunWithTraceSteps(c, trace.get(), [&](CommandContext& traced) {
        return SendImage(traced, TransferLink{choice, state, &port});
      });
    });
    ASSERT_TRUE(sent.IsDone()) << testing::PrintToString(host.Messages());
    ASSERT_TRUE(unit.delivered().complete);
    // The shell's host still saw every step.
    EXPECT_EQ(host.StatusTexts(),
              (std::vector<std::string>{"Getting Sync...", "Sending Header...", "Sending File Length...",
                                        "Sending File Name...", "Sending ROM Image...", "Ready"}));
  }
  const std::vector<TraceLine> traced = Accesses(path);
  std::vector<PortAccess> expanded;
  for (const TraceLine& t : traced)
    for (long long i = 0; i < t.count; ++i)
      expanded.push_back({t.write, static_cast<std::uint16_t>(t.address - 0x378),
                          static_cast<std::uint8_t>(t.value)});
  ASSERT_EQ(expanded.size(), scripted->log.size());
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    ASSERT_EQ(expanded[i].write, scripted->log[i].write) << i;
    ASSERT_EQ(expanded[i].reg, scripted->log[i].reg) << i;
    ASSERT_EQ(expanded[i].value, scripted->log[i].value) << i;
  }
  // Each step's accesses come from the primitive that step runs.
  std::map<std::string, std::set<std::string>> callsOfStep;
  for (const TraceLine& t : traced) callsOfStep[t.step].insert(t.call);
  EXPECT_EQ(callsOfStep["Getting Sync..."], (std::set<std::string>{"GetSync"}));
  EXPECT_EQ(callsOfStep["Sending Header..."], (std::set<std::string>{"SendBytes"}));
  EXPECT_EQ(callsOfStep["Sending File Name..."], (std::set<std::string>{"SendBytes"}));
  EXPECT_EQ(callsOfStep["Sending ROM Image..."], (std::set<std::string>{"SendBytes"}));
  // The data's bytes, in order, as the data register was written during that step.
  Bytes written;
  for (const TraceLine& t : traced)
    if (t.step == "Sending ROM Image..." && t.write && t.reg == "data")
      written.push_back(static_cast<std::uint8_t>(t.value));
  EXPECT_TRUE(written == SwapPairs(image));  // Vellum takes V64 images pair-swapped
}

// A failure leaves its message in the trace, after the accesses that led to it.
TEST(PortTrace, AFailedContactIsTracedWithItsMessage) {
  TempDir dir, traceDir;
  ScopedCwd cwd{dir.path()};
  dir.Write("GAME.V64", MakeV64Image(2000));
  ScriptedHost host;
  host.cancelAtDrains = {3};  // Cancel while contact is tried
  MemorySettingsStore store;
  ViewModel view{host, store};
  view.settings().BIOSCODE = 4;
  const std::string path = (traceDir.path() / "t.txt").string();
  {
    std::string why;
    auto trace = PortTrace::Create(path, &why);
    ASSERT_TRUE(trace);
    auto unit = std::make_unique<VirtualUnit>(0x378, 4);
    unit->faults.neverAnswerContact = true;
    TracePort port(std::move(unit), 0x378, *trace);
    LinkState state;
    PortChoice choice;
    view.FillFileList();
    ASSERT_TRUE(view.SelectEntry("GAME.V64"));
    ASSERT_TRUE(view.IdentifyForSend());
    view.RunCommand([&](CommandContext& c) {
      return RunWithTraceSteps(c, trace.get(), [&](CommandContext& traced) {
        return SendImage(traced, TransferLink{choice, state, &port});
      });
    });
  }
  const std::vector<std::string> lines = Lines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "# message: Send Cancelled"), lines.end());
  // 8192 unanswered reads of the sync line fold into a few lines.
  long long syncReads = 0;
  for (const TraceLine& t : Accesses(path))
    if (!t.write && t.reg == "status" && t.call == "GetSync") syncReads += t.count;
  EXPECT_GE(syncReads, 8192);
  EXPECT_LT(lines.size(), 60u);
}

}  // namespace
}  // namespace corvane::test
