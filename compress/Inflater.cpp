#include "compress/Inflater.h"

#include <zlib.h>

#include <climits>
#include <memory>
#include <utility>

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

// The zlib wrapper's two bytes, checked here for both decoders alike before either sees them:
// RFC 1950's rules as zlib applies them (deflate, a window of at most 32 KiB, the check bits,
// no preset dictionary). ISA-L on its own takes a larger window and says nothing.
class HeaderChecked final : public Inflater {
 public:
  explicit HeaderChecked(std::unique_ptr<Inflater> inner) : inner_(std::move(inner)) {}

  InflateStatus Inflate(const std::uint8_t*& in, std::size_t& inCount, std::uint8_t*& out,
                        std::size_t& outCount) override {
    if (!checked_) {
      while (have_ < 2 && inCount > 0) {
        head_[have_++] = *in++;
        --inCount;
      }
      if (have_ < 2) return InflateStatus::More;  // the stream ends here: truncated
      const unsigned cmf = head_[0], flg = head_[1];
      if ((cmf * 256 + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20))
        return InflateStatus::Damaged;
      checked_ = true;
      const std::uint8_t* head = head_;
      std::size_t left = 2;
      const InflateStatus status = inner_->Inflate(head, left, out, outCount);
      if (status != InflateStatus::More) return status;
      if (left != 0) return InflateStatus::Damaged;  // both decoders take a header whole
      if (inCount == 0) return status;
    }
    return inner_->Inflate(in, inCount, out, outCount);
  }

 private:
  std::unique_ptr<Inflater> inner_;
  std::uint8_t head_[2] = {};
  std::size_t have_ = 0;
  bool checked_ = false;
};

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
      return std::make_unique<HeaderChecked>(std::move(z));
    }
    case PxDecoder::Isal:
#ifdef CORVANE_HAVE_ISAL
      return std::make_unique<HeaderChecked>(std::make_unique<IsalInflater>());
#else
      return nullptr;
#endif
  }
  return nullptr;
}

}  // namespace corvane
