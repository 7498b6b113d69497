// The boot chip a cart must play: the console's first boot stage checksums the image's boot
// code (bytes 0x40 to 0xFFF) with the chip's seed and compares the result with the 48 bits the
// chip holds. A flashcart that emulates the chip is told the seed and those 48 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

inline constexpr std::size_t kBootCodeOffset = 0x40;
inline constexpr std::size_t kBootCodeLength = 0xFC0;  // up to 0x1000

// One boot chip as the console sees it.
struct CicKind {
  const char* name;        // "6102/7101": a PAL chip that shares its NTSC twin's values
  std::uint8_t seed;
  std::uint64_t checksum;  // 48 bits
};

// Every chip whose values are known, retail carts first.
inline constexpr CicKind kKnownCics[] = {
    {"6101", 0x3F, 0x45CC73EE317AULL},
    {"7102", 0x3F, 0x44160EC5D9AFULL},
    {"6102/7101", 0x3F, 0xA536C0F1D859ULL},
    {"6103/7103", 0x78, 0x586FD4709867ULL},
    {"6105/7105", 0x91, 0x8618A45BC2D3ULL},
    {"6106/7106", 0x85, 0x2BBAD4E6EB74ULL},
    {"8303", 0xDD, 0x32B294E2AB90ULL},
    {"8401", 0xDD, 0x6EE8D9E84970ULL},
    {"5167", 0xDD, 0x083C6C77E0B1ULL},
    {"64DD (US)", 0xDE, 0x05BA2EF0A5F1ULL},
};

// The seed an unknown boot code (a homebrew IPL3) is sent with: the common 6102's.
inline constexpr std::uint8_t kFallbackSeed = 0x3F;

// The 48-bit checksum of `bootCode` (kBootCodeLength bytes in the cartridge's own order) under
// `seed`, as the first boot stage computes it.
std::uint64_t BootCodeChecksum(const std::uint8_t* bootCode, std::uint8_t seed);

struct CicMatch {
  const CicKind* kind = nullptr;  // null: no known chip matches
  std::uint8_t seed = kFallbackSeed;
  std::uint64_t checksum = 0;     // under `seed`
};

// The chip whose values the boot code of `head` (the first 0x1000 image bytes in z64 order)
// produces, trying each known seed once. Unknown code gets kFallbackSeed and its checksum
// under it. `table` is for tests.
CicMatch IdentifyCic(const std::uint8_t* head,
                     std::span<const CicKind> table = std::span<const CicKind>(kKnownCics));

}  // namespace corvane
