// The codec of the PX container (its layout is in core/Layout.h). zlib and ISA-L stay inside the
// codec: nothing here needs their headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compress/Inflater.h"
#include "core/FileIo.h"
#include "core/Host.h"
#include "core/Layout.h"

namespace corvane {

class ProgressWindow;

class DeflatePool;

inline constexpr std::size_t kPxBlockSize = 4096;  // codec blocks, in and out

// How an operation of the codec ended.
enum class PxResult {
  Done,
  Failed,     // LastFailure() says why
  Cancelled,  // the user pressed Cancel in the codec's progress window
};

// Receives decoded bytes in order. Returns 0 when they went on, non-zero on failure (the
// decoder then stops and returns Failed).
using ByteSink = std::function<int(const std::uint8_t* data, std::size_t count)>;

// Why the last operation failed (PxFailure::None after Done or Cancelled).
enum class PxFailure {
  None,
  OpenSource,         // the source cannot be opened for reading (missing, unreadable, not a file)
  SourceTooShort,     // fewer than 64 bytes to compress, or 68 to decompress
  SourceTooLong,      // 4 GiB or more to compress: the container's length field has 32 bits
  ReadSource,         // a read failed before the end of the source
  CreateDestination,  // the destination cannot be created; it was not touched
  WriteDestination,   // a write or the closing flush failed (disk full, I/O error)
  StreamSetup,        // the deflate or inflate could not start (a level outside 0..9, no memory)
  DamagedData,        // inflate found invalid compressed data
  TruncatedData,      // the file ended before the compressed stream did
  SinkFailed,         // the sink reported a failure
};

// A short English reason for a failure ("the compressed data is damaged").
const char* PxFailureText(PxFailure failure);

class PxCodec {
 public:
  // Progress windows and the message drain go through `host`, every file access through `files`.
  explicit PxCodec(Host& host, FileSystem& files = SystemFiles());
  virtual ~PxCodec();
  PxCodec(const PxCodec&) = delete;
  PxCodec& operator=(const PxCodec&) = delete;

  // While non-zero, every pass of the codec's loops drains the host's message queue first
  // (host.DrainMessageQueue()). The caller sets it before an operation and clears it after.
  int PumpMessages = 0;

  // Cores a compress uses; 0 means all of them. The stream is the same bytes for any count.
  unsigned Threads = 0;
  // Set: a compress runs on this pool, shared with the other files compressed at the same time,
  // and Threads is not used.
  DeflatePool* Pool = nullptr;
  // Set: CompressFile and DecompressFile force the destination to disk in stretches while they
  // write it (a Writeback), so that the caller's fsync at the end has only the last stretch
  // left. For destinations that the caller forces to disk anyway.
  bool ForceToDisk = false;
  // The inflate of the decoders; the fastest this build has unless set.
  PxDecoder Decoder = DefaultDecoder();

  // V64 image at `source` -> PX file at `destination` (created, or truncated if it exists; a
  // link there is refused as CreateDestination), with
  // deflate level `level` (0..9), on `Threads` cores. With `showProgress` a "Compressing File"
  // progress window shows the share of the source compressed, moving as chunks complete; its
  // Cancel is polled at least every 10 ms. Memory stays bounded: at most 8 x Threads + 8 chunks
  // in flight, each holding its output (up to 132 KiB), and per thread the 160 KiB input of
  // the chunk at hand and a 256 KiB deflate state (about 24 MiB at 16 threads). The workers
  // read the source themselves: `files` must take calls from several threads at once (the
  // system's does).
  // Returns:
  //   Done       the destination is complete and closed (not yet wholly forced to disk).
  //   Failed     LastFailure() says why. For OpenSource, SourceTooShort, SourceTooLong and
  //              CreateDestination the destination was never opened; otherwise it holds a
  //              partial result, closed, which the caller deletes.
  //   Cancelled  the user pressed Cancel; the stream is ended and the partial destination is
  //              closed.
  // The source is never changed.
  PxResult CompressFile(const std::string& source, const std::string& destination, int level,
                        bool showProgress);
  // The same into the open descriptor `destination` (a new temporary file, written from its
  // current position), which is left open: the caller syncs and closes it.
  PxResult CompressFile(const std::string& source, int destination, int level, bool showProgress);

