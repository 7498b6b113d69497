// Forcing a file to disk while it is still being written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/FileIo.h"

namespace corvane {

// Forces what has been written of a file to disk in stretches, on a thread of its own, while the
// writer goes on, so that the fsync at the end waits for the last stretch only. Merely starting
// the writeback is not enough: a virtual disk takes those writes into its host's cache at once
// and pays the device's time at the flush. Files shorter than a stretch never start the thread.
// A flush that fails is kept for Finish: the system need not tell the final fsync again.
class Writeback {
 public:
  static constexpr std::int64_t kStretch = 8 * 1024 * 1024;

  Writeback(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~Writeback() { Finish(); }  // before the file is closed
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // `n` more bytes of the file are written.
  void Wrote(std::size_t n);
  // Waits for a flush under way and ends the thread. false (errno set) when a flush failed.
  bool Finish();

 private:
  void Run();

  FileSystem& fs_;
  const int fd_;
  std::int64_t written_ = 0;  // the writer's own count
  std::int64_t asked_ = 0;    // written when the last flush was asked for
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool done_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace corvane
