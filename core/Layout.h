// The layouts of the files this program reads and writes, defined once: the cartridge header,
// the PX container and the BIOS file, with the byte-order and little-endian helpers beside them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// --- the cartridge header ---
// Offsets are in the cartridge's own order (Intel byte order on disk, first bytes 80 37 12 40).
// A V64-order file swaps every pair of bytes: cartridge byte i lies at file offset i ^ 1.
namespace header {
inline constexpr std::size_t kSize = 64;
inline constexpr std::size_t kChecksumOffset = 16;  // the boot checksum pair, two 32-bit words
inline constexpr std::size_t kChecksumLength = 8;
inline constexpr std::size_t kTitleOffset = 32;
inline constexpr std::size_t kTitleLength = 20;
inline constexpr std::size_t kMakerOffset = 59;      // 'N' for Nintendo
inline constexpr std::size_t kCartridgeIdOffset = 60;  // two characters
inline constexpr std::size_t kTerritoryOffset = 62;
inline constexpr std::size_t kBootCodeStart = 0x40;  // the boot code behind the header
inline constexpr std::size_t kBootCodeEnd = 0x1000;
inline constexpr std::int64_t kChecksumRangeStart = 0x1000;  // what the boot checksum covers
inline constexpr std::int64_t kChecksumRangeLength = 0x100000;

// First four bytes of each order.
inline constexpr std::uint8_t kV64Signature[4] = {0x37, 0x80, 0x40, 0x12};
inline constexpr std::uint8_t kIntelSignature[4] = {0x80, 0x37, 0x12, 0x40};
inline constexpr std::uint8_t kV64SignatureByte = 0x12;  // byte 3 of a V64 image
inline constexpr std::uint8_t kPxSignatureByte = 0x13;   // byte 3 of a PX file

// The file offset of cartridge byte `offset` in a file of the given order.
constexpr std::size_t FileOffset(std::size_t offset, bool v64Order) {
  return v64Order ? offset ^ 1 : offset;
}
}  // namespace header

// --- the PX container ---
// A PX file is a byte-swapped (V64) image packed behind its own readable header:
//   offset 0   64 bytes  the image's first 64 bytes, byte 3 set to 0x13 (signature 37 80 40 13)
//   offset 64   4 bytes  length of the whole uncompressed image file, least significant first
//                        (read as signed 32 bits for the size shown)
//   offset 68   ...      one zlib stream of the image's bytes from offset 64 to its end
// Bytes after the end of the zlib stream are ignored when reading.
namespace px {
inline constexpr std::size_t kHeaderSize = 64;    // the image header kept in the clear
inline constexpr std::size_t kLengthOffset = 64;  // the stored length
inline constexpr std::size_t kStreamOffset = 68;  // the zlib stream
}  // namespace px

// --- the unit's BIOS file ---
namespace bios {
inline constexpr std::int64_t kLength = 262144;
inline constexpr std::int64_t kMarkOffset = 4096;
inline constexpr std::uint8_t kMark[3] = {0x48, 0x48, 0x8A};
}  // namespace bios

// Swaps bytes 0 and 1, 2 and 3, ... of `data`: V64 order to Intel byte order and back. An odd
// last byte stays.
void SwapBytePairs(unsigned char* data, std::size_t n);

// 32 bits, least significant byte first.
constexpr std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
constexpr void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
// `n` bytes (up to 4), most significant first.
constexpr std::uint32_t ReadBe(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
// A 32-bit word of a V64-order file: bytes b0 b1 b2 b3 are the word b1 << 24 | b0 << 16 |
// b3 << 8 | b2.
constexpr std::uint32_t ReadV64Word(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[1]) << 24 | static_cast<std::uint32_t>(b[0]) << 16 |
         static_cast<std::uint32_t>(b[3]) << 8 | static_cast<std::uint32_t>(b[2]);
}
constexpr void WriteV64Word(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 24);
  out[2] = static_cast<std::uint8_t>(v);
  out[3] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace corvane
