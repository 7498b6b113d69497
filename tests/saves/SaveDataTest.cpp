/*
 * Tests the conversion of save files between layouts against bytes built here by hand. Encode and
 * EmptyPak lay out what a file should hold, Plan runs the converter on one file in memory, and the
 * tests compare the two. The cart's own byte order is the reference: Encode turns data made in it
 * into the other layouts. Later tests call the readers, the combined-file writer and the layout
 * guess directly, and hold refusals to their exact wording.
 */
#include <gtest/gtest.h>

#include "saves/SaveCommands.h"
#include "saves/SaveData.h"
#include "tests/support/Fixtures.h"

namespace corvane {
namespace {

using namespace corvane::saves;

using test::Bytes;
using test::RandomBytes;

bool IsEepromOrPak(SaveType t) {
  return t == SaveType::Eeprom4k || t == SaveType::Eeprom16k || t == SaveType::ControllerPak;
}

// Nothing here checks a range: the caller must give a `file` with room for n bytes from `at` and a
// `b` with n bytes from `from`.
void Place(Bytes& file, std::size_t at, const Bytes& b, std::size_t from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) file[at + i] = b[from + i];
}

// A new pak as mupen64plus formats it, written out here byte by byte.
Bytes EmptyPak() {
  Bytes pak(32768, 0);
  const std::uint8_t id[32] = {0xff, 0xff, 0xff, 0xff, 0x05, 0x1a, 0x5f, 0x13, 0, 0, 0, 0, 0, 0, 0, 0,
                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0xff,
                               0x66, 0x25, 0x99, 0xcd};
  for (int i = 0; i < 32; ++i) pak[i] = static_cast<std::uint8_t>(i == 0 ? 0x81 : i);
  for (std::size_t at : {0x20u, 0x60u, 0x80u, 0xC0u}) std::copy(id, id + 32, pak.begin() + at);
  // Both pages get the same content. The loop sets the odd bytes 11 to 255, and with the zero fill
  // before them that makes 123 two-byte entries of 0x0003, high byte first.
  for (std::size_t page : {0x100u, 0x200u}) {
    pak[page + 1] = 0x71;
    for (std::size_t i = 10; i < 256; i += 2) pak[page + i + 1] = 0x03;
  }
  return pak;
}

// The file of `cart` (a memory in the cartridge's order) in `layout`, written out here from the
// emulators' structures, independently of the code under test: SRAM and FlashRAM byte i of a
// word at i ^ 3; mupen64plus-next's combined file EEPROM 0x0, paks 0x800, SRAM 0x20800,
// FlashRAM 0x28800; parallel-n64's EEPROM 0x0 (0x200 bytes, the rest at 0x48200), paks 0x200,
// SRAM 0x20200, FlashRAM 0x28200; paks not used formatted, everything else 0xFF.
Bytes Encode(SaveLayout layout, SaveType type, const Bytes& cart) {
  const bool swap = layout != SaveLayout::Cart && !IsEepromOrPak(type);
  Bytes body(cart.size());
  // i ^ 3 mirrors a place within its four-byte word: 0 takes from 3, 1 from 2, 4 from 7. The size
  // must be a multiple of four, or the last word would read past the end of `cart`.
  for (std::size_t i = 0; i < cart.size(); ++i) body[i] = swap ? cart[i ^ 3] : cart[i];
  const bool eeprom = type == SaveType::Eeprom4k || type == SaveType::Eeprom16k;
  switch (layout) {
    case SaveLayout::Cart:
    case SaveLayout::Pj64: return body;
    case SaveLayout::Mupen64plus:
      if (type == SaveType::ControllerPak)
        for (int i = 1; i < 4; ++i) {
          const Bytes empty = EmptyPak();
          body.insert(body.end(), empty.begin(), empty.end());
        }
      return body;
    case SaveLayout::RetroArch: {
      Bytes file(0x48800, 0xFF);
      // The empty paks go in before the save, since a pak save overwrites the first of them; the
      // other way round it would be lost.
      for (int i = 0; i < 4; ++i) Place(file, 0x800 + 0x8000 * i, EmptyPak(), 0, 32768);
      // The last arm takes any type not named, SRAM 768 Kbit and 1 Mbit too, for which this layout
      // has no place, so callers check LayoutHolds first.
      const std::size_t at = eeprom ? 0 : type == SaveType::ControllerPak ? 0x800
                             : type == SaveType::Sram256k             ? 0x20800
                                                                      : 0x28800;
      Place(file, at, body, 0, body.size());
      return file;
    }
    case SaveLayout::RetroArchParallel: {
      Bytes file(0x48800, 0xFF);
      for (int i = 0; i < 4; ++i) Place(file, 0x200 + 0x8000 * i, EmptyPak(), 0, 32768);
      if (eeprom) {
        Place(file, 0, body, 0, 0x200);
        // A 16 Kbit EEPROM of 2,048 bytes leaves 0x600 after the first 0x200; placed at 0x48200
        // they end exactly at 0x48800, the end of the file. A 4 Kbit one has nothing left over.
        if (body.size() > 0x200) Place(file, 0x48200, body, 0x200, body.size() - 0x200);
        return file;
      }
      const std::size_t at = type == SaveType::ControllerPak ? 0x200
                             : type == SaveType::Sram256k    ? 0x20200
                                                             : 0x28200;
      Place(file, at, body, 0, body.size());
      return file;
    }
  }
  return {};
}

SavePlan Plan(const Bytes& file, const std::string& name, SaveType type, SaveLayout from,
              SaveLayout to) {
  SaveConvertOptions o;
  o.from = from;
  o.type = type;
  o.to = to;
  return PlanConversion({SaveInputFile{name, file, false, file.size()}}, o, nullptr, false);
}

// Every type in every pair of layouts that hold it: the result is the layout's own bytes, and
// converting it back gives the first file byte for byte.
TEST(SaveLayouts, EveryTypeBetweenEveryPairOfLayoutsRoundTrips) {
  // Pairs that a layout can't hold are skipped silently, so without a count a LayoutHolds that
  // refused everything would let the test pass with nothing checked.
  int pairs = 0;
  for (SaveType type : kAllSaveTypes) {
    const Bytes cart = RandomBytes(Facts(type).size, 7 + static_cast<std::uint32_t>(type));
    for (SaveLayout a : kAllLayouts) {
      if (!LayoutHolds(a, type)) continue;
      for (SaveLayout b : kAllLayouts) {
        if (!LayoutHolds(b, type)) continue;
        SCOPED_TRACE(std::string(Facts(type).name) + " " + LayoutName(a) + " -> " + LayoutName(b));
        const Bytes fileA = Encode(a, type, cart);
        const SavePlan there = Plan(fileA, std::string("in") + ExtensionFor(a, type), type, a, b);
        ASSERT_TRUE(there.ok()) << there.error;
        ASSERT_EQ(there.outputs.size(), 1u);
        EXPECT_TRUE(there.outputs[0].bytes == Encode(b, type, cart));
        // The way back takes the bytes and the path of the first plan's output, so the name the
        // converter chose has to work as an input too.
        const SavePlan back = Plan(there.outputs[0].bytes, there.outputs[0].path, type, b, a);
        ASSERT_TRUE(back.ok()) << back.error;
        ASSERT_EQ(back.outputs.size(), 1u);
        EXPECT_TRUE(back.outputs[0].bytes == fileA);
        ++pairs;
      }
    }
  }
  // Five types fit all five layouts, 25 ordered pairs each, a layout paired with itself included;
  // two layouts give 4 and one gives 1, 130 in all. A new type or layout changes the sum.
  EXPECT_EQ(pairs, 5 * 25 + 4 + 1);  // SRAM 768 Kbit: cart and pj64; SRAM 1 Mbit: cart
}

TEST(SaveLayouts, EepromStaysAsItIsAndSramAndFlashAreReversedPerWord) {
  struct Row {
    SaveType type;
    bool reversed;
  };
  const Row rows[] = {{SaveType::Eeprom4k, false}, {SaveType::Eeprom16k, false},
                      {SaveType::ControllerPak, false}, {SaveType::Sram256k, true},
                      {SaveType::Sram768k, true}, {SaveType::Flash1m, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(Facts(r.type).name);
    Bytes cart(Facts(r.type).size);
    // The first four bytes are 0, 1, 2, 3, so a reversed word reads 3, 2, 1, 0 and can't be
    // mistaken for one left alone.
    for (std::size_t i = 0; i < cart.size(); ++i) cart[i] = static_cast<std::uint8_t>(i % 251);
    const SavePlan plan = Plan(cart, "x.bin", r.type, SaveLayout::Cart, SaveLayout::Pj64);
    ASSERT_TRUE(plan.ok()) << plan.error;
    const Bytes& out = plan.outputs[0].bytes;
    const Bytes expected = r.reversed ? Bytes{cart[3], cart[2], cart[1], cart[0]}
                                      : Bytes{cart[0], cart[1], cart[2], cart[3]};
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + 4) == expected);
  }
}

