// The PX container and its codec.
//
// A PX file is a byte-swapped (V64) image packed behind its own readable header:
//
//   offset 0   64 bytes  the image's first 64 bytes, byte 3 set to 0x13 (signature 37 80 40 13)
//   offset 64   4 bytes  length of the whole uncompressed image file, least significant first
//   offset 68   ...      one zlib stream of the image's bytes from offset 64 to its end
//
// Bytes after the end of the zlib stream are ignored when reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <zlib.h>

#include "core/FileIo.h"
#include "core/Host.h"

namespace corvane {

inline constexpr std::size_t kPxHeaderSize = 64;     // the image header kept in the clear
inline constexpr std::size_t kPxLengthOffset = 64;   // the stored length
inline constexpr std::size_t kPxStreamOffset = 68;   // the zlib stream
inline constexpr std::size_t kPxBlockSize = 4096;    // codec blocks, in and out
inline constexpr std::uint8_t kPxSignatureByte = 0x13;  // byte 3 of a PX file
inline constexpr std::uint8_t kV64SignatureByte = 0x12;  // byte 3 of a V64 image

// Receives decoded bytes in order. Returns 0 when they went on, non-zero on failure (the
// decoder then stops and returns -1).
using ByteSink = std::function<int(const std::uint8_t* data, std::size_t count)>;

// Why the last operation returned -1 (PxFailure::None after 0 or -2).
enum class PxFailure {
  None,
  OpenSource,         // the source cannot be opened for reading (missing, unreadable, not a file)
  SourceTooShort,     // fewer than 64 bytes to compress, or 68 to decompress
  ReadSource,         // a read failed before the end of the source
  CreateDestination,  // the destination cannot be created; it was not touched
  WriteDestination,   // a write or the closing flush failed (disk full, I/O error)
  StreamSetup,        // zlib could not start (a level outside 0..9, no memory)
  DamagedData,        // inflate found invalid compressed data
  TruncatedData,      // the file ended before the compressed stream did
  SinkFailed,         // the sink reported a failure
};

// A short English reason for a failure ("the compressed data is damaged").
const char* PxFailureText(PxFailure failure);

class PxCodec {
 public:
  // Progress windows and the message drain go through `host`.
  explicit PxCodec(Host& host);
  virtual ~PxCodec();
  PxCodec(const PxCodec&) = delete;
  PxCodec& operator=(const PxCodec&) = delete;

  // While non-zero, every pass of the codec's loops drains the host's message queue first
  // (host.DrainMessageQueue()). The caller sets it before an operation and clears it after.
  int PumpMessages = 0;

  // V64 image at `source` -> PX file at `destination` (created, or truncated if it exists), with
  // deflate level `level` (0..9). With `showProgress` a "Compressing File" progress window shows
  // the percentage of the source read and its Cancel is polled once per 4096-byte block.
  // Returns:
  //    0  done; the destination is complete and closed (not yet forced to disk).
  //   -1  failed; LastFailure() says why. For OpenSource, SourceTooShort and CreateDestination
  //       the destination was never opened; otherwise it holds a partial result, closed, which
  //       the caller deletes.
  //   -2  the user pressed Cancel; the stream is ended and the partial destination is closed.
  // The source is never changed.
  int CompressFile(const std::string& source, const std::string& destination, int level,
                   bool showProgress);

  // PX file at `source` -> V64 image at `destination`: the 64 header bytes with byte 3 set to
  // 0x12, then the inflated stream. With `showProgress` a "Decompressing File" window shows the
  // share of the stored length decoded so far and its Cancel is polled once per pass.
  // Returns:
  //    0  the stream ended properly; the destination is complete and closed.
  //   -1  failed; LastFailure() says why. DamagedData and TruncatedData mean the container is
  //       bad: the destination holds only what decoded before the fault and must not replace
  //       anything. For OpenSource, SourceTooShort and CreateDestination the destination was
  //       never opened; otherwise it holds a partial result, closed, which the caller deletes.
  //   -2  the user pressed Cancel; the stream is ended and the partial destination is closed.
  int DecompressFile(const std::string& source, const std::string& destination,
                     bool showProgress);

  // PX file at `source` -> `sink`, for sending without a temporary file. The first sink call
  // carries exactly the 64 header bytes as stored (byte 3 still 0x13), made before the progress
  // window ("Sending Compressed File") appears; every later call carries 1 to 4096 decoded
  // bytes, in order. A source shorter than 68 bytes is refused before the sink is called.
  // Returns:
  //    0  the stream ended properly and every byte went to the sink.
  //   -1  failed; LastFailure() says why: SinkFailed (the sink returned non-zero; nothing more
  //       is sent), DamagedData / TruncatedData (the bytes already sent are incomplete),
  //       OpenSource, SourceTooShort, ReadSource, StreamSetup.
  //   -2  the user pressed Cancel; the stream is ended and the source closed.
  int DecompressToSink(const std::string& source, bool showProgress, const ByteSink& sink);

  // Why the last operation returned -1; None after a 0 or a -2.
  PxFailure LastFailure() const { return failure_; }

 private:
  // Where a decoder puts its bytes; false when they could not be taken.
  using Writer = std::function<bool(const std::uint8_t* data, std::size_t count)>;
  // The loop both decoders share. `restoreSignature` sets byte 3 back to 0x12.
  int Decode(const ReadOnlyFile& src, bool showProgress, int caption, bool restoreSignature,
             const Writer& write, PxFailure writeFailure, std::uint8_t* in, std::uint8_t* out);
  int Fail(PxFailure failure);

  Host& host_;
  z_stream stream_{};
  std::uint8_t input_[kPxBlockSize];
  std::uint8_t output_[kPxBlockSize];
  std::uint8_t sinkInput_[kPxBlockSize];
  std::uint8_t sinkOutput_[kPxBlockSize];
  PxFailure failure_ = PxFailure::None;
};

}  // namespace corvane
