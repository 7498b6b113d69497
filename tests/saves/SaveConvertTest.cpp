/*
 * Covers the conversion of saves at two levels. PlanConversion works on bytes held in memory and
 * returns the output paths, contents and notes, or an error with no outputs. SaveConvertCommand
 * takes real paths, asks through the host before it replaces a file, and writes through a file
 * system that records its steps and can be made to fail. The plan tests settle types, layouts and
 * names, and the command tests settle what is left on disk and in the report.
 */
#include <gtest/gtest.h>

#include "saves/SaveCommands.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using namespace corvane::saves;

using test::Bytes;
using test::RandomBytes;
using test::TempDir;

// Reverses the bytes of each four-byte word. Applying it twice gives the input back, so it serves
// both directions. The length must be a multiple of 4, since i ^ 3 would otherwise reach past the
// end.
Bytes Reversed(const Bytes& b) {
  Bytes r(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = b[i ^ 3];
  return r;
}

// The path need not exist on disk, because the plan takes the bytes from here and uses the path
// for the names of its outputs.
SaveInputFile Input(const std::string& path, const Bytes& b) {
  return SaveInputFile{path, b, false, b.size()};
}

// Parts packed into each RetroArch file and unpacked again come back byte for byte, named
// after the first part, in the layout asked for.
TEST(SaveConvert, PartsPackIntoACombinedFileAndUnpackBack) {
  // Each part gets its own seed, so two parts that trade places would show up in the comparison.
  const Bytes eep = RandomBytes(2048, 1), pak1 = RandomBytes(32768, 2), pak2 = RandomBytes(32768, 3);
  const Bytes sram = RandomBytes(32768, 4), flash = RandomBytes(131072, 5);
  // Project64's files: SRAM and FlashRAM reversed per word.
  const std::vector<SaveInputFile> parts = {
      Input("d/game.eep", eep), Input("d/a.mpk", pak1), Input("d/b.mpk", pak2),
      Input("d/game.sra", Reversed(sram)), Input("d/game.fla", Reversed(flash))};
  for (SaveLayout combined : {SaveLayout::RetroArch, SaveLayout::RetroArchParallel}) {
    SCOPED_TRACE(LayoutName(combined));
    SaveConvertOptions pack;
    // The layout must be given, as the .fla extension is shared by layouts with different byte
    // orders.
    pack.from = SaveLayout::Pj64;
    pack.to = combined;
    const SavePlan packed = PlanConversion(parts, pack, nullptr, false);
    ASSERT_TRUE(packed.ok()) << packed.error;
    ASSERT_EQ(packed.outputs.size(), 1u);
    EXPECT_EQ(packed.outputs[0].path, "d/game.srm");
    EXPECT_EQ(packed.outputs[0].what,
              std::string("RetroArch combined file, ") + LayoutName(combined) +
                  ": EEPROM 16 Kbit, Controller Pak 1, Controller Pak 2, SRAM 256 Kbit, FlashRAM 1 Mbit");

    SaveConvertOptions unpack;
    unpack.from = combined;
    unpack.to = SaveLayout::Pj64;
    const SavePlan back =
        PlanConversion({Input("d/game.srm", packed.outputs[0].bytes)}, unpack, nullptr, false);
    ASSERT_TRUE(back.ok()) << back.error;
    // The combined file has room for four paks, but the two that were not supplied are left out,
    // giving five outputs and not seven.
    ASSERT_EQ(back.outputs.size(), 5u);
    const std::pair<const char*, const Bytes*> expected[] = {
        {"d/game.eep", &parts[0].bytes}, {"d/game_Cont_1.mpk", &pak1}, {"d/game_Cont_2.mpk", &pak2},
        {"d/game.sra", &parts[3].bytes}, {"d/game.fla", &parts[4].bytes}};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(back.outputs[i].path, expected[i].first);
      EXPECT_TRUE(back.outputs[i].bytes == *expected[i].second) << expected[i].first;
    }
    // mupen64plus keeps the four paks in one file; the ones not used are new, formatted paks.
    unpack.to = SaveLayout::Mupen64plus;
    const SavePlan m = PlanConversion({Input("d/game.srm", packed.outputs[0].bytes)}, unpack,
                                      nullptr, false);
    ASSERT_TRUE(m.ok()) << m.error;
    // EEPROM, one pak file, SRAM and FlashRAM make four outputs, with the pak file at index 1.
    ASSERT_EQ(m.outputs.size(), 4u);
    EXPECT_EQ(m.outputs[1].path, "d/game.mpk");
    // The paks follow one another in controller order: 1 and 2 with their data, then two empty
    // ones, 131,072 bytes in all.
    Bytes four = pak1;
    four.insert(four.end(), pak2.begin(), pak2.end());
    const Bytes empty = FormattedEmptyPak();
    for (int i = 0; i < 2; ++i) four.insert(four.end(), empty.begin(), empty.end());
    EXPECT_TRUE(m.outputs[1].bytes == four);
  }
}

