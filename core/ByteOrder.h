// The three orders a cartridge image is kept in on disk, and conversion between them.
//   z64: the cartridge's own order (first bytes 80 37 12 40), "Intel byte order" in the menus
//   v64: every pair of bytes swapped (37 80 40 12), the unit's own order
//   n64: every 32-bit word stored least significant byte first (40 12 37 80)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class ByteOrder { V64, Z64, N64 };

inline constexpr ByteOrder kAllByteOrders[3] = {ByteOrder::V64, ByteOrder::Z64, ByteOrder::N64};

// "v64", "z64", "n64": the names the console tool prints and takes.
std::string_view ByteOrderName(ByteOrder order);
std::optional<ByteOrder> ByteOrderFromName(std::string_view name);

// The order whose signature the first four bytes of a file spell, if any. A PX file is not an
// image in any order here (its signature's last byte differs).
std::optional<ByteOrder> ByteOrderOfSignature(const unsigned char* first, std::size_t have);

// The file offset of cartridge byte `offset` in a file of the given order. Valid for bytes that
// lie in a whole pair (v64) or word (n64); see ConvertByteOrder for a file's ragged end.
constexpr std::size_t FileOffset(std::size_t offset, ByteOrder order) {
  switch (order) {
    case ByteOrder::V64: return offset ^ 1;
    case ByteOrder::N64: return offset ^ 3;
    case ByteOrder::Z64: break;
  }
  return offset;
}

// Rearranges `n` bytes of a file in place from one order to another. `data` must start at a file
// offset that is a multiple of 4. Bytes past the last whole unit of an order (an odd last byte in
// v64, the last one to three bytes in n64) stay where they are, so every conversion is undone by
// the one back, whatever the length.
void ConvertByteOrder(unsigned char* data, std::size_t n, ByteOrder from, ByteOrder to);

}  // namespace corvane
