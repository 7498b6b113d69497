/*
 * Checks how SaveTypeOfImage finds the kind of save a game uses, on small images written to a
 * temporary folder. An image with the homebrew cartridge ID ED is judged by a header byte, the
 * other images by their cartridge ID. The result keeps apart a file that was not opened, one that
 * is no image, a game with no save and a type that is unknown.
 */
#include <gtest/gtest.h>

#include "saves/GameSave.h"
#include "tests/support/Fixtures.h"

namespace corvane {
namespace {

using namespace corvane::saves;

using test::Bytes;
using test::HeaderFields;
using test::TempDir;

TEST(GameSave, TheHomebrewHeaderByteGivesTheSaveTypeInEveryByteOrder) {
  struct Row {
    std::uint8_t byte;
    std::optional<SaveType> type;
    bool none;
  };
  // The high digit of the byte is the type: 0x31 is read as 3, SRAM 256 Kbit, whatever its low bit
  // says. Type 0 sets noSave instead of leaving an error.
  const Row rows[] = {
      {0x00, std::nullopt, true},          {0x10, SaveType::Eeprom4k, false},
      {0x20, SaveType::Eeprom16k, false},  {0x31, SaveType::Sram256k, false},  // 1: RTC bit
      {0x40, SaveType::Sram768k, false},   {0x50, SaveType::Flash1m, false},
      {0x60, SaveType::Sram1m, false},
  };
  TempDir dir;
  for (const Row& r : rows) {
    Bytes z64 = test::MakeIntelImage(4096, HeaderFields{"HOMEBREW", 'N', "ED", 'E'});
    z64[0x3F] = r.byte;
    Bytes v64 = test::SwapPairs(z64);
    Bytes n64 = z64;
    // Reverses each word of four bytes, which moves the header byte from 0x3F to 0x3C.
    for (std::size_t i = 0; i + 4 <= n64.size(); i += 4)
      for (int k = 0; k < 4; ++k) n64[i + k] = z64[i + 3 - k];
    for (const Bytes* image : {&z64, &v64, &n64}) {
      // The name is the same for all three orders, so the order has to be found from the content.
      const GameSaveType g = SaveTypeOfImage(SystemFiles(), dir.Write("game.bin", *image));
      EXPECT_TRUE(g.isImage);
      EXPECT_EQ(g.type, r.type);
      EXPECT_EQ(g.noSave, r.none);
      EXPECT_EQ(g.source, "the homebrew header");
    }
  }
  Bytes unknown = test::MakeIntelImage(4096, HeaderFields{"HOMEBREW", 'N', "ED", 'E'});
  // The high digit 9 matches no type. That is reported as an error, unlike 0, which is a valid
  // answer.
  unknown[0x3F] = 0x90;
  const GameSaveType g = SaveTypeOfImage(SystemFiles(), dir.Write("u.z64", unknown));
  EXPECT_EQ(g.type, std::nullopt);
  EXPECT_EQ(g.error, "the homebrew header's save type 9 is unknown");
}

TEST(GameSave, KnownGamesByCartridgeIdAndWhatIsNoImage) {
  TempDir dir;
  struct Row {
    const char* id;
    std::optional<SaveType> type;
    const char* error;
  };
  const Row rows[] = {
      {"ZL", SaveType::Sram256k, ""},
      {"ZS", SaveType::Flash1m, ""},
      {"B7", SaveType::Eeprom16k, ""},
      {"KT", SaveType::Eeprom4k, ""},
      {"QQ", std::nullopt, "its save type is not known here (cartridge ID QQ)"},
  };
  for (const Row& r : rows) {
    const GameSaveType g = SaveTypeOfImage(
        SystemFiles(), dir.Write("g.v64", test::MakeV64Image(4096, HeaderFields{"G", 'N', r.id, 'E'})));
    EXPECT_EQ(g.type, r.type) << r.id;
    EXPECT_EQ(g.error, r.error);
    // The ID is filled in even when its save type is unknown, so the message can name it.
    EXPECT_EQ(g.cartridgeId, r.id);
  }
  // A file that opens but is no image is told apart from a path that does not exist.
  const GameSaveType text = SaveTypeOfImage(SystemFiles(), dir.Write("t.txt", std::string(100, 'x')));
  EXPECT_TRUE(text.opened);
  EXPECT_FALSE(text.isImage);
  EXPECT_EQ(text.error, "not a cartridge image");
  const GameSaveType missing = SaveTypeOfImage(SystemFiles(), (dir.path() / "none.z64").string());
  EXPECT_FALSE(missing.opened);
}

}  // namespace
}  // namespace corvane
