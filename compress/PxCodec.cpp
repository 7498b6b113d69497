#include "compress/PxCodec.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compress/Inflater.h"
#include "core/Writeback.h"
#include "compress/ParallelDeflate.h"
#include "core/FileIo.h"
#include "core/Layout.h"
#include "core/ProgressWindow.h"

namespace corvane {

namespace {

// Truncated whole percentage done / total x 100, in floating point. Kept within 0..100 so that a
// stored length that is 0 or smaller than the data cannot divide by zero or overflow the int.
int Percent(double done, double total) {
  if (total <= 0) return 100;
  double p = done / total * 100.0;
  if (!(p >= 0)) return 0;
  if (p >= 100) return 100;
  return static_cast<int>(p);
}

// Reads the source in large stretches and hands it out in codec blocks: the same bytes as
// reading block by block, with a sixteenth of the system calls.
class StagedReader {
 public:
  explicit StagedReader(const ReadOnlyFile& file) : file_(file), stage_(kStage) {}
  // Up to `n` bytes at `offset`; fewer only at the end of the file or on a read error.
  std::size_t ReadAt(std::int64_t offset, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      std::int64_t at = offset + static_cast<std::int64_t>(done);
      if (at < start_ || at >= start_ + static_cast<std::int64_t>(filled_)) {
        start_ = at;
        filled_ = file_.ReadAt(at, stage_.data(), stage_.size());
        if (filled_ == 0) break;
      }
      std::size_t from = static_cast<std::size_t>(at - start_);
      std::size_t take = std::min(n - done, filled_ - from);
      std::memcpy(out + done, stage_.data() + from, take);
      done += take;
    }
    return done;
  }

 private:
  static constexpr std::size_t kStage = 64 * 1024;
  const ReadOnlyFile& file_;
  std::vector<std::uint8_t> stage_;
  std::int64_t start_ = 0;
  std::size_t filled_ = 0;
};

// The compressed destination. The codec hands out at most a block at a time; they are gathered
// into one large write, with a sixteenth of the system calls. Closes the file on every path.
class BufferedDestination {
 public:
  // `force`: forced to disk in stretches as it goes (a Writeback). `own`: the file is closed
  // here; a descriptor the caller handed in stays open.
  BufferedDestination(FileSystem& files, int fd, bool force, bool own)
      : files_(files), fd_(fd), own_(own) {
    if (force) writeback_.emplace(files, fd);
    buffer_.reserve(kBuffer);
  }
  // A partial result (cancel, failure) is closed with what was written so far.
  ~BufferedDestination() {
    if (fd_ >= 0) Close();
  }
  BufferedDestination(const BufferedDestination&) = delete;
  BufferedDestination& operator=(const BufferedDestination&) = delete;

  bool Write(const std::uint8_t* data, std::size_t n) {
    // A whole chunk's output goes out as it is, without the copy.
    if (n >= kBuffer) {
      if (!Flush() || !WriteFully(files_, fd_, data, n)) return false;
      if (writeback_) writeback_->Wrote(n);
      return true;
    }
    while (n > 0) {
      std::size_t take = std::min(n, kBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      n -= take;
      if (buffer_.size() == kBuffer && !Flush()) return false;
    }
    return true;
  }

  // Writes what is left and closes the file; a failed write or close means the data did not
  // all arrive.
  bool Close() {
    bool ok = Flush();
    if (writeback_ && !writeback_->Finish()) ok = false;
    int fd = fd_;
    fd_ = -1;
    return (!own_ || files_.Close(fd) == 0) && ok;
  }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;

  bool Flush() {
    bool ok = WriteFully(files_, fd_, buffer_.data(), buffer_.size());
    if (ok && writeback_) writeback_->Wrote(buffer_.size());
    buffer_.clear();
    return ok;
  }

  FileSystem& files_;
  int fd_;
  bool own_;
  std::optional<Writeback> writeback_;
  std::vector<std::uint8_t> buffer_;
};

// Writes a decoded file from a second thread, so that the system's copy of one stretch into the
// file overlaps with inflating the next. Only the write calls move: the bytes go out in order,
// the codec's loop, its messages and its Cancel stay where they were. A failed write is kept
// and reported by the next Write or by Close.
class BackgroundWriter {
 public:
  // `force`: forced to disk in stretches as it goes (a Writeback). `own`: the file is closed
  // here; a descriptor the caller handed in stays open.
  BackgroundWriter(FileSystem& files, int fd, bool force, bool own)
      : files_(files),
        fd_(fd),
        own_(own),
        filling_(new std::uint8_t[kStretch]),
        writing_(new std::uint8_t[kStretch]),
        thread_([this] { Run(); }) {
    if (force) writeback_.emplace(files, fd);
  }
  ~BackgroundWriter() { Close(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Room for `n` (at most a stretch) bytes at the end of the stretch being filled: a decoder
  // inflates straight into it, and the Write of those bytes takes them without a copy.
  // nullptr when an earlier write failed.
  std::uint8_t* Room(std::size_t n) {
    if (kStretch - filled_ < n && !HandOver()) return nullptr;
    return filling_.get() + filled_;
  }

  bool Write(const std::uint8_t* data, std::size_t n) {
    if (data == filling_.get() + filled_) {
      filled_ += n;  // put there through Room
      if (filled_ == kStretch && !HandOver()) return false;
      n = 0;
    }
    while (n > 0) {
      std::size_t take = std::min(n, kStretch - filled_);
      std::memcpy(filling_.get() + filled_, data, take);
      filled_ += take;
      data += take;
      n -= take;
      if (filled_ == kStretch && !HandOver()) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
  }

  // Writes what is left, ends the thread and closes the file; false if any write failed.
  bool Close() {
    if (fd_ < 0) return !failed_;
    if (filled_ > 0) HandOver();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (writeback_ && !writeback_->Finish()) failed_ = true;
    if (own_ && files_.Close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
  }

 private:
  static constexpr std::size_t kStretch = 256 * 1024;

  // Waits until the thread has written the previous stretch, then gives it this one.
  bool HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return !pending_; });
    std::swap(filling_, writing_);
    toWrite_ = filled_;
    filled_ = 0;
    pending_ = true;
    lock.unlock();
    wake_.notify_all();
    std::lock_guard<std::mutex> again(mutex_);
    return !failed_;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || done_; });
      if (!pending_) return;
      lock.unlock();
      bool ok = WriteFully(files_, fd_, writing_.get(), toWrite_);
      if (ok && writeback_) writeback_->Wrote(toWrite_);
      lock.lock();
      if (!ok) failed_ = true;
      pending_ = false;
      wake_.notify_all();
    }
  }

  FileSystem& files_;
  int fd_;
  bool own_;
  std::optional<Writeback> writeback_;  // the thread's
  std::unique_ptr<std::uint8_t[]> filling_;  // the codec's side
  std::size_t filled_ = 0;
  std::unique_ptr<std::uint8_t[]> writing_;  // the thread's side while pending_
  std::size_t toWrite_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// How zlib finds the stream of `src`: End, Damaged, More when it ends too early (NoMemory when
// zlib cannot start). The bytes are inflated into scratch space and dropped.
InflateStatus ZlibVerdict(const ReadOnlyFile& src) {
  std::unique_ptr<Inflater> zlib = Inflater::Make(PxDecoder::Zlib);
  if (!zlib) return InflateStatus::NoMemory;
  std::vector<std::uint8_t> in(64 * 1024), out(64 * 1024);
  std::int64_t position = px::kStreamOffset;
  InflateStatus status = InflateStatus::More;
  for (;;) {
    const std::size_t n = src.ReadAt(position, in.data(), in.size());
    position += static_cast<std::int64_t>(n);
    const std::uint8_t* next = in.data();
    std::size_t avail = n;
    std::size_t produced = 0;
    do {  // as long as the decoder has input, or output it still holds
      std::uint8_t* to = out.data();
      std::size_t left = out.size();
      status = zlib->Inflate(next, avail, to, left);
      produced = out.size() - left;
    } while (status == InflateStatus::More && (avail > 0 || produced == out.size()));
    if (status != InflateStatus::More || n == 0) return status;
  }
}

}  // namespace