  // PX file at `source` -> V64 image at `destination`: the 64 header bytes with byte 3 set to
  // 0x12, then the inflated stream. With `showProgress` a "Decompressing File" window shows the
  // share of the stored length decoded so far and its Cancel is polled once per pass. The
  // writes run on a second thread: `files` must take calls from two threads at once (the
  // system's does).
  // Returns:
  //   Done       the stream ended properly; the destination is complete and closed.
  //   Failed     LastFailure() says why. DamagedData and TruncatedData mean the container is
  //              bad: the destination holds only what decoded before the fault and must not
  //              replace anything. For OpenSource, SourceTooShort and CreateDestination the
  //              destination was never opened; otherwise it holds a partial result, closed,
  //              which the caller deletes.
  //   Cancelled  the user pressed Cancel; the stream is ended and the partial destination is
  //              closed.
  PxResult DecompressFile(const std::string& source, const std::string& destination,
                          bool showProgress);
  // The same into the open descriptor `destination`, which is left open for the caller.
  PxResult DecompressFile(const std::string& source, int destination, bool showProgress);

  // PX file at `source` -> `sink`, for sending without a temporary file. The first sink call
  // carries exactly the 64 header bytes as stored (byte 3 still 0x13), made before the progress
  // window ("Sending Compressed File") appears; every later call carries 1 to 4096 decoded
  // bytes, in order. A source shorter than 68 bytes is refused before the sink is called.
  // Returns:
  //   Done       the stream ended properly and every byte went to the sink.
  //   Failed     LastFailure() says why: SinkFailed (the sink returned non-zero; nothing more
  //              is sent), DamagedData / TruncatedData (the bytes already sent are
  //              incomplete), OpenSource, SourceTooShort, ReadSource, StreamSetup.
  //   Cancelled  the user pressed Cancel; the stream is ended and the source closed.
  PxResult DecompressToSink(const std::string& source, bool showProgress, const ByteSink& sink);

  // Why the last operation failed; None after Done or Cancelled.
  PxFailure LastFailure() const { return failure_; }

  // While a decode shows its progress window (from within a sink): lets pending events run
  // and says whether Cancel was pressed on it, leaving the press for the codec. A sink that
  // takes long (a send) asks it so that a Cancel stops it inside a block. false otherwise.
  bool PollCancel();

 private:
  // Where a decoder puts its bytes; false when they could not be taken.
  using Writer = std::function<bool(const std::uint8_t* data, std::size_t count)>;
  // Where the writer would have the next `count` decoded bytes put (nullptr: it failed).
  using Room = std::function<std::uint8_t*(std::size_t count)>;
  // The loop both decoders share. `restoreSignature` sets byte 3 back to 0x12. Each pass
  // inflates into the space `room` gives where it is set, else into `out`.
  PxResult Decode(const ReadOnlyFile& src, bool showProgress, int caption, bool restoreSignature,
                  const Writer& write, PxFailure writeFailure, std::uint8_t* in,
                  std::uint8_t* out, std::size_t block, const Room& room);
  PxResult Fail(PxFailure failure);
  // The bodies of the file operations: `open` gives the destination's descriptor when it is
  // first needed; `own`: it is closed here.
  PxResult Compress(const std::string& source, const std::function<int()>& open, bool own,
                    int level, bool showProgress);
  PxResult Decompress(const std::string& source, const std::function<int()>& open, bool own,
                      bool showProgress);

  Host& host_;
  FileSystem& files_;
  struct Buffers;  // the codec's blocks, kept out of this header
  std::unique_ptr<Buffers> buffers_;
  PxFailure failure_ = PxFailure::None;
  ProgressWindow* shown_ = nullptr;  // the running decode's window, while it shows
};

}  // namespace corvane