// A type without a region must give an error and no output at all. Messages are compared whole, so
// rewording one means changing its row.
TEST(SaveLayouts, LayoutsWithoutRoomRefuse) {
  struct Row {
    SaveType type;
    SaveLayout to;
    const char* error;
  };
  const Row rows[] = {
      {SaveType::Sram768k, SaveLayout::RetroArch,
       "the retroarch layout has no room for SRAM 768 Kbit (it holds one EEPROM, four Controller "
       "Paks, 32,768 bytes of SRAM and one FlashRAM)"},
      {SaveType::Sram768k, SaveLayout::Mupen64plus, "the mupen64plus layout has no room for SRAM 768 Kbit"},
      {SaveType::Sram1m, SaveLayout::Pj64, "the pj64 layout has no room for SRAM 1 Mbit"},
      {SaveType::Sram1m, SaveLayout::RetroArchParallel,
       "the retroarch-parallel layout has no room for SRAM 1 Mbit (it holds one EEPROM, four "
       "Controller Paks, 32,768 bytes of SRAM and one FlashRAM)"},
  };
  for (const Row& r : rows) {
    const SavePlan plan = Plan(RandomBytes(Facts(r.type).size, 3), "x.srm", r.type,
                               SaveLayout::Cart, r.to);
    EXPECT_EQ(plan.error, r.error);
    EXPECT_TRUE(plan.outputs.empty());
  }
}

