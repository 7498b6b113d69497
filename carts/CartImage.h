// An image on its way to a flashcart: always in the cartridge's own (z64) order, whatever order
// the file keeps, and unpacked on the way when it is a PX file. Nothing is written to disk and
// the file itself is never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CommandContext.h"

namespace corvane {

// The save types a game may need, in the SummerCart64's numbering.
enum class SaveType : std::uint32_t {
  None = 0,
  Eeprom4k = 1,
  Eeprom16k = 2,
  Sram256k = 3,
  FlashRam = 4,
  Sram768k = 5,
  Sram1m = 6,
};

// "none", "eeprom4k", "eeprom16k", "sram", "flashram", "sram768k", "sram1m": the names
// --save-type takes.
const char* SaveTypeName(SaveType type);
std::optional<SaveType> SaveTypeFromName(std::string_view name);
// "EEPROM 4 Kbit", for messages.
const char* SaveTypeText(SaveType type);
// The save type an image's header carries in the "ED" marker (bytes 0x3C and 0x3D, the type in
// the high nibble of 0x3F); nullopt without the marker or with a type it does not define.
// `head` is in z64 order, at least 0x40 bytes.
std::optional<SaveType> SaveTypeFromHeader(const std::uint8_t* head);

inline constexpr std::size_t kCartHeadSize = 0x1000;

// What is known of an image before a byte goes to a cart.
struct CartImage {
  std::string path;
  bool compressed = false;
  ByteOrder order = ByteOrder::Z64;  // of the file (a PX file holds V64)
  std::uint64_t length = 0;          // of the image as the cart gets it
  std::uint8_t head[kCartHeadSize] = {};  // its first bytes in z64 order
};

// Studies ctx's file (identified by the shell) for a send to a cart. false with *why set for
// what cannot be sent: not an image (a BIOS file, a patch), shorter than 4096 bytes, unreadable,
// a PX file that does not unpack.
bool StudyCartImage(CommandContext& ctx, CartImage* image, std::string* why);

// Hands the image to `deliver` in z64 order, in pieces of `chunk` bytes (a multiple of 4; the
// last piece may be shorter), with the offset of each: the first `n` bytes of `buffer`.
// `deliver` may keep the buffer by swapping in another one of the same size (no copy), and
// returns false to stop (its reason is its own). Returns 0 delivered, -1 stopped by
// `deliver`, -2 the file failed (*why set: unreadable, shorter than it was, a damaged PX
// stream).
using ImageChunkSink =
    std::function<bool(std::uint64_t offset, std::vector<std::uint8_t>& buffer, std::size_t n)>;
int StreamCartImage(CommandContext& ctx, const CartImage& image, std::size_t chunk,
                    const ImageChunkSink& deliver, std::string* why);

}  // namespace corvane
