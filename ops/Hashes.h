// The hashes dump databases list for an image (CRC-32, MD5, SHA-1), computed in one read pass
// for the bytes as they arrive and for the same image in other byte orders. A single order's MD5
// and SHA-1 come from OpenSSL's libcrypto, two orders' from our pair kernels (ops/DigestKernels)
// where the processor allows; nothing of either shows in this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteOrder.h"

namespace corvane {

struct Digests {
  std::uint32_t crc32 = 0;
  std::array<std::uint8_t, 16> md5{};
  std::array<std::uint8_t, 20> sha1{};

  // Lower-case hexadecimal, as md5sum, sha1sum and dump databases write them.
  std::string Crc32Hex() const;
  std::string Md5Hex() const;
  std::string Sha1Hex() const;
  bool operator==(const Digests&) const = default;
};

// false in a build without libcrypto: the hashes cannot be computed, and the commands that need
// them say "not available in this build: needs OpenSSL".
bool HashesAvailable();

// How a hasher spends the cores. Alone, each order's MD5 and SHA-1 get a thread each: the
// shortest wait. When other images are hashed at once on every core, two orders' MD5 (and
// SHA-1) share one thread, side by side: less work in all, so more images per second.
enum class HashSpread { Quickest, LeastWork };

// Digests of a stream of image bytes stored in `stored` order, and of the image in each of
// `orders` (each converted from `stored` on the fly, the ragged end treated as ConvertByteOrder
// does). The work is spread over threads as `spread` says, so the pass runs at about the speed
// of the slowest; memory stays at a few blocks whatever the image size.
class ImageHasher {
 public:
  ImageHasher(ByteOrder stored, const std::vector<ByteOrder>& orders,
              HashSpread spread = HashSpread::Quickest);
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;

  // Takes the next `n` bytes (any count).
  void Update(const std::uint8_t* data, std::size_t n);
  // Ends the stream; after it the digests can be read and Update must not be called.
  void Finish();

  // The digests of the bytes as they arrived.
  const Digests& AsStored() const;
  // The digests of the image in `order`; `order` must be the stored order or one of `orders`.
  const Digests& InOrder(ByteOrder order) const;
  std::uint64_t Length() const { return length_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t length_ = 0;
};

}  // namespace corvane
