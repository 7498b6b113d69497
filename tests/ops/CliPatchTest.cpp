// corvane-cli patch and makepatch, run as a script would run them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Fixtures.h"
#include "tests/support/PatchPairs.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::RunCli;
using test::TempDir;

TEST(CliPatch, MakesAndAppliesPatchesOfBothFormats) {
  TempDir dir;
  const test::PatchPair p = test::MakeReferencePair("shrink");
  dir.Write("orig.v64", p.original);
  dir.Write("mod.v64", p.modified);
  dir.Write("out/keep.bps", std::string("not to be replaced"));
  struct Step {
    std::vector<std::string> args;
    int exit;
    const char* said;  // part of what standard error shows
  };
  const Step steps[] = {
      {{"makepatch", "orig.v64", "mod.v64", "out/a.bps"}, 0, "Patch Created\n\na.bps: BPS patch of "},
      {{"makepatch", "--format", "ips", "orig.v64", "mod.v64", "out/a.ips"}, 0,
       "Patch Created\n\na.ips: IPS patch of "},
      {{"makepatch", "orig.v64", "mod.v64", "out/keep.bps"}, 1,
       "keep.bps exists; use --force to replace it. No file was changed."},
      {{"makepatch", "--format", "zip", "orig.v64", "mod.v64", "out/b"}, 2,
       "--format is bps or ips, not zip"},
      {{"makepatch", "orig.v64", "mod.v64"}, 2, "ORIGINAL, MODIFIED and PATCH are required"},
      {{"makepatch", "orig.v64", "mod.v64", "orig.v64"}, 1,
       "The patch orig.v64 would replace one of the images. No file was changed."},
      {{"makepatch", "orig.v64", "missing.v64", "out/c.bps"}, 1, "Error Opening File"},
      {{"patch", "out/a.bps"}, 2, "PATCH and FILE are required"},
  };
  for (const auto& s : steps) {
    std::string line;
    for (const auto& a : s.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = RunCli(s.args, dir.str());
    EXPECT_EQ(r.exitCode, s.exit) << r.err;
    EXPECT_NE(r.err.find(s.said), std::string::npos) << r.err;
  }
  const std::string kept = "not to be replaced";
  EXPECT_EQ(ReadFileBytes(dir.str() + "/out/keep.bps"), Bytes(kept.begin(), kept.end()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/c.bps"));
  EXPECT_EQ(ReadFileBytes(dir.str() + "/orig.v64"), p.original);

  // Both ways of naming the patch, and each format.
  const std::vector<std::vector<std::string>> applies = {
      {"patch", "--no-backup", "out/a.bps", "GAME.V64"},
      {"patch", "--no-backup", "--ips", "out/a.ips", "GAME.V64"},
      {"patch", "--no-backup", "--ips", "out/a.bps", "GAME.V64"},
  };
  for (const auto& args : applies) {
    SCOPED_TRACE(args[args.size() - 2]);
    dir.Write("GAME.V64", p.original);
    auto r = RunCli(args, dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir.str() + "/GAME.V64") == p.modified);
  }
  // --force replaces; the patch made again is the same.
  const Bytes first = ReadFileBytes(dir.str() + "/out/a.bps");
  auto r = RunCli({"makepatch", "--force", "orig.v64", "mod.v64", "out/keep.bps"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir.str() + "/out/keep.bps"), first);
  // A patch for another image is refused with exit 1 and the image stays.
  dir.Write("GAME.V64", p.modified);
  r = RunCli({"patch", "out/a.bps", "GAME.V64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("This BPS patch is not for this image."), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFileBytes(dir.str() + "/GAME.V64") == p.modified);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "GAME.BAK"));
}

}  // namespace
}  // namespace corvane
