// The save memories a cartridge carries and the layouts their files are kept in, as tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::saves {

enum class SaveType {
  Eeprom4k,
  Eeprom16k,
  Sram256k,
  Sram768k,  // banked: three banks of 32 KiB
  Flash1m,
  Sram1m,    // homebrew only
  ControllerPak,
};

inline constexpr SaveType kAllSaveTypes[] = {SaveType::Eeprom4k, SaveType::Eeprom16k,
                                             SaveType::Sram256k, SaveType::Sram768k,
                                             SaveType::Flash1m,  SaveType::Sram1m,
                                             SaveType::ControllerPak};

struct SaveTypeFacts {
  SaveType type;
  const char* name;       // what --type takes: "eeprom4k"
  const char* label;      // what the user reads: "EEPROM 4 Kbit"
  std::size_t size;       // bytes of one memory (one pak for the Controller Pak)
  bool eeprom;            // read in 8-byte blocks by the console: never word-swapped
  const char* cartExtension;      // the EverDrive's: .eep .srm .fla .mpk
  const char* emulatorExtension;  // Project64's and mupen64plus's: .eep .sra .fla .mpk
};

const SaveTypeFacts& Facts(SaveType type);
std::optional<SaveType> SaveTypeFromName(std::string_view name);
// "eeprom4k, eeprom16k, ..." for messages.
std::string SaveTypeNames();

enum class SaveLayout {
  Cart,               // the cartridge's own order (EverDrive, SummerCart64, ares)
  Pj64,               // Project64: SRAM and FlashRAM byte-reversed per 32-bit word
  Mupen64plus,        // as Project64; one .mpk holds all four paks
  RetroArch,          // mupen64plus-next: one combined .srm
  RetroArchParallel,  // parallel-n64: one combined .srm, EEPROM split in two
};

inline constexpr SaveLayout kAllLayouts[] = {SaveLayout::Cart, SaveLayout::Pj64,
                                             SaveLayout::Mupen64plus, SaveLayout::RetroArch,
                                             SaveLayout::RetroArchParallel};

const char* LayoutName(SaveLayout layout);  // "cart", "pj64", "mupen64plus", "retroarch", ...
std::optional<SaveLayout> LayoutFromName(std::string_view name);
std::string LayoutNames();
bool IsCombined(SaveLayout layout);

// Whether `layout` keeps `type` at all: mupen64plus and both RetroArch cores hold 32 KiB of
// SRAM only, Project64 maps every SRAM access into 96 KiB; the RetroArch files hold one
// EEPROM, four paks, one SRAM and one FlashRAM.
bool LayoutHolds(SaveLayout layout, SaveType type);
// Whether `layout` keeps `type` with every 32-bit word byte-reversed.
bool WordSwapped(SaveLayout layout, SaveType type);
// The extension a file of `type` has in the single-part `layout` (".sra").
const char* ExtensionFor(SaveLayout layout, SaveType type);

}  // namespace corvane::saves
