/*
 * Drives SendSave and ReceiveSave against a cart modelled in memory, with a scripted host standing
 * in for the user and a temporary folder for the files. A send sets config 6 and fills one of the
 * model's two memories; a receive given no type has to work from that config value, reads the
 * memory twice and compares before it writes a file. The faults switched on in the model are tied
 * to its count of reads, and both the count and the config outlive a call, so independent cases
 * build a new fixture.
 */
#include <gtest/gtest.h>

#include <map>

#include "saves/CartSave.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using namespace corvane::saves;

using test::Bytes;
using test::RandomBytes;
using test::TempDir;

// The cart's side as the SummerCart64 documents it: config 6, the last 128 KiB of SDRAM at
// 0x03FE0000 and 2 KiB of EEPROM at 0x05002000; with faults to switch on.
class ModelCart : public SaveMemoryLink {
 public:
  std::map<std::uint32_t, std::uint32_t> config;
  Bytes sdram = Bytes(0x20000, 0xFF);
  Bytes eeprom = Bytes(2048, 0xFF);
  // Reads are counted before this is compared, so the first read is number 1 and the default 0
  // matches none.
  int failReadAt = 0;        // the nth read fails
  bool failIsStop = false;   // ... because the user asked to stop
  bool secondReadFlips = false;
  // Failed reads count too. A value of 0 after a command shows that the save memory was not
  // touched.
  int reads = 0;

  // Asking for an id that was not set yields 0 and also inserts it in the map, so an empty config
  // later on means the cart was neither configured nor asked.
  bool GetConfig(std::uint32_t id, std::uint32_t* value) override {
    *value = config[id];
    return true;
  }
  bool SetConfig(std::uint32_t id, std::uint32_t value) override {
    config[id] = value;
    return true;
  }
  // Maps a cart address to the model's storage. The whole range must lie inside one memory: 2048
  // bytes at 0x05002000 end exactly at 0x05002800 and are accepted, while one byte more gives
  // nullptr.
  std::uint8_t* At(std::uint32_t address, std::uint32_t length) {
    if (address >= 0x03FE0000 && address + length <= 0x04000000) return &sdram[address - 0x03FE0000];
    if (address >= 0x05002000 && address + length <= 0x05002800) return &eeprom[address - 0x05002000];
    return nullptr;
  }
  bool ReadMemory(std::uint32_t address, std::uint8_t* out, std::uint32_t length) override {
    ++reads;
    std::uint8_t* p = At(address, length);
    // An address outside both memories and a planned fault give the same error, which the commands
    // pass on to the user.
    if (!p || reads == failReadAt) {
      error_ = "the cart answered ERR to m";
      return false;
    }
    std::copy(p, p + length, out);
    // Only the copy handed out is changed, so the first read stays right and a later one differs
    // from it by one bit.
    if (secondReadFlips && reads > 1) out[0] ^= 1;
    return true;
  }
  bool WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) override {
    std::uint8_t* p = At(address, length);
    if (!p) return false;
    std::copy(data, data + length, p);
    return true;
  }
  std::string Error() const override { return error_; }
  // Turns the planned read failure into a stop by the user; ReceiveSave must then report Cancelled
  // instead of Failed.
  bool Stopped() const override { return failIsStop && reads == failReadAt; }

 private:
  std::string error_;
};

// host comes before ctx because members are initialised in the order they are declared and ctx is
// built from host.
struct Fixture {
  TempDir dir;
  test::ScriptedHost host;
  CommandContext ctx{host, Settings{}};
  ModelCart cart;
  std::vector<std::string> report;
  std::string P(const std::string& n) const { return (dir.path() / n).string(); }
};

