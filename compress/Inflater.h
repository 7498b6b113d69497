// The streaming inflate of a zlib-wrapped stream behind one small interface, so that the codec
// can use ISA-L where it is built in and zlib elsewhere, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

enum class PxDecoder {
  Zlib,
  Isal,  // Intel ISA-L's igzip inflate: about twice as fast on x86-64
};

// Whether this build carries `decoder` (zlib always; ISA-L when built with it).
bool DecoderAvailable(PxDecoder decoder);
// The decoders this build carries, the default first.
std::vector<PxDecoder> AvailableDecoders();
// The fastest decoder of this build.
PxDecoder DefaultDecoder();
const char* DecoderName(PxDecoder decoder);

enum class InflateStatus {
  More,      // went as far as the input and the output space allowed
  End,       // the stream ended and its Adler-32 matched
  Damaged,   // invalid compressed data, a bad wrapper or a wrong check value
  NoMemory,
};

class Inflater {
 public:
  // nullptr when the decoder is not in this build or cannot start. Either decoder checks the
  // zlib header by zlib's rules (a window above 32 KiB, another method, a wrong check or a
  // preset dictionary is Damaged).
  static std::unique_ptr<Inflater> Make(PxDecoder decoder);
  virtual ~Inflater() = default;

  // Consumes from in/inCount and fills out/outCount, advancing both. After End or Damaged no
  // further call is made.
  virtual InflateStatus Inflate(const std::uint8_t*& in, std::size_t& inCount, std::uint8_t*& out,
                                std::size_t& outCount) = 0;
};

}  // namespace corvane
