/*
 * Turns the FileSystem calls into POSIX system calls and builds on them the loops and checks that
 * commands use to read, write, copy and create files. The helpers that take a FileSystem reach the
 * file through it, so an override of one call is felt in the loops above it. Writes meet in PutAll
 * and copies in CopyBytes, which CopyAll repeats until the input ends. Failures travel as a plain
 * result plus errno, which PlainReason turns into words, so cleanup must not overwrite errno on
 * the way out. The guarded parts have their Windows bodies in FileIoWin.cpp; the unguarded loops
 * serve both systems.
 */
#include "core/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/Path.h"

namespace corvane {

#ifndef _WIN32  // Windows: FileIoWin.cpp
int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int FileSystem::Close(int fd) { return ::close(fd); }
ssize_t FileSystem::Read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t FileSystem::Write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
ssize_t FileSystem::ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) {
  return ::pread(fd, buf, n, offset);
}
ssize_t FileSystem::WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
ssize_t FileSystem::CopyRange(int in, int out, std::size_t n) {
  // Null offsets make the kernel use and advance both file positions, so CopyBytes can carry on
  // with plain reads and writes from wherever this stopped.
  return ::copy_file_range(in, nullptr, out, nullptr, n, 0);
}
int FileSystem::Truncate(int fd, std::int64_t length) { return ::ftruncate(fd, length); }
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::SyncData(int fd) { return ::fdatasync(fd); }
int FileSystem::SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = ::fsync(fd);
  // Saved because close may set errno itself. When the result is turned to 0 below, errno still
  // holds the sync's code, so callers must go by the result.
  const int err = errno;
  ::close(fd);
  // File systems that cannot sync a folder say so with EINVAL: their entries need nothing more.
  if (result != 0 && (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP)) result = 0;
  errno = err;
  return result;
}
int FileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::Link(const std::string& from, const std::string& to) {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
}
int FileSystem::Lstat(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st);
}
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileSystem::Chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode); }
int FileSystem::Stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st); }
int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::MakeTemp(std::string* pattern, int suffixLength) {
  // mkostemps writes the chosen letters over the X's, so it needs a writable, null-terminated
  // copy. With "CV.a.XXXXXX.TMP" and a suffix length of 4, only the six X's change. The caller's
  // pattern is left alone on failure.
  std::vector<char> buf(pattern->begin(), pattern->end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), suffixLength, O_CLOEXEC);
  if (fd >= 0) *pattern = buf.data();
  return fd;
}

FileSystem& SystemFiles() {
  static FileSystem system;
  return system;
}
#endif

ReadOnlyFile::~ReadOnlyFile() { Close(); }

#ifndef _WIN32  // Windows: FileIoWin.cpp
bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK so that a FIFO in the listed directory cannot hang the open.
  int fd = fs_.Open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The check asks about the open descriptor, not the path, so it holds for the very file that
  // will be read even if the name changes meanwhile.
  if (fs_.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs_.Close(fd);
    // Set after Close, which could change errno. A failed Fstat is reported as EINVAL too.
    errno = EINVAL;
    return false;
  }
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = st.st_size;
  return true;
}
#endif

bool ReadOnlyFile::Borrow(int fd) {
  Close();
  struct stat st {};
  if (fd < 0 || fs_.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A negative descriptor sets no errno here.
    if (fd >= 0) errno = EINVAL;
    return false;
  }
  fd_ = fd;
  borrowed_ = true;
  size_ = st.st_size;
  return true;
}

void ReadOnlyFile::Close() {
  // A borrowed descriptor stays open for its owner. Resetting the fields afterwards makes a second
  // Close, or the destructor after it, do nothing.
  if (fd_ >= 0 && !borrowed_) fs_.Close(fd_);
  fd_ = -1;
  borrowed_ = false;
  size_ = 0;
}

