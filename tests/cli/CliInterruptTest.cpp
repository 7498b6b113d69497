// Ctrl+C is the Cancel button: an operation that polls ends through its own cancel path, a
// question is answered No, a batch stops after the file at hand, and a press with neither a
// window nor a question is recorded for the step that polls it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli/Cli.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "link/UnitLink.h"
#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::TempDir;

TEST(CliInterrupt, CtrlCCancelsACompressAndRestoresTheDirectory) {
  TempDir dir, config;
  Bytes image = test::MakeV64Image(4 * 1024 * 1024);
  dir.Write("GAME.V64", image);
  // The run waits at its first write of the result until the press has landed, so the codec
  // still has most of the image ahead of it whatever the machine's speed.
  const test::WriteHold hold(config.str(), "/CV.", 1);
  pid_t pid = test::StartCli({"compress", "--level", "9", "GAME.V64"}, dir.str(), config.str(),
                             hold.env());
  ASSERT_TRUE(hold.WaitUntilHeld(pid));
  ::kill(pid, SIGINT);
  EXPECT_EQ(test::WaitForExit(pid), 3);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/GAME.V64"), image);
}

// Runs `body` in a child process, its standard error into a file: the exit code and the text.
test::ProcessResult InChild(const std::function<int()>& body) {
  std::string errPath = "/tmp/corvane-child-err-XXXXXX";
  const int err = ::mkstemp(errPath.data());
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err, 2);
    ::_exit(body());
  }
  ::close(err);
  test::ProcessResult r;
  r.exitCode = test::WaitForExit(pid);
  r.err = test::ReadText(errPath);
  ::unlink(errPath.c_str());
  return r;
}

// The tool's batch over `files` in `dir`, each file's command being `fn`, `jobs` at once.
int Batch(const std::string& dir, const std::vector<std::string>& files, const CommandFn& fn,
          unsigned jobs = 1) {
  cli::ConsoleHost::InstallInterruptHandler();
  MemorySettingsStore store;
  cli::ConsoleHost host;
  ViewModel view(host, store);
  view.settings() = LoadSettings(store);
  LinkState link;
  const cli::Command command{"flip", "", "", "", 0, nullptr};
  cli::Context ctx{host, store, view, command, dir, link};
  ctx.jobs = jobs;
  return cli::ForEachFile(ctx, kCmdFlip, files, fn);
}

TEST(CliInterrupt, APressIsTheWindowsCancelOrRecordedAndStopsTheBatch) {
  TempDir dir;
  for (const char* name : {"a.v64", "b.v64", "c.v64"}) dir.Write(name, test::MakeV64Image(4096));
  struct Row {
    const char* name;
    std::vector<std::string> files;
    CommandFn fn;
    int exit;
    std::string err;
  };
  const Row rows[] = {
      {"in a progress window: its Cancel; the files after it are skipped",
       {"a.v64", "b.v64", "c.v64"},
       [](CommandContext& c) {
         ProgressWindow window(c.host, kCaptionFlipping);
         window.Create();
         ::raise(SIGINT);
         return window.CheckCancelButton() ? Outcome::Cancelled() : Outcome::Done();
       },
       3, "b.v64: skipped\nc.v64: skipped\n"},
      {"with no window: recorded, the command ends as it ends",
       {"a.v64"},
       [](CommandContext& c) {
         ::raise(SIGINT);
         return c.host.StopRequested() ? Outcome::Done() : Outcome::Failed("not recorded");
       },
       0, "a.v64: the change was already made when Ctrl+C came\n"},
      {"a second press with no window: the end once no file is half-written",
       {"a.v64", "b.v64"},
       [](CommandContext&) {
         {
           RewriteInProgress writing;
           ::raise(SIGINT);
           ::raise(SIGINT);
           std::fputs("still writing\n", stderr);
         }
         std::fputs("past the end\n", stderr);
         return Outcome::Done();
       },
       130, "still writing\n"},
  };
  for (const Row& row : rows) {
    auto r = InChild([&] { return Batch(dir.str(), row.files, row.fn); });
    EXPECT_EQ(r.exitCode, row.exit) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
  }
}

