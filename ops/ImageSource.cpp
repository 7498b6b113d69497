#include "ops/ImageSource.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/FileIo.h"
#include "core/Layout.h"
#include "ops/Archive.h"

namespace corvane {

namespace {

constexpr std::size_t kRawHead = bios::kMarkOffset + 3;  // enough for every identification
constexpr std::size_t kImageHead = header::kBootCodeEnd;  // enough for the boot chip
constexpr std::size_t kReadBlock = 1 << 18;

bool Stopped(const ScanRequest& request) {
  return request.stop && request.stop->load(std::memory_order_relaxed);
}

bool StoppedOrCancelled(const ScanRequest& request) {
  return Stopped(request) || (request.cancelled && request.cancelled());
}

// Follows one stream of stored bytes: decides what it holds from its first bytes, decodes a PX
// stream, and hands the image's bytes to the head and the hasher.
class Scanner {
 public:
  Scanner(ScannedImage& out, const ScanRequest& request) : out_(out), request_(request) {}
  ~Scanner() {
    if (inflating_) inflateEnd(&z_);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // false: nothing more is needed (or the stream is bad; `error` says so).
  bool Feed(const std::uint8_t* data, std::size_t n) {
    if (Stopped(request_)) {
      if (out_.error.empty()) out_.error = "stopped";
      return false;
    }
    if (request_.cancelled && request_.cancelled()) {
      if (out_.error.empty()) out_.error = kScanCancelled;
      return false;
    }
    if (n == 0) return true;
    const std::size_t headTake = std::min(n, kRawHead - std::min(kRawHead, raw_.size()));
    raw_.insert(raw_.end(), data, data + headTake);
    const std::uint64_t at = stored_;
    stored_ += n;
    if (state_ == State::Undecided) {
      pending_.insert(pending_.end(), data, data + n);
      if (pending_.size() < 4) return true;
      Decide();
      std::vector<std::uint8_t> first;
      first.swap(pending_);
      return Route(first.data(), first.size(), 0);
    }
    return Route(data, n, at);
  }

  // The stream ended (`length`: the stored length when the caller knows it better).
  void End(std::int64_t knownLength = -1) {
    if (state_ == State::Undecided) Decide();
    const std::int64_t length = knownLength >= 0 ? knownLength : static_cast<std::int64_t>(stored_);
    out_.storedLength = length;
    out_.id = IdentifyImageBytes(raw_.data(), raw_.size(), length);
    if (state_ == State::Px && !streamEnded_ && out_.error.empty() && !stopped_)
      out_.error = raw_.size() < px::kStreamOffset ? "the compressed image is too short"
                                                   : "the compressed data is truncated";
    if (hasher_) {
      hasher_->Finish();
      if (out_.error.empty() && !stopped_) out_.hashes = hasher_;
    }
  }

  bool Decided() const { return state_ != State::Undecided; }

 private:
  enum class State { Undecided, Plain, Px, Other };

  void Decide() {
    const bool px = raw_.size() >= 4 && raw_[0] == header::kV64Signature[0] &&
                    raw_[1] == header::kV64Signature[1] && raw_[2] == header::kV64Signature[2] &&
                    raw_[3] == header::kPxSignatureByte;
    std::optional<ByteOrder> order =
        px ? std::optional<ByteOrder>(ByteOrder::V64) : ByteOrderOfSignature(raw_.data(), raw_.size());
    if (!order) {
      state_ = State::Other;
      return;
    }
    state_ = px ? State::Px : State::Plain;
    out_.order = *order;
    if (request_.hash) hasher_ = std::make_shared<ImageHasher>(*order, request_.orders, request_.spread);
    if (px) {
      std::memset(&z_, 0, sizeof z_);
      inflating_ = inflateInit(&z_) == Z_OK;
      if (!inflating_) out_.error = "the decoder could not start";
    }
  }

  // Stored bytes [at, at + n).
  bool Route(const std::uint8_t* data, std::size_t n, std::uint64_t at) {
    switch (state_) {
      case State::Plain: return Image(data, n);
      case State::Px: return PxBytes(data, n, at);
      case State::Other:
        // Only the head matters (and the length, which the caller counts).
        return !(request_.headOnly && raw_.size() >= kRawHead);
      case State::Undecided: break;
    }
    return true;
  }

  bool PxBytes(const std::uint8_t* data, std::size_t n, std::uint64_t at) {
    if (!out_.error.empty()) return false;
    if (streamEnded_) return true;
    while (n > 0 && at < px::kHeaderSize) {
      std::uint8_t b = *data;
      if (at == 3) b = header::kV64SignatureByte;  // the image it was made from
      if (!Image(&b, 1)) return false;
      ++data, --n, ++at;
    }
    while (n > 0 && at < px::kStreamOffset) ++data, --n, ++at;  // the stored length
    if (n == 0) return true;
    std::uint8_t out[1 << 16];
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0) {
      z_.next_out = out;
      z_.avail_out = sizeof out;
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
        out_.error = "the compressed data is damaged";
        return false;
      }
      const std::size_t made = sizeof out - z_.avail_out;
      if (made > 0 && !Image(out, made)) return false;
      if (r == Z_STREAM_END) {
        streamEnded_ = true;  // bytes behind the stream are ignored
        return true;
      }
      if (r == Z_BUF_ERROR && made == 0) break;
    }
    return true;
  }

