#include <gtest/gtest.h>

#include <cstdio>

#include "carts/Cic.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::HeaderFields;
using test::MakeIntelImage;
using test::MakeV64Image;
using test::RunCli;
using test::TempDir;

// The 48 bits a cart is told for this z64 image's boot code under the common seed.
std::string Ipl3Hex(const test::Bytes& z64) {
  char b[16];
  std::snprintf(b, sizeof b, "%012llX",
                static_cast<unsigned long long>(BootCodeChecksum(z64.data() + 0x40, 0x3F)));
  return b;
}

TEST(CliInfo, PrintsEveryFieldPerFile) {
  TempDir dir;
  const test::Bytes mario = MakeV64Image(12 * 1024 * 1024, HeaderFields{"SUPER MARIO 64", 'N', "SM", 'P'});
  dir.Write("mario.v64", mario);
  dir.Write("patch.ips", std::string("PATCHEOF"));
  auto r = RunCli({"info", "mario.v64", "patch.ips"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Path: mario.v64\nKind: Image\nTitle: SUPER MARIO 64\nMaker: Nintendo\n"
            "CartridgeId: SM\nSizeMbit: 96 MBit\nTerritory: Europe\nFileSize: 12.00 Mb\n"
            "Compressed: no\nIntelByteOrder: no\nByteOrder: v64\nBootChip: unknown\n"
            "Cic: unknown\nCicSeed: 3F\nIpl3Checksum: " + Ipl3Hex(test::SwapPairs(mario)) +
            "\nGoodName: \nSaveType: \n\n"
            "Path: patch.ips\nKind: IpsPatch\nTitle: IPS Patch File\nMaker: \nCartridgeId: \n"
            "SizeMbit: \nTerritory: \nFileSize: \nCompressed: no\nIntelByteOrder: no\nByteOrder: \n"
            "BootChip: \nCic: \nCicSeed: \nIpl3Checksum: \nGoodName: \nSaveType: \n");
}

TEST(CliInfo, JsonHasExactlyTheKeysAndLatin1Titles) {
  TempDir dir;
  test::Bytes img = MakeIntelImage(4096, HeaderFields{"POK\xC9MON \"1\"", 'X', "PK", 'J'});
  dir.Write("sub/p.n64", img);
  auto r = RunCli({"info", "--json", "sub/p.n64"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"Path\":\"sub/p.n64\",\"Kind\":\"Image\",\"Title\":\"POK\xC3\x89MON \\\"1\\\"\","
            "\"Maker\":\"Unknown\",\"CartridgeId\":\"PK\",\"SizeMbit\":\"0 MBit\","
            "\"Territory\":\"Japan\",\"FileSize\":\"0.00 Mb\",\"Compressed\":false,"
            "\"IntelByteOrder\":true,\"ByteOrder\":\"z64\",\"Cic\":\"unknown\",\"CicSeed\":\"3F\","
            "\"Ipl3Checksum\":\"" + Ipl3Hex(img) + "\",\"GoodName\":\"\",\"SaveType\":\"\"}\n");
}

TEST(CliInfo, NamesOfAnyBytesStayOneLineAndValidJson) {
  TempDir dir;
  // Not UTF-8 (a lone 0xFF, a cut-short sequence), a newline, a tab and an escape.
  const std::string name = "A\xFF\xC3\n\tB\x1B.V64";
  dir.Write(name, MakeV64Image(100));
  auto json = RunCli({"info", "--json", name}, dir.str());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const std::string jsonPath = "{\"Path\":\"A\\ufffd\\ufffd\\n\\tB\\u001b.V64\",\"Kind\"";
  EXPECT_EQ(json.out.substr(0, jsonPath.size()), jsonPath);
  auto text = RunCli({"info", name}, dir.str());
  const std::string textPath = "Path: A\xFF\xC3\\n\\tB\\x1b.V64\n";
  EXPECT_EQ(text.out.substr(0, textPath.size()), textPath);
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Row rows[] = {
      {{"flip", "NO\nSUCH\x1B.V64"}, 1, "NO\\nSUCH\\x1b.V64: Error Opening File: no such file\n"},
      {{"info", "--bad\r"}, 2, "corvane-cli info: unknown option --bad\\r\n"},
  };
  for (const Row& row : rows) {
    auto r = RunCli(row.args, dir.str());
    EXPECT_EQ(r.exitCode, row.exit) << row.args[1];
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err) << row.args[1];
  }
}

TEST(CliInfo, UnopenableFilesFailAfterTheOthers) {
  TempDir dir;
  dir.Write("ok.v64", MakeV64Image(100));
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "broken.v64");
  auto r = RunCli({"info", "--json", "missing.v64", "broken.v64", "ok.v64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.v64: Error Opening File"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.v64: Error Opening File"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"Path\":\"ok.v64\""), std::string::npos);
}

TEST(CliInfo, UsageErrorsExitTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"info"}, {"info", "--bogus", "x"}, {"frobnicate"}}) {
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage: corvane-cli"), std::string::npos);
  }
  auto help = RunCli({"info", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: corvane-cli info", 0), 0u);
  auto tool = RunCli({"--help"});
  EXPECT_EQ(tool.exitCode, 0);
  EXPECT_NE(tool.out.find("settings"), std::string::npos);
}

}  // namespace
}  // namespace corvane
