// The input is a PX file. DecompressToSink and DecompressFile must agree on it, byte for byte
// and in how they end, and so must the build's inflates (ISA-L and zlib), on the zlib header as
// on the stream; a sink that refuses stops the decoder; an image that decoded comes back the
// same through CompressFile and DecompressFile.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/PxCodec.h"
#include "core/Layout.h"
#include "core/QuietHost.h"
#include "fuzz/FuzzSupport.h"

namespace {

using corvane::PxCodec;
using corvane::PxFailure;
using corvane::PxResult;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::fuzz::ReadWholeFile;
  using corvane::fuzz::ScratchPath;
  static const std::string source = ScratchPath("image.px");
  static const std::string decoded = ScratchPath("decoded.v64");
  static const std::string again = ScratchPath("again.px");
  static const std::string again64 = ScratchPath("again.v64");
  corvane::fuzz::WriteWholeFile(source, data, size);

  corvane::QuietHost host;
  PxCodec codec(host);
  codec.PumpMessages = size % 2;  // the quiet host's drain does nothing; the loop still runs it

  std::vector<std::uint8_t> sent;
  std::size_t calls = 0;
  const PxResult toSink =
      codec.DecompressToSink(source, false, [&](const std::uint8_t* bytes, std::size_t n) {
        if (calls++ == 0) {
          // The header as stored, alone.
          FUZZ_CHECK(n == corvane::px::kHeaderSize);
          FUZZ_CHECK(std::equal(bytes, bytes + n, data));
        } else {
          FUZZ_CHECK(n >= 1 && n <= corvane::kPxBlockSize);
        }
        sent.insert(sent.end(), bytes, bytes + n);
        return 0;
      });
  const PxFailure sinkFailure = codec.LastFailure();
  FUZZ_CHECK((toSink == PxResult::Failed) == (sinkFailure != PxFailure::None));
  FUZZ_CHECK(toSink != PxResult::Cancelled);  // no progress window, no Cancel
  if (size < corvane::px::kStreamOffset) {
    FUZZ_CHECK(sinkFailure == PxFailure::SourceTooShort);
    FUZZ_CHECK(calls == 0);
  }
  // The zlib header by zlib's rules: another method, a window above 32 KiB, a preset
  // dictionary or a wrong check is damaged data, whatever follows.
  if (size >= corvane::px::kStreamOffset + 2) {
    const unsigned cmf = data[corvane::px::kStreamOffset], flg = data[corvane::px::kStreamOffset + 1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0) {
      FUZZ_CHECK(sinkFailure == PxFailure::DamagedData);
      FUZZ_CHECK(sent.size() == corvane::px::kHeaderSize);
    }
  }

  // A sink that refuses one call ends the decoding there.
  if (calls >= 2) {
    const std::size_t refuseAt = size % calls;
    std::size_t seen = 0;
    const PxResult refused = codec.DecompressToSink(
        source, false, [&](const std::uint8_t*, std::size_t) { return seen++ == refuseAt ? 1 : 0; });
    FUZZ_CHECK(seen == refuseAt + 1);
    FUZZ_CHECK(refused == PxResult::Failed);
    FUZZ_CHECK(codec.LastFailure() == PxFailure::SinkFailed);
  }

  const PxResult toFile = codec.DecompressFile(source, decoded, false);
  FUZZ_CHECK(toFile == toSink);
  FUZZ_CHECK(codec.LastFailure() == sinkFailure);

  // Every inflate of the build reaches the same verdict, and what it passed on is the same
  // decoding as far as it went.
  for (corvane::PxDecoder decoder : corvane::AvailableDecoders()) {
    if (decoder == codec.Decoder) continue;
    PxCodec other(host);
    other.Decoder = decoder;
    std::vector<std::uint8_t> its;
    const PxResult r = other.DecompressToSink(source, false, [&](const std::uint8_t* b, std::size_t n) {
      its.insert(its.end(), b, b + n);
      return 0;
    });
    FUZZ_CHECK(r == toSink);
    FUZZ_CHECK(other.LastFailure() == sinkFailure);
    const std::size_t common = std::min(its.size(), sent.size());
    FUZZ_CHECK(std::equal(its.begin(), its.begin() + static_cast<std::ptrdiff_t>(common), sent.begin()));
    if (r == PxResult::Done) FUZZ_CHECK(its == sent);
  }
  if (toFile != PxResult::Done) return 0;

  // The file is the sink's bytes with the image signature back in byte 3.
  std::vector<std::uint8_t> image = ReadWholeFile(decoded);
  std::vector<std::uint8_t> expected = sent;
  expected[3] = corvane::header::kV64SignatureByte;
  FUZZ_CHECK(image == expected);

  // Round trip: compressing the decoded image and decoding that gives the image again.
  const int level = data[4] % 10;
  FUZZ_CHECK(codec.CompressFile(decoded, again, level, false) == PxResult::Done);
  FUZZ_CHECK(codec.DecompressFile(again, again64, false) == PxResult::Done);
  FUZZ_CHECK(ReadWholeFile(again64) == image);
  return 0;
}
