// What `info` tells of an image for the flashcarts: the boot chip from its boot code's
// checksum (with the seed and the 48 bits a cart is told), and the save database's name and
// save type for it when the database is installed.
#pragma once

#include <cstdint>
#include <string>

#include "carts/SaveDatabase.h"
#include "core/CommandContext.h"

namespace corvane {

struct CartFacts {
  std::string cic;       // "6102/7101", "unknown"
  std::string seed;      // "3F"
  std::string checksum;  // "A536C0F1D859"
  std::string goodName;  // "" when the database is not there or does not list the image
  std::string saveType;  // "eeprom4k", ... ; "" as for goodName
};

// The chip facts of `head` (the first 0x1000 bytes in z64 order).
CartFacts CartFactsOfHead(const std::uint8_t* head);
// The facts of ctx's file (an image, any order, or PX): the chip, and the database's when
// `database` can be read (the image's MD5 in z64 order is computed for it). Empty facts for a
// file that is no image or too short.
CartFacts CartFactsOf(CommandContext& ctx, const std::string& database = kSaveDatabasePath);

}  // namespace corvane
