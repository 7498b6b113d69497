/*
 * Converts N64 save data between the files emulators keep and a neutral list of parts, each with a
 * type, a slot and its bytes in one common order. ReadSingleFile and ReadCombined cut a file into
 * parts and undo the layout's word swapping; WriteSingleFile and WriteCombined lay parts out again
 * and redo it, so a conversion is a read followed by a write. Both combined functions take their
 * offsets from MapOf, which keeps the two directions in step. PakState and PakIdBlockValid judge
 * Controller Pak contents, which decides what counts as data and which combined layout a file has.
 * Failures come back as error text, and no disk is touched.
 */
#include "saves/SaveData.h"

#include <algorithm>

namespace corvane::saves {

namespace {

constexpr std::size_t kPakSize = 0x8000;
constexpr std::size_t kPaks = 4;
constexpr std::size_t kPakNotes = 0x300;  // pages 3 and 4: sixteen notes of 32 bytes
constexpr std::size_t kPakNotesLength = 0x200;
constexpr std::size_t kPakIdBlock = 0x20;

// Offsets from mupen64plus-next's and parallel-n64's save_memory_data structures.
constexpr CombinedMap kRetroArchMap{0x0, 0x800, 0x0, 0x800, 0x20800, 0x28800};
// The EEPROM is split here: 0x200 bytes at the front and the other 0x600 at 0x48200, just where
// 0x20000 bytes of FlashRAM from 0x28200 end. An eepromRest of 0, as in the map above, means the
// EEPROM is in one piece.
constexpr CombinedMap kParallelMap{0x0, 0x200, 0x48200, 0x200, 0x20200, 0x28200};
constexpr std::size_t kEepromRegion = 0x800;

// Commas go in from the right, so an insertion never shifts a position still to come: 1234567
// becomes 1234,567 and then 1,234,567.
std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string Hex(std::size_t n) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  // The test comes after the first digit so that 0 gives 0x0 rather than a bare prefix.
  do {
    s.insert(s.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n);
  return "0x" + s;
}

// Only mupen64plus's pak file differs from the type's own size: it holds four paks, 4 * 32,768 =
// 131,072 bytes.
std::size_t FileSizeOf(SaveType type, SaveLayout layout) {
  if (type == SaveType::ControllerPak && layout == SaveLayout::Mupen64plus) return kPaks * kPakSize;
  return Facts(type).size;
}

// The caller must have checked that at + n lies within the file; nothing is checked here.
SaveBytes Slice(const SaveBytes& file, std::size_t at, std::size_t n) {
  return SaveBytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at + n));
}

