// The console tool on archive bombs: refused at their bound, and Ctrl+C while a member expands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ops/Archive.h"
#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/ZipBomb.h"

namespace corvane {
namespace {

using test::Bytes;
using test::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The bytes process `pid` has read so far (/proc/PID/io), or -1 when it cannot be told.
long long BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Waits at most `limit` for `pid` to end: its exit code, or -1 (then it is killed).
int ExitWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class CliArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ArchivesAvailable()) GTEST_SKIP() << "built without libarchive";
  }
  TempDir dir, config;
  const Bytes head = test::MakeV64Image(4096);
};

TEST_F(CliArchive, HashRefusesAMemberAtItsBoundAndGoesOnWithTheNextFile) {
  dir.Write("game.v64", head);
  struct Case {
    const char* file;
    Bytes archive;
    std::string message;
  } cases[] = {
      {"bomb.zip", test::ZipOf({{"game.v64", head, 3 * kGiB - 4096}}),
       "bomb.zip:game.v64: it is larger than 1 GiB (3221225472 bytes), the most read from an "
       "archive\n"},
      {"liar.zip", test::ZipOf({{"game.v64", head, 3 * kGiB - 4096, 1 << 20}}),
       "liar.zip:game.v64: it expands past the 1048576 bytes the archive declares for it: the "
       "archive is damaged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.Write(c.file, c.archive);
    const test::ProcessResult r = test::RunCli({"hash", c.file, "game.v64"}, dir.str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_NE(r.out.find("Path: game.v64\n"), std::string::npos) << "the next file is hashed";
  }
}

TEST_F(CliArchive, CtrlCStopsAHashWhileAMemberExpands) {
  // 1 GiB of image in 1 MiB of archive: seconds of hashing, long after the press.
  const Bytes zip = test::ZipOf({{"game.v64", head, kGiB - 4096}});
  dir.Write("big.zip", zip);
  dir.Write("other.v64", head);
  const std::string errPath = dir.str() + "/err.txt";
  const pid_t pid = test::SpawnCli({"hash", "-j", "1", "big.zip", "other.v64"},
                                   {dir.str(), config.str(), errPath});
  // The event: the tool has read two thirds of the archive's size, so the member is being
  // expanded (all it reads before, its own start, the file's head and the directory, is about
  // a third); the last third still holds some 300 MiB of image.
  const long long twoThirds = static_cast<long long>(zip.size() * 2 / 3);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  long long read = 0;
  while ((read = BytesRead(pid)) < twoThirds && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (read < twoThirds) {
    ::kill(pid, SIGKILL);
    ExitWithin(pid, std::chrono::seconds(5));
    FAIL() << "the hash never read two thirds of the archive (read " << read << " bytes)";
  }
  ::kill(pid, SIGINT);
  const int code = ExitWithin(pid, std::chrono::seconds(10));
  ASSERT_NE(code, -1) << "the hash did not end within 10 s of Ctrl+C";
  EXPECT_EQ(code, 3);
  EXPECT_EQ(test::ReadText(errPath), "big.zip:game.v64: cancelled\nother.v64: skipped\n");
}

}  // namespace
}  // namespace corvane