TEST(SaveConvert, ProjectSixtyFourPaksKeepTheirControllers) {
  const Bytes one = RandomBytes(32768, 1), two = RandomBytes(32768, 2), other = RandomBytes(32768, 3);
  SaveConvertOptions o;
  o.to = SaveLayout::RetroArch;
  // The order is mixed on purpose. Taken by position, the first file would land on controller 1,
  // but its _Cont_2 name has to win, and the unnamed pak may only take what the named ones leave
  // free.
  const SavePlan plan = PlanConversion(
      {Input("g_Cont_2.mpk", two), Input("any.mpk", other), Input("g_Cont_1.mpk", one)}, o, nullptr, false);
  ASSERT_TRUE(plan.ok()) << plan.error;
  // Reads the result back to look at the paks one by one; indexes 1 to 3 are the paks of
  // controllers 1 to 3.
  const CombinedRead read = ReadCombined(SaveLayout::RetroArch, plan.outputs[0].bytes);
  EXPECT_TRUE(read.parts[1].data == one);
  EXPECT_TRUE(read.parts[2].data == two);
  EXPECT_TRUE(read.parts[3].data == other);  // the first free controller, 3
  // A fifth pak has no controller left, so the whole plan is refused instead of dropping one.
  const SavePlan five = PlanConversion({Input("a.mpk", one), Input("b.mpk", one), Input("c.mpk", one),
                                        Input("d.mpk", one), Input("e.mpk", one)},
                                       o, nullptr, false);
  EXPECT_EQ(five.error, "RetroArch's combined file holds four Controller Paks");
}

TEST(SaveConvert, TheGamesTypeDecidesBetween512And2048BytesOfEeprom) {
  const Bytes data = RandomBytes(512, 8);
  // 512 bytes of data and 1,536 of 0xFF make a file that by size alone is a 16 Kbit EEPROM.
  Bytes padded = data;
  padded.resize(2048, 0xFF);
  GameSaveType game;
  game.opened = game.isImage = true;
  game.type = SaveType::Eeprom4k;
  SaveConvertOptions o;
  o.to = SaveLayout::Cart;
  o.image = "roms/Game (USA).z64";
  const SavePlan plan = PlanConversion({Input("emu/x.eep", padded)}, o, &game, false);
  ASSERT_TRUE(plan.ok()) << plan.error;
  // The result takes its name from the game image but stays in the folder of the save.
  EXPECT_EQ(plan.outputs[0].path, "emu/Game (USA).eep");
  EXPECT_TRUE(plan.outputs[0].bytes == data);
  // Dropping bytes is reported to the user even when they are only padding.
  EXPECT_EQ(plan.notes, std::vector<std::string>{"1,536 bytes of padding (0xFF) dropped"});
  // Without the game, 2,048 bytes is a 16 Kbit EEPROM, kept whole.
  o.image.clear();
  const SavePlan whole = PlanConversion({Input("x.eep", padded)}, o, nullptr, false);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole.outputs[0].bytes == padded);
  // A combined file's EEPROM is cut to the game's 512 bytes; parallel-n64's tail is padding.
  std::string error;
  const Bytes srm = WriteCombined(SaveLayout::RetroArchParallel, {{SaveType::Eeprom4k, 0, data}}, &error);
  o.from = SaveLayout::RetroArchParallel;
  // The image path was cleared above, so the type can only come from the game record that is
  // passed in.
  const SavePlan fromSrm = PlanConversion({Input("x.srm", srm)}, o, &game, false);
  ASSERT_TRUE(fromSrm.ok()) << fromSrm.error;
  ASSERT_EQ(fromSrm.outputs.size(), 1u);
  EXPECT_TRUE(fromSrm.outputs[0].bytes == data);
}

TEST(SaveConvert, WhatCannotBeToldIsRefusedWithWhatToGive) {
  struct Row {
    SaveInputFile in;
    const char* error;
  };
  // Each row lacks a different fact: the type for an odd size, the byte order for a .fla, the type
  // for 131,072 bytes without a telling extension, and the core for a combined file with no
  // formatted pak. The message names the options that would settle it.
  const Row rows[] = {
      {Input("x.bin", RandomBytes(600, 1)),
       "600 bytes is the size of no save type (give --type TYPE for a padded file)"},
      {Input("x.fla", RandomBytes(131072, 1)),
       "cannot tell its layout (unknown: cart and the emulators keep FlashRAM 1 Mbit in different "
       "byte orders and all use .fla): give --from cart, --from pj64 or --from mupen64plus"},
      {Input("x.sav", RandomBytes(131072, 1)),
       "131,072 bytes is FlashRAM 1 Mbit or SRAM 1 Mbit: give --type flash1m or --type sram1m "
       "(or --image GAME)"},
      {Input("x.srm", Bytes(0x48800, 0xFF)),
       "cannot tell which RetroArch core wrote it (unknown: no formatted Controller Pak tells "
       "mupen64plus-next (retroarch) from parallel-n64 (retroarch-parallel)): give --from "
       "retroarch or --from retroarch-parallel"},
  };
  for (const Row& r : rows) {
    SaveConvertOptions o;
    o.to = SaveLayout::Pj64;
    const SavePlan plan = PlanConversion({r.in}, o, nullptr, false);
    EXPECT_EQ(plan.error, r.error);
    EXPECT_TRUE(plan.outputs.empty());
  }
  SaveConvertOptions o;
  o.to = SaveLayout::Cart;
  // With the layout given, the same blank file gets past the question of the core and is refused
  // for having nothing to convert.
  o.from = SaveLayout::RetroArch;
  EXPECT_EQ(PlanConversion({Input("x.srm", Bytes(0x48800, 0xFF))}, o, nullptr, false).error,
            "it holds no save data: every part is blank");
}

