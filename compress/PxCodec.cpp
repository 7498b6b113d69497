#include "compress/PxCodec.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  BufferedDestination(FileSystem& files, int fd) : files_(files), fd_(fd) {
    buffer_.reserve(kBuffer);
  }
  // A partial result (cancel, failure) is closed with what was written so far.
  ~BufferedDestination() {
    if (fd_ >= 0) Close();
  }
  BufferedDestination(const BufferedDestination&) = delete;
  BufferedDestination& operator=(const BufferedDestination&) = delete;

  bool Write(const std::uint8_t* data, std::size_t n) {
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
    int fd = fd_;
    fd_ = -1;
    return files_.Close(fd) == 0 && ok;
  }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;

  bool Flush() {
    bool ok = WriteFully(files_, fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  FileSystem& files_;
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// Writes a decoded file from a second thread, so that the system's copy of one stretch into the
// file overlaps with inflating the next. Only the write calls move: the bytes go out in order,
// the codec's loop, its messages and its Cancel stay where they were. A failed write is kept
// and reported by the next Write or by Close.
class BackgroundWriter {
 public:
  BackgroundWriter(FileSystem& files, int fd)
      : files_(files), fd_(fd), thread_([this] { Run(); }) {
    filling_.reserve(kStretch);
    writing_.reserve(kStretch);
  }
  ~BackgroundWriter() { Close(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  bool Write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      std::size_t take = std::min(n, kStretch - filling_.size());
      filling_.insert(filling_.end(), data, data + take);
      data += take;
      n -= take;
      if (filling_.size() == kStretch && !HandOver()) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
  }

  // Writes what is left, ends the thread and closes the file; false if any write failed.
  bool Close() {
    if (fd_ < 0) return !failed_;
    if (!filling_.empty()) HandOver();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (files_.Close(fd_) != 0) failed_ = true;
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
    filling_.clear();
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
      bool ok = WriteFully(files_, fd_, writing_.data(), writing_.size());
      lock.lock();
      if (!ok) failed_ = true;
      pending_ = false;
      wake_.notify_all();
    }
  }

  FileSystem& files_;
  int fd_;
  std::vector<std::uint8_t> filling_;  // the codec's side
  std::vector<std::uint8_t> writing_;  // the thread's side while pending_
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace

const char* PxFailureText(PxFailure failure) {
  switch (failure) {
    case PxFailure::None: return "no error";
    case PxFailure::OpenSource: return "the file cannot be opened for reading";
    case PxFailure::SourceTooShort: return "the file is too short to hold an image";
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

struct PxCodec::Buffers {
  z_stream stream{};
  std::uint8_t input[kPxBlockSize];
  std::uint8_t output[kPxBlockSize];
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
  failure_ = PxFailure::None;
  ReadOnlyFile src(files_);
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  const std::int64_t length = src.Size();
  if (length < static_cast<std::int64_t>(px::kHeaderSize)) return Fail(PxFailure::SourceTooShort);

  std::uint8_t head[px::kStreamOffset];
  if (src.ReadAt(0, head, px::kHeaderSize) != px::kHeaderSize) return Fail(PxFailure::ReadSource);
  head[3] = header::kPxSignatureByte;
  WriteLe32(head + px::kLengthOffset, static_cast<std::uint32_t>(length));

  // Opened only once the source has passed: a refused source leaves the destination alone.
  int fd = CreateForWrite(files_, destination);
  if (fd < 0) return Fail(PxFailure::CreateDestination);
  BufferedDestination dst(files_, fd);
  if (!dst.Write(head, sizeof head)) return Fail(PxFailure::WriteDestination);

  z_stream& stream = buffers_->stream;
  std::uint8_t* const input = buffers_->input;
  std::uint8_t* const output = buffers_->output;
  stream = z_stream{};
  stream.next_in = nullptr;
  stream.avail_in = 0;
  stream.next_out = output;
  stream.avail_out = kPxBlockSize;

  ProgressWindow progress(host_, kCaptionCompressing);
  if (showProgress) progress.Create();

  if (deflateInit(&stream, level) != Z_OK) return Fail(PxFailure::StreamSetup);
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&stream};

  StagedReader reader(src);
  std::int64_t position = px::kHeaderSize;
  int ret = Z_OK;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return PxResult::Cancelled;
    }
    if (stream.avail_in == 0) {
      std::size_t n = reader.ReadAt(position, input, kPxBlockSize);
      position += static_cast<std::int64_t>(n);
      if (showProgress)
        progress.SetPos(Percent(static_cast<double>(position), static_cast<double>(length)));
      if (n == 0) break;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(n);
    }
    ret = deflate(&stream, Z_NO_FLUSH);
    if (!dst.Write(output, kPxBlockSize - stream.avail_out))
      return Fail(PxFailure::WriteDestination);
    stream.next_out = output;
    stream.avail_out = kPxBlockSize;
    if (ret != Z_OK) break;
  }
  if (ret != Z_OK) return Fail(PxFailure::StreamSetup);
  // An early empty read is an I/O error (or a file cut short under us), not the end.
  if (position < length) return Fail(PxFailure::ReadSource);

  do {
    ret = deflate(&stream, Z_FINISH);
    if (!dst.Write(output, kPxBlockSize - stream.avail_out))
      return Fail(PxFailure::WriteDestination);
    stream.next_out = output;
    stream.avail_out = kPxBlockSize;
  } while (ret == Z_OK);
  if (ret != Z_STREAM_END) return Fail(PxFailure::StreamSetup);

  if (!dst.Close()) return Fail(PxFailure::WriteDestination);
  if (showProgress) progress.DestroyWindow();
  return PxResult::Done;
}

PxResult PxCodec::DecompressFile(const std::string& source, const std::string& destination,
                                 bool showProgress) {
  failure_ = PxFailure::None;
  ReadOnlyFile src(files_);
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  if (src.Size() < static_cast<std::int64_t>(px::kStreamOffset))
    return Fail(PxFailure::SourceTooShort);

  int fd = CreateForWrite(files_, destination);
  if (fd < 0) return Fail(PxFailure::CreateDestination);
  BackgroundWriter dst(files_, fd);
  PxResult result =
      Decode(src, showProgress, kCaptionDecompressing, true,
             [&dst](const std::uint8_t* data, std::size_t n) { return dst.Write(data, n); },
             PxFailure::WriteDestination, buffers_->input, buffers_->output);
  if (result != PxResult::Done) return result;  // the writer closes the partial file on its way out
  if (!dst.Close()) return Fail(PxFailure::WriteDestination);
  return PxResult::Done;
}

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
                PxFailure::SinkFailed, buffers_->sinkInput, buffers_->sinkOutput);
}

PxResult PxCodec::Decode(const ReadOnlyFile& src, bool showProgress, int caption,
                         bool restoreSignature, const Writer& write, PxFailure writeFailure,
                         std::uint8_t* in, std::uint8_t* out) {
  std::uint8_t head[px::kStreamOffset];
  if (src.ReadAt(0, head, sizeof head) != sizeof head) return Fail(PxFailure::ReadSource);
  const std::uint32_t stored = ReadLe32(head + px::kLengthOffset);
  if (restoreSignature) head[3] = header::kV64SignatureByte;
  if (!write(head, px::kHeaderSize)) return Fail(writeFailure);

  z_stream& stream = buffers_->stream;
  stream = z_stream{};
  stream.next_in = nullptr;
  stream.avail_in = 0;
  stream.next_out = out;
  stream.avail_out = kPxBlockSize;

  ProgressWindow progress(host_, caption);
  if (showProgress) progress.Create();

  if (inflateInit(&stream) != Z_OK) return Fail(PxFailure::StreamSetup);
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  // One pass: inflate, pass on what came out, show the share of the stored length done.
  auto pass = [&](int flush, int* ret) {
    *ret = inflate(&stream, flush);
    std::size_t produced = kPxBlockSize - stream.avail_out;
    bool ok = write(out, produced);
    if (ok && showProgress)
      progress.SetPos(Percent(static_cast<double>(stream.total_out), static_cast<double>(stored)));
    stream.next_out = out;
    stream.avail_out = kPxBlockSize;
    return ok ? produced : static_cast<std::size_t>(-1);
  };
  constexpr std::size_t kWriteFailed = static_cast<std::size_t>(-1);

  StagedReader reader(src);
  std::int64_t position = px::kStreamOffset;
  int ret = Z_OK;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return PxResult::Cancelled;
    }
    if (stream.avail_in == 0) {
      std::size_t n = reader.ReadAt(position, in, kPxBlockSize);
      if (n == 0) break;
      position += static_cast<std::int64_t>(n);
      stream.next_in = in;
      stream.avail_in = static_cast<uInt>(n);
    }
    if (pass(Z_NO_FLUSH, &ret) == kWriteFailed) return Fail(writeFailure);
    if (ret != Z_OK) break;
  }

  if (ret == Z_OK) {
    if (position < src.Size()) return Fail(PxFailure::ReadSource);
    // The input is used up; let inflate hand out what it still holds. Z_FINISH reports
    // Z_BUF_ERROR while output is still coming, so keep going as long as bytes appear.
    std::size_t produced = 0;
    do {
      if (PumpMessages) host_.DrainMessageQueue();
      produced = pass(Z_FINISH, &ret);
      if (produced == kWriteFailed) return Fail(writeFailure);
    } while (ret == Z_OK || (ret == Z_BUF_ERROR && produced > 0));
  }

  switch (ret) {
    case Z_STREAM_END: break;
    case Z_BUF_ERROR: return Fail(PxFailure::TruncatedData);
    case Z_MEM_ERROR: return Fail(PxFailure::StreamSetup);
    default: return Fail(PxFailure::DamagedData);  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
  }
  if (showProgress) progress.DestroyWindow();
  return PxResult::Done;
}

}  // namespace corvane
