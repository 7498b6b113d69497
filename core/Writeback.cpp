#include "core/Writeback.h"

#include <cerrno>

namespace corvane {

void Writeback::Wrote(std::size_t n) {
  written_ += static_cast<std::int64_t>(n);
  if (written_ - asked_ < kStretch) return;
  asked_ = written_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    pending_ = true;
  }
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Run(); });
  } else {
    wake_.notify_one();
  }
}

bool Writeback::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (error_ == 0) return true;
  errno = error_;
  return false;
}

void Writeback::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || done_; });
    // A flush asked for is made even when the writer is done by then: its fsync would have
    // to do the same.
    if (!pending_) return;
    pending_ = false;
    lock.unlock();
    const int failed = fs_.SyncData(fd_) != 0 ? errno : 0;
    lock.lock();
    if (failed != 0 && error_ == 0) error_ = failed;
  }
}

}  // namespace corvane
