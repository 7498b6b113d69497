#include "core/ImageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/FileIo.h"
#include "core/Path.h"

namespace corvane {

namespace {

// A folder only this user can reach: $XDG_RUNTIME_DIR/corvane, else /tmp/corvane-UID. "" with
// *why when none can be made.
std::string LockFolder(std::string* why) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid()) {
    base = JoinPath(runtime, "corvane");
  } else {
    base = "/tmp/corvane-" + std::to_string(::getuid());
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "no lock can be made in " + base + ": " + ErrorText(errno);
    return "";
  }
  // Somebody else's folder, or a link planted in /tmp, is no place for our locks.
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    *why = "no lock can be made: " + base + " is not this user's folder";
    return "";
  }
  return base;
}

// The image's own name with links resolved; a file not there yet is named by its folder.
std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(path, ec);
  if (!ec) return p.string();
  p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : p.string();
}

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string BeingChangedText(const std::string& fileName) {
  return fileName + " is being changed by another Corvane run.";
}

ImageLock::~ImageLock() { Release(); }

void ImageLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor ends the lock
  fd_ = -1;
}

std::string LockFileFor(const std::string& path, std::string* why) {
  std::string folder = LockFolder(why);
  if (folder.empty()) return "";
  char name[40];
  std::snprintf(name, sizeof name, "image-%016llx.lock",
                static_cast<unsigned long long>(Fnv1a(CanonicalPath(path))));
  return JoinPath(folder, name);
}

bool ImageLock::Acquire(const std::string& path, std::string* why) {
  Release();
  const std::string lockPath = LockFileFor(path, why);
  if (lockPath.empty()) return false;
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = "no lock can be made for " + FileNameOf(path) + ": " + ErrorText(errno);
    return false;
  }
  // Per open file: two runs, or two threads of one, exclude each other alike.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    *why = err == EWOULDBLOCK ? BeingChangedText(FileNameOf(path))
                              : "no lock can be made for " + FileNameOf(path) + ": " +
                                    ErrorText(err);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace corvane
