#include "tests/support/RecordingFileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace corvane::test {

void RecordingFileSystem::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls.clear();
  open_.clear();
  seen_.clear();
  faults_.clear();
}

void RecordingFileSystem::FailOn(const std::string& op, int nth, int err) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({op, nth, err});
}

void RecordingFileSystem::Opened(int fd, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_[fd] = path;
}

int RecordingFileSystem::IndexOf(const std::string& op, const std::string& pathEnd) const {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& p = calls[i].path;
    if (calls[i].op == op && p.size() >= pathEnd.size() &&
        p.compare(p.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::string RecordingFileSystem::Trace() const {
  std::string out;
  for (const auto& c : calls) out += c.op + " " + c.path + "\n";
  return out;
}

bool RecordingFileSystem::Note(const std::string& op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls.push_back({op, path});
  const int count = ++seen_[op];
  for (const auto& f : faults_) {
    if (f.op == op && f.nth == count) {
      errno = f.err;
      return true;
    }
  }
  return false;
}

std::string RecordingFileSystem::PathOf(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  return it == open_.end() ? "fd " + std::to_string(fd) : it->second;
}

int RecordingFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (Note("open", path)) return -1;
  int fd = FileSystem::Open(path, flags, mode);
  if (fd >= 0) Opened(fd, path);
  return fd;
}

int RecordingFileSystem::Close(int fd) {
  const std::string path = PathOf(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
  }
  if (Note("close", path)) {
    FileSystem::Close(fd);  // a failed close still releases the descriptor
    errno = EIO;
    return -1;
  }
  return FileSystem::Close(fd);
}

ssize_t RecordingFileSystem::Read(int fd, void* buf, std::size_t n) {
  if (Note("read", PathOf(fd))) return -1;
  return FileSystem::Read(fd, buf, n);
}

ssize_t RecordingFileSystem::Write(int fd, const void* buf, std::size_t n) {
  if (Note("write", PathOf(fd))) return -1;
  return FileSystem::Write(fd, buf, n);
}

ssize_t RecordingFileSystem::ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) {
  if (Note("readat", PathOf(fd))) return -1;
  return FileSystem::ReadAt(fd, buf, n, offset);
}

ssize_t RecordingFileSystem::WriteAt(int fd, const void* buf, std::size_t n,
                                     std::int64_t offset) {
  if (Note("writeat", PathOf(fd))) return -1;
  return FileSystem::WriteAt(fd, buf, n, offset);
}

ssize_t RecordingFileSystem::CopyRange(int in, int out, std::size_t n) {
  if (Note("copyrange", PathOf(in) + " -> " + PathOf(out))) return -1;
  return FileSystem::CopyRange(in, out, n);
}

int RecordingFileSystem::Truncate(int fd, std::int64_t length) {
  if (Note("truncate", PathOf(fd))) return -1;
  return FileSystem::Truncate(fd, length);
}

int RecordingFileSystem::Fsync(int fd) {
  if (Note("fsync", PathOf(fd))) return -1;
  return FileSystem::Fsync(fd);
}

int RecordingFileSystem::SyncData(int fd) {
  if (Note("syncdata", PathOf(fd))) return -1;
  return FileSystem::SyncData(fd);
}

int RecordingFileSystem::SyncDirectory(const std::string& dir) {
  if (Note("syncdir", dir)) return -1;
  return FileSystem::SyncDirectory(dir);
}

int RecordingFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Note("rename", from + " -> " + to)) return -1;
  return FileSystem::Rename(from, to);
}

int RecordingFileSystem::Unlink(const std::string& path) {
  if (Note("unlink", path)) return -1;
  return FileSystem::Unlink(path);
}

int RecordingFileSystem::Link(const std::string& from, const std::string& to) {
  if (Note("link", from + " -> " + to)) return -1;
  return FileSystem::Link(from, to);
}

int RecordingFileSystem::Lstat(const std::string& path, struct stat* st) {
  if (Note("lstat", path)) return -1;
  return FileSystem::Lstat(path, st);
}

int RecordingFileSystem::Fchmod(int fd, mode_t mode) {
  if (Note("fchmod", PathOf(fd))) return -1;
  return FileSystem::Fchmod(fd, mode);
}

int RecordingFileSystem::Fchown(int fd, uid_t owner, gid_t group) {
  if (Note("fchown", PathOf(fd))) return -1;
  return FileSystem::Fchown(fd, owner, group);
}

int RecordingFileSystem::Chmod(const std::string& path, mode_t mode) {
  if (Note("chmod", path)) return -1;
  return FileSystem::Chmod(path, mode);
}

int RecordingFileSystem::Stat(const std::string& path, struct stat* st) {
  if (Note("stat", path)) return -1;
  return FileSystem::Stat(path, st);
}

int RecordingFileSystem::Fstat(int fd, struct stat* st) {
  if (Note("fstat", PathOf(fd))) return -1;
  return FileSystem::Fstat(fd, st);
}

int RecordingFileSystem::MakeTemp(std::string* pattern, int suffixLength) {
  if (Note("maketemp", *pattern)) return -1;
  int fd = FileSystem::MakeTemp(pattern, suffixLength);
  if (fd >= 0) Opened(fd, *pattern);
  if (fd >= 0 && afterMakeTemp) afterMakeTemp(*pattern);
  return fd;
}

#ifndef _WIN32
const char* SwapName(Swap swap) {
  switch (swap) {
    case Swap::Symlink: return "a symlink";
    case Swap::HardLink: return "a hard link";
    case Swap::Fifo: return "a FIFO";
  }
  return "?";
}

void SwapIn(Swap swap, const std::string& path, const std::string& victim,
            const std::string& stash) {
  ASSERT_EQ(::rename(path.c_str(), stash.c_str()), 0) << path;
  switch (swap) {
    case Swap::Symlink: ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0); break;
    case Swap::HardLink: ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0); break;
    case Swap::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
  }
}

bool FinishesWithoutBlocking(const std::function<void()>& body, const std::string& fifo) {
  auto run = std::async(std::launch::async, body);
  if (run.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    run.get();
    return true;
  }
  ADD_FAILURE() << "the command never came back: it opened the FIFO swapped in at " << fifo;
  // Lets a writer blocked in open() go on, and reads it dry, so that the thread can end.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (reader >= 0) (void)::read(reader, buf, sizeof buf);
    if (std::chrono::steady_clock::now() >= until) {
      // The thread cannot be stopped and its future would wait for it: end the run, saying why.
      std::fprintf(stderr, "the command stayed blocked on the FIFO %s for 10 s more\n", fifo.c_str());
      std::_Exit(1);
    }
  }
  if (reader >= 0) ::close(reader);
  return false;
}
#endif

}  // namespace corvane::test
