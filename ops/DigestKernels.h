// The digest arithmetic under ImageHasher. MD5 and SHA-1 of two streams of the same length at
// once (an image as stored and the same image in another byte order): each round of one stream
// waits on the round before it; run side by side, the two chains fill the core's idle units and
// the second stream costs little more. CRC-32 folded with carry-less multiplies where the
// processor has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

// zlib's crc32() (the same value for the same running CRC), faster on long runs.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

class Md5Pair {
 public:
  Md5Pair();
  // The next `n` bytes of each stream.
  void Update(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
  void Final(std::uint8_t* outA, std::uint8_t* outB);

 private:
  std::array<std::array<std::uint32_t, 4>, 2> state_;
  std::array<std::array<std::uint8_t, 64>, 2> tail_{};
  std::size_t tailBytes_ = 0;
  std::uint64_t length_ = 0;
};

// true where the processor has the SHA extensions: Sha1Pair runs only there.
bool Sha1PairAvailable();

class Sha1Pair {
 public:
  Sha1Pair();
  void Update(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
  void Final(std::uint8_t* outA, std::uint8_t* outB);

 private:
  alignas(16) std::array<std::array<std::uint32_t, 5>, 2> state_;
  std::array<std::array<std::uint8_t, 64>, 2> tail_{};
  std::size_t tailBytes_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace corvane