const char* PxFailureText(PxFailure failure) {
  switch (failure) {
    case PxFailure::None: return "no error";
    case PxFailure::OpenSource: return "the file cannot be opened for reading";
    case PxFailure::SourceTooShort: return "the file is too short to hold an image";
    case PxFailure::SourceTooLong:
      return "the image is 4 GiB or larger, more than the PX format can hold";
    case PxFailure::ReadSource: return "the file could not be read to its end";
    case PxFailure::CreateDestination: return "the output file cannot be created";
    case PxFailure::WriteDestination: return "the output file could not be written (is the disk full?)";
    case PxFailure::StreamSetup: return "the compressor could not be started";
    case PxFailure::DamagedData: return "the compressed data is damaged";
    case PxFailure::TruncatedData: return "the compressed data is damaged: the file ends too early";
    case PxFailure::SinkFailed: return "the data could not be passed on";
  }
  return "unknown error";
}

// A decompress to a file works in larger passes than a send: the fast loops of the decoders
// run only with room ahead of them, and a 4 KiB pass spends much of its time near its end.
constexpr std::size_t kFilePass = 64 * 1024;

struct PxCodec::Buffers {
  std::uint8_t input[kFilePass];
  std::uint8_t output[kFilePass];
  std::uint8_t sinkInput[kPxBlockSize];
  std::uint8_t sinkOutput[kPxBlockSize];
};

PxCodec::PxCodec(Host& host, FileSystem& files)
    : host_(host), files_(files), buffers_(std::make_unique<Buffers>()) {}

PxCodec::~PxCodec() = default;

PxResult PxCodec::Fail(PxFailure failure) {
  failure_ = failure;
  return PxResult::Failed;
}

PxResult PxCodec::CompressFile(const std::string& source, const std::string& destination,
                               int level, bool showProgress) {
  return Compress(source, [&] { return CreateForWrite(files_, destination); }, true, level,
                  showProgress);
}

PxResult PxCodec::CompressFile(const std::string& source, int destination, int level,
                               bool showProgress) {
  return Compress(source, [destination] { return destination; }, false, level, showProgress);
}

PxResult PxCodec::Compress(const std::string& source, const std::function<int()>& open, bool own,
                           int level, bool showProgress) {
  failure_ = PxFailure::None;
  ReadOnlyFile src(files_);
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  const std::int64_t length = src.Size();
  if (length < static_cast<std::int64_t>(px::kHeaderSize)) return Fail(PxFailure::SourceTooShort);
  // The stored length would wrap: the result would claim a different size than it holds.
  if (length > static_cast<std::int64_t>(0xFFFFFFFFu)) return Fail(PxFailure::SourceTooLong);

  std::uint8_t head[px::kStreamOffset];
  if (src.ReadAt(0, head, px::kHeaderSize) != px::kHeaderSize) return Fail(PxFailure::ReadSource);
  head[3] = header::kPxSignatureByte;
  WriteLe32(head + px::kLengthOffset, static_cast<std::uint32_t>(length));

  ProgressWindow progress(host_, kCaptionCompressing);
  if (showProgress) progress.Create();

  // No more threads than chunks: a small image needs no pool of idle deflate states.
  const std::int64_t chunks =
      std::max<std::int64_t>(1, (length - px::kHeaderSize + static_cast<std::int64_t>(kDeflateChunk) - 1) /
                                    static_cast<std::int64_t>(kDeflateChunk));
  const unsigned threads = static_cast<unsigned>(
      std::min<std::int64_t>(Threads != 0 ? Threads : MachineThreads(), chunks));
  ParallelDeflate deflater = Pool ? ParallelDeflate(level, *Pool) : ParallelDeflate(level, threads);
  // The workers read their chunks themselves, several at once.
  const auto read = [&src](std::int64_t offset, std::uint8_t* to, std::size_t count) {
    std::size_t n = 0;
    while (n < count) {
      const std::size_t got = src.ReadAt(offset + static_cast<std::int64_t>(n), to + n, count - n);
      // An early empty read is an I/O error (or a file cut short under us), not the end.
      if (got == 0) return false;
      n += got;
    }
    return true;
  };
  if (!deflater.Start(read)) return Fail(PxFailure::StreamSetup);
  const std::vector<std::uint8_t> zhead = deflater.Header();
  // Opened once the first chunks are read: emptying an old destination of the same name can
  // take tens of milliseconds, which the workers spend compressing. A refused source, or one
  // that cannot be read, leaves the destination alone.
  std::optional<BufferedDestination> dst;

  // The main thread hands out the chunks (where they lie in the source: the workers read them)
  // and writes the results in order; the window, the drain and Cancel stay on it. It never
  // waits long, so a Cancel is seen within a few tens of milliseconds however slow a chunk is.
  std::vector<std::uint8_t> piece;
  std::int64_t readTo = px::kHeaderSize;   // the next byte to hand out
  std::int64_t doneTo = px::kHeaderSize;   // the input whose output is written
  bool submittedLast = false;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return PxResult::Cancelled;
    }
    while (!submittedLast && deflater.HasRoom()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(kDeflateChunk, length - readTo));
      // The dictionary: the last 32 KiB before the chunk, none for the first.
      const std::size_t dictionary = static_cast<std::size_t>(std::min<std::int64_t>(
          kDeflateDictionary, readTo - static_cast<std::int64_t>(px::kHeaderSize)));
      const std::int64_t at = readTo;
      readTo += static_cast<std::int64_t>(want);
      submittedLast = readTo >= length;
      deflater.Submit(at, want, dictionary, submittedLast);
    }
    if (!dst) {
      if (!deflater.FirstRead(10)) continue;
      if (deflater.ReadFailed()) return Fail(PxFailure::ReadSource);
      const int fd = open();
      if (fd < 0) return Fail(PxFailure::CreateDestination);
      dst.emplace(files_, fd, ForceToDisk, own);
      if (!dst->Write(head, sizeof head) || !dst->Write(zhead.data(), zhead.size()))
        return Fail(PxFailure::WriteDestination);
    }
    if (deflater.InFlight() == 0) break;
    std::size_t consumed = 0;
    if (!deflater.TakeNext(10, &piece, &consumed)) {
      if (deflater.Failed())
        return Fail(deflater.ReadFailed() ? PxFailure::ReadSource : PxFailure::StreamSetup);
      continue;
    }
    if (!dst->Write(piece.data(), piece.size())) return Fail(PxFailure::WriteDestination);
    deflater.GiveBack(std::move(piece));
    doneTo += static_cast<std::int64_t>(consumed);
    if (showProgress)
      progress.SetPos(Percent(static_cast<double>(doneTo), static_cast<double>(length)));
  }
  const std::vector<std::uint8_t> trailer = deflater.Trailer();
  if (!dst->Write(trailer.data(), trailer.size())) return Fail(PxFailure::WriteDestination);

  if (!dst->Close()) return Fail(PxFailure::WriteDestination);
  if (showProgress) progress.DestroyWindow();
  return PxResult::Done;
}

