#include "ops/Lzma.h"

#include <algorithm>
#include <cstdint>

#if CORVANE_WITH_LZMA
#include <lzma.h>
#endif

namespace corvane {

#if CORVANE_WITH_LZMA

bool LzmaAvailable() { return true; }

struct LzmaStream::State {
  lzma_stream strm = LZMA_STREAM_INIT;
  bool started = false;
  bool failed = false;
  ~State() { lzma_end(&strm); }
};

LzmaStream::LzmaStream() : state_(std::make_unique<State>()) {}
LzmaStream::~LzmaStream() = default;

LzmaNext LzmaStream::Next(const unsigned char* data, std::size_t n, std::size_t expected,
                          std::vector<unsigned char>* out) {
  State& s = *state_;
  if (s.failed) return LzmaNext::Damaged;
  // xdelta writes its streams without an integrity check of their own; its window checksums
  // cover the result. The memory limit keeps a hostile header from asking for gigabytes.
  if (!s.started) {
    if (lzma_stream_decoder(&s.strm, std::uint64_t{1} << 30, LZMA_CONCATENATED) != LZMA_OK) {
      s.failed = true;
      return LzmaNext::Damaged;
    }
    s.started = true;
  }
  // The output grows as it comes, so that a section claiming more than it holds costs no
  // more memory than it really decodes to; the room for the whole is set aside at once (the
  // caller has bounded it), so growing never copies and pages are touched only when written.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  out->clear();
  out->reserve(expected);
  s.strm.next_in = data;
  s.strm.avail_in = n;
  s.strm.next_out = nullptr;  // nothing left over from the section before
  s.strm.avail_out = 0;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && out->size() < expected) {
    const std::size_t have = out->size();
    out->resize(std::min(expected, have + kStep));
    s.strm.next_out = out->data() + have;
    s.strm.avail_out = out->size() - have;
    while (ret == LZMA_OK && s.strm.avail_out > 0) {
      const std::size_t before = s.strm.avail_in + s.strm.avail_out;
      ret = lzma_code(&s.strm, LZMA_RUN);
      if (s.strm.avail_in + s.strm.avail_out == before) break;  // no progress: cut short
    }
    if (s.strm.avail_out > 0) break;
  }
  const bool whole = (ret == LZMA_OK || ret == LZMA_STREAM_END) && s.strm.avail_out == 0 &&
                     out->size() == expected;
  if (!whole) {
    s.failed = true;
    return LzmaNext::Damaged;
  }
  // What is left may only end the stream or its flush: a single byte more of output, from the
  // section's last bytes or from what the decoder holds already, means the section holds more
  // than it declares.
  for (;;) {
    unsigned char extra = 0;
    s.strm.next_out = &extra;
    s.strm.avail_out = 1;
    const std::size_t before = s.strm.avail_in;
    ret = lzma_code(&s.strm, LZMA_RUN);
    if (s.strm.avail_out == 0) {
      s.failed = true;
      return LzmaNext::Longer;
    }
    // No progress twice running (this section's end and the last one's) is no error here.
    if (ret == LZMA_BUF_ERROR) ret = LZMA_OK;
    if (ret != LZMA_OK || s.strm.avail_in == before) break;  // bytes it does not take stay
  }
  if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
    s.failed = true;
    return LzmaNext::Damaged;
  }
  return LzmaNext::Ok;
}

#else

bool LzmaAvailable() { return false; }

struct LzmaStream::State {};
LzmaStream::LzmaStream() = default;
LzmaStream::~LzmaStream() = default;
LzmaNext LzmaStream::Next(const unsigned char*, std::size_t, std::size_t,
                          std::vector<unsigned char>*) {
  return LzmaNext::Damaged;
}

#endif

}  // namespace corvane
