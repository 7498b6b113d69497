// corvane-cli send and receive, run as a user would, against the simulated unit.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliLink, SendAndReceiveThroughAVirtualUnit) {
  TempDir work, unit;
  const Bytes image = MakeV64Image(150001);
  work.Write("Zelda.v64", image);
  const std::string port = "--port=virtual:" + unit.str();

  auto r = RunCli({"send", port, "Zelda.v64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, (unit.path() / "ZELDA.V64").string() + "\n");
  EXPECT_TRUE(ReadFileBytes((unit.path() / "ZELDA.V64").string()) == image);
  EXPECT_TRUE(Has(r.err, "Getting Sync...\nSending Header...\nSending File Length...\n"
                         "Sending File Name...\nSending ROM Image...\nReady\n"))
      << r.err;

  // The stored default variant (Bung > 1.30) reads the size first.
  r = RunCli({"receive", port, "--size", "128", "out/back.v64"}, work.str());
  EXPECT_NE(r.exitCode, 0);  // out/ does not exist
  fs::create_directory(work.path() / "out");
  r = RunCli({"receive", port, "--size", "128", "out/back.v64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFileBytes((work.path() / "out/back.v64").string()) == image);
  EXPECT_TRUE(Has(r.err, "Sending Size Information...")) << r.err;
  EXPECT_TRUE(Has(r.err, "Hold Down CH on Unit")) << r.err;

  // An existing file is replaced only when the user says so.
  work.Write("out/keep.v64", std::string("mine"));
  r = RunCli({"receive", port, "--bios", "3", "--no", "out/keep.v64"}, work.str());
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(fs::file_size(work.path() / "out/keep.v64"), 4u);
  r = RunCli({"receive", port, "--bios", "3", "--yes", "out/keep.v64"}, work.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(ReadFileBytes((work.path() / "out/keep.v64").string()) == image);
}

TEST(CliLink, CompressedImagesBothWays) {
  TempDir work, unit;
  const Bytes image = MakeV64Image(200000);
  work.Write("g.v64", image);
  ASSERT_EQ(RunCli({"compress", "--no-backup", "g.v64"}, work.str()).exitCode, 0);
  const std::string port = "--port=virtual:" + unit.str();
  auto r = RunCli({"send", port, "--bios", "3", "--no-on-the-fly", "g.Z64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "Decompressing File...")) << r.err;
  EXPECT_TRUE(ReadFileBytes((unit.path() / "G.Z64").string()) == SwapPairs(image));
  r = RunCli({"send", port, "--bios", "3", "--on-the-fly", "g.Z64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Bytes asStored = image;
  asStored[3] = 0x13;
  EXPECT_TRUE(ReadFileBytes((unit.path() / "G.Z64").string()) == asStored);
}

TEST(CliLink, RefusalsAndUsageErrors) {
  TempDir work, emptyUnit;
  work.Write("GAME.V64", MakeV64Image(5000));
  work.Write("FIX.IPS", std::string("PATCHEOF"));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"send"}, 2, {"usage: corvane-cli send"}},
      {{"send", "GAME.V64", "FIX.IPS"}, 2, {"one FILE"}},
      {{"send", "--bios", "9", "GAME.V64"}, 2, {"--bios"}},
      {{"send", "--port", "lpt1", "GAME.V64"}, 2, {"lpt1"}},
      {{"send", "--on-the-fly", "--no-on-the-fly", "GAME.V64"}, 2, {"exclude"}},
      {{"receive", "--bios", "2", "x.v64"}, 2, {"--size"}},
      {{"receive", "--size", "100", "--bios", "3", "x.v64"}, 2, {"--size"}},
      {{"send", "--port", "/dev/parport-none", "--bios", "3", "GAME.V64"}, 1,
       {"/dev/parport-none", "modprobe ppdev"}},
      {{"send", "--port", "/dev/parport-none", "--bios", "2", "GAME.V64"}, 1,
       {"Bung > 1.30", "CAP_SYS_RAWIO"}},
      {{"send", "--port=0x1BC", "FIX.IPS"}, 1, {"refused"}},
      {{"send", "--port=0x1BC", "MISSING.V64"}, 1, {"no such file"}},
      {{"receive", "--port=virtual:" + emptyUnit.str(), "--bios", "4", "x.v64"}, 1, {"holds no image"}},
  };
  for (const Case& c : cases) {
    auto r = RunCli(c.args, work.str());
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exitCode, c.exit) << joined << "\n" << r.err;
    for (const auto& s : c.says) EXPECT_TRUE(Has(r.err, s)) << joined << ": " << s << " in\n" << r.err;
  }
  EXPECT_EQ(ListDir(work.path()), (std::vector<std::string>{"FIX.IPS", "GAME.V64"}));
}

TEST(CliLink, TestPortRunsEveryStepWithoutAUnit) {
  TempDir work;
  work.Write("GAME.V64", MakeV64Image(5000));
  auto r = RunCli({"send", "--port", "0x1BC", "GAME.V64"}, work.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "Sending ROM Image...\nReady")) << r.err;
  r = RunCli({"send", "--help"}, work.str());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(r.out, "virtual:DIR"));
}

}  // namespace
}  // namespace corvane::test
