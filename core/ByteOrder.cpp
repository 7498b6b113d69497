#include "core/ByteOrder.h"

#include <cstring>
#include <utility>

#include "core/Layout.h"

namespace corvane {

namespace {
// Reverses each whole 32-bit word: n64 to z64 and back.
void ReverseWords(unsigned char* data, std::size_t n) {
  const std::size_t words = n / 4;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t w;
    std::memcpy(&w, data + 4 * i, 4);
    w = __builtin_bswap32(w);
    std::memcpy(data + 4 * i, &w, 4);
  }
}

// From the given order to z64; each step is its own inverse.
void ToOrFromZ64(unsigned char* data, std::size_t n, ByteOrder order) {
  if (order == ByteOrder::V64) SwapBytePairs(data, n);
  if (order == ByteOrder::N64) ReverseWords(data, n);
}
}  // namespace

std::string_view ByteOrderName(ByteOrder order) {
  switch (order) {
    case ByteOrder::V64: return "v64";
    case ByteOrder::Z64: return "z64";
    case ByteOrder::N64: return "n64";
  }
  return "v64";
}

std::optional<ByteOrder> ByteOrderFromName(std::string_view name) {
  for (ByteOrder o : kAllByteOrders)
    if (ByteOrderName(o) == name) return o;
  return std::nullopt;
}

std::optional<ByteOrder> ByteOrderOfSignature(const unsigned char* first, std::size_t have) {
  if (have < 4) return std::nullopt;
  for (ByteOrder o : kAllByteOrders) {
    bool match = true;
    for (std::size_t i = 0; i < 4 && match; ++i)
      match = first[FileOffset(i, o)] == header::kIntelSignature[i];
    if (match) return o;
  }
  return std::nullopt;
}

void ConvertByteOrder(unsigned char* data, std::size_t n, ByteOrder from, ByteOrder to) {
  if (from == to) return;
  if ((from == ByteOrder::V64 && to == ByteOrder::N64) ||
      (from == ByteOrder::N64 && to == ByteOrder::V64)) {
    // One pass: swapping the two halves of each word turns v64 into n64 and back; a ragged
    // end goes the long way so that it matches the two-step result.
    const std::size_t whole = n / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, data + i, 4);
      w = w >> 16 | w << 16;
      std::memcpy(data + i, &w, 4);
    }
    ToOrFromZ64(data + whole, n - whole, from);
    ToOrFromZ64(data + whole, n - whole, to);
    return;
  }
  ToOrFromZ64(data, n, from);
  ToOrFromZ64(data, n, to);
}

}  // namespace corvane
