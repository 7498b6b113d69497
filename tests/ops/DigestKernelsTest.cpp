// The pair kernels and the folded CRC-32 against libcrypto and zlib: lengths about the block and
// padding edges, pieces that split blocks anywhere, two streams that differ, unaligned data.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "ops/DigestKernels.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Reference(const char* name, const std::uint8_t* data, std::size_t n) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data, n, out.data(), &len, EVP_get_digestbyname(name), nullptr), 1);
  out.resize(len);
  return out;
}

Bytes Random(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Lengths at the 55/56 padding edge, the 64-byte block and the CRC's 16- and 64-byte folds.
const std::size_t kLengths[] = {0, 1, 15, 16, 55, 56, 63, 64, 65, 79, 119, 120, 127, 128, 129, 1000, 65537};
// Piece sizes: byte by byte, odd, one block, all at once.
const std::size_t kSteps[] = {1, 7, 64, 1u << 20};

template <typename Pair>
void CheckPair(const char* name, std::size_t digest) {
  std::mt19937 rng(7);
  for (std::size_t n : kLengths) {
    // One byte in front, so that no stream starts on an aligned address.
    const Bytes a = Random(n + 1, rng), b = Random(n + 1, rng);
    const Bytes wantA = Reference(name, a.data() + 1, n), wantB = Reference(name, b.data() + 1, n);
    for (std::size_t step : kSteps) {
      SCOPED_TRACE(std::string(name) + " length " + std::to_string(n) + " in pieces of " + std::to_string(step));
      Pair pair;
      for (std::size_t at = 0; at < n; at += step)
        pair.Update(a.data() + 1 + at, b.data() + 1 + at, std::min(step, n - at));
      Bytes gotA(digest), gotB(digest);
      pair.Final(gotA.data(), gotB.data());
      EXPECT_EQ(gotA, wantA);
      EXPECT_EQ(gotB, wantB);
    }
  }
}

TEST(DigestKernels, Md5PairGivesEachStreamsDigest) { CheckPair<Md5Pair>("MD5", 16); }

TEST(DigestKernels, Sha1PairGivesEachStreamsDigest) {
  if (!Sha1PairAvailable()) GTEST_SKIP() << "this processor has no SHA extensions";
  CheckPair<Sha1Pair>("SHA1", 20);
}

TEST(DigestKernels, Crc32UpdateIsZlibsCrc) {
  std::mt19937 rng(11);
  for (std::size_t n : kLengths) {
    const Bytes a = Random(n + 3, rng);
    for (std::size_t skew = 0; skew < 3; ++skew) {
      const std::uint8_t* p = a.data() + skew;
      const auto want = static_cast<std::uint32_t>(crc32_z(0x1234567u, p, n));
      for (std::size_t step : kSteps) {
        SCOPED_TRACE("length " + std::to_string(n) + " skew " + std::to_string(skew) + " pieces of " +
                     std::to_string(step));
        std::uint32_t crc = 0x1234567u;
        for (std::size_t at = 0; at < n; at += step) crc = Crc32Update(crc, p + at, std::min(step, n - at));
        EXPECT_EQ(crc, want);
      }
    }
  }
  // The standard check value.
  const char* digits = "123456789";
  EXPECT_EQ(Crc32Update(0, reinterpret_cast<const std::uint8_t*>(digits), 9), 0xcbf43926u);
}

}  // namespace
}  // namespace corvane
