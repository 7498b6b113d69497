#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::MakeV64Image;
using test::ReadFileBytes;
using test::RunCli;
using test::TempDir;

// Exit codes and files of the console commands, run as a script would run them.
TEST(CliOps, ExitCodesAndResults) {
  TempDir dir;
  const Bytes image = MakeV64Image(0x101000 + 1, {}, 31);
  dir.Write("GAME.V64", image);
  dir.Write("OLD.BAK", image);
  dir.Write("sub/fix.ips", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0x10, 0, 1, 0xAA, 'E', 'O', 'F'});
  const std::string game = (dir.path() / "GAME.V64").string();

  struct Step {
    std::vector<std::string> args;
    int exit;
    const char* said;  // part of what standard error shows
  };
  const Step steps[] = {
      {{"flip", "--no-backup", "GAME.V64"}, 0, ""},
      {{"checksum", "GAME.V64"}, 1, "Intel byte order"},  // greyed out: refused
      {{"flip", "--no-backup", "GAME.V64"}, 0, ""},
      {{"flip", "OLD.BAK"}, 1, "Unable to Modify a Backup ROM"},
      {{"flip", "sub/fix.ips"}, 1, "IPS patch"},
      {{"flip"}, 2, "usage:"},
      {{"checksum", "GAME.V64"}, 3, "Invalid Checksum Found"},
      {{"checksum", "--fix", "--no-backup", "GAME.V64"}, 0, ""},
      {{"checksum", "GAME.V64"}, 0, "Valid Checksum Found"},
      {{"resize", "--mbit", "3", "GAME.V64"}, 1, "New Size MUST be a Multiple of 2"},
      {{"resize", "--mbit", "12", "--no", "GAME.V64"}, 3, "About to Increase File Size"},
      {{"patch", "--ips", "sub/fix.ips", "--no-backup", "GAME.V64"}, 0, "IPS Patching Successfull"},
      {{"title", "--set", "ABCDEFGHIJKLMNOPQRSTU", "GAME.V64"}, 2, "20"},
      {{"title", "--set", "NEW TITLE", "GAME.V64"}, 0, ""},
      {{"delete", "OLD.BAK"}, 3, "Deleting File : OLD.BAK"},
      {{"delete", "--yes", "OLD.BAK"}, 0, ""},
      {{"delete", "--yes", "MISSING.V64"}, 1, ""},
  };
  for (const auto& s : steps) {
    std::string line;
    for (const auto& a : s.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = RunCli(s.args, dir.str());
    EXPECT_EQ(r.exitCode, s.exit) << r.err;
    EXPECT_NE(r.err.find(s.said), std::string::npos) << r.err;
  }

  Bytes after = ReadFileBytes(game);
  EXPECT_EQ(after.size(), image.size()) << "the answered No left the size";
  EXPECT_EQ(after[0x10], 0xAA) << "patched";
  EXPECT_EQ(std::string(after.begin() + 32, after.begin() + 42), "EN WITLT E");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "OLD.BAK"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "GAME.BAK"));

  auto info = RunCli({"info", "GAME.V64"}, dir.str());
  EXPECT_NE(info.out.find("Title: NEW TITLE\n"), std::string::npos) << info.out;
}

TEST(CliOps, ResizeWithYesPadsToTheSize) {
  TempDir dir;
  dir.Write("GAME.V64", MakeV64Image(100000));
  auto r = RunCli({"resize", "--mbit", "4", "--yes", "--backup", "GAME.V64"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "GAME.V64"), 524288u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "GAME.BAK"), 100000u);
}

// A flip does not poll Cancel; a second Ctrl+C ends the tool, but never with the image half
// written or moved aside.
TEST(CliOps, CtrlCTwiceDuringAFlipLeavesTheImageWhole) {
  TempDir dir, config;
  const Bytes image = MakeV64Image(4 * 1024 * 1024, {}, 41);
  dir.Write("GAME.V64", image);
  // Held at its first write of the flipped image until both presses have landed.
  const test::WriteHold hold(config.str(), "/CV.GAME.V64.", 2);
  pid_t pid = test::StartCli({"flip", "--no-backup", "GAME.V64"}, dir.str(), config.str(),
                             hold.env());
  ASSERT_TRUE(hold.WaitUntilHeld(pid));
  EXPECT_TRUE(hold.Press(pid, 1));
  ::kill(pid, SIGINT);  // the second: the tool ends once the image is whole
  EXPECT_EQ(test::WaitForExit(pid), 130);
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), test::SwapPairs(image));
}

}  // namespace
}  // namespace corvane
