// The Send command procedure for a cart as the window runs it (a ScriptedHost): its progress
// window, its status texts, and the save type from the database when the image does not say.
#include <gtest/gtest.h>

#include <cstring>

#include "carts/CartInfo.h"
#include "carts/CartSend.h"
#include "carts/Cic.h"
#include "carts/SaveDatabase.h"
#include "core/ImageInfo.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/Sc64Sim.h"
#include "tests/support/ScriptedHost.h"

namespace corvane::test {
namespace {

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

// The command's context for the file at `path`, identified as the shell would.
std::unique_ptr<CommandContext> ContextFor(ScriptedHost& host, const std::string& path) {
  auto ctx = std::make_unique<CommandContext>(host, Settings());
  const IdentifyResult id = IdentifyImage(path);
  ctx->path = path;
  ctx->kind = id.kind;
  ctx->info = id.info;
  return ctx;
}

TEST(SaveDatabase, ReadsSectionsFollowsReferencesAndMapsTheTexts) {
  TempDir dir;
  const std::string ini = dir.Write("m.ini",
                                    "; comment\n"
                                    "[0123456789abcdef0123456789ABCDEF]\n"
                                    "GoodName=First (U)\nSaveType=Eeprom 16KB\n\n"
                                    "[11111111111111111111111111111111]\n"
                                    "GoodName=Second (E)\nRefMD5=0123456789ABCDEF0123456789ABCDEF\n"
                                    "[22222222222222222222222222222222]\n"
                                    "GoodName=Pak (U)\nSaveType=Controller Pack\n"
                                    "[33333333333333333333333333333333]\n"
                                    "GoodName=Loop\nRefMD5=33333333333333333333333333333333\n");
  SaveDatabase db;
  ASSERT_TRUE(db.Load(ini));
  auto g = db.Find("0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->goodName, "First (U)");
  EXPECT_EQ(g->saveType, SaveType::Eeprom16k);
  g = db.Find("11111111111111111111111111111111");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->goodName, "Second (E)");
  EXPECT_EQ(g->saveType, SaveType::Eeprom16k);  // from the section it refers to
  EXPECT_EQ(db.Find("22222222222222222222222222222222")->saveType, SaveType::None);
  EXPECT_FALSE(db.Find("33333333333333333333333333333333")->saveType);  // a loop ends
  EXPECT_FALSE(db.Find("44444444444444444444444444444444"));
  EXPECT_FALSE(db.Load(dir.str() + "/missing.ini"));

  const struct {
    const char* text;
    std::optional<SaveType> type;
  } rows[] = {{"Eeprom 4KB", SaveType::Eeprom4k}, {"Eeprom 16KB", SaveType::Eeprom16k},
              {"SRAM", SaveType::Sram256k},       {"Flash RAM", SaveType::FlashRam},
              {"Controller Pack", SaveType::None}, {"None", SaveType::None},
              {"Floppy", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(SaveTypeFromDatabase(row.text), row.type) << row.text;
}

TEST(CartSend, TheWindowsProcedureShowsProgressAndTakesTheSaveTypeFromTheDatabase) {
  TempDir dir;
  Bytes z64 = MakeIntelImage((5u << 20) + 8, {}, 9);
  const std::string path = dir.Write("game.z64", z64);
  const std::string md5 = ToolDigest("/usr/bin/md5sum", "game.z64", dir.str());
  ASSERT_EQ(md5.size(), 32u);
  const std::string ini = dir.Write("db.ini", "[" + md5 + "]\nGoodName=Test Game (U)\nSaveType=Flash RAM\n");
  // The image is sent from a v64 file: the database is keyed by the z64 order.
  const std::string v64 = dir.Write("game.v64", SwapPairs(z64));

  Sc64Sim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  ScriptedHost host;
  auto ctx = ContextFor(host, v64);
  CartSendOptions options;
  options.saveDatabase = ini;
  const Outcome out = SendToCart(*ctx, "sc64:" + sim.Device(), options);
  sim.Stop();
  ASSERT_TRUE(out.IsDone()) << out.reason;
  EXPECT_EQ(sim.Config(6), 4u);  // FlashRAM
  EXPECT_EQ(std::memcmp(sim.Sdram(), z64.data(), z64.size()), 0);
  const auto status = host.StatusTexts();
  EXPECT_TRUE(Has(status, "Save type FlashRAM 1 Mbit, as the save database says of Test Game (U)"));
  EXPECT_TRUE(Has(status, "Sending ROM Image..."));
  ASSERT_EQ(host.progress.size(), 1u);
  EXPECT_EQ(host.progress[0]->caption, "Sending File");
  EXPECT_TRUE(host.progress[0]->destroyed);
  EXPECT_EQ(host.progress[0]->pos, 100);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{
                                 "The boot code matches no known boot chip (a homebrew IPL3?): it "
                                 "is sent with the 6102's seed 3F."});
}

TEST(CartSend, CancelInTheWindowStopsTheSend) {
  TempDir dir;
  const std::string path = dir.Write("game.z64", MakeIntelImage(12u << 20, {}, 3));
  Sc64SimOptions simOptions;
  simOptions.stopReadingAfter = 6u << 20;  // the cart stops taking data in the second chunk
  Sc64Sim sim(simOptions);
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  ScriptedHost host;
  // Cancel once the send has stalled on the cart: every drain after that finds the press.
  host.onDrain = [&](int) {
    if (sim.BytesSoFar() >= (6u << 20)) host.PressCancel();
  };
  auto ctx = ContextFor(host, path);
  const Outcome out = SendToCart(*ctx, "sc64:" + sim.Device());
  sim.Stop();
  EXPECT_EQ(out.kind, OutcomeKind::Cancelled) << out.reason;
  EXPECT_EQ(host.Messages().back(), "Send Cancelled");
  ASSERT_EQ(host.progress.size(), 1u);
  EXPECT_TRUE(host.progress[0]->destroyed);
  EXPECT_TRUE(host.mainEnabled);
}

TEST(CartInfo, InfoNamesTheChipAndWhatTheDatabaseSays) {
  TempDir dir;
  const Bytes z64 = MakeIntelImage(70000, {}, 4);
  dir.Write("game.z64", z64);
  const std::string n64 = dir.Write("game.n64", [&] {
    Bytes b = z64;
    for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
      std::swap(b[i], b[i + 3]);
      std::swap(b[i + 1], b[i + 2]);
    }
    return b;
  }());
  const std::string md5 = ToolDigest("/usr/bin/md5sum", "game.z64", dir.str());
  const std::string ini = dir.Write("db.ini", "[" + md5 + "]\nGoodName=Known (E)\nSaveType=Eeprom 16KB\n");
  ScriptedHost host;
  auto ctx = ContextFor(host, n64);
  CartFacts f = CartFactsOf(*ctx, ini);
  EXPECT_EQ(f.cic, "unknown");
  EXPECT_EQ(f.seed, "3F");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llX",
                static_cast<unsigned long long>(BootCodeChecksum(z64.data() + 0x40, 0x3F)));
  EXPECT_EQ(f.checksum, hex);
  EXPECT_EQ(f.goodName, "Known (E)");
  EXPECT_EQ(f.saveType, "eeprom16k");
  f = CartFactsOf(*ctx, dir.str() + "/none.ini");
  EXPECT_EQ(f.goodName, "");
  EXPECT_EQ(f.saveType, "");
  EXPECT_TRUE(host.calls.empty());  // info shows nothing through the host
}

}  // namespace
}  // namespace corvane::test
