// The boot code's checksum against a second, independent reading of the boot stage's
// algorithm, on random boot code under every known seed; and the chip found from it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carts/Cic.h"

namespace corvane::test {
namespace {

// The algorithm read again, step by step as the boot stage's registers go: shifts by 32 or
// more give 0 (as a shift by the complement of 0 does), rotations are written as two shifts.
struct Reading {
  static std::uint32_t Shl(std::uint32_t a, std::uint32_t s) { return s >= 32 ? 0 : a << s; }
  static std::uint32_t Shr(std::uint32_t a, std::uint32_t s) { return s >= 32 ? 0 : a >> s; }
  static std::uint32_t Sum(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
    const std::uint64_t m = static_cast<std::uint64_t>(a0) * static_cast<std::uint64_t>(a1 == 0 ? a2 : a1);
    const std::uint32_t hi = static_cast<std::uint32_t>(m >> 32), lo = static_cast<std::uint32_t>(m & 0xFFFFFFFFu);
    return hi - lo == 0 ? a0 : hi - lo;
  }
  static std::uint64_t Checksum(const std::vector<std::uint8_t>& code, std::uint32_t seed) {
    auto word = [&](std::uint32_t i) {
      return static_cast<std::uint32_t>(code[i * 4]) << 24 | static_cast<std::uint32_t>(code[i * 4 + 1]) << 16 |
             static_cast<std::uint32_t>(code[i * 4 + 2]) << 8 | code[i * 4 + 3];
    };
    const std::uint32_t magic = 0x6C078965;
    std::uint32_t b[16];
    for (auto& v : b) v = (magic * seed + 1) ^ word(0);
    for (std::uint32_t i = 1; i <= 1008; ++i) {
      std::uint32_t d0 = word(i < 2 ? 0 : i - 2), d1 = word(i - 1);
      b[0] = b[0] + Sum(1007 - i, d1, i);
      b[1] = Sum(b[1], d1, i);
      b[2] = b[2] ^ d1;
      b[3] = b[3] + Sum(d1 + 5, magic, i);
      std::uint32_t x4 = Shl(d1, 32 - (d0 & 0x1F)) | Shr(d1, d0 & 0x1F);
      b[4] = b[4] + x4;
      std::uint32_t x5 = Shl(d1, Shr(d0, 27)) | Shr(d1, 32 - Shr(d0, 27));
      b[5] = b[5] + x5;
      if (d1 < b[6]) b[6] = (b[3] + b[6]) ^ (d1 + i);
      else b[6] = (b[4] + d1) ^ b[6];
      b[7] = Sum(b[7], Shl(d1, d0 & 0x1F) | Shr(d1, 32 - (d0 & 0x1F)), i);
      b[8] = Sum(b[8], Shl(d1, 32 - Shr(d0, 27)) | Shr(d1, Shr(d0, 27)), i);
      if (d0 < d1) b[9] = Sum(b[9], d1, i);
      else b[9] = b[9] + d1;
      if (i == 1008) break;
      std::uint32_t d2 = word(i);
      b[10] = Sum(b[10] + d1, d2, i);
      b[11] = Sum(b[11] ^ d1, d2, i);
      b[12] = b[12] + (b[8] ^ d1);
      b[13] = b[13] + (Shl(d1, 32 - (d1 & 0x1F)) | Shr(d1, d1 & 0x1F)) +
              (Shl(d2, 32 - (d2 & 0x1F)) | Shr(d2, d2 & 0x1F));
      b[14] = Sum(Sum(b[14], x4, i), Shl(d2, 32 - (d1 & 0x1F)) | Shr(d2, d1 & 0x1F), i);
      b[15] = Sum(Sum(b[15], x5, i), Shl(d2, Shr(d1, 27)) | Shr(d2, 32 - Shr(d1, 27)), i);
    }
    std::uint32_t f[4] = {b[0], b[0], b[0], b[0]};
    for (std::uint32_t i = 0; i < 16; ++i) {
      std::uint32_t d = b[i];
      f[0] = f[0] + (Shl(d, 32 - (d & 0x1F)) | Shr(d, d & 0x1F));
      if (d < f[0]) f[1] = f[1] + d;
      else f[1] = Sum(f[1], d, i);
      if (Shr(d & 2, 1) == (d & 1)) f[2] = f[2] + d;
      else f[2] = Sum(f[2], d, i);
      if (d & 1) f[3] = f[3] ^ d;
      else f[3] = Sum(f[3], d, i);
    }
    const std::uint32_t s = Sum(f[0], f[1], 16), x = f[3] ^ f[2];
    return (static_cast<std::uint64_t>(s & 0xFFFF) << 32) | x;
  }
};

std::vector<std::uint8_t> RandomCode(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> code(kBootCodeLength);
  for (auto& b : code) b = static_cast<std::uint8_t>(gen());
  return code;
}

// A head of 0x1000 bytes holding `code` at 0x40.
std::vector<std::uint8_t> HeadWith(const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> head(0x1000, 0);
  std::memcpy(head.data() + kBootCodeOffset, code.data(), code.size());
  return head;
}

struct SeedRow {
  const char* chip;
  std::uint8_t seed;
};

// Every chip's seed as the boot stage is given it.
const SeedRow kSeedRows[] = {
    {"6101", 0x3F}, {"6102/7101", 0x3F}, {"7102", 0x3F}, {"6103/7103", 0x78},
    {"6105/7105", 0x91}, {"6106/7106", 0x85}, {"8303", 0xDD}, {"64DD (US)", 0xDE},
};

TEST(Cic, ChecksumAgreesWithTheSecondReadingForEverySeed) {
  for (const SeedRow& row : kSeedRows) {
    const CicKind* kind = nullptr;
    for (const CicKind& k : kKnownCics)
      if (std::string(k.name) == row.chip) kind = &k;
    ASSERT_NE(kind, nullptr) << row.chip;
    EXPECT_EQ(kind->seed, row.seed) << row.chip;
    for (std::uint32_t n = 0; n < 24; ++n) {
      const auto code = RandomCode(n * 977 + row.seed);
      EXPECT_EQ(BootCodeChecksum(code.data(), row.seed), Reading::Checksum(code, row.seed))
          << row.chip << " code " << n;
    }
  }
}

TEST(Cic, ChecksumAgreesOnEdgeCodes) {
  // Words whose shifts are 0 or 31 and factors that are 0 take the algorithm's special paths.
  std::vector<std::vector<std::uint8_t>> codes = {
      std::vector<std::uint8_t>(kBootCodeLength, 0x00),
      std::vector<std::uint8_t>(kBootCodeLength, 0xFF),
      std::vector<std::uint8_t>(kBootCodeLength, 0x1F),
      std::vector<std::uint8_t>(kBootCodeLength, 0x80),
  };
  for (const auto& code : codes)
    for (const SeedRow& row : kSeedRows)
      EXPECT_EQ(BootCodeChecksum(code.data(), row.seed), Reading::Checksum(code, row.seed))
          << row.chip << " fill " << int(code[0]);
}

TEST(Cic, IdentifiesTheChipWhoseValuesTheCodeProduces) {
  const auto code = RandomCode(42);
  const std::uint64_t under78 = Reading::Checksum(code, 0x78);
  const CicKind table[] = {{"first", 0x3F, 0x123456789ABCULL}, {"wanted", 0x78, under78}};
  const CicMatch m = IdentifyCic(HeadWith(code).data(), table);
  ASSERT_NE(m.kind, nullptr);
  EXPECT_STREQ(m.kind->name, "wanted");
  EXPECT_EQ(m.seed, 0x78);
  EXPECT_EQ(m.checksum, under78);
}

TEST(Cic, UnknownCodeGetsTheCommonSeedAndItsChecksum) {
  const auto code = RandomCode(7);
  const CicMatch m = IdentifyCic(HeadWith(code).data());
  EXPECT_EQ(m.kind, nullptr);
  EXPECT_EQ(m.seed, 0x3F);
  EXPECT_EQ(m.checksum, Reading::Checksum(code, 0x3F));
}

}  // namespace
}  // namespace corvane::test
