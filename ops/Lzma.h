// The LZMA (xz) decoder behind xdelta's default secondary compression. Kept to one file so that
// a build without liblzma leaves it out (CORVANE_WITH_LZMA).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace corvane {

// true when this build can decode xz streams.
bool LzmaAvailable();

// One xz stream that goes on from section to section: xdelta keeps a stream for each kind of
// section across all windows of a patch and flushes it at the end of every section.
class LzmaStream {
 public:
  LzmaStream();
  ~LzmaStream();
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  // Decodes the next `expected` bytes of the stream from the `n` bytes of one section into
  // *out. false when the stream is damaged or cut short, or the build has no liblzma; the
  // stream is then of no further use.
  bool Next(const unsigned char* data, std::size_t n, std::size_t expected,
            std::vector<unsigned char>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane
