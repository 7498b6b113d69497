// Batches on several cores: commands run side by side, each file's lines come whole and in file
// order with one outcome line, the exit status is the worst, and a command that may ask a
// question waits for --yes or --no before it runs files at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "link/UnitLink.h"
#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"

namespace corvane {
namespace {

using test::TempDir;

// What `body` writes to descriptor `target` (standard error unless told), as text.
std::string CaptureStderr(const std::function<void()>& body, int target = 2) {
  std::fflush(stderr);
  std::fflush(stdout);
  char path[] = "/tmp/corvane-batch-err-XXXXXX";
  const int fd = ::mkstemp(path);
  const int saved = ::dup(target);
  ::dup2(fd, target);
  body();
  std::fflush(stderr);
  std::fflush(stdout);
  ::dup2(saved, target);
  ::close(saved);
  ::close(fd);
  std::string text = test::ReadText(path);
  ::unlink(path);
  return text;
}

struct Batch {
  MemorySettingsStore store;
  cli::ConsoleHost host;
  ViewModel view{host, store};
  LinkState link;
  cli::Command command{"flip", "", "", "", 0, nullptr};
  cli::Context ctx;
  explicit Batch(const std::string& dir, const char* name = "flip")
      : ctx{host, store, view, command, dir, link} {
    command.name = name;
    view.settings() = LoadSettings(store);
  }
};

// Raises `most` to `value` if below: one atomic step, so that two commands coming in at once
// cannot put back the lower count.
void RaiseTo(std::atomic<int>& most, int value) {
  int seen = most.load();
  while (seen < value && !most.compare_exchange_weak(seen, value)) {
  }
}

// Waits until `count` commands have come; false after `patience` alone.
bool AllInside(std::atomic<int>& inside, int count,
               std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (inside.load() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return inside.load() >= count;
}

TEST(CliBatch, FilesRunTogetherAndTheirLinesComeWholeInFileOrder) {
  TempDir dir;
  for (const char* name : {"a.v64", "b.v64", "c.v64"}) dir.Write(name, test::MakeV64Image(4096));
  std::atomic<int> inside{0}, othersDone{0};
  // a is the last to finish (it waits for b and c) and b fails; a missing file fails at its
  // selection.
  const CommandFn fn = [&](CommandContext& c) {
    ++inside;
    if (!AllInside(inside, 3)) return Outcome::Failed("ran alone");
    c.host.MessageBox("one " + c.entry, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
    if (c.entry == "a.v64" && !AllInside(othersDone, 2)) return Outcome::Failed("b and c never ended");
    c.host.MessageBox("two " + c.entry, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
    if (c.entry != "a.v64") ++othersDone;
    return c.entry == "b.v64" ? Outcome::Failed("b") : Outcome::Done();
  };
  Batch batch(dir.str());
  batch.ctx.jobs = 4;
  int exit = -1;
  const std::string err = CaptureStderr(
      [&] { exit = cli::ForEachFile(batch.ctx, kCmdFlip, {"a.v64", "b.v64", "gone.v64", "c.v64"}, fn); });
  EXPECT_EQ(exit, 1);
  EXPECT_EQ(err,
            "a.v64: one a.v64\n"
            "a.v64: two a.v64\n"
            "a.v64: done\n"
            "b.v64: one b.v64\n"
            "b.v64: two b.v64\n"
            "b.v64: failed\n"
            "gone.v64: Error Opening File: no such file\n"
            "gone.v64: failed\n"
            "c.v64: one c.v64\n"
            "c.v64: two c.v64\n"
            "c.v64: done\n");
}

// Result lines on standard output keep the file order too, beside the messages.
TEST(CliBatch, ResultLinesComeInFileOrder) {
  TempDir dir;
  const std::vector<std::string> files = {"a.v64", "b.v64", "c.v64", "d.v64"};
  for (const auto& name : files) dir.Write(name, test::MakeV64Image(4096));
  for (unsigned jobs : {1u, 4u}) {
    // Side by side, the first file finishes last: it waits for the other three.
    std::atomic<int> othersDone{0};
    const CommandFn fn = [&](CommandContext& c) {
      if (jobs > 1 && c.entry == "a.v64" && !AllInside(othersDone, 3))
        return Outcome::Failed("the others never ended");
      cli::PrintResult("result " + c.entry);
      if (c.entry != "a.v64") ++othersDone;
      return Outcome::Done();
    };
    Batch batch(dir.str());
    batch.ctx.jobs = jobs;
    const std::string out = CaptureStderr(
        [&] {
          CaptureStderr([&] { EXPECT_EQ(cli::ForEachFile(batch.ctx, kCmdFlip, files, fn), 0); });
        },
        1);
    EXPECT_EQ(out, "result a.v64\nresult b.v64\nresult c.v64\nresult d.v64\n") << jobs;
  }
}

TEST(CliBatch, OneJobIsTheOrderOfToday) {
  TempDir dir;
  for (const char* name : {"a.v64", "b.v64"}) dir.Write(name, test::MakeV64Image(4096));
  std::atomic<int> inside{0}, most{0};
  const CommandFn fn = [&](CommandContext& c) {
    RaiseTo(most, ++inside);
    c.host.MessageBox("at " + c.entry, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return Outcome::Done();
  };
  Batch batch(dir.str());
  batch.ctx.jobs = 1;
  int exit = -1;
  const std::string err =
      CaptureStderr([&] { exit = cli::ForEachFile(batch.ctx, kCmdFlip, {"a.v64", "b.v64"}, fn); });
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(err, "a.v64: at a.v64\nb.v64: at b.v64\n");
}

// A command that may ask runs its files at once only when the answer is given beforehand.
TEST(CliBatch, AQuestionKeepsTheFilesInLineUnlessAnswered) {
  TempDir dir;
  for (const char* name : {"a.v64", "b.v64"}) dir.Write(name, test::MakeV64Image(4096));
  struct Row {
    cli::ConsoleHost::Answers answers;
    int most;
    const char* note;
  };
  const Row rows[] = {
      {cli::ConsoleHost::Answers::Ask, 1,
       "corvane-cli delete: one file at a time: this command may ask a question; give --yes or "
       "--no to run the files in parallel\n"},
      {cli::ConsoleHost::Answers::Yes, 2, ""},
      {cli::ConsoleHost::Answers::No, 2, ""},
  };
  for (const Row& row : rows) {
    std::atomic<int> arrived{0}, inside{0}, most{0};
    // In line, each file waits a little for the other in vain.
    const auto patience = std::chrono::milliseconds(row.most == 1 ? 200 : 10000);
    const CommandFn fn = [&](CommandContext&) {
      RaiseTo(most, ++inside);
      ++arrived;
      AllInside(arrived, 2, patience);
      --inside;
      return Outcome::AnsweredNo();
    };
    Batch batch(dir.str(), "delete");
    batch.host.answers = row.answers;
    batch.ctx.jobs = row.answers == cli::ConsoleHost::Answers::Ask ? 0 : 2;
    int exit = -1;
    const std::string err = CaptureStderr(
        [&] { exit = cli::ForEachFile(batch.ctx, kCmdDelete, {"a.v64", "b.v64"}, fn); });
    EXPECT_EQ(exit, 3);
    EXPECT_EQ(most.load(), row.most);
    EXPECT_EQ(err.substr(0, std::string(row.note).size()), row.note) << err;
  }
}

TEST(CliBatch, JobsFollowTheOptionTheFilesAndTheCommand) {
  TempDir dir;
  Batch batch(dir.str());
  struct Row {
    unsigned jobs;
    CommandId id;
    cli::ConsoleHost::Answers answers;
    std::size_t files;
    std::size_t expected;
  };
  const std::size_t cores = cli::MachineCores();
  const Row rows[] = {
      {0, kCmdCompress, cli::ConsoleHost::Answers::Ask, 1000, cores},
      {3, kCmdCompress, cli::ConsoleHost::Answers::Ask, 10, 3},
      {8, kCmdFlip, cli::ConsoleHost::Answers::Ask, 2, 2},  // no more than the files
      {8, kCmdFlip, cli::ConsoleHost::Answers::Ask, 1, 1},
      {8, kCmdSend, cli::ConsoleHost::Answers::Yes, 4, 1},  // one unit
      {8, kCmdChecksum, cli::ConsoleHost::Answers::Ask, 4, 1},
      {8, kCmdChecksum, cli::ConsoleHost::Answers::No, 4, 4},
      {8, kCmdTruncatePad, cli::ConsoleHost::Answers::Ask, 4, 1},
  };
  for (const Row& row : rows) {
    batch.ctx.jobs = row.jobs;
    batch.host.answers = row.answers;
    EXPECT_EQ(cli::BatchJobs(batch.ctx, row.id, row.files), std::min(row.expected, row.files))
        << row.id << " -j " << row.jobs;
  }
}

TEST(CliBatch, JobsOption) {
  TempDir dir;
  struct Row {
    std::vector<std::string> args;
    bool ok;
    unsigned jobs;
  };
  const Row rows[] = {
      {{"-j", "4", "f"}, true, 4},   {{"-j4", "f"}, true, 4},      {{"--jobs=3", "f"}, true, 3},
      {{"--jobs", "2", "f"}, true, 2}, {{"f"}, true, 0},           {{"-j", "0", "f"}, false, 0},
      {{"-j", "x", "f"}, false, 0},  {{"-j", "-3", "f"}, false, 0}, {{"-j4x", "f"}, false, 0},
      {{"-j"}, false, 0},
  };
  for (const Row& row : rows) {
    Batch batch(dir.str());
    std::vector<std::string> args = row.args;
    bool ok = false;
    const std::string err = CaptureStderr([&] { ok = cli::TakeCommonOptions(batch.ctx, args); });
    EXPECT_EQ(ok, row.ok) << row.args[0];
    if (ok) {
      EXPECT_EQ(batch.ctx.jobs, row.jobs) << row.args[0];
      EXPECT_EQ(args, std::vector<std::string>{"f"});
    } else {
      EXPECT_NE(err.find("corvane-cli flip: -j takes a number of files from 1 to 1024"),
                std::string::npos)
          << err;
    }
  }
}

}  // namespace
}  // namespace corvane
