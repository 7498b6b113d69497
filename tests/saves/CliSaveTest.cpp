/*
 * Runs the command line program as a separate process in a temporary folder and compares its exit
 * code, output and error text with the exact wording expected. The tests write small save files
 * and game images, call the info and convert commands on them, and then look at what is left in
 * the folder. The exit codes seen here are 0 for success, 1 for a refused file, 2 for wrong usage
 * and 3 for a question answered no. Some tests feed the output of one run to the next, so their
 * first run is asserted before the rest goes on.
 */
#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {


using test::Bytes;
using test::ListDir;
using test::RandomBytes;
using test::RunCli;
using test::TempDir;

// Inserts commas from the right so that earlier positions stay valid: 1234567 becomes 1234,567 at
// index 4 and then 1,234,567 at index 1. The index is signed because it starts below zero for
// numbers of one or two digits, which then stay as they are.
std::string WithCommas(std::size_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

TEST(CliSave, InfoTellsTypeLayoutAndData) {
  TempDir dir;
  dir.Write("GAME.eep", RandomBytes(512, 1));
  // A file filled with 0xFF counts as blank, yet its size still gives a type and its extension a
  // likely layout.
  dir.Write("zelda.sra", Bytes(32768, 0xFF));
  auto r = RunCli({"save", "info", "GAME.eep", "zelda.sra"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Path: GAME.eep\nSize: 512 bytes\nCompressed: no\n"
            "Type: EEPROM 4 Kbit (from its size)\n"
            "Layout: any (every layout keeps its bytes alike)\nData: yes\n\n"
            "Path: zelda.sra\nSize: 32,768 bytes\nCompressed: no\n"
            "Type: SRAM 256 Kbit (from its size)\n"
            "Layout: pj64 (likely: the .sra extension of Project64 and mupen64plus (the same bytes))\n"
            "Data: blank (every byte 0xFF)\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliSave, InfoOfACombinedFileNamesEveryPartAndTheGame) {
  TempDir dir;
  dir.Write("pack/a.eep", RandomBytes(512, 1));
  dir.Write("pack/b.fla", RandomBytes(131072, 2));
  Bytes image = test::MakeIntelImage(4096, test::HeaderFields{"HB", 'N', "ED", 'E'});
  // The high digit 1 of this header byte declares a 4 Kbit EEPROM, which the Game and Fits lines
  // at the end of the info report rely on.
  image[0x3F] = 0x10;
  dir.Write("hb.z64", image);
  // The layout is given because a .fla file does not tell by itself in which byte order it was
  // saved.
  auto packed = RunCli({"save", "convert", "--to", "retroarch-parallel", "--from", "cart",
                        "--rzip", "--image", "hb.z64", "--out", "out.srm", "pack/a.eep", "pack/b.fla"},
                       dir.str());
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(packed.out,
            "wrote out.srm: RetroArch combined file, retroarch-parallel, RZIP: EEPROM 4 Kbit, "
            "FlashRAM 1 Mbit\n");
  // Without --from, the program has to find the core's layout from the file itself. Leaving out
  // --rzip writes an uncompressed file, and the output has to point out that change.
  auto plain = RunCli({"save", "convert", "--to", "retroarch-parallel", "--out", "plain.srm", "out.srm"},
                      dir.str());
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "wrote plain.srm: RetroArch combined file, retroarch-parallel: EEPROM 4 Kbit, FlashRAM 1 Mbit\n"
            "its EEPROM is taken as 4 Kbit: its bytes past 512 are blank (--type or --image says "
            "otherwise)\n"
            "the result is not compressed, as out.srm was (RZIP): give --rzip for that\n");
  // 0x48800 is 296,960 bytes: 2,048 of EEPROM, four paks of 32,768, 32,768 of SRAM and 131,072 of
  // FlashRAM. Parts that were not supplied still take up their space.
  EXPECT_EQ(test::ReadFileBytes((dir.path() / "plain.srm").string()).size(), 0x48800u);
  auto r = RunCli({"save", "info", "--from", "retroarch-parallel", "--image", "hb.z64", "out.srm"},
                  dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The compressed size is taken from the file on disk instead of being written out here, while
  // the unpacked size is fixed by the layout.
  EXPECT_EQ(r.out,
            "Path: out.srm\nSize: " + WithCommas(test::ReadFileBytes((dir.path() / "out.srm").string()).size()) +
                " bytes\nCompressed: RZIP, 296,960 bytes unpacked\nType: RetroArch combined file\n"
                "Layout: retroarch-parallel (given)\nEEPROM: EEPROM 4 Kbit, data: yes\n"
                "Controller Pak 1: formatted, no notes\nController Pak 2: formatted, no notes\n"
                "Controller Pak 3: formatted, no notes\nController Pak 4: formatted, no notes\nSRAM: data: blank (every byte 0xFF)\nFlashRAM: data: yes\n"
                "Game: hb.z64: EEPROM 4 Kbit, from the homebrew header\nFits: yes\n");
}

TEST(CliSave, InfoSaysWhetherTheFileFitsTheGame) {
  TempDir dir;
  Bytes image = test::MakeIntelImage(4096, test::HeaderFields{"HB", 'N', "ED", 'E'});
  image[0x3F] = 0x50;  // FlashRAM 1 Mbit
  dir.Write("hb.z64", image);
  dir.Write("hb.eep", RandomBytes(512, 1));
  dir.Write("other.z64", test::MakeIntelImage(4096, test::HeaderFields{"X", 'N', "QQ", 'E'}));
  // A save that does not fit is a finding and not a failure, so info still exits with 0.
  auto r = RunCli({"save", "info", "--image", "hb.z64", "hb.eep"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the end of the report is compared. If the Game line were absent, find would give npos and
  // substr would throw, which fails the test.
  EXPECT_EQ(r.out.substr(r.out.find("Game:")),
            "Game: hb.z64: FlashRAM 1 Mbit, from the homebrew header\n"
            "Fits: no: 512 bytes is too small for FlashRAM 1 Mbit (131,072 bytes)\n");
  // With a game whose type is unknown there is nothing to compare the size with, so the report
  // ends without a Fits line.
  auto unknown = RunCli({"save", "info", "--image", "other.z64", "hb.eep"}, dir.str());
  EXPECT_EQ(unknown.exitCode, 0) << unknown.err;
  EXPECT_EQ(unknown.out.substr(unknown.out.find("Game:")),
            "Game: other.z64: save type unknown: its save type is not known here (cartridge ID QQ)\n");
}

TEST(CliSave, RefusalsSayWhyExitOneAndWriteNothing) {
  TempDir dir;
  Bytes tail(2048, 0xFF);
  // Offset 1500 lies past the 512 bytes of a 4 Kbit EEPROM, so the rest of the file is not mere
  // padding and cutting it off would lose data.
  tail[1500] = 1;
  dir.Write("big.eep", tail);
  dir.Write("odd.bin", RandomBytes(600, 1));
  dir.Write("small.eep", RandomBytes(100, 1));
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  // The first three rows are refused for the content of a file and exit with 1. The last lacks a
  // required option and exits with 2, whatever its file holds.
  const Row rows[] = {
      {{"save", "convert", "--to", "pj64", "--type", "eeprom4k", "big.eep"}, 1,
       "big.eep: it holds data past the 512 bytes of EEPROM 4 Kbit (2,048 bytes in all): it is no "
       "EEPROM 4 Kbit save\nNothing was written.\n"},
      {{"save", "convert", "--to", "cart", "--type", "eeprom16k", "small.eep"}, 1,
       "small.eep: 100 bytes is too small for EEPROM 16 Kbit (2,048 bytes)\nNothing was written.\n"},
      {{"save", "info", "odd.bin"}, 1,
       "odd.bin: 600 bytes is the size of no save type (give --type TYPE for a padded file)\n"},
      {{"save", "convert", "odd.bin"}, 2,
       "corvane-cli save: --to LAYOUT is required (cart, pj64, mupen64plus, retroarch, "
       "retroarch-parallel)\nusage: corvane-cli save info [--image GAME] [--type TYPE] [--from "
       "LAYOUT] FILE...\n       corvane-cli save convert --to LAYOUT [--from LAYOUT] [--type "
       "TYPE] [--image GAME] [--out PATH] [--rzip] [--yes|--no] [--backup|--no-backup] FILE...\n"
       "       corvane-cli save receive --port sc64[:DEVICE] [--type TYPE] [--yes|--no] OUTFILE\n"
       "       corvane-cli save send --port sc64[:DEVICE] [--type TYPE] [--from LAYOUT] [--image "
       "GAME] FILE\n"
       "Try 'corvane-cli save --help' for more.\n"},
  };
  for (const Row& r : rows) {
    auto got = RunCli(r.args, dir.str());
    EXPECT_EQ(got.exitCode, r.exit) << r.args.back();
    EXPECT_EQ(got.err, r.err);
    // Refusals go to the error stream alone, so a script reading the output gets nothing from a
    // failed run.
    EXPECT_EQ(got.out, "");
  }
  auto usage = RunCli({"save", "convert", "--to", "ares", "odd.bin"}, dir.str());
  EXPECT_EQ(usage.exitCode, 2);
  // Only the first line is compared, as the full usage text is already covered by the last row
  // above.
  EXPECT_EQ(usage.err.substr(0, usage.err.find('\n')),
            "corvane-cli save: --to takes cart, pj64, mupen64plus, retroarch, retroarch-parallel, not ares");
  // Checked once after all the runs: just the three input files may remain, with no result or
  // temporary file.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"big.eep", "odd.bin", "small.eep"}));
}

TEST(CliSave, AnExistingResultIsReplacedWithYesOnly) {
  TempDir dir;
  const Bytes sram = RandomBytes(32768, 3);
  dir.Write("g.srm", sram);
  const Bytes old = RandomBytes(32768, 4);
  dir.Write("g.sra", old);
  auto no = RunCli({"save", "convert", "--to", "pj64", "g.srm"}, dir.str());
  // The question falls back to its default, No, and that has its own exit code so that callers can
  // tell it from a refusal.
  EXPECT_EQ(no.exitCode, 3);
  EXPECT_EQ(no.err, "g.srm: g.sra already exists.\nDo you want to replace it? no (default)\n");
  EXPECT_TRUE(test::ReadFileBytes((dir.path() / "g.sra").string()) == old);
  // --no-backup keeps a copy of the old file from appearing, which the folder listing at the end
  // depends on.
  auto yes = RunCli({"save", "convert", "--to", "pj64", "--yes", "--no-backup", "g.srm"}, dir.str());
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out, "wrote g.sra: SRAM 256 Kbit, pj64\n");
  const Bytes now = test::ReadFileBytes((dir.path() / "g.sra").string());
  ASSERT_EQ(now.size(), sram.size());
  // Project64 holds SRAM with each word reversed, so byte 0 of the result is byte 3 of the source.
  // ASSERT stops at the first difference instead of reporting thousands.
  for (std::size_t i = 0; i < now.size(); ++i) ASSERT_EQ(now[i], sram[i ^ 3]) << i;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"g.sra", "g.srm"}));
}

TEST(CliSave, AResultNeverReplacesTheFileItIsMadeFrom) {
  TempDir dir;
  dir.Write("x.sra", RandomBytes(32768, 5));
  auto packed = RunCli({"save", "convert", "--to", "retroarch", "--out", "game.srm", "--from", "pj64", "x.sra"},
                  dir.str());
  // The next run takes game.srm as its input, so going on without it would only produce misleading
  // failures.
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  const Bytes srm = test::ReadFileBytes((dir.path() / "game.srm").string());
  // The SRAM inside is the EverDrive's game.srm: the same name as the combined file.
  auto r = RunCli({"save", "convert", "--to", "cart", "--from", "retroarch", "--yes", "game.srm"},
                  dir.str());
  // --yes agrees to replacing a file, but it does not extend to the input itself, so the run is
  // refused.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "game.srm: the result game.srm would replace game.srm, which it is made from: give "
            "--out\nNothing was written.\n");
  EXPECT_TRUE(test::ReadFileBytes((dir.path() / "game.srm").string()) == srm);
}

}  // namespace
}  // namespace corvane
