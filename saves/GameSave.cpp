#include "saves/GameSave.h"

#include <cerrno>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/Layout.h"

namespace corvane::saves {

namespace {

constexpr std::size_t kSaveTypeByte = 0x3F;

// Homebrew header save-type codes (high nibble of byte 0x3F), 0 meaning none.
constexpr std::optional<SaveType> kHomebrewCodes[] = {
    std::nullopt,        SaveType::Eeprom4k, SaveType::Eeprom16k, SaveType::Sram256k,
    SaveType::Sram768k,  SaveType::Flash1m,  SaveType::Sram1m,
};

// Games whose save type is the same in every region and revision, by the two characters of
// their cartridge ID (as the ares emulator's database lists them). Short on purpose: the
// game database takes over.
struct KnownGame {
  char id[3];
  SaveType type;
};
constexpr KnownGame kKnownGames[] = {
    {"KT", SaveType::Eeprom4k},   // Mario Kart 64
    {"FX", SaveType::Eeprom4k},   // Star Fox 64 / Lylat Wars
    {"GE", SaveType::Eeprom4k},   // GoldenEye 007
    {"BK", SaveType::Eeprom4k},   // Banjo-Kazooie
    {"B7", SaveType::Eeprom16k},  // Banjo-Tooie
    {"DO", SaveType::Eeprom16k},  // Donkey Kong 64
    {"YS", SaveType::Eeprom16k},  // Yoshi's Story
    {"ZL", SaveType::Sram256k},   // The Legend of Zelda: Ocarina of Time
    {"AL", SaveType::Sram256k},   // Super Smash Bros.
    {"FZ", SaveType::Sram256k},   // F-Zero X
    {"DZ", SaveType::Sram768k},   // Dezaemon 3D
    {"ZS", SaveType::Flash1m},    // The Legend of Zelda: Majora's Mask
    {"MQ", SaveType::Flash1m},    // Paper Mario
    {"PF", SaveType::Flash1m},    // Pokemon Snap
};

}  // namespace

GameSaveType SaveTypeOfHeader(const std::uint8_t* header) {
  GameSaveType g;
  g.opened = true;
  g.isImage = true;
  g.cartridgeId.assign(reinterpret_cast<const char*>(header + header::kCartridgeIdOffset), 2);
  if (g.cartridgeId == "ED") {
    const unsigned code = header[kSaveTypeByte] >> 4;
    g.source = "the homebrew header";
    if (code >= std::size(kHomebrewCodes)) {
      g.error = "the homebrew header's save type " + std::to_string(code) + " is unknown";
      return g;
    }
    g.type = kHomebrewCodes[code];
    g.noSave = !g.type;
    return g;
  }
  for (const KnownGame& k : kKnownGames)
    if (g.cartridgeId == k.id) {
      g.type = k.type;
      g.source = "the table of known games";
      return g;
    }
  g.error = "its save type is not known here (cartridge ID " + g.cartridgeId + ")";
  return g;
}

GameSaveType SaveTypeOfImage(FileSystem& files, const std::string& path) {
  GameSaveType g;
  ReadOnlyFile image(files);
  if (!image.Open(path)) {
    g.error = PlainReason(errno);
    return g;
  }
  g.opened = true;
  std::uint8_t head[header::kSize] = {};
  if (image.ReadAt(0, head, sizeof head) != sizeof head) {
    g.error = "not a cartridge image";
    return g;
  }
  std::optional<ByteOrder> order = ByteOrderOfSignature(head, sizeof head);
  // A PX file keeps the V64 header in the clear; only its fourth byte differs.
  if (!order && head[0] == header::kV64Signature[0] && head[1] == header::kV64Signature[1] &&
      head[2] == header::kV64Signature[2] && head[3] == header::kPxSignatureByte)
    order = ByteOrder::V64;
  if (!order) {
    g.error = "not a cartridge image";
    return g;
  }
  ConvertByteOrder(head, sizeof head, *order, ByteOrder::Z64);
  return SaveTypeOfHeader(head);
}

SaveTypeLookup DefaultSaveTypeLookup() { return SaveTypeOfImage; }

}  // namespace corvane::saves
