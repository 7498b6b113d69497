// The save type a game uses, told from its image. Until the flashcarts' game database is here,
// two sources: the homebrew header's save-type byte, and a short table of well-known games by
// cartridge ID. SaveTypeLookup is the seam the database replaces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/FileIo.h"
#include "saves/SaveTypes.h"

namespace corvane::saves {

struct GameSaveType {
  bool opened = false;   // the image could be read
  bool isImage = false;  // it starts with a cartridge header in some byte order
  std::optional<SaveType> type;
  bool noSave = false;      // the header says the game saves nothing on the cartridge
  std::string source;       // "the homebrew header", "the table of known games"
  std::string cartridgeId;  // the two characters at 0x3C
  std::string error;        // why no type: "not a cartridge image", the open failure
};

// From the first 64 bytes of an image in the cartridge's own (z64) order. The homebrew header
// (cartridge ID "ED") keeps the save type in the high nibble of byte 0x3F: 0 none, 1 EEPROM
// 4 Kbit, 2 EEPROM 16 Kbit, 3 SRAM 256 Kbit, 4 SRAM 768 Kbit, 5 FlashRAM 1 Mbit, 6 SRAM 1 Mbit.
GameSaveType SaveTypeOfHeader(const std::uint8_t* header);

// Reads the header of the image at `path` (v64, z64 or n64 order, or a PX file, whose header
// is kept in the clear) and tells its save type as above. error says why when it cannot.
GameSaveType SaveTypeOfImage(FileSystem& files, const std::string& path);

using SaveTypeLookup = std::function<GameSaveType(FileSystem& files, const std::string& image)>;
// SaveTypeOfImage, until the game database replaces it.
SaveTypeLookup DefaultSaveTypeLookup();

}  // namespace corvane::saves