// Files side by side: a press cancels the ones running (through their windows, or recorded
// for a step that polls) and skips the ones not begun; the lines still come in file order.
TEST(CliInterrupt, APressInAParallelBatchCancelsTheRunningFilesAndSkipsTheRest) {
  TempDir dir;
  for (const char* name : {"a.v64", "b.v64", "c.v64"}) dir.Write(name, test::MakeV64Image(4096));
  static std::atomic<bool> bBegun{false};
  const CommandFn fn = [](CommandContext& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (c.entry == "a.v64") {
      ProgressWindow window(c.host, kCaptionFlipping);
      window.Create();
      while (!bBegun && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::raise(SIGINT);
      while (std::chrono::steady_clock::now() < deadline)
        if (window.CheckCancelButton()) return Outcome::Cancelled();
      return Outcome::Failed("the press never reached the window");
    }
    // b holds the second place until the press, so c cannot begin before it.
    bBegun = true;
    while (!c.host.StopRequested() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Outcome::Done();
  };
  auto r = InChild([&] { return Batch(dir.str(), {"a.v64", "b.v64", "c.v64"}, fn, 2); });
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err,
            "a.v64: cancelled\n"
            "b.v64: the change was already made when Ctrl+C came\n"
            "b.v64: done\n"
            "c.v64: skipped\n");
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/b.v64"), test::MakeV64Image(4096));
}

// A terminal for a run's standard input; the test keeps the other side open.
struct Terminal {
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
      slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  int master = -1, slave = -1;
};

TEST(CliInterrupt, BatchesStopAtTheFileAtHand) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::size_t firstSize;  // A.V64's size; the others are small
    bool terminal;          // standard input is a terminal (questions are asked)
    std::string waitFor;    // the signal goes once standard error holds this; "": once A's
                            // result is being written (the run held there until it lands)
    std::string errEnds;
  };
  const Row rows[] = {
      {"a compress", {"compress", "-j", "1", "--level", "9", "A.V64", "B.V64", "C.V64"},
       4 * 1024 * 1024, false, "", "B.V64: skipped\nC.V64: skipped\n"},
      {"a question is answered No", {"delete", "A.V64", "B.V64"}, 4096, true, "[y/N] ",
       "B.V64: skipped\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir, config;
    // A's body is random: it compresses slowly enough for the signal to land in its codec.
    Bytes first = test::RandomBytes(row.firstSize, 7);
    const Bytes header = test::MakeV64Image(64), other = test::MakeV64Image(8192);
    std::copy(header.begin(), header.end(), first.begin());
    dir.Write("A.V64", first);
    dir.Write("B.V64", other);
    dir.Write("C.V64", other);
    Terminal terminal;
    const std::string errPath = config.str() + "/stderr";
    const test::WriteHold hold(config.str(), "/CV.A.Z64.", 1);  // the result A.Z64
    pid_t pid = test::SpawnCli(
        row.args, {dir.str(), config.str(), errPath, row.terminal ? terminal.slave : -1, 0},
        row.waitFor.empty() ? hold.env() : std::map<std::string, std::string>{});
    if (row.waitFor.empty()) {
      ASSERT_TRUE(hold.WaitUntilHeld(pid)) << test::ReadText(errPath);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (test::ReadText(errPath).find(row.waitFor) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_NE(test::ReadText(errPath).find(row.waitFor), std::string::npos)
          << "the question never came within 10 s; standard error: " << test::ReadText(errPath);
    }
    ::kill(pid, SIGINT);
    EXPECT_EQ(test::WaitForExit(pid), 3);
    const std::string err = test::ReadText(errPath);
    EXPECT_GE(err.size(), row.errEnds.size());
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), row.errEnds.size())), row.errEnds)
        << err;
    // A ends as its command ends: cancelled mid-way, or its question answered No.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A.V64", "B.V64", "C.V64"}));
    EXPECT_EQ(test::ReadFileBytes(dir.str() + "/A.V64"), first);
    EXPECT_EQ(test::ReadFileBytes(dir.str() + "/B.V64"), other);
    EXPECT_EQ(test::ReadFileBytes(dir.str() + "/C.V64"), other);
  }
}

TEST(CliInterrupt, APressDuringTheBackupCopyNeverKillsTheRun) {
  TempDir dir, config;
  const Bytes image = test::MakeV64Image(8 * 1024 * 1024);
  dir.Write("GAME.V64", image);
  const std::string errPath = config.str() + "/stderr";
  // Held at the backup copy's first write until the press has landed.
  const test::WriteHold hold(config.str(), "/CV.GAME.V64.", 1);
  pid_t pid = test::SpawnCli({"checksum", "--fix", "--backup", "GAME.V64"},
                             {dir.str(), config.str(), errPath, -1, 0}, hold.env());
  ASSERT_TRUE(hold.WaitUntilHeld(pid)) << test::ReadText(errPath);
  ::kill(pid, SIGINT);
  const int code = test::WaitForExit(pid);
  const std::string err = test::ReadText(errPath);
  EXPECT_EQ(code, 3) << err;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/GAME.V64"), image);
}

}  // namespace
}  // namespace corvane