PxResult PxCodec::DecompressFile(const std::string& source, const std::string& destination,
                                 bool showProgress) {
  return Decompress(source, [&] { return CreateForWrite(files_, destination); }, true,
                    showProgress);
}

PxResult PxCodec::DecompressFile(const std::string& source, int destination, bool showProgress) {
  return Decompress(source, [destination] { return destination; }, false, showProgress);
}

PxResult PxCodec::Decompress(const std::string& source, const std::function<int()>& open,
                             bool own, bool showProgress) {
  failure_ = PxFailure::None;
  ReadOnlyFile src(files_);
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  if (src.Size() < static_cast<std::int64_t>(px::kStreamOffset))
    return Fail(PxFailure::SourceTooShort);

  const int fd = open();
  if (fd < 0) return Fail(PxFailure::CreateDestination);
  BackgroundWriter dst(files_, fd, ForceToDisk, own);
  PxResult result =
      Decode(src, showProgress, kCaptionDecompressing, true,
             [&dst](const std::uint8_t* data, std::size_t n) { return dst.Write(data, n); },
             PxFailure::WriteDestination, buffers_->input, buffers_->output, kFilePass,
             [&dst](std::size_t n) { return dst.Room(n); });
  if (result != PxResult::Done) return result;  // the writer closes the partial file on its way out
  if (!dst.Close()) return Fail(PxFailure::WriteDestination);
  return PxResult::Done;
}

bool PxCodec::PollCancel() { return shown_ && shown_->PollCancel(); }

