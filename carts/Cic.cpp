#include "carts/Cic.h"

#include <array>
#include <bit>

namespace corvane {

namespace {

constexpr std::uint32_t kMagic = 0x6C078965;
constexpr std::uint32_t kWords = kBootCodeLength / 4;  // 1008

std::uint32_t WordAt(const std::uint8_t* code, std::uint32_t index) {
  const std::uint8_t* p = code + 4 * index;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The mixing step the boot stage uses everywhere: the high half of a 64-bit product minus its
// low half, or `a` itself when the two halves agree. A zero factor is replaced by `fallback`.
std::uint32_t Mix(std::uint32_t a, std::uint32_t factor, std::uint32_t fallback) {
  const std::uint64_t product = std::uint64_t{a} * (factor != 0 ? factor : fallback);
  const std::uint32_t diff =
      static_cast<std::uint32_t>(product >> 32) - static_cast<std::uint32_t>(product);
  return diff != 0 ? diff : a;
}

std::uint32_t RotR(std::uint32_t x, std::uint32_t by) { return std::rotr(x, static_cast<int>(by & 31)); }
std::uint32_t RotL(std::uint32_t x, std::uint32_t by) { return std::rotl(x, static_cast<int>(by & 31)); }

}  // namespace

std::uint64_t BootCodeChecksum(const std::uint8_t* code, std::uint8_t seed) {
  std::array<std::uint32_t, 16> s;
  s.fill((kMagic * seed + 1) ^ WordAt(code, 0));

  for (std::uint32_t i = 1; i <= kWords; ++i) {
    const std::uint32_t prev = WordAt(code, i >= 2 ? i - 2 : 0);
    const std::uint32_t cur = WordAt(code, i - 1);

    s[0] += Mix(1007 - i, cur, i);
    s[1] = Mix(s[1], cur, i);
    s[2] ^= cur;
    s[3] += Mix(cur + 5, kMagic, i);
    const std::uint32_t r4 = RotR(cur, prev);
    s[4] += r4;
    const std::uint32_t r5 = RotL(cur, prev >> 27);
    s[5] += r5;
    s[6] = cur < s[6] ? (s[3] + s[6]) ^ (cur + i) : (s[4] + cur) ^ s[6];
    s[7] = Mix(s[7], RotL(cur, prev), i);
    s[8] = Mix(s[8], RotR(cur, prev >> 27), i);
    s[9] = prev < cur ? Mix(s[9], cur, i) : s[9] + cur;
    if (i == kWords) break;

    const std::uint32_t next = WordAt(code, i);
    s[10] = Mix(s[10] + cur, next, i);
    s[11] = Mix(s[11] ^ cur, next, i);
    s[12] += s[8] ^ cur;
    s[13] += RotR(cur, cur) + RotR(next, next);
    s[14] = Mix(Mix(s[14], r4, i), RotR(next, cur), i);
    s[15] = Mix(Mix(s[15], r5, i), RotL(next, cur >> 27), i);
  }

  std::array<std::uint32_t, 4> f;
  f.fill(s[0]);
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t v = s[i];
    f[0] += RotR(v, v);
    f[1] = v < f[0] ? f[1] + v : Mix(f[1], v, i);
    f[2] = ((v >> 1) & 1) == (v & 1) ? f[2] + v : Mix(f[2], v, i);
    f[3] = (v & 1) ? f[3] ^ v : Mix(f[3], v, i);
  }
  const std::uint32_t high = Mix(f[0], f[1], 16) & 0xFFFF;
  const std::uint32_t low = f[3] ^ f[2];
  return std::uint64_t{high} << 32 | low;
}

CicMatch IdentifyCic(const std::uint8_t* head, std::span<const CicKind> table) {
  const std::uint8_t* code = head + kBootCodeOffset;
  CicMatch match;
  // Each seed is tried once, however many chips share it.
  std::array<bool, 256> tried{};
  for (const CicKind& kind : table) {
    if (tried[kind.seed]) continue;
    tried[kind.seed] = true;
    const std::uint64_t sum = BootCodeChecksum(code, kind.seed);
    for (const CicKind& candidate : table) {
      if (candidate.seed == kind.seed && candidate.checksum == sum) {
        match.kind = &candidate;
        match.seed = candidate.seed;
        match.checksum = sum;
        return match;
      }
    }
  }
  match.seed = kFallbackSeed;
  match.checksum = BootCodeChecksum(code, kFallbackSeed);
  return match;
}

}  // namespace corvane