// files and host are declared before ctx, which is built from them, so the tests can inspect what
// the command asked and did.
struct CommandFixture {
  TempDir dir;
  test::ScriptedHost host;
  test::RecordingFileSystem files;
  CommandContext ctx{host, Settings{}, files};
  std::vector<std::string> report;
  std::string P(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST(SaveConvertCommand, AnExistingFileIsReplacedOnlyAfterAYes) {
  CommandFixture f;
  // Backups are off so that the test sees the plain replacement.
  f.ctx.settings.CreateBackups = 0;
  const Bytes sram = RandomBytes(32768, 6);
  f.dir.Write("g.srm", sram);
  const Bytes old = RandomBytes(32768, 7);
  f.dir.Write("g.sra", old);
  SaveConvertOptions o;
  o.to = SaveLayout::Pj64;
  // Answers are set before the command runs, as the question comes up in the middle of it.
  f.host.answers = {Answer::No};
  Outcome no = SaveConvertCommand(f.ctx, {f.P("g.srm")}, o, &f.report);
  EXPECT_EQ(no.kind, OutcomeKind::AnsweredNo);
  EXPECT_EQ(f.host.LastMessage().text, "g.sra already exists.\nDo you want to replace it?");
  // The default button is No, so confirming without reading does not lose the old save.
  EXPECT_EQ(f.host.LastMessage().defaultButton, Answer::No);
  EXPECT_TRUE(test::ReadFileBytes(f.P("g.sra")) == old);
  EXPECT_EQ(test::ListDir(f.dir.path()), (std::vector<std::string>{"g.sra", "g.srm"}));

  f.host.answers = {Answer::Yes};
  Outcome yes = SaveConvertCommand(f.ctx, {f.P("g.srm")}, o, &f.report);
  EXPECT_TRUE(yes.IsDone()) << yes.reason;
  EXPECT_TRUE(test::ReadFileBytes(f.P("g.sra")) == Reversed(sram));
  // Through the safe rewrite: a temporary file beside it, synced, renamed over the name.
  const int rename = f.files.IndexOf("rename", "g.sra");
  ASSERT_GE(rename, 0) << f.files.Trace();
  // The data must be synced before the rename. In the other order, a crash could leave g.sra
  // naming a file whose content had not reached the disk.
  EXPECT_LT(f.files.IndexOf("fsync", ".TMP"), rename) << f.files.Trace();
  // One line in total: the run that was answered No added nothing to the report.
  EXPECT_EQ(f.report, std::vector<std::string>{"wrote " + f.P("g.sra") + ": SRAM 256 Kbit, pj64"});
}

TEST(SaveConvertCommand, AFailedWriteOrARefusalLeavesTheFolderAsItWas) {
  CommandFixture f;
  f.dir.Write("g.eep", RandomBytes(500, 1));
  f.dir.Write("h.eep", RandomBytes(512, 1));
  SaveConvertOptions o;
  o.to = SaveLayout::RetroArch;
  // With the type given, the 500 bytes are measured against the 512 it needs instead of being
  // refused as an unknown size.
  o.type = SaveType::Eeprom4k;
  Outcome refused = SaveConvertCommand(f.ctx, {f.P("g.eep")}, o, &f.report);
  EXPECT_TRUE(refused.IsFailed());
  EXPECT_EQ(f.host.LastMessage().text,
            "500 bytes is too small for EEPROM 4 Kbit (512 bytes)\nNothing was written.");
  EXPECT_EQ(f.host.LastMessage().icon, MsgIcon::Error);
  // Makes a write fail with ENOSPC, which the message has to turn into words about a full disk.
  f.files.FailOn("write", 1, ENOSPC);
  Outcome full = SaveConvertCommand(f.ctx, {f.P("h.eep")}, o, &f.report);
  EXPECT_TRUE(full.IsFailed());
  EXPECT_EQ(f.host.LastMessage().text,
            "Error Writing Output File\nh.srm: the disk is full\nNothing was written.");
  // Neither h.srm nor a temporary file may remain after the failed write.
  EXPECT_EQ(test::ListDir(f.dir.path()), (std::vector<std::string>{"g.eep", "h.eep"}));
  // The report lists finished work only, so two failed commands leave it empty.
  EXPECT_TRUE(f.report.empty());
}

}  // namespace
}  // namespace corvane
