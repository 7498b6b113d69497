// The LZMA (xz) decoder behind xdelta's default secondary compression. Kept to one file so that
// a build without liblzma leaves it out (CORVANE_WITH_LZMA).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace corvane {

// true when this build can decode xz streams.
bool LzmaAvailable();

enum class LzmaNext {
  Ok,       // the section gave exactly the bytes it declares
  Damaged,  // the stream is damaged or cut short, or the build has no liblzma
  Longer,   // the section's stream goes on past the bytes it declares
};

// One xz stream that goes on from section to section: xdelta keeps a stream for each kind of
// section across all windows of a patch and flushes it at the end of every section.
class LzmaStream {
 public:
  LzmaStream();
  ~LzmaStream();
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  // Decodes the next `expected` bytes of the stream from the `n` bytes of one section into
  // *out, which never grows past `expected` (plus nothing for a stream that holds more). Any
  // result but Ok leaves the stream of no further use.
  LzmaNext Next(const unsigned char* data, std::size_t n, std::size_t expected,
                std::vector<unsigned char>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane
