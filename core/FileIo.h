// Small raw-file helpers that cannot read past the data a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

// A read-only handle on a regular file. Opening refuses directories, devices and pipes
// (a pipe would block the user interface) and never follows into them.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // true when `path` is now open; false (and closed) otherwise.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Length in bytes when opened.
  std::int64_t Size() const { return size_; }

  // Reads up to `n` bytes at `offset`; returns the count read (0 at or past the end, or on error).
  std::size_t ReadAt(std::int64_t offset, void* buf, std::size_t n) const;

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// true when `path` names an existing regular file (symlinks followed).
bool IsRegularFile(const std::string& path);

}  // namespace corvane