TEST(CartSave, EveryCartTypeSentAndReceivedBackInTheCartsOrder) {
  struct Row {
    SaveType type;
    std::uint32_t code;
    bool eepromMemory;
  };
  // The codes are the values expected in config 6. The flag says which memory takes the save, and
  // also whether the file needs its words reversed.
  const Row rows[] = {{SaveType::Eeprom4k, 1, true},  {SaveType::Eeprom16k, 2, true},
                      {SaveType::Sram256k, 3, false}, {SaveType::Flash1m, 4, false},
                      {SaveType::Sram768k, 5, false}, {SaveType::Sram1m, 6, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(Facts(r.type).name);
    Fixture f;
    const Bytes cart = RandomBytes(Facts(r.type).size, 3);
    Bytes pj64 = cart;  // Project64's order: SRAM and FlashRAM reversed per word
    // i ^ 3 turns offsets 0, 1, 2, 3 into 3, 2, 1, 0 within each word of four bytes.
    if (!r.eepromMemory)
      for (std::size_t i = 0; i < cart.size(); ++i) pj64[i] = cart[i ^ 3];
    // The 1 Mbit SRAM goes in unreversed and is declared as cart layout; the other types are sent
    // as Project64 files.
    f.dir.Write("game.bin", r.type == SaveType::Sram1m ? cart : pj64);
    SaveOptions o;
    o.type = r.type;
    o.from = r.type == SaveType::Sram1m ? SaveLayout::Cart : SaveLayout::Pj64;
    ASSERT_TRUE(SendSave(f.ctx, f.cart, f.P("game.bin"), o, &f.report).IsDone())
        << (f.host.calls.empty() ? "" : f.host.LastMessage().text);
    EXPECT_EQ(f.cart.config[6], r.code);
    // The memories are larger than most saves, so only the save's own length is compared: 512 of
    // 2048 bytes for a 4 Kbit EEPROM.
    const Bytes& memory = r.eepromMemory ? f.cart.eeprom : f.cart.sdram;
    EXPECT_TRUE(Bytes(memory.begin(), memory.begin() + cart.size()) == cart);
    // No type is passed, so the receive depends on the config 6 that the send has just left
    // behind.
    ASSERT_TRUE(ReceiveSave(f.ctx, f.cart, std::nullopt, f.P("got.sav"), &f.report).IsDone());
    EXPECT_TRUE(test::ReadFileBytes(f.P("got.sav")) == cart);
    EXPECT_EQ(f.report.back(), "received " + f.P("got.sav") + ": " + Facts(r.type).label + ", cart");
    // Each transfer under its progress window.
    ASSERT_EQ(f.host.progress.size(), 2u);
    EXPECT_EQ(f.host.progress[0]->caption, "Sending File");
    EXPECT_EQ(f.host.progress[1]->caption, "Receiving File");
    EXPECT_TRUE(f.host.progress[1]->destroyed);
  }
}

TEST(CartSave, AReceiveThatCannotBeTrustedOrIsCancelledWritesNothing) {
  struct Row {
    std::function<void(Fixture&)> setup;
    OutcomeKind kind;
    const char* message;
  };
  const Row rows[] = {
      {[](Fixture& f) { f.cart.secondReadFlips = true; }, OutcomeKind::Failed,
       "the cart's save memory read differently twice: the link is not reliable\nNothing was written."},
      {[](Fixture& f) { f.cart.failReadAt = 2; }, OutcomeKind::Failed,
       "the cart answered ERR to m\nNothing was written."},
      {[](Fixture& f) { f.host.cancelAtDrains = {2}; }, OutcomeKind::Cancelled,
       "The receive was cancelled.\nNothing was written."},
      {[](Fixture& f) { f.cart.failReadAt = 1, f.cart.failIsStop = true; }, OutcomeKind::Cancelled,
       "The receive was cancelled.\nNothing was written."},
      {[](Fixture& f) { f.cart.config[6] = 0; }, OutcomeKind::Failed,
       "the cart is set to no save type: give --type TYPE"},
  };
  for (const Row& r : rows) {
    Fixture f;
    // Code 3 is SRAM 256 Kbit. It is set before the row's setup runs so that the last row can put
    // 0 over it.
    f.cart.config[6] = 3;
    r.setup(f);
    const Outcome o = ReceiveSave(f.ctx, f.cart, std::nullopt, f.P("out.sav"), &f.report);
    EXPECT_EQ(o.kind, r.kind);
    EXPECT_EQ(f.host.LastMessage().text, r.message);
    // An empty folder rules out a partial or temporary file as well as a finished one.
    EXPECT_TRUE(test::ListDir(f.dir.path()).empty());
  }
  Fixture f;
  f.cart.config[6] = 1;
  f.dir.Write("out.eep", Bytes(512, 1));
  // The target exists, so the user is asked, and the zero reads below show that a No comes before
  // any transfer.
  f.host.answers = {Answer::No};
  EXPECT_EQ(ReceiveSave(f.ctx, f.cart, std::nullopt, f.P("out.eep"), &f.report).kind,
            OutcomeKind::AnsweredNo);
  EXPECT_EQ(f.cart.reads, 0);
  EXPECT_TRUE(test::ReadFileBytes(f.P("out.eep")) == Bytes(512, 1));
}

TEST(CartSave, WhatTheCartCannotHoldIsRefusedBeforeAnythingIsSent) {
  Fixture f;
  f.dir.Write("pak.mpk", RandomBytes(32768, 1));
  SaveOptions o;
  EXPECT_TRUE(SendSave(f.ctx, f.cart, f.P("pak.mpk"), o, &f.report).IsFailed());
  EXPECT_EQ(f.host.LastMessage().text, "a Controller Pak lives in the controller, not in the cart");
  std::string error;
  f.dir.Write("two.srm", WriteCombined(SaveLayout::RetroArch,
                                       {{SaveType::Eeprom4k, 0, RandomBytes(512, 1)},
                                        {SaveType::Sram256k, 0, RandomBytes(32768, 2)}},
                                       &error));
  o.from = SaveLayout::RetroArch;
  EXPECT_TRUE(SendSave(f.ctx, f.cart, f.P("two.srm"), o, &f.report).IsFailed());
  EXPECT_EQ(f.host.LastMessage().text,
            "it holds several saves (EEPROM 4 Kbit, SRAM 256 Kbit): give --type TYPE");
  // Both refusals happened before the cart was configured or even asked for a config value.
  EXPECT_TRUE(f.cart.config.empty());
  // Naming the type picks one save out of the same combined file, and the send goes through.
  o.type = SaveType::Sram256k;
  EXPECT_TRUE(SendSave(f.ctx, f.cart, f.P("two.srm"), o, &f.report).IsDone());
  EXPECT_EQ(f.cart.config[6], 3u);
}

}  // namespace
}  // namespace corvane
