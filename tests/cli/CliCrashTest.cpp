// A run killed outright (SIGKILL, a power cut as far as the folder can tell) at any point of a
// rewrite leaves the image's name with its old or its new contents whole, an existing NAME.BAK
// with the old contents whole, and nothing that the next run of the command does not clear.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

constexpr std::size_t kImageSize = 4 * 1024 * 1024;

// When the run is killed, counted from the moment its first temporary file shows in the folder:
// that many milliseconds later, or as soon as the temporary files are gone again (the new
// contents have just been put in place; the backup may still be on its way). The moments only
// spread the kills over the rewrite; what a killed run must leave holds at every moment, so a
// faster or slower machine changes where a kill lands, never whether the test may pass.
constexpr int kWhenTempGoes = -1;
constexpr int kKillPoints[] = {0, 3, 15, kWhenTempGoes};

struct Row {
  const char* name;
  std::vector<std::string> args;  // before --backup/--no-backup and the file
  const char* source;             // the file named on the command line
  const char* result;             // the file that holds the new contents
};

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Kills the run at `point` (see kKillPoints); returns once it has ended. A run that ends first
// (a command that writes in place makes no temporary file) is simply waited for.
void KillAt(pid_t pid, int point, const fs::path& dir) {
  // The temporary comes after the run has started and done some of its work (a compress makes
  // its first chunks first): the bound of a whole run, not of a step.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(test::kProcessBoundSeconds);
  const auto waitWhile = [&](bool tempShown) {
    int status = 0;
    while (test::HasTempFile(dir) == tempShown) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the run's temporary file " << (tempShown ? "never went" : "never came")
                      << " within " << test::kProcessBoundSeconds << " s";
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  };
  if (!waitWhile(false)) return;
  if (point == kWhenTempGoes) {
    if (!waitWhile(true)) return;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(point));
  }
  ::kill(pid, SIGKILL);
  test::WaitForExit(pid);
}

// One command, with or without backups: a run that is not killed gives the new contents, then
// one killed run per kill point, each checked and followed by the next run of the command.
void CheckRow(const Row& row, bool backups, const Bytes& before, const std::string& config) {
  std::vector<std::string> args = row.args;
  args.push_back(backups ? "--backup" : "--no-backup");
  args.push_back(row.source);
  const bool inPlace = std::string(row.source) == row.result;
  const std::string bak = fs::path(row.source).replace_extension(".BAK").string();
  const std::string label = std::string(row.name) + (backups ? " --backup" : " --no-backup");

  Bytes after;
  {
    TempDir dir;
    dir.Write(row.source, before);
    test::SpawnOptions options{dir.str(), config, "", -1, 0};
    auto r = test::RunCliWith(args, options);
    ASSERT_EQ(r.exitCode, 0) << label << ": " << r.err;
    after = test::ReadFileBytes((dir.path() / row.result).string());
    ASSERT_NE(after, before) << label << ": the command changed nothing";
  }

  for (int point : kKillPoints) {
    SCOPED_TRACE(label + ", killed " +
                 (point == kWhenTempGoes ? std::string("when the temporary files went")
                                         : std::to_string(point) + " ms after the first one"));
    TempDir dir;
    dir.Write(row.source, before);
    const fs::path source = dir.path() / row.source, result = dir.path() / row.result;
    KillAt(test::SpawnCli(args, {dir.str(), config, "", -1, 0}), point, dir.path());

    // Each name holds one whole version.
    bool sourceOld = false;
    if (Exists(source)) {
      const Bytes now = test::ReadFileBytes(source.string());
      sourceOld = now == before;
      if (inPlace) {
        EXPECT_TRUE(sourceOld || now == after) << row.source << " holds neither version whole ("
                                               << now.size() << " bytes)";
      } else {
        EXPECT_TRUE(sourceOld) << row.source << " no longer holds its old contents whole";
      }
    }
    if (!inPlace && Exists(result)) {
      EXPECT_EQ(test::ReadFileBytes(result.string()), after) << row.result << " is not whole";
    }
    if (!inPlace) {
      EXPECT_TRUE(sourceOld || Exists(result)) << "neither version is left";
    }
    if (Exists(dir.path() / bak)) {
      EXPECT_EQ(test::ReadFileBytes((dir.path() / bak).string()), before) << bak << " is not whole";
    }

    // The next run finishes the work and clears what the killed one left (on a finished
    // change it may refuse: a resize to the size the image has). A compress killed after its
    // result was in place has left that result beside the source: replacing it takes --yes.
    if (Exists(source)) {
      std::vector<std::string> next = args;
      if (std::find(next.begin(), next.end(), "--yes") == next.end())
        next.insert(next.begin() + 1, "--yes");
      auto r = test::RunCliWith(next, {dir.str(), config, "", -1, 0});
      if (sourceOld) {
        EXPECT_EQ(r.exitCode, 0) << "the next run: " << r.err;
        EXPECT_EQ(test::ReadFileBytes(result.string()), after) << "the next run";
      }
    }
    for (const std::string& name : test::ListDir(dir.path()))
      EXPECT_TRUE(name == row.result || (backups && name == bak)) << "left in the folder: " << name;
  }
}

TEST(CliCrash, AKilledRewriteLosesNeitherVersion) {
  TempDir config, patchDir, made;
  const Bytes image = test::MakeV64Image(kImageSize);
  // An IPS patch of two records, one of them past the end (the image grows).
  const std::string patch = patchDir.Write(
      "FIX.IPS", std::string("PATCH") + std::string("\x10\x00\x00\x00\x04", 5) + "ABCD" +
                     std::string("\x40\x00\x00\x00\x02", 5) + "EF" + "EOF");
  // The compressed form of the image, for the decompress rows.
  made.Write("GAME.V64", image);
  ASSERT_EQ(test::RunCliWith({"compress", "--no-backup", "GAME.V64"}, {made.str(), config.str(), ""})
                .exitCode,
            0);
  const Bytes compressed = test::ReadFileBytes(made.str() + "/GAME.Z64");

  const Row rows[] = {
      {"flip", {"flip"}, "GAME.V64", "GAME.V64"},
      {"resize up", {"resize", "--yes", "--mbit", "64"}, "GAME.V64", "GAME.V64"},
      {"resize down", {"resize", "--yes", "--mbit", "16"}, "GAME.V64", "GAME.V64"},
      {"patch", {"patch", "--ips", patch}, "GAME.V64", "GAME.V64"},
      {"checksum", {"checksum", "--fix"}, "GAME.V64", "GAME.V64"},
      {"title", {"title", "--set", "CRASH TEST"}, "GAME.V64", "GAME.V64"},
      {"compress", {"compress"}, "GAME.V64", "GAME.Z64"},
      {"decompress", {"decompress"}, "GAME.Z64", "GAME.V64"},
  };
  // The rows run side by side; each has its own folders.
  std::vector<std::future<void>> runs;
  for (const Row& row : rows)
    for (bool backups : {true, false})
      runs.push_back(std::async(std::launch::async, [&, backups] {
        CheckRow(row, backups, row.source == std::string("GAME.Z64") ? compressed : image,
                 config.str());
      }));
  for (auto& run : runs) run.get();
}

}  // namespace
}  // namespace corvane
