#include "ops/Rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/FileIo.h"
#include "core/Messages.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane::ops {

namespace {

std::string Reason(int err) { return err ? std::strerror(err) : "unknown error"; }

// Makes the directory's entries durable: the new file's name must survive a crash before the
// old contents are deleted. File systems that cannot sync a directory need nothing more.
void SyncDirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Tells the user where the old contents are when they could not be put back.
void ReportLeftAt(ViewModel& view, const std::string& moved) {
  ShowError(view, "The original contents could not be put back and are in " + FileNameOf(moved) +
                      ".\nRename that file to restore the image.");
}

}  // namespace

void ShowError(ViewModel& view, const std::string& text) {
  view.host().MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}

std::size_t ReadFully(std::FILE* in, unsigned char* buf, std::size_t n, bool* failed) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t r = std::fread(buf + got, 1, n - got, in);
    got += r;
    if (got == n) break;
    if (!std::ferror(in)) break;  // the end of the file
    // A signal (Ctrl+C on the console) is not a read error.
    if (errno == EINTR) {
      std::clearerr(in);
      continue;
    }
    if (failed) *failed = true;
    break;
  }
  return got;
}

bool WriteFully(std::FILE* out, const unsigned char* buf, std::size_t n) {
  std::size_t put = 0;
  while (put < n) {
    std::size_t w = std::fwrite(buf + put, 1, n - put, out);
    put += w;
    if (put == n) break;
    if (std::ferror(out) && errno == EINTR) {
      std::clearerr(out);
      continue;
    }
    return false;
  }
  return true;
}

bool CopyBytes(int in, int out, std::size_t n, std::size_t* copied) {
  std::size_t done = 0;
  bool kernelCopy = true;
  unsigned char buf[kBlockSize];
  while (done < n) {
    ssize_t got;
    if (kernelCopy) {
      got = ::copy_file_range(in, nullptr, out, nullptr, n - done, 0);
      if (got < 0 &&
          (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;  // this pair of file systems cannot: copy through the buffer
        continue;
      }
    } else {
      got = ::read(in, buf, std::min(n - done, sizeof buf));
      for (ssize_t put = 0; got > 0 && put < got;) {
        ssize_t w = ::write(out, buf + put, static_cast<std::size_t>(got - put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          if (w == 0) errno = ENOSPC;
          return false;
        }
        put += w;
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // the end of the old file
    done += static_cast<std::size_t>(got);
  }
  *copied = done;
  return true;
}

void StartWriteback(std::FILE* out, std::int64_t written) {
  constexpr std::int64_t kStretch = 1 << 20;
  if (written == 0 || written % kStretch != 0) return;
  // Only a hint: where the system cannot, the final fsync does all of it.
  ::sync_file_range(::fileno(out), written - kStretch, kStretch, SYNC_FILE_RANGE_WRITE);
}

int OpenForUpdate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool WriteAllAt(int fd, const void* data, std::size_t n, std::int64_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, n - done, offset + static_cast<std::int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

int TakeImageToRewrite(ViewModel& view, std::string* path, std::int64_t* length) {
  *path = view.SelectedPath();
  if (path->empty()) return -1;
  if (IsBackupPath(*path)) {
    ShowError(view, msg::kUnableToModifyBackup);
    return -1;
  }
  ReadOnlyFile image;
  if (!image.Open(*path)) return ReportOpenFailure(view);
  *length = image.Size();
  return 0;
}

int WriteInPlace(ViewModel& view, const std::string& path, std::int64_t offset, const void* data,
                 std::size_t n) {
  int fd = OpenForUpdate(path);
  if (fd < 0) {
    ReportCreateFailure(view);
    return -1;
  }
  bool ok = WriteAllAt(fd, data, n, offset) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ShowError(view, std::string(kErrorWritingOutput) + std::strerror(err));
    return -1;
  }
  return 0;
}

int RewriteThroughMoveAside(ViewModel& view, const std::string& imagePath, ProgressWindow& progress,
                            const BlockCopy& copy) {
  const bool backups = view.settings().CreateBackups != 0;
  struct stat before {};
  const bool haveMode = ::stat(imagePath.c_str(), &before) == 0;

  // From here until the old contents are gone or back, the console must not end the process.
  RewriteInProgress guard;
  std::string why;
  const std::string moved = MoveAside(view, imagePath, backups, &why);
  if (moved.empty()) {
    progress.DestroyWindow();
    ReportMoveFailure(view, imagePath, why);
    return -1;
  }

  bool outputCreated = false;
  // Puts the old contents back under the image's own name, with its own permissions.
  auto putBack = [&]() -> bool {
    if (outputCreated) ::unlink(imagePath.c_str());
    if (std::rename(moved.c_str(), imagePath.c_str()) != 0) return false;
    if (haveMode) ::chmod(imagePath.c_str(), before.st_mode & 07777);
    return true;
  };

  std::FILE* in = std::fopen(moved.c_str(), "rb");
  if (!in) {
    progress.DestroyWindow();
    bool restored = putBack();
    ReportOpenFailure(view);
    if (!restored) ReportLeftAt(view, moved);
    return -1;
  }
  std::FILE* out = std::fopen(imagePath.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    progress.DestroyWindow();
    bool restored = putBack();
    ReportCreateFailure(view);
    if (!restored) ReportLeftAt(view, moved);
    return -1;
  }
  outputCreated = true;
  // Whole blocks go straight to the system: the stream buffers would only add a copy.
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::setvbuf(out, nullptr, _IONBF, 0);

  // The old contents go only without backups; then the new ones must be on the disk first.
  const bool durable = !backups;
  bool ok = copy(in, out, durable, &why);
  if (ok && (durable ? !FlushToDisk(out) : std::fflush(out) != 0)) {
    ok = false;
    why = Reason(errno);
  }
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    why = Reason(errno);
  }
  std::fclose(in);

  if (!ok) {
    // The new contents are incomplete: drop them and keep the old ones.
    progress.DestroyWindow();
    bool restored = putBack();
    ShowError(view,
              kErrorWritingOutput + why + (restored ? "\nThe image was left as it was." : ""));
    if (!restored) ReportLeftAt(view, moved);
    return -1;
  }
  if (durable) SyncDirectoryOf(imagePath);
  FinishRewrite(moved, backups);
  return 0;
}

}  // namespace corvane::ops