TEST(SavePadding, OnlyPaddingIsDroppedAndShortOrOverfullFilesAreRefused) {
  const Bytes data = RandomBytes(512, 11);
  auto padded = [&](std::size_t total, std::uint8_t fill) {
    Bytes b = data;
    b.resize(total, fill);
    return b;
  };
  Bytes dataInTail = padded(2048, 0xFF);
  dataInTail[1000] = 0x12;
  struct Row {
    Bytes file;
    std::size_t dropped;
    const char* error;
  };
  // What is dropped is the length less 512: 2,048 gives 1,536 and 4,096 gives 3,584. A tail of
  // 0xFF and one of 0x00 both count as padding.
  const Row rows[] = {
      {padded(512, 0xFF), 0, ""},
      {padded(2048, 0xFF), 1536, ""},  // mupen64plus's 4 Kbit .eep of old
      {padded(4096, 0x00), 3584, ""},
      {dataInTail, 0,
       "it holds data past the 512 bytes of EEPROM 4 Kbit (2,048 bytes in all): it is no EEPROM "
       "4 Kbit save"},
      {Bytes(data.begin(), data.begin() + 500), 0, "500 bytes is too small for EEPROM 4 Kbit (512 bytes)"},
  };
  for (const Row& r : rows) {
    const PartsRead read = ReadSingleFile(SaveType::Eeprom4k, SaveLayout::Mupen64plus, r.file);
    EXPECT_EQ(read.error, r.error);
    if (!read.ok()) continue;
    EXPECT_EQ(read.paddingDropped, r.dropped);
    ASSERT_EQ(read.parts.size(), 1u);
    EXPECT_TRUE(read.parts[0].data == data);
  }
}

