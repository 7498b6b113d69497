#include "compress/PxCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/FileIo.h"
#include "core/ProgressWindow.h"

namespace corvane {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Truncated whole percentage done / total x 100, in floating point. Kept within 0..100 so that a
// stored length that is 0 or smaller than the data cannot divide by zero or overflow the int.
int Percent(double done, double total) {
  if (total <= 0) return 100;
  double p = done / total * 100.0;
  if (!(p >= 0)) return 0;
  if (p >= 100) return 100;
  return static_cast<int>(p);
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool WriteAll(std::FILE* f, const std::uint8_t* data, std::size_t n) {
  return n == 0 || std::fwrite(data, 1, n, f) == n;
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

// A destination stream with a larger buffer than stdio's default, for the same reason. The
// buffer must outlive the stream.
FilePtr OpenDestination(const std::string& path, std::vector<char>& buffer) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (f) {
    buffer.resize(64 * 1024);
    std::setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
  }
  return f;
}

// Closes a destination we wrote; a failed flush means the data did not all arrive.
bool CloseWritten(FilePtr& f) { return std::fclose(f.release()) == 0; }

// Writes a decoded file from a second thread, so that the system's copy of one stretch into the
// file overlaps with inflating the next. Only the write calls move: the bytes go out in order,
// the codec's loop, its messages and its Cancel stay where they were. A failed write is kept
// and reported by the next Write or by Close.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd), thread_([this] { Run(); }) {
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
    if (::close(fd_) != 0) failed_ = true;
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
      bool ok = WriteAll(writing_.data(), writing_.size());
      lock.lock();
      if (!ok) failed_ = true;
      pending_ = false;
      wake_.notify_all();
    }
  }

  bool WriteAll(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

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

PxCodec::PxCodec(Host& host) : host_(host) {}

PxCodec::~PxCodec() = default;

int PxCodec::Fail(PxFailure failure) {
  failure_ = failure;
  return -1;
}

int PxCodec::CompressFile(const std::string& source, const std::string& destination, int level,
                          bool showProgress) {
  failure_ = PxFailure::None;
  ReadOnlyFile src;
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  const std::int64_t length = src.Size();
  if (length < static_cast<std::int64_t>(kPxHeaderSize)) return Fail(PxFailure::SourceTooShort);

  std::uint8_t head[kPxStreamOffset];
  if (src.ReadAt(0, head, kPxHeaderSize) != kPxHeaderSize) return Fail(PxFailure::ReadSource);
  head[3] = kPxSignatureByte;
  WriteLe32(head + kPxLengthOffset, static_cast<std::uint32_t>(length));

  // Opened only once the source has passed: a refused source leaves the destination alone.
  std::vector<char> dstBuffer;
  FilePtr dst = OpenDestination(destination, dstBuffer);
  if (!dst) return Fail(PxFailure::CreateDestination);
  if (!WriteAll(dst.get(), head, sizeof head)) return Fail(PxFailure::WriteDestination);

  stream_ = z_stream{};
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  stream_.next_out = output_;
  stream_.avail_out = kPxBlockSize;

  ProgressWindow progress(host_, kCaptionCompressing);
  if (showProgress) progress.Create();

  if (deflateInit(&stream_, level) != Z_OK) return Fail(PxFailure::StreamSetup);
  struct End {
    z_stream* s;
    ~End() { deflateEnd(s); }
  } end{&stream_};

  StagedReader reader(src);
  std::int64_t position = kPxHeaderSize;
  int ret = Z_OK;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return -2;
    }
    if (stream_.avail_in == 0) {
      std::size_t n = reader.ReadAt(position, input_, kPxBlockSize);
      position += static_cast<std::int64_t>(n);
      if (showProgress)
        progress.SetPos(Percent(static_cast<double>(position), static_cast<double>(length)));
      if (n == 0) break;
      stream_.next_in = input_;
      stream_.avail_in = static_cast<uInt>(n);
    }
    ret = deflate(&stream_, Z_NO_FLUSH);
    if (!WriteAll(dst.get(), output_, kPxBlockSize - stream_.avail_out))
      return Fail(PxFailure::WriteDestination);
    stream_.next_out = output_;
    stream_.avail_out = kPxBlockSize;
    if (ret != Z_OK) break;
  }
  if (ret != Z_OK) return Fail(PxFailure::StreamSetup);
  // An early empty read is an I/O error (or a file cut short under us), not the end.
  if (position < length) return Fail(PxFailure::ReadSource);

  do {
    ret = deflate(&stream_, Z_FINISH);
    if (!WriteAll(dst.get(), output_, kPxBlockSize - stream_.avail_out))
      return Fail(PxFailure::WriteDestination);
    stream_.next_out = output_;
    stream_.avail_out = kPxBlockSize;
  } while (ret == Z_OK);
  if (ret != Z_STREAM_END) return Fail(PxFailure::StreamSetup);

  if (!CloseWritten(dst)) return Fail(PxFailure::WriteDestination);
  if (showProgress) progress.DestroyWindow();
  return 0;
}

int PxCodec::DecompressFile(const std::string& source, const std::string& destination,
                            bool showProgress) {
  failure_ = PxFailure::None;
  ReadOnlyFile src;
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  if (src.Size() < static_cast<std::int64_t>(kPxStreamOffset))
    return Fail(PxFailure::SourceTooShort);

  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(PxFailure::CreateDestination);
  BackgroundWriter dst(fd);
  int result = Decode(src, showProgress, kCaptionDecompressing, true,
                      [&dst](const std::uint8_t* data, std::size_t n) { return dst.Write(data, n); },
                      PxFailure::WriteDestination, input_, output_);
  if (result != 0) return result;  // the writer closes the partial file on its way out
  if (!dst.Close()) return Fail(PxFailure::WriteDestination);
  return 0;
}

int PxCodec::DecompressToSink(const std::string& source, bool showProgress,
                              const ByteSink& sink) {
  failure_ = PxFailure::None;
  ReadOnlyFile src;
  if (!src.Open(source)) return Fail(PxFailure::OpenSource);
  if (src.Size() < static_cast<std::int64_t>(kPxStreamOffset))
    return Fail(PxFailure::SourceTooShort);
  return Decode(src, showProgress, kCaptionSendingCompressed, false,
                [&sink](const std::uint8_t* data, std::size_t n) {
                  return n == 0 || (sink && sink(data, n) == 0);
                },
                PxFailure::SinkFailed, sinkInput_, sinkOutput_);
}

int PxCodec::Decode(const ReadOnlyFile& src, bool showProgress, int caption,
                    bool restoreSignature, const Writer& write, PxFailure writeFailure,
                    std::uint8_t* in, std::uint8_t* out) {
  std::uint8_t head[kPxStreamOffset];
  if (src.ReadAt(0, head, sizeof head) != sizeof head) return Fail(PxFailure::ReadSource);
  const std::uint32_t stored = ReadLe32(head + kPxLengthOffset);
  if (restoreSignature) head[3] = kV64SignatureByte;
  if (!write(head, kPxHeaderSize)) return Fail(writeFailure);

  stream_ = z_stream{};
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  stream_.next_out = out;
  stream_.avail_out = kPxBlockSize;

  ProgressWindow progress(host_, caption);
  if (showProgress) progress.Create();

  if (inflateInit(&stream_) != Z_OK) return Fail(PxFailure::StreamSetup);
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream_};

  // One pass: inflate, pass on what came out, show the share of the stored length done.
  auto pass = [&](int flush, int* ret) {
    *ret = inflate(&stream_, flush);
    std::size_t produced = kPxBlockSize - stream_.avail_out;
    bool ok = write(out, produced);
    if (ok && showProgress)
      progress.SetPos(Percent(static_cast<double>(stream_.total_out), static_cast<double>(stored)));
    stream_.next_out = out;
    stream_.avail_out = kPxBlockSize;
    return ok ? produced : static_cast<std::size_t>(-1);
  };
  constexpr std::size_t kWriteFailed = static_cast<std::size_t>(-1);

  StagedReader reader(src);
  std::int64_t position = kPxStreamOffset;
  int ret = Z_OK;
  for (;;) {
    if (PumpMessages) host_.DrainMessageQueue();
    if (showProgress && progress.CheckCancelButton()) {
      progress.DestroyWindow();
      return -2;
    }
    if (stream_.avail_in == 0) {
      std::size_t n = reader.ReadAt(position, in, kPxBlockSize);
      if (n == 0) break;
      position += static_cast<std::int64_t>(n);
      stream_.next_in = in;
      stream_.avail_in = static_cast<uInt>(n);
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
  return 0;
}

}  // namespace corvane
