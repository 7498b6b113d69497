#include <gtest/gtest.h>

#include "carts/Sc64.h"
#include "carts/SerialLine.h"
#include "cli/CartSaveLink.h"
#include "saves/CartSave.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/Sc64Sim.h"
#include "tests/support/ScriptedHost.h"

// In the save library's namespace: the flashcarts keep a SaveType of their own in corvane::.
namespace corvane::saves {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::TempDir;

// The SummerCart64 simulator's save memory written and read through the cart's own protocol:
// every save type it emulates, its config 6 and the memory where the documentation puts it.
TEST(Sc64Save, EveryTypeSentToAndReceivedFromTheSimulatedCart) {
  test::Sc64Sim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  std::unique_ptr<SerialLine> line = SerialLine::Open(sim.Device(), &why);
  ASSERT_TRUE(line) << why;
  Sc64 cart(*line);
  std::vector<std::string> notes;
  ASSERT_TRUE(cart.Connect(&notes)) << cart.Error();
  cli::Sc64SaveLink link(cart);
  struct Row {
    SaveType type;
    std::uint32_t code;
  };
  const Row rows[] = {{SaveType::Eeprom16k, 2}, {SaveType::Eeprom4k, 1}, {SaveType::Flash1m, 4},
                      {SaveType::Sram768k, 5},  {SaveType::Sram1m, 6},   {SaveType::Sram256k, 3}};
  TempDir dir;
  test::ScriptedHost host;
  CommandContext ctx(host, Settings{});
  std::vector<std::string> report;
  Bytes last;
  for (const Row& r : rows) {
    SCOPED_TRACE(Facts(r.type).name);
    const Bytes data = RandomBytes(Facts(r.type).size, r.code);
    const std::string in = dir.Write(std::string("in-") + Facts(r.type).name, data);
    SaveOptions o;
    o.type = r.type;
    o.from = SaveLayout::Cart;
    ASSERT_TRUE(SendSave(ctx, link, in, o, &report).IsDone()) << host.LastMessage().text;
    std::uint32_t code = 0;
    ASSERT_TRUE(cart.GetConfig(6, &code));
    EXPECT_EQ(code, r.code);
    const std::string out = (dir.path() / (std::string("out-") + Facts(r.type).name)).string();
    ASSERT_TRUE(ReceiveSave(ctx, link, std::nullopt, out, &report).IsDone()) << host.LastMessage().text;
    EXPECT_TRUE(test::ReadFileBytes(out) == data);
    last = data;
  }
  line.reset();
  sim.Stop();
  EXPECT_EQ(sim.Config(6), 3u);
  EXPECT_TRUE(Bytes(sim.Sdram() + 0x03FE0000, sim.Sdram() + 0x03FE0000 + last.size()) == last);
}

// The console tool, against the simulator: send then receive, with the message of a port that
// is no SummerCart64.
TEST(Sc64Save, TheConsoleToolSendsAndReceives) {
  test::Sc64Sim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  TempDir dir;
  const Bytes eep = RandomBytes(2048, 4);
  dir.Write("game.eep", eep);
  auto sent = test::RunCli({"save", "send", "--port", "sc64:" + sim.Device(), "game.eep"}, dir.str());
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(sent.out, "sent game.eep: EEPROM 16 Kbit (the cart set to emulate it)\n");
  auto got = test::RunCli({"save", "receive", "--port", "sc64:" + sim.Device(), "back.eep"}, dir.str());
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(got.out, "received back.eep: EEPROM 16 Kbit, cart\n");
  EXPECT_TRUE(test::ReadFileBytes((dir.path() / "back.eep").string()) == eep);
  auto unit = test::RunCli({"save", "receive", "--port", "0x378", "x.eep"}, dir.str());
  EXPECT_EQ(unit.exitCode, 2);
  EXPECT_EQ(unit.err.substr(0, unit.err.find('\n')),
            "corvane-cli save: --port takes sc64 or sc64:DEVICE: the SummerCart64's save memory "
            "is read and written");
  sim.Stop();
}

// With the flashcarts' save database (mupen64plus.ini, by the image's MD5 in z64 order) the
// game's save type comes from there; the homebrew header still comes first.
TEST(Sc64Save, TheGamesSaveTypeFromTheFlashcartsDatabase) {
  TempDir dir;
  const std::string plain = dir.Write("game.z64", test::MakeIntelImage(8192, test::HeaderFields{"G", 'N', "QQ", 'E'}));
  Bytes homebrew = test::MakeIntelImage(8192, test::HeaderFields{"H", 'N', "ED", 'E'});
  homebrew[0x3F] = 0x10;
  const std::string hb = dir.Write("hb.z64", homebrew);
  std::string ini;
  for (const std::string& f : {std::string("game.z64"), std::string("hb.z64")}) {
    std::string md5 = test::ToolDigest("/usr/bin/md5sum", f, dir.str());
    for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ini += "[" + md5 + "]\nGoodName=Test Game (U)\nSaveType=Flash RAM\n\n";
  }
  const std::string db = dir.Write("mupen64plus.ini", ini);
  const SaveTypeLookup lookup = cli::DatabaseSaveTypeLookup(db);
  const GameSaveType g = lookup(SystemFiles(), plain);
  EXPECT_EQ(g.type, SaveType::Flash1m);
  EXPECT_EQ(g.source, "the save database (Test Game (U))");
  const GameSaveType h = lookup(SystemFiles(), hb);
  EXPECT_EQ(h.type, SaveType::Eeprom4k);
  EXPECT_EQ(h.source, "the homebrew header");
  const GameSaveType none = cli::DatabaseSaveTypeLookup((dir.path() / "absent.ini").string())(SystemFiles(), plain);
  EXPECT_EQ(none.type, std::nullopt);
  EXPECT_EQ(none.error, "its save type is not known here (cartridge ID QQ)");
}

}  // namespace
}  // namespace corvane::saves