TEST(SaveCombined, RegionsNotGivenAreFFAndPaksNotGivenFormattedAsTheCoresFormatThem) {
  const Bytes sram = RandomBytes(32768, 5);
  std::string error;
  const Bytes file = WriteCombined(SaveLayout::RetroArch, {{SaveType::Sram256k, 0, sram}}, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(file.size(), 0x48800u);
  const Bytes pak = EmptyPak();
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i >= 0x20800 && i < 0x28800) continue;
    if (i >= 0x800 && i < 0x20800) {
      // The remainder folds the four paks onto one: 0x800 and 0x8800 both give byte 0. ASSERT
      // stops at the first wrong byte, where EXPECT could report thousands.
      ASSERT_EQ(file[i], pak[(i - 0x800) % 0x8000]) << "at " << i;
      continue;
    }
    ASSERT_EQ(file[i], 0xFF) << "at " << i;
  }
  EXPECT_TRUE(FormattedEmptyPak() == pak);
  const CombinedRead read = ReadCombined(SaveLayout::RetroArch, file);
  ASSERT_TRUE(read.ok());
  // One flag per region in file order: EEPROM, four paks, SRAM, FlashRAM. Formatted but empty paks
  // count as holding no data, so only the sixth is set.
  const std::vector<bool> holds = {false, false, false, false, false, true, false};
  EXPECT_EQ(read.holdsData, holds);
  // What this program writes, it can tell again.
  EXPECT_EQ(GuessCombinedLayout(file).layout, SaveLayout::RetroArch);
}

TEST(SaveCombined, TwoSavesForOneRegionAreRefused) {
  const Bytes e = RandomBytes(512, 1), p = RandomBytes(32768, 2);
  struct Row {
    std::vector<SavePart> parts;
    const char* error;
  };
  // Pak numbers count from 0 in SavePart and from 1 in messages: 2 is Controller Pak 3, and 4 is
  // the first beyond the four that fit.
  const Row rows[] = {
      {{{SaveType::Eeprom4k, 0, e}, {SaveType::Eeprom4k, 0, e}},
       "two saves for the one EEPROM of the combined file"},
      {{{SaveType::ControllerPak, 2, p}, {SaveType::ControllerPak, 2, p}},
       "two saves for Controller Pak 3"},
      {{{SaveType::ControllerPak, 4, p}}, "RetroArch's combined file holds four Controller Paks"},
  };
  for (const Row& r : rows) {
    std::string error;
    EXPECT_TRUE(WriteCombined(SaveLayout::RetroArchParallel, r.parts, &error).empty());
    EXPECT_EQ(error, r.error);
  }
}

Bytes FormattedPak() { return EmptyPak(); }

TEST(SaveCombined, AFormattedPakTellsWhichCoreWroteTheFile) {
  Bytes next(0x48800, 0xFF), parallel(0x48800, 0xFF), neither(0x48800, 0xFF);
  const Bytes pak = FormattedPak();
  // The pak sits in the second slot, so a guess that looked only at the first would miss it. The
  // two cores' slots are 0x600 apart, so this pak can't also line up with a parallel-n64 slot.
  std::copy(pak.begin(), pak.end(), next.begin() + 0x800 + 0x8000);  // pak 2
  std::copy(pak.begin(), pak.end(), parallel.begin() + 0x200);
  struct Row {
    const Bytes* file;
    std::optional<SaveLayout> layout;
    const char* how;
  };
  const Row rows[] = {
      {&next, SaveLayout::RetroArch,
       "sure: a formatted Controller Pak 2 at 0x8800, where mupen64plus-next keeps it"},
      {&parallel, SaveLayout::RetroArchParallel,
       "sure: a formatted Controller Pak 1 at 0x200, where parallel-n64 keeps it"},
      {&neither, std::nullopt,
       "unknown: no formatted Controller Pak tells mupen64plus-next (retroarch) from "
       "parallel-n64 (retroarch-parallel)"},
  };
  for (const Row& r : rows) {
    const LayoutGuess g = GuessCombinedLayout(*r.file);
    EXPECT_EQ(g.layout, r.layout);
    EXPECT_EQ(g.how, r.how);
  }
  EXPECT_EQ(PakState(pak), "formatted, no notes");
  Bytes used = pak;
  // 0x300 is the first byte after the two pages at 0x100 and 0x200, so the formatting stays intact
  // and only the contents change.
  used[0x300] = 'N';
  EXPECT_EQ(PakState(used), "notes");
  EXPECT_EQ(PakState(Bytes(32768, 0xFF)), "blank");
  EXPECT_EQ(PakState(RandomBytes(32768, 4)), "unformatted");
}

}  // namespace
}  // namespace corvane
