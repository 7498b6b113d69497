#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::ReadFileBytes;
using test::RunCli;
using test::TempDir;

Bytes Image(std::size_t size, std::uint32_t seed) {
  Bytes image = test::MakeV64Image(size, {}, seed);
  for (std::size_t i = 64; i < size; i += 2) image[i] = static_cast<std::uint8_t>(i >> 10);
  return image;
}

TEST(CliCompress, CompressesAndDecompressesSeveralFiles) {
  TempDir dir;
  const Bytes a = Image(200000, 1), b = Image(70000, 2);
  dir.Write("a.v64", a);
  dir.Write("b.v64", b);
  auto r = RunCli({"compress", "--no-backup", "a.v64", "b.v64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.Z64", "b.Z64"}));

  r = RunCli({"decompress", "--backup", "a.Z64", "b.Z64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"a.BAK", "a.V64", "b.BAK", "b.V64"}));
  EXPECT_EQ(ReadFileBytes((dir.path() / "a.V64").string()), a);
  EXPECT_EQ(ReadFileBytes((dir.path() / "b.V64").string()), b);
}

TEST(CliCompress, LevelOption) {
  TempDir dir;
  const Bytes image = Image(100000, 3);
  dir.Write("g.v64", image);
  for (const char* bad : {"10", "-1", "x", "66"}) {
    auto r = RunCli({"compress", "--level", bad, "g.v64"}, dir.str());
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("--level takes a number from 0 to 9"), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunCli({"compress", "--level"}, dir.str()).exitCode, 2);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"g.v64"});

  auto r = RunCli({"compress", "--level=0", "--no-backup", "g.v64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GT(fs::file_size(dir.path() / "g.Z64"), image.size());  // stored blocks
  r = RunCli({"decompress", "--no-backup", "g.Z64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  dir.Write("g.v64", ReadFileBytes((dir.path() / "g.V64").string()));
  fs::remove(dir.path() / "g.V64");
  r = RunCli({"compress", "--level", "9", "--no-backup", "g.v64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(fs::file_size(dir.path() / "g.Z64"), image.size());
}

TEST(CliCompress, RefusalsAndDamagedData) {
  TempDir dir;
  dir.Write("intel.n64", test::MakeIntelImage(8192));
  dir.Write("old.bak", Image(8192, 4));
  auto r = RunCli({"compress", "intel.n64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  r = RunCli({"compress", "old.bak"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Unable to Compress a Backup ROM"), std::string::npos) << r.err;
  r = RunCli({"decompress", "old.bak"}, dir.str());  // not compressed: the rule refuses it
  EXPECT_EQ(r.exitCode, 1);

  dir.Write("game.v64", Image(300000, 5));
  ASSERT_EQ(RunCli({"compress", "--no-backup", "game.v64"}, dir.str()).exitCode, 0);
  Bytes px = ReadFileBytes((dir.path() / "game.Z64").string());
  px.resize(px.size() - 100);
  dir.Write("game.Z64", px);
  r = RunCli({"decompress", "--no-backup", "game.Z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Decompress Operation Aborted"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes((dir.path() / "game.Z64").string()), px);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"game.Z64", "intel.n64", "old.bak"}));

  EXPECT_EQ(RunCli({"decompress"}, dir.str()).exitCode, 2);
  EXPECT_EQ(RunCli({"decompress", "--bogus", "game.Z64"}, dir.str()).exitCode, 2);
}

// Files side by side and cores per file: the results are the same bytes however the work is
// shared out; each file ends in its outcome line, in the order given; the worst exit wins.
TEST(CliCompress, BatchesOnAllCoresGiveTheSameFiles) {
  TempDir dir;
  const std::vector<std::string> names = {"a.v64", "b.v64", "c.v64", "d.v64"};
  std::vector<Bytes> images;
  for (std::size_t i = 0; i < names.size(); ++i) images.push_back(Image(300000 + 50000 * i, 7 + i));
  const std::vector<std::vector<std::string>> runs = {
      {"-j", "1", "--threads", "1"}, {"-j", "4"}, {"-j4", "--threads", "3"}, {}};
  Bytes expected;
  for (const auto& options : runs) {
    SCOPED_TRACE(options.empty() ? "defaults" : options[0] + options.back());
    for (std::size_t i = 0; i < names.size(); ++i) dir.Write(names[i], images[i]);
    std::vector<std::string> args = {"compress", "--no-backup"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), names.begin(), names.end());
    auto r = RunCli(args, dir.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (options.size() != 4) {  // in parallel: one outcome line per file, in order
      EXPECT_EQ(r.err, "a.v64: done\nb.v64: done\nc.v64: done\nd.v64: done\n");
    }
    Bytes all;
    for (const char* z : {"a.Z64", "b.Z64", "c.Z64", "d.Z64"}) {
      const Bytes px = ReadFileBytes((dir.path() / z).string());
      all.insert(all.end(), px.begin(), px.end());
      fs::remove(dir.path() / z);
    }
    if (expected.empty()) expected = all;
    EXPECT_TRUE(all == expected) << "the results differ from those of one core";
  }

  // A refusal and a missing file among good ones: their own lines in their places, exit 1.
  dir.Write("a.v64", images[0]);
  dir.Write("old.bak", images[1]);
  dir.Write("c.v64", images[2]);
  auto r = RunCli({"compress", "--no-backup", "-j", "3", "a.v64", "old.bak", "none.v64", "c.v64"},
                  dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "a.v64: done\n"
            "old.bak: Unable to Compress a Backup ROM\n"
            "old.bak: failed\n"
            "none.v64: Error Opening File: no such file\n"
            "none.v64: failed\n"
            "c.v64: done\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.Z64", "c.Z64", "old.bak"}));

  for (const char* bad : {"0", "x", "2000"}) {
    EXPECT_EQ(RunCli({"compress", "--threads", bad, "a.Z64"}, dir.str()).exitCode, 2) << bad;
    EXPECT_EQ(RunCli({"compress", "-j", bad, "a.Z64"}, dir.str()).exitCode, 2) << bad;
  }
}

// Another file at the result's name (a hack, another dump) is replaced only with --yes.
TEST(CliCompress, AnExistingDifferentResultIsRefusedWithoutYes) {
  TempDir dir;
  const Bytes image = Image(100000, 7);
  const Bytes hack = Image(50000, 8);
  dir.Write("GAME.v64", image);
  ASSERT_EQ(RunCli({"compress", "--no-backup", "GAME.v64"}, dir.str()).exitCode, 0);
  const Bytes px = ReadFileBytes((dir.path() / "GAME.Z64").string());
  dir.Write("GAME.V64", hack);

  auto r = RunCli({"decompress", "--no-backup", "GAME.Z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "GAME.Z64: GAME.V64 already exists. Replace it? no (default)\n");
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), hack);
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.Z64").string()), px);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.V64", "GAME.Z64"}));

  r = RunCli({"decompress", "--no", "--no-backup", "GAME.Z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "GAME.Z64: GAME.V64 already exists. Replace it? no\n");

  r = RunCli({"decompress", "--yes", "--no-backup", "GAME.Z64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), image);

  // Compressing onto another compressed file: the same question.
  dir.Write("GAME.Z64", px);
  dir.Write("GAME.V64", hack);
  r = RunCli({"compress", "--no-backup", "GAME.V64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "GAME.V64: GAME.Z64 already exists. Replace it? no (default)\n");
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.Z64").string()), px);
}

// --threads is kept to a few per core; the PX length field holds less than 4 GiB.
TEST(CliCompress, ThreadsAreCappedAndAnImageOf4GiBIsRefused) {
  TempDir dir;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string most = std::to_string(4 * cores);
  dir.Write("a.v64", Image(70000, 9));
  auto r = RunCli({"compress", "--threads", std::to_string(4 * cores + 1), "a.v64"}, dir.str());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--threads takes a number from 1 to " + most + " (4 per core)"),
            std::string::npos)
      << r.err;
  r = RunCli({"compress", "--no-backup", "--threads", most, "a.v64"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // A sparse file: no 4 GiB are written.
  const Bytes head = Image(64, 10);
  const std::string big = dir.Write("big.v64", head);
  fs::resize_file(big, std::uintmax_t{4} << 30);
  r = RunCli({"compress", "--no-backup", "big.v64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "big.v64: Unable to compress big.v64: the image is 4 GiB or larger, more than the PX "
            "format can hold.\nThe file was left as it was.\nbig.v64: Compress File Aborted\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.Z64", "big.v64"}));
}

}  // namespace
}  // namespace corvane
