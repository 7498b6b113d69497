// A file system that records every call the code under test makes, in order, and can make any
// one of them fail. Everything else goes to the real file system.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/FileIo.h"

namespace corvane::test {

// Safe to use from several threads (the codec writes from a second one).
class RecordingFileSystem : public FileSystem {
 public:
  RecordingFileSystem() = default;
  RecordingFileSystem(const RecordingFileSystem&) = delete;
  // Starts over: no calls recorded, no faults set.
  void Reset();
  struct Call {
    std::string op;    // "open", "fsync", "rename", ... (the FileSystem method, lower case)
    std::string path;  // the path, the path a descriptor was opened with, or "FROM -> TO"
  };
  std::vector<Call> calls;

  // The `nth` call (1-based) of `op` fails with `err` and does nothing.
  void FailOn(const std::string& op, int nth = 1, int err = EIO);

  // Called with the path of each temporary file made, right after it is made (and before the
  // code under test can use it): a test swaps something in at that name.
  std::function<void(const std::string& path)> afterMakeTemp;

  // Index of the first call of `op` whose path ends with `pathEnd`; -1 when there is none.
  int IndexOf(const std::string& op, const std::string& pathEnd) const;
  // "op path" lines, for failure messages.
  std::string Trace() const;

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  ssize_t Read(int fd, void* buf, std::size_t n) override;
  ssize_t Write(int fd, const void* buf, std::size_t n) override;
  ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) override;
  ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) override;
  ssize_t CopyRange(int in, int out, std::size_t n) override;
  int Truncate(int fd, std::int64_t length) override;
  int Fsync(int fd) override;
  int SyncData(int fd) override;  // "syncdata"
  int SyncDirectory(const std::string& dir) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Link(const std::string& from, const std::string& to) override;
  int Lstat(const std::string& path, struct stat* st) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int Chmod(const std::string& path, mode_t mode) override;
  int Stat(const std::string& path, struct stat* st) override;
  int Fstat(int fd, struct stat* st) override;
  int MakeTemp(std::string* pattern, int suffixLength) override;

 private:
  // Records the call; true when it is to fail (errno is then set).
  bool Note(const std::string& op, const std::string& path);
  std::string PathOf(int fd) const;
  void Opened(int fd, const std::string& path);

  mutable std::mutex mutex_;

  std::map<int, std::string> open_;
  std::map<std::string, int> seen_;
  struct Fault {
    std::string op;
    int nth;
    int err;
  };
  std::vector<Fault> faults_;
};

#ifndef _WIN32
// What another user of a shared folder puts at a temporary's name once it is made: the file
// made is moved to `stash`, and at its name appears a link to `victim` or a FIFO.
enum class Swap { Symlink, HardLink, Fifo };
const char* SwapName(Swap swap);
void SwapIn(Swap swap, const std::string& path, const std::string& victim,
            const std::string& stash);
// Runs `body` on a thread of its own and waits at most a few seconds for it. Should it block
// (a FIFO opened for writing), the FIFO at `fifo` is opened for reading to let it go, and the
// test fails saying so. false on that timeout.
bool FinishesWithoutBlocking(const std::function<void()>& body, const std::string& fifo);
#endif

}  // namespace corvane::test