  bool Image(const std::uint8_t* data, std::size_t n) {
    const std::size_t keep = std::max(kImageHead, request_.headBytes);
    const std::size_t headTake = std::min(n, keep - std::min(keep, out_.head.size()));
    out_.head.insert(out_.head.end(), data, data + headTake);
    out_.imageLength += n;
    if (hasher_) hasher_->Update(data, n);
    if (request_.headOnly && !request_.hash && out_.head.size() >= kImageHead) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  ScannedImage& out_;
  const ScanRequest& request_;
  State state_ = State::Undecided;
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> pending_;  // the first bytes, until they tell what follows
  std::uint64_t stored_ = 0;
  std::shared_ptr<ImageHasher> hasher_;
  z_stream z_{};
  bool inflating_ = false;
  bool streamEnded_ = false;
  bool stopped_ = false;
};

}  // namespace

std::vector<ScannedImage> ScanImages(const std::string& path, const ScanRequest& request) {
  std::vector<ScannedImage> results;
  FileSystem& fs = request.files ? *request.files : SystemFiles();
  if (LooksLikeArchive(path, &fs)) {
    std::string why;
    const bool ok = ForEachArchiveMember(
        fs, path,
        [&](const std::string& member, const MemberReader& read) {
          results.emplace_back();
          ScannedImage& image = results.back();
          image.label = path + ":" + member;
          Scanner scanner(image, request);
          std::string readWhy;
          if (!read(
                  [&](const std::uint8_t* d, std::size_t n) {
                    if (request.onRead) request.onRead(n);
                    return scanner.Feed(d, n);
                  },
                  &readWhy))
            // A newer request's stop keeps its own word; the user's Cancel is "cancelled".
            image.error = readWhy == kArchiveCancelled && Stopped(request) ? "stopped" : readWhy;
          scanner.End();
          return true;
        },
        &why, [&] { return StoppedOrCancelled(request); });
    if (!ok) {
      results.emplace_back();
      results.back().label = path;
      results.back().id.opened = true;
      results.back().error = why;
    }
    return results;
  }

  results.emplace_back();
  ScannedImage& image = results.back();
  image.label = path;
  ReadOnlyFile file(fs);
  if (!file.Open(path)) {
    image.error = PlainReason(errno);
    return results;
  }
  Scanner scanner(image, request);
  std::vector<std::uint8_t> block(kReadBlock);
  std::int64_t offset = 0;
  for (;;) {
    const std::size_t n = file.ReadAt(offset, block.data(), block.size());
    if (n == 0) break;
    offset += static_cast<std::int64_t>(n);
    if (request.onRead) request.onRead(n);
    if (!scanner.Feed(block.data(), n)) break;
  }
  if (offset < file.Size() && image.error.empty() && scanner.Decided() && !request.headOnly)
    image.error = "reading: " + PlainReason(errno);
  scanner.End(file.Size());
  return results;
}

}  // namespace corvane