PxResult PxCodec::DecompressToSink(const std::string& source, bool showProgress,
                                   const ByteSink& sink) {
  failure_ = PxFailure::None;
  ReadOnlyFile src(files_);
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  if (src.Size() < static_cast<std::int64_t>(px::kStreamOffset))
    return Fail(PxFailure::SourceTooShort);
  return Decode(src, showProgress, kCaptionSendingCompressed, false,
                [&sink](const std::uint8_t* data, std::size_t n) {
                  return n == 0 || (sink && sink(data, n) == 0);
                },
                PxFailure::SinkFailed, buffers_->sinkInput, buffers_->sinkOutput, kPxBlockSize,
                nullptr);
}

PxResult PxCodec::Decode(const ReadOnlyFile& src, bool showProgress, int caption,
                         bool restoreSignature, const Writer& write, PxFailure writeFailure,
                         std::uint8_t* in, std::uint8_t* out, std::size_t block,
                         const Room& room) {
  std::uint8_t head[px::kStreamOffset];
  if (src.ReadAt(0, head, sizeof head) != sizeof head) return Fail(PxFailure::ReadSource);
  const std::uint32_t stored = ReadLe32(head + px::kLengthOffset);
  if (restoreSignature) head[3] = header::kV64SignatureByte;
  if (!write(head, px::kHeaderSize)) return Fail(writeFailure);

  ProgressWindow progress(host_, caption);
  if (showProgress) progress.Create();
  // Known to PollCancel while this decode runs, on every way out.
  struct Shown {
    ProgressWindow*& at;
    ~Shown() { at = nullptr; }
  } shown{shown_};
  if (showProgress) shown_ = &progress;

  std::unique_ptr<Inflater> inflater = Inflater::Make(Decoder);
  if (!inflater) return Fail(PxFailure::StreamSetup);

  // One pass: inflate into one block, pass on what came out, show the share of the stored
  // length done. The bytes taken from `next`/`avail` stay with the caller's input.
  const std::uint8_t* next = in;
  std::size_t avail = 0;
  std::uint64_t totalOut = 0;
  InflateStatus status = InflateStatus::More;
  auto pass = [&]() {
    std::uint8_t* const at = room ? room(block) : out;
    if (at == nullptr) return static_cast<std::size_t>(-1);
    std::uint8_t* to = at;
    std::size_t left = block;
    status = inflater->Inflate(next, avail, to, left);
    const std::size_t produced = block - left;
    totalOut += produced;
    bool ok = write(at, produced);
    if (ok && showProgress)
      progress.SetPos(Percent(static_cast<double>(totalOut), static_cast<double>(stored)));
    return ok ? produced : static_cast<std::size_t>(-1);
  };
  constexpr std::size_t kWriteFailed = static_cast<std::size_t>(-1);

  StagedReader reader(src);
  std::int64_t position = px::kStreamOffset;
  bool inputEnded = false;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return PxResult::Cancelled;
    }
    if (avail == 0) {
      std::size_t n = reader.ReadAt(position, in, block);
      if (n == 0) {
        inputEnded = true;
        break;
      }
      position += static_cast<std::int64_t>(n);
      next = in;
      avail = n;
    }
    if (pass() == kWriteFailed) return Fail(writeFailure);
    if (status != InflateStatus::More) break;
  }

  if (inputEnded) {
    if (position < src.Size()) return Fail(PxFailure::ReadSource);
    // The input is used up; let the decoder hand out what it still holds.
    std::size_t produced = 0;
    do {
      if (PumpMessages) host_.DrainMessageQueue();
      produced = pass();
      if (produced == kWriteFailed) return Fail(writeFailure);
    } while (status == InflateStatus::More && produced > 0);
  }

  // ISA-L takes some streams that zlib refuses (a Huffman code with room left), and calls some
  // cut-short ones damaged: where it fails, zlib's reading of the stream gives the reason, so
  // that the two decoders fail alike.
  if (Decoder != PxDecoder::Zlib && (status == InflateStatus::Damaged ||
                                     status == InflateStatus::More)) {
    const InflateStatus zlib = ZlibVerdict(src);
    if (zlib == InflateStatus::Damaged || zlib == InflateStatus::More) status = zlib;
  }
  switch (status) {
    case InflateStatus::End: break;
    case InflateStatus::More: return Fail(PxFailure::TruncatedData);
    case InflateStatus::NoMemory: return Fail(PxFailure::StreamSetup);
    case InflateStatus::Damaged: return Fail(PxFailure::DamagedData);
  }
  if (showProgress) progress.DestroyWindow();
  return PxResult::Done;
}

}  // namespace corvane