void Put(SaveBytes& file, std::size_t at, const std::uint8_t* p, std::size_t n) {
  std::copy(p, p + n, file.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string NoRoom(SaveLayout layout, SaveType type) {
  return std::string("the ") + LayoutName(layout) + " layout has no room for " +
         Facts(type).label;
}

}  // namespace

// Turns bytes 0 1 2 3 of each word into 3 2 1 0. Doing it twice restores the input, so reading and
// writing share it. One to three bytes left over at the end stay as they are.
void ReverseWords(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
}

// Returns the value all n bytes share, or -1 when they differ or there are none. Callers must
// compare with -1 or 0, as a run of zeros returns 0.
int UniformByte(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return -1;
  for (std::size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return -1;
  return p[0];
}

bool HoldsData(const SaveBytes& data) { return UniformByte(data.data(), data.size()) < 0; }

SaveBytes FormattedEmptyPak() {
  // The ID block both emulators write, checksums 0x6625 and 0x99CD included.
  static constexpr std::uint8_t kIdBlock[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0x66, 0x25, 0x99, 0xCD};
  constexpr std::size_t kPage = 256, kFirstFree = 5;
  // Everything not set below stays zero, the note pages included, which is what makes PakState
  // call this pak "formatted, no notes".
  SaveBytes pak(kPakSize, 0x00);
  pak[0] = 0x81;
  for (std::uint8_t i = 1; i < 32; ++i) pak[i] = i;
  // The same ID block is stored four times; PakIdBlockValid reads the copy at 0x20.
  for (std::size_t at : {0x20, 0x60, 0x80, 0xC0}) std::copy(kIdBlock, kIdBlock + 32, pak.begin() + at);
  unsigned sum = 0;
  // Entries are two bytes, high byte first, so the 3 goes into the second. Pages 5 to 127 are
  // free: 123 entries add up to 369 (0x171), of which the checksum byte keeps 0x71.
  for (std::size_t i = 2 * kFirstFree; i < kPage; i += 2) {
    pak[kPage + i + 1] = 0x03;  // a free page
    sum += 0x03;
  }
  pak[kPage + 1] = static_cast<std::uint8_t>(sum);
  // The third page is a copy of the finished index page, so this has to follow the checksum.
  std::copy(pak.begin() + kPage, pak.begin() + 2 * kPage, pak.begin() + 2 * kPage);
  return pak;
}

// A freshly formatted pak has mixed bytes and would pass HoldsData, so it is ruled out by its
// state. The text must match PakState's result exactly.
bool PartHoldsData(const SavePart& part) {
  if (!HoldsData(part.data)) return false;
  return part.type != SaveType::ControllerPak || PakState(part.data) != "formatted, no notes";
}

PartsRead ReadSingleFile(SaveType type, SaveLayout layout, const SaveBytes& file) {
  PartsRead read;
  if (IsCombined(layout)) {
    read.error = std::string("the ") + LayoutName(layout) + " layout is a combined file";
    return read;
  }
  if (!LayoutHolds(layout, type)) {
    read.error = NoRoom(layout, type);
    return read;
  }
  // The largest size that can hold data; anything beyond it must be padding.
  std::size_t expected = FileSizeOf(type, layout);
  // A single pak in a mupen64plus-named file is taken as the first controller's.
  if (type == SaveType::ControllerPak && file.size() == kPakSize) expected = kPakSize;
  const std::string typeText = std::string(Facts(type).label) + " (" + Count(expected) + " bytes)";
  if (file.size() < expected) {
    read.error = Count(file.size()) + " bytes is too small for " + typeText;
    return read;
  }
  if (file.size() > expected) {
    const std::size_t extra = file.size() - expected;
    const int fill = UniformByte(file.data() + expected, extra);
    // Padding is accepted only as a run of one value, 0xFF or 0x00. A 2,048-byte file read as a
    // 512-byte EEPROM with zeros after it drops 1,536 bytes; mixed bytes there give -1 and are
    // refused.
    if (fill != 0xFF && fill != 0x00) {
      read.error = "it holds data past the " + Count(expected) + " bytes of " +
                   Facts(type).label + " (" + Count(file.size()) +
                   " bytes in all): it is no " + Facts(type).label + " save";
      return read;
    }
    read.paddingDropped = extra;
    read.paddingByte = fill;
  }
  // Runs once for most files; a four-pak file gives slots 0 to 3 in file order.
  for (std::size_t at = 0, slot = 0; at < expected; at += Facts(type).size, ++slot) {
    SavePart part{type, static_cast<int>(slot), Slice(file, at, Facts(type).size)};
    if (WordSwapped(layout, type)) ReverseWords(part.data.data(), part.data.size());
    read.parts.push_back(std::move(part));
  }
  return read;
}

// Expects parts of one type, each with that type's full size. No parts give an empty file.
SaveBytes WriteSingleFile(SaveLayout layout, const std::vector<SavePart>& parts) {
  if (parts.empty()) return {};
  const SaveType type = parts[0].type;
  if (type == SaveType::ControllerPak && layout == SaveLayout::Mupen64plus) {
    SaveBytes file;
    const SaveBytes empty = FormattedEmptyPak();
    // Slots without a part become formatted empty paks rather than blank ones, and parts with a
    // slot outside 0 to 3 are skipped.
    for (std::size_t i = 0; i < kPaks; ++i) file.insert(file.end(), empty.begin(), empty.end());
    for (const SavePart& p : parts)
      if (p.slot >= 0 && p.slot < static_cast<int>(kPaks))
        Put(file, static_cast<std::size_t>(p.slot) * kPakSize, p.data.data(), kPakSize);
    return file;
  }
  // Only the first part is written, as these files hold a single one.
  SaveBytes file = parts[0].data;
  if (WordSwapped(layout, type)) ReverseWords(file.data(), file.size());
  return file;
}

// Any layout other than RetroArchParallel gets the mupen64plus-next map, so callers check
// IsCombined first.
const CombinedMap& MapOf(SaveLayout layout) {
  return layout == SaveLayout::RetroArchParallel ? kParallelMap : kRetroArchMap;
}

CombinedRead ReadCombined(SaveLayout layout, const SaveBytes& file,
                          std::optional<SaveType> eepromType) {
  CombinedRead read;
  if (!IsCombined(layout)) {
    read.error = std::string("the ") + LayoutName(layout) + " layout is no combined file";
    return read;
  }
  if (file.size() != kCombinedSize) {
    read.error = Count(file.size()) + " bytes is not the size of RetroArch's combined file (" +
                 Count(kCombinedSize) + " bytes)";
    return read;
  }
  const CombinedMap& map = MapOf(layout);
  // Both layouts are brought to the same 0x800 contiguous bytes before the type is decided, so the
  // test below need not know about the split.
  SaveBytes eeprom = Slice(file, map.eeprom, map.eepromLength);
  if (map.eepromRest != 0) {
    const SaveBytes rest = Slice(file, map.eepromRest, kEepromRegion - map.eepromLength);
    eeprom.insert(eeprom.end(), rest.begin(), rest.end());
  }
  const std::size_t small = Facts(SaveType::Eeprom4k).size;
  // One repeated value of any kind from byte 512 on counts as blank, since a 4 Kbit EEPROM leaves
  // that area unused.
  const bool tailBlank = UniformByte(eeprom.data() + small, eeprom.size() - small) >= 0;
  SaveType eepType = SaveType::Eeprom16k;
  if (eepromType) {
    eepType = *eepromType;
    if (eepType == SaveType::Eeprom4k && !tailBlank) {
      read.error = "its EEPROM holds data past the 512 bytes of EEPROM 4 Kbit: it is no "
                   "EEPROM 4 Kbit save";
      return read;
    }
  } else {
    // A 16 Kbit save whose last 1,536 bytes are all alike looks the same as a 4 Kbit one, hence
    // the flag that marks this as a guess.
    eepType = tailBlank ? SaveType::Eeprom4k : SaveType::Eeprom16k;
    read.eepromTypeGuessed = true;
  }
  eeprom.resize(Facts(eepType).size);
  read.parts.push_back({eepType, 0, std::move(eeprom)});
  for (std::size_t i = 0; i < kPaks; ++i)
    read.parts.push_back({SaveType::ControllerPak, static_cast<int>(i),
                          Slice(file, map.paks + i * kPakSize, kPakSize)});
  SavePart sram{SaveType::Sram256k, 0, Slice(file, map.sram, Facts(SaveType::Sram256k).size)};
  // Combined files keep SRAM and FlashRAM with their words reversed, unlike the EEPROM and the
  // paks, which are taken as they are.
  ReverseWords(sram.data.data(), sram.data.size());
  read.parts.push_back(std::move(sram));
  SavePart flash{SaveType::Flash1m, 0, Slice(file, map.flash, Facts(SaveType::Flash1m).size)};
  ReverseWords(flash.data.data(), flash.data.size());
  read.parts.push_back(std::move(flash));
  // Filled last and in the order of parts, so that an index means the same in both lists: EEPROM,
  // four paks, SRAM, FlashRAM.
  for (const SavePart& p : read.parts) read.holdsData.push_back(PartHoldsData(p));
  return read;
}

// On failure the result is empty and *error says why; error must not be null.
SaveBytes WriteCombined(SaveLayout layout, const std::vector<SavePart>& parts, std::string* error) {
  error->clear();
  if (!IsCombined(layout)) {
    *error = std::string("the ") + LayoutName(layout) + " layout is no combined file";
    return {};
  }
  const CombinedMap& map = MapOf(layout);
  // Regions without a part stay 0xFF. After a 4 Kbit EEPROM the other 1,536 bytes are thus
  // uniform, and ReadCombined guesses 4 Kbit again.
  SaveBytes file(kCombinedSize, 0xFF);
  const SaveBytes empty = FormattedEmptyPak();
  for (std::size_t i = 0; i < kPaks; ++i) Put(file, map.paks + i * kPakSize, empty.data(), kPakSize);
  bool eeprom = false, sram = false, flash = false, pak[kPaks] = {};
  for (const SavePart& p : parts) {
    if (!LayoutHolds(layout, p.type)) {
      *error = NoRoom(layout, p.type) + " (it holds one EEPROM, four Controller Paks, 32,768 "
                                         "bytes of SRAM and one FlashRAM)";
      return {};
    }
    // The copies below trust this size: a longer part would run into the next region.
    if (p.data.size() != Facts(p.type).size) {
      *error = std::string("a part of ") + Facts(p.type).label + " is not " +
               Count(Facts(p.type).size) + " bytes";
      return {};
    }
    // Points at the flag of the region this part would fill. Both EEPROM sizes share one flag
    // because they share one region; paks have one per slot.
    bool* used = nullptr;
    switch (p.type) {
      case SaveType::Eeprom4k:
      case SaveType::Eeprom16k: used = &eeprom; break;
      case SaveType::Sram256k: used = &sram; break;
      case SaveType::Flash1m: used = &flash; break;
      case SaveType::ControllerPak:
        if (p.slot < 0 || p.slot >= static_cast<int>(kPaks)) {
          *error = "RetroArch's combined file holds four Controller Paks";
          return {};
        }
        used = &pak[p.slot];
        break;
      default: break;
    }
    if (used == nullptr) {
      *error = NoRoom(layout, p.type);
      return {};
    }
    if (*used) {
      *error = p.type == SaveType::ControllerPak
                   ? "two saves for Controller Pak " + std::to_string(p.slot + 1)
                   : std::string("two saves for the one ") +
                         (Facts(p.type).eeprom ? "EEPROM" : Facts(p.type).label) +
                         " of the combined file";
      return {};
    }
    *used = true;
    switch (p.type) {
      case SaveType::Eeprom4k:
      case SaveType::Eeprom16k: {
        // For a 16 Kbit EEPROM in the parallel-n64 map, 512 bytes go to the front and 1,536 to
        // 0x48200. With mupen64plus-next all 2,048 fit in the first piece.
        const std::size_t first = std::min(p.data.size(), map.eepromLength);
        Put(file, map.eeprom, p.data.data(), first);
        if (p.data.size() > first) {
          // parallel-n64 keeps EEPROM bytes 0x200.. behind everything else.
          Put(file, map.eepromRest != 0 ? map.eepromRest : map.eeprom + first,
              p.data.data() + first, p.data.size() - first);
        }
        break;
      }
      case SaveType::ControllerPak:
        Put(file, map.paks + static_cast<std::size_t>(p.slot) * kPakSize, p.data.data(), kPakSize);
        break;
      case SaveType::Sram256k:
      case SaveType::Flash1m: {
        // Swapped in a copy, so the caller's part keeps its byte order.
        SaveBytes swapped = p.data;
        ReverseWords(swapped.data(), swapped.size());
        Put(file, p.type == SaveType::Sram256k ? map.sram : map.flash, swapped.data(),
            swapped.size());
        break;
      }
      default: break;
    }
  }
  return file;
}

// Adds the block's first 14 big-endian words modulo 0x10000 and compares with the two stored
// checksums, the second being 0xFFF2 minus the first: 0x6625 pairs with 0x99CD. A pak of all 0x00
// or all 0xFF fails. At least 0x40 bytes must be readable.
bool PakIdBlockValid(const std::uint8_t* pak) {
  const std::uint8_t* id = pak + kPakIdBlock;
  std::uint32_t sum = 0;
  for (int i = 0; i < 14; ++i) sum += static_cast<std::uint32_t>(id[2 * i] << 8 | id[2 * i + 1]);
  sum &= 0xFFFF;
  const std::uint32_t first = static_cast<std::uint32_t>(id[28] << 8 | id[29]);
  const std::uint32_t second = static_cast<std::uint32_t>(id[30] << 8 | id[31]);
  return first == sum && second == ((0xFFF2 - sum) & 0xFFFF);
}

// The tests go from least to most structure, and the first that fits decides. The size test also
// guards the reads after it.
std::string PakState(const SaveBytes& pak) {
  if (pak.size() < kPakSize || !HoldsData(pak)) return "blank";
  if (!PakIdBlockValid(pak.data())) return "unformatted";
  if (UniformByte(pak.data() + kPakNotes, kPakNotesLength) == 0) return "formatted, no notes";
  return "notes";
}

LayoutGuess GuessCombinedLayout(const SaveBytes& file) {
  LayoutGuess guess;
  if (file.size() != kCombinedSize) {
    guess.how = "unknown: not the size of a combined file";
    return guess;
  }
  // Counts the paks with a valid ID block at the offsets of one layout and stores the first one's
  // index; *first is untouched when there are none. The two maps place paks 0x600 bytes apart, so
  // a valid block tells them apart.
  auto formatted = [&](SaveLayout layout, int* first) {
    int n = 0;
    for (std::size_t i = 0; i < kPaks; ++i)
      if (PakIdBlockValid(file.data() + MapOf(layout).paks + i * kPakSize)) {
        if (n++ == 0) *first = static_cast<int>(i);
      }
    return n;
  };
  int nextPak = -1, parallelPak = -1;
  const int next = formatted(SaveLayout::RetroArch, &nextPak);
  const int parallel = formatted(SaveLayout::RetroArchParallel, &parallelPak);
  // Only one-sided evidence settles it. With valid blocks at both sets of offsets, or at neither,
  // the layout is left unset.
  if (next > 0 && parallel == 0) {
    guess.layout = SaveLayout::RetroArch;
    guess.how = "sure: a formatted Controller Pak " + std::to_string(nextPak + 1) + " at " +
                Hex(MapOf(SaveLayout::RetroArch).paks + static_cast<std::size_t>(nextPak) * kPakSize) +
                ", where mupen64plus-next keeps it";
  } else if (parallel > 0 && next == 0) {
    guess.layout = SaveLayout::RetroArchParallel;
    guess.how = "sure: a formatted Controller Pak " + std::to_string(parallelPak + 1) + " at " +
                Hex(MapOf(SaveLayout::RetroArchParallel).paks +
                    static_cast<std::size_t>(parallelPak) * kPakSize) +
                ", where parallel-n64 keeps it";
  } else {
    guess.how = "unknown: no formatted Controller Pak tells mupen64plus-next (retroarch) from "
                "parallel-n64 (retroarch-parallel)";
  }
  return guess;
}

}  // namespace corvane::saves
