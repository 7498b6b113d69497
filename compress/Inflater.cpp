#include "compress/Inflater.h"

#include <zlib.h>

#include <climits>

#ifdef CORVANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace corvane {

namespace {

class ZlibInflater final : public Inflater {
 public:
  bool Start() {
    started_ = inflateInit(&stream_) == Z_OK;
    return started_;
  }
  ~ZlibInflater() override {
    if (started_) inflateEnd(&stream_);
  }

  InflateStatus Inflate(const std::uint8_t*& in, std::size_t& inCount, std::uint8_t*& out,
                        std::size_t& outCount) override {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(inCount > UINT_MAX ? UINT_MAX : inCount);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(outCount > UINT_MAX ? UINT_MAX : outCount);
    const uInt inBefore = stream_.avail_in, outBefore = stream_.avail_out;
    const int ret = inflate(&stream_, Z_NO_FLUSH);
    in += inBefore - stream_.avail_in;
    inCount -= inBefore - stream_.avail_in;
    out += outBefore - stream_.avail_out;
    outCount -= outBefore - stream_.avail_out;
    switch (ret) {
      case Z_OK:
      case Z_BUF_ERROR: return InflateStatus::More;  // no progress possible: the caller decides
      case Z_STREAM_END: return InflateStatus::End;
      case Z_MEM_ERROR: return InflateStatus::NoMemory;
      default: return InflateStatus::Damaged;  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
    }
  }

 private:
  z_stream stream_{};
  bool started_ = false;
};

#ifdef CORVANE_HAVE_ISAL
class IsalInflater final : public Inflater {
 public:
  IsalInflater() : state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;  // parse the zlib wrapper and check the Adler-32
  }

  InflateStatus Inflate(const std::uint8_t*& in, std::size_t& inCount, std::uint8_t*& out,
                        std::size_t& outCount) override {
    inflate_state& s = *state_;
    s.next_in = const_cast<std::uint8_t*>(in);
    s.avail_in = static_cast<std::uint32_t>(inCount > UINT32_MAX ? UINT32_MAX : inCount);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(outCount > UINT32_MAX ? UINT32_MAX : outCount);
    const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
    const int ret = isal_inflate(&s);
    in += inBefore - s.avail_in;
    inCount -= inBefore - s.avail_in;
    out += outBefore - s.avail_out;
    outCount -= outBefore - s.avail_out;
    switch (ret) {
      case ISAL_DECOMP_OK:
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        return s.block_state == ISAL_BLOCK_FINISH ? InflateStatus::End : InflateStatus::More;
      default:  // invalid block, symbol, lookback or wrapper, wrong check value, a dictionary
        return InflateStatus::Damaged;
    }
  }

 private:
  std::unique_ptr<inflate_state> state_;
};
#endif

}  // namespace

bool DecoderAvailable(PxDecoder decoder) {
#ifdef CORVANE_HAVE_ISAL
  (void)decoder;
  return true;
#else
  return decoder == PxDecoder::Zlib;
#endif
}

std::vector<PxDecoder> AvailableDecoders() {
#ifdef CORVANE_HAVE_ISAL
  return {PxDecoder::Isal, PxDecoder::Zlib};
#else
  return {PxDecoder::Zlib};
#endif
}

PxDecoder DefaultDecoder() { return AvailableDecoders().front(); }

const char* DecoderName(PxDecoder decoder) {
  return decoder == PxDecoder::Isal ? "isa-l" : "zlib";
}

std::unique_ptr<Inflater> Inflater::Make(PxDecoder decoder) {
  switch (decoder) {
    case PxDecoder::Zlib: {
      auto z = std::make_unique<ZlibInflater>();
      if (!z->Start()) return nullptr;
      return z;
    }
    case PxDecoder::Isal:
#ifdef CORVANE_HAVE_ISAL
      return std::make_unique<IsalInflater>();
#else
      return nullptr;
#endif
  }
  return nullptr;
}

}  // namespace corvane
