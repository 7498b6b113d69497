// Save memories as bytes: the orders each layout keeps them in, the padding rules, RetroArch's
// combined file, and what can be told from a file's contents. Pure: no file is touched here.
//
// Every part is held in the cartridge's own order (the cart layout) at exactly its type's
// size. Project64, mupen64plus and both RetroArch cores keep SRAM and FlashRAM as their
// little-endian hosts hold the console's 32-bit words, so every word is byte-reversed there;
// EEPROM and Controller Pak bytes go through the console's serial bus one byte at a time and
// are the same in every layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "saves/SaveTypes.h"

namespace corvane::saves {

using SaveBytes = std::vector<std::uint8_t>;

// One save memory in the cartridge's own order, exactly Facts(type).size bytes.
struct SavePart {
  SaveType type = SaveType::Eeprom4k;
  int slot = 0;  // the Controller Pak's controller, 0 to 3; 0 for the cartridge's memories
  SaveBytes data;
  bool operator==(const SavePart&) const = default;
};

// Reverses the bytes of every 32-bit word of `p` (`n` a multiple of 4).
void ReverseWords(std::uint8_t* p, std::size_t n);
// The value every byte of p[0..n) has; -1 when they differ (or n is 0).
int UniformByte(const std::uint8_t* p, std::size_t n);
// Whether a part holds anything but one repeated byte (a memory nobody wrote).
bool HoldsData(const SaveBytes& data);

// --- single-part layouts (cart, pj64, mupen64plus) ---

struct PartsRead {
  std::vector<SavePart> parts;      // cart order
  std::size_t paddingDropped = 0;   // bytes of padding after the data
  int paddingByte = -1;
  std::string error;                // "" when read; else the refusal, in words
  bool ok() const { return error.empty(); }
};

// The bytes of one file of `type` in single-part `layout`. The file holds exactly the type's
// size (a mupen64plus .mpk: four paks, 131,072 bytes). A longer file is taken when everything
// past the data is padding (one repeated byte, 0xFF or 0x00): it is dropped and reported. A
// shorter file, a longer one with data past the type's size, or a type the layout does not
// hold is refused with the reason.
PartsRead ReadSingleFile(SaveType type, SaveLayout layout, const SaveBytes& file);

// The file bytes of `parts` (all of one type) in single-part `layout`: a Controller Pak file of
// mupen64plus holds all four slots (the ones not given formatted and empty); every other file
// holds one part.
SaveBytes WriteSingleFile(SaveLayout layout, const std::vector<SavePart>& parts);

// --- RetroArch's combined file ---

inline constexpr std::size_t kCombinedSize = 0x48800;

// Where each memory lies in a combined file of `layout`.
struct CombinedMap {
  std::size_t eeprom, eepromLength;      // the first EEPROM bytes
  std::size_t eepromRest;                // parallel-n64: bytes 0x200.. of a 16 Kbit EEPROM; 0
  std::size_t paks;                      // four paks of 0x8000 from here
  std::size_t sram, flash;
};
const CombinedMap& MapOf(SaveLayout layout);

struct CombinedRead {
  // Every region as a part: the EEPROM, paks 1 to 4, the SRAM (256 Kbit), the FlashRAM.
  std::vector<SavePart> parts;
  std::vector<bool> holdsData;   // per part
  bool eepromTypeGuessed = false;  // 4 or 16 Kbit told from the bytes past 512
  std::string error;
  bool ok() const { return error.empty(); }
};

// The regions of a combined file (exactly kCombinedSize bytes). The EEPROM is taken as
// `eepromType` when given; else as 4 Kbit when its bytes past 512 are all one value, 16 Kbit
// otherwise (eepromTypeGuessed).
CombinedRead ReadCombined(SaveLayout layout, const SaveBytes& file,
                          std::optional<SaveType> eepromType = std::nullopt);

// A combined file of `layout` holding `parts`; the paks not given formatted and empty, as the
// cores make them, everything else 0xFF. Refuses (error set, "" on
// success) two parts for one region, a pak slot outside 0 to 3 and a type the file has no room
// for.
SaveBytes WriteCombined(SaveLayout layout, const std::vector<SavePart>& parts, std::string* error);

// --- what the contents tell ---

// Whether a Controller Pak's main ID block (at 0x20) carries valid checksums: the sum of its
// first fourteen big-endian 16-bit words, and 0xFFF2 less that sum. Every formatted pak has one.
bool PakIdBlockValid(const std::uint8_t* pak);
// "blank" (one repeated byte), "formatted, no notes", "notes" (its note table is used) or
// "unformatted" (data, no valid ID block).
std::string PakState(const SaveBytes& pak);
// Whether a part holds anything worth keeping: not one repeated byte, and for a Controller Pak
// not a formatted pak without notes.
bool PartHoldsData(const SavePart& part);
// A Controller Pak as mupen64plus, parallel-n64 and Project64 format a new one: the label
// 0x81 0x01 .. 0x1F, the main ID block and its three copies (at 0x20, 0x60, 0x80, 0xC0), both
// inode tables with every page from 5 on free (0x0003, checksum 0x71), no notes, zeros after.
SaveBytes FormattedEmptyPak();

struct LayoutGuess {
  std::optional<SaveLayout> layout;
  std::string how;  // "sure: ...", "likely: ...", "unknown: ..."
};
// Which RetroArch core wrote a combined file: a formatted pak where one core keeps its paks
// and not where the other does tells it surely.
LayoutGuess GuessCombinedLayout(const SaveBytes& file);

}  // namespace corvane::saves
