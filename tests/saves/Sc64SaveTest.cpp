#include <gtest/gtest.h>

#include "carts/Sc64.h"
#include "carts/SerialLine.h"
#include "cli/CartSaveLink.h"
#include "saves/CartSave.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/Sc64Sim.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using namespace corvane::saves;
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

}  // namespace
}  // namespace corvane
