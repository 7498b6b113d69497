#include "saves/SaveTypes.h"

namespace corvane::saves {

namespace {
// Sizes from the cartridges' chips; extensions from the EverDrive's gamedata folder and the
// emulators' save folders.
constexpr SaveTypeFacts kFacts[] = {
    {SaveType::Eeprom4k, "eeprom4k", "EEPROM 4 Kbit", 512, true, ".eep", ".eep"},
    {SaveType::Eeprom16k, "eeprom16k", "EEPROM 16 Kbit", 2048, true, ".eep", ".eep"},
    {SaveType::Sram256k, "sram256k", "SRAM 256 Kbit", 32768, false, ".srm", ".sra"},
    {SaveType::Sram768k, "sram768k", "SRAM 768 Kbit", 98304, false, ".srm", ".sra"},
    {SaveType::Flash1m, "flash1m", "FlashRAM 1 Mbit", 131072, false, ".fla", ".fla"},
    {SaveType::Sram1m, "sram1m", "SRAM 1 Mbit", 131072, false, ".srm", ".sra"},
    {SaveType::ControllerPak, "cpak", "Controller Pak", 32768, true, ".mpk", ".mpk"},
};

constexpr const char* kLayoutNames[] = {"cart", "pj64", "mupen64plus", "retroarch",
                                        "retroarch-parallel"};
}  // namespace

const SaveTypeFacts& Facts(SaveType type) { return kFacts[static_cast<int>(type)]; }

std::optional<SaveType> SaveTypeFromName(std::string_view name) {
  for (const SaveTypeFacts& f : kFacts)
    if (name == f.name) return f.type;
  return std::nullopt;
}

std::string SaveTypeNames() {
  std::string names;
  for (const SaveTypeFacts& f : kFacts) names += std::string(names.empty() ? "" : ", ") + f.name;
  return names;
}

const char* LayoutName(SaveLayout layout) { return kLayoutNames[static_cast<int>(layout)]; }

std::optional<SaveLayout> LayoutFromName(std::string_view name) {
  for (SaveLayout l : kAllLayouts)
    if (name == LayoutName(l)) return l;
  return std::nullopt;
}

std::string LayoutNames() {
  std::string names;
  for (SaveLayout l : kAllLayouts) names += std::string(names.empty() ? "" : ", ") + LayoutName(l);
  return names;
}

bool IsCombined(SaveLayout layout) {
  return layout == SaveLayout::RetroArch || layout == SaveLayout::RetroArchParallel;
}

bool LayoutHolds(SaveLayout layout, SaveType type) {
  switch (layout) {
    case SaveLayout::Cart: return true;
    case SaveLayout::Pj64: return type != SaveType::Sram1m;
    case SaveLayout::Mupen64plus:
    case SaveLayout::RetroArch:
    case SaveLayout::RetroArchParallel:
      return type != SaveType::Sram768k && type != SaveType::Sram1m;
  }
  return false;
}

bool WordSwapped(SaveLayout layout, SaveType type) {
  return layout != SaveLayout::Cart && !Facts(type).eeprom;
}

const char* ExtensionFor(SaveLayout layout, SaveType type) {
  if (IsCombined(layout)) return ".srm";
  return layout == SaveLayout::Cart ? Facts(type).cartExtension : Facts(type).emulatorExtension;
}

}  // namespace corvane::saves