// Reads by offset, so the descriptor's own position does not matter. Asking for 100 bytes at
// offset 950 of a 1000-byte file gets 50, then 0, and returns 50. An error also ends the loop, so
// a short count alone does not tell it from the end of the file.
std::size_t ReadOnlyFile::ReadAt(std::int64_t offset, void* buf, std::size_t n) const {
  if (fd_ < 0 || offset < 0) return 0;
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (done < n) {
    ssize_t got = fs_.ReadAt(fd_, out + done, n - done, offset + static_cast<std::int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

#ifndef _WIN32  // Windows: FileIoWin.cpp
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

std::size_t ReadFully(FileSystem& fs, int fd, void* buf, std::size_t n, bool* ok) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t got = 0;
  if (ok) *ok = true;
  while (got < n) {
    ssize_t r = fs.Read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;  // a signal (Ctrl+C on the console) is no error
    if (r < 0) {
      if (ok) *ok = false;
      break;
    }
    if (r == 0) break;  // the end of the file
    got += static_cast<std::size_t>(r);
  }
  return got;
}

namespace {
// The one write loop: `put(data, count, done)` writes some of `count` bytes that come `done`
// bytes into the whole; retried on EINTR, a write that takes nothing counts as a full disk.
template <typename Put>
bool PutAll(const void* buf, std::size_t n, Put put) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = put(p + done, n - done, done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, and trying it again could loop forever.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}
}  // namespace

bool WriteFully(FileSystem& fs, int fd, const void* buf, std::size_t n) {
  return PutAll(buf, n, [&](const unsigned char* p, std::size_t count, std::size_t) {
    return fs.Write(fd, p, count);
  });
}

bool WriteAllAt(FileSystem& fs, int fd, const void* data, std::size_t n, std::int64_t offset) {
  // Each retry must move the offset by what is already written, since a positioned write does not
  // advance the file position. WriteFully can ignore that count because its writes do.
  return PutAll(data, n, [&](const unsigned char* p, std::size_t count, std::size_t done) {
    return fs.WriteAt(fd, p, count, offset + static_cast<std::int64_t>(done));
  });
}

// Tries the kernel copy first and changes to the buffer for good once it is refused. `done`
// survives the change: with n = 100000 and a refusal after 60000 bytes, full reads bring the other
// 40000 as 32768 and 7232. *copied is set only on success.
bool CopyBytes(FileSystem& fs, int in, int out, std::size_t n, std::size_t* copied) {
  constexpr std::size_t kBuffer = 32768;
  std::size_t done = 0;
  bool kernelCopy = true;
  std::vector<unsigned char> buf;
  while (done < n) {
    ssize_t got;
    if (kernelCopy) {
      got = fs.CopyRange(in, out, n - done);
      if (got < 0 &&
          (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;  // this pair of file systems cannot: copy through the buffer
        buf.resize(kBuffer);
        continue;
      }
    } else {
      got = fs.Read(in, buf.data(), std::min(n - done, buf.size()));
      // The whole piece must be written before it is counted, as the input has already moved past
      // it.
      if (got > 0 && !WriteFully(fs, out, buf.data(), static_cast<std::size_t>(got))) return false;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // the end of the old file
    done += static_cast<std::size_t>(got);
  }
  *copied = done;
  return true;
}

bool CopyAll(FileSystem& fs, int in, int out) {
  constexpr std::size_t kStretch = std::size_t{1} << 30;
  for (;;) {
    std::size_t copied = 0;
    if (!CopyBytes(fs, in, out, kStretch, &copied)) return false;
    // A short stretch means the input has ended. A file of exactly 1 GiB needs a second round,
    // which copies 0 bytes and stops.
    if (copied < kStretch) return true;
  }
}

#ifndef _WIN32  // Windows: FileIoWin.cpp
int OpenForUpdate(FileSystem& fs, const std::string& path) {
  int fd = fs.Open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs.Close(fd);
    // Set after Close for the same reason as in ReadOnlyFile::Open.
    errno = EINVAL;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
#endif

int CreateForWrite(FileSystem& fs, const std::string& path, mode_t mode) {
  // An existing file loses its contents at this open and keeps its mode; `mode` counts only for a
  // new one. O_NOFOLLOW looks at the last part of the path, so links among the parent folders are
  // still followed.
  return fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}

// Syncing a file does not by itself make a new or changed name durable; that takes a sync of the
// folder.
bool SyncDirectoryOf(FileSystem& fs, const std::string& path) {
  return fs.SyncDirectory(DirectoryOf(path)) == 0;
}

bool StillNamed(FileSystem& fs, int fd, const std::string& path) {
  struct stat open {}, named {};
  // Lstat, so that a link put at `path` counts as another file even if it leads back to this one.
  // When either call fails, its own errno stays, such as ENOENT for a name that is gone.
  if (fs.Fstat(fd, &open) != 0 || fs.Lstat(path, &named) != 0) return false;
  // Inode numbers are unique only within one file system, so the device must match too.
  if (open.st_dev == named.st_dev && open.st_ino == named.st_ino) return true;
  errno = EEXIST;
  return false;
}

void AddOwnerWrite(FileSystem& fs, const std::string& path) {
  struct stat st {};
  // The mask drops the file type bits and keeps the permission and special bits: 0100444 becomes
  // 0444, then 0644 with owner write. A failed Chmod is not reported.
  if (fs.Stat(path, &st) == 0) fs.Chmod(path, (st.st_mode & 07777) | S_IWUSR);
}

bool ForceRemove(FileSystem& fs, const std::string& path) {
#ifdef _WIN32
  AddOwnerWrite(fs, path);  // Windows refuses to delete a read-only file; POSIX asks the folder
#endif
  return fs.Unlink(path) == 0;
}

#ifndef _WIN32  // Windows: FileIoWin.cpp
mode_t NewFileMode() {
  // Read, not set: setting the umask to learn it would race with other threads creating files.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // Skips the six characters of "Umask:" and reads octal: "0022" gives 022, and 0666 less that
      // is 0644.
      mode_t mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      return 0666 & ~mask;
    }
  }
  // Reached when /proc gives no such line. umask can be read only by setting it, so it is 0 until
  // the next call puts it back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
#endif

// Zero is handled apart because strerror(0) would describe a success.
std::string ErrorText(int err) { return err ? std::strerror(err) : "unknown error"; }

std::string PlainReason(int err) {
  switch (err) {
    case ENOSPC: return "the disk is full";
#if EDQUOT != ENOSPC
    // Guarded because two equal case labels would not compile where both names share one value.
    case EDQUOT: return "the disk quota is used up";
#endif
    case EFBIG: return "the file would grow too large";
    case EROFS: return "the folder is read-only";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "no such file";
    case EISDIR: return "it is a folder";
    // Matches the EINVAL that ReadOnlyFile and OpenForUpdate set for folders, pipes and devices;
    // an EINVAL from any other call reads the same.
    case EINVAL: return "it is not a regular file";
    // What CreateForWrite gets when O_NOFOLLOW meets a link.
    case ELOOP: return "it is a link";
    case EILSEQ: return "the name is not valid UTF-8";
    case EIO: return "the disk reported an input/output error";
    default: return ErrorText(err);
  }
}

#ifndef _WIN32  // Windows: FileIoWin.cpp
std::string RealFileOf(const std::string& path) {
  std::error_code ec;
  // Only the last part of the path is tested, so a plain file reached through a linked folder
  // keeps its path as given. For a link, canonical follows the whole chain to an absolute path.
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}
#endif

}  // namespace corvane
