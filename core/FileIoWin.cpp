// The FileSystem seam on Windows. Paths arrive as UTF-8 and go to the wide-character API, so
// that any file name the system allows can be opened. Every handle we open lets others read,
// write and delete, which is what lets a finished rewrite be renamed over an image that another
// program (or this one) still has open. Errors come back as errno values, as on POSIX.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/FileIo.h"
#include "core/Path.h"
#include "core/WinText.h"

namespace corvane {

namespace {

int Fail(DWORD error) {
  errno = ErrnoFromWin32(error);
  return -1;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A path for the wide API. A name that is not valid UTF-8 is refused (EILSEQ): made lenient,
// its bad bytes would become U+FFFD and name another file.
bool WidePath(const std::string& path, std::wstring* wide) {
  if (PathFromUtf8(path, wide)) return true;
  errno = EILSEQ;
  return false;
}

// A CRT descriptor that owns `h`; -1 with errno set (and `h` closed) when none can be made.
int DescriptorFor(HANDLE h, int flags) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & (O_RDONLY | O_WRONLY | O_RDWR)) | O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

std::int64_t Position(HANDLE h) {
  LARGE_INTEGER zero{}, at{};
  return ::SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

void Seek(HANDLE h, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
}

std::time_t UnixTime(const FILETIME& ft) {
  ULARGE_INTEGER t{};
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<std::time_t>(t.QuadPart / 10000000ULL - 11644473600ULL);
}

bool IsSymlink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What fstat says of the file behind `h`: its kind, the read-only attribute as the owner's
// write bit, its size, link count and times.
int StatHandle(HANDLE h, struct stat* st, bool linkItself) {
  std::memset(st, 0, sizeof *st);
  switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR: st->st_mode = S_IFCHR | 0666; return 0;
    case FILE_TYPE_PIPE: st->st_mode = S_IFIFO | 0666; return 0;
    default: break;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Fail(::GetLastError());
  const bool dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  if (linkItself && IsSymlink(h)) {
    st->st_mode = S_IFLNK | 0777;
  } else {
    st->st_mode = static_cast<unsigned short>((dir ? S_IFDIR | 0755 : S_IFREG | 0644) |
                                              (readOnly ? 0 : 0222));
    if (readOnly) st->st_mode &= static_cast<unsigned short>(~0222);
  }
  st->st_nlink = static_cast<short>(info.nNumberOfLinks);
  st->st_size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = static_cast<_ino_t>(info.nFileIndexLow);
  st->st_atime = UnixTime(info.ftLastAccessTime);
  st->st_mtime = UnixTime(info.ftLastWriteTime);
  st->st_ctime = UnixTime(info.ftCreationTime);
  return 0;
}

int StatPath(const std::string& path, struct stat* st, bool linkItself) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  std::wstring wide;
  if (!WidePath(path, &wide)) return -1;
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  int r = StatHandle(h, st, linkItself);
  ::CloseHandle(h);
  return r;
}

int SetReadOnly(HANDLE h, bool readOnly) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return Fail(::GetLastError());
  DWORD attrs = basic.FileAttributes;
  attrs = readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  if (attrs == basic.FileAttributes) return 0;
  basic.FileAttributes = attrs;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return Fail(::GetLastError());
  return 0;
}

}  // namespace

int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
  DWORD access = 0;
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT) disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC) disposition = TRUNCATE_EXISTING;
  // A new file without the owner's write bit is made read-only, as chmod would leave it.
  DWORD attrs = (flags & O_CREAT) && !(mode & S_IWUSR) ? FILE_ATTRIBUTE_READONLY
                                                       : FILE_ATTRIBUTE_NORMAL;
  // Folders open for reading (and then fail as "not a regular file", as on POSIX); a link is
  // opened itself when it must not be followed.
  DWORD extra = FILE_FLAG_BACKUP_SEMANTICS | ((flags & O_NOFOLLOW) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  std::wstring wide;
  if (!WidePath(path, &wide)) return -1;
  if (access != GENERIC_READ) {
    const DWORD there = ::GetFileAttributesW(wide.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = EISDIR;
      return -1;
    }
  }
  HANDLE h = ::CreateFileW(wide.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attrs | extra, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
  if ((flags & O_NOFOLLOW) && IsSymlink(h)) {
    ::CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  return DescriptorFor(h, flags);
}

int FileSystem::Close(int fd) { return ::_close(fd); }

ssize_t FileSystem::Read(int fd, void* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(HandleOf(fd), buf, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return Fail(::GetLastError());
  }
  return static_cast<ssize_t>(got);
}

ssize_t FileSystem::Write(int fd, const void* buf, std::size_t n) {
  DWORD put = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::WriteFile(HandleOf(fd), buf, want, &put, nullptr)) return Fail(::GetLastError());
  return static_cast<ssize_t>(put);
}

// pread and pwrite leave the file position where it was; Windows moves it, so it is put back.
ssize_t FileSystem::ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) {
  HANDLE h = HandleOf(fd);
  const std::int64_t was = Position(h);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  const bool ok = ::ReadFile(h, buf, want, &got, &at);
  const DWORD error = ::GetLastError();
  if (was >= 0) Seek(h, was);
  if (!ok) return error == ERROR_HANDLE_EOF ? 0 : Fail(error);
  return static_cast<ssize_t>(got);
}

ssize_t FileSystem::WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset) {
  HANDLE h = HandleOf(fd);
  const std::int64_t was = Position(h);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  const bool ok = ::WriteFile(h, buf, want, &put, &at);
  const DWORD error = ::GetLastError();
  if (was >= 0) Seek(h, was);
  if (!ok) return Fail(error);
  return static_cast<ssize_t>(put);
}

ssize_t FileSystem::CopyRange(int, int, std::size_t) {
  errno = ENOSYS;  // CopyBytes copies through its buffer
  return -1;
}

int FileSystem::Truncate(int fd, std::int64_t length) {
  HANDLE h = HandleOf(fd);
  const std::int64_t was = Position(h);
  Seek(h, length);
  const bool ok = ::SetEndOfFile(h);
  const DWORD error = ::GetLastError();
  if (was >= 0) Seek(h, was);
  return ok ? 0 : Fail(error);
}

int FileSystem::Fsync(int fd) {
  return ::FlushFileBuffers(HandleOf(fd)) ? 0 : Fail(::GetLastError());
}

int FileSystem::SyncData(int fd) { return Fsync(fd); }

// NTFS journals the names in a folder itself; a folder cannot be flushed without write access
// to it, so only its presence is checked.
int FileSystem::SyncDirectory(const std::string& dir) {
  std::wstring wide;
  if (!WidePath(dir, &wide)) return -1;
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(::GetLastError());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

namespace {
// The rename of Windows 10 that replaces a file other programs still have open (they keep the
// old contents, as on POSIX). false with *error where the system or the file system cannot.
bool PosixRename(const std::wstring& from, const std::wstring& to, DWORD* error) {
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0) {
    *error = ::GetLastError();
    return false;
  }
  full.resize(n);
  HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    return false;
  }
  const std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (full.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buf(bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buf.data(), &flags, sizeof flags);  // the Flags member of Windows 10's layout
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
  const bool ok = ::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(bytes));
  *error = ok ? 0 : ::GetLastError();
  ::CloseHandle(h);
  return ok;
}
}  // namespace

bool FileSystem::WinRename(const std::wstring& from, const std::wstring& to,
                           unsigned long* error) {
  DWORD err = 0;
  if (PosixRename(from, to, &err)) return true;
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = ::GetLastError();
  return false;
}

bool FileSystem::WinReplace(const std::wstring& to, const std::wstring& from,
                            const std::wstring& backup, unsigned long* error) {
  if (::ReplaceFileW(to.c_str(), from.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                     nullptr))
    return true;
  *error = ::GetLastError();
  return false;
}

std::string ReplacedNameFor(const std::string& from) {
  const std::string name = FileNameOf(from);
  if (name.size() > 4 && name.rfind("CV.", 0) == 0 && name.compare(name.size() - 4, 4, ".TMP") == 0)
    return from.substr(0, from.size() - 4) + ".OLD";
  return from + ".OLD";
}

// Replaces `to` whole, as POSIX rename does: also when `to` is read-only (the new file is the
// user's, as on Linux), and also while another program has `to` open, where the system allows.
// Without POSIX semantics a virus scanner or indexer that has just opened `to` makes the first
// tries fail with a sharing error; that passes within moments, so the rename is tried again
// for a second before the failure counts.
int FileSystem::Rename(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto, wbackup;
  if (!WidePath(from, &wfrom) || !WidePath(to, &wto) || !WidePath(ReplacedNameFor(from), &wbackup))
    return -1;
  const DWORD attrs = ::GetFileAttributesW(wto.c_str());
  const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                        !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  if (readOnly) ::SetFileAttributesW(wto.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  auto exists = [](const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  unsigned long error = 0;
  for (int attempt = 0;; ++attempt) {
    if (WinRename(wfrom, wto, &error)) return 0;
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_LOCK_VIOLATION)
      break;
    // `to` is open with leave to delete it: ReplaceFile puts the new file in its place while
    // the old one lives on for whoever still has it open. It is given a name of its own
    // (without one, a failure to move the new file in can leave neither under `to`).
    if (WinReplace(wto, wfrom, wbackup, &error)) {
      ::DeleteFileW(wbackup.c_str());  // the old contents go, as with a rename
      return 0;
    }
    // Half-way (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2): the old file has moved to the backup
    // name and the new one keeps its own. Finish the move; failing that, put the old one back.
    if (!exists(wto) && exists(wbackup)) {
      unsigned long again = 0;
      if (WinRename(wfrom, wto, &again)) {
        ::DeleteFileW(wbackup.c_str());
        return 0;
      }
      if (!WinRename(wbackup, wto, &again)) {
        // Both versions are whole: the new under `from`, the old under the backup name.
        if (readOnly) ::SetFileAttributesW(wbackup.c_str(), attrs);
        return Fail(error);
      }
      break;
    }
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_REMOVE_REPLACED: with a backup name
    // given, both files keep their own names. Anything else is tried again, for a while.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
        attempt == 20)
      break;
    ::Sleep(50);
  }
  if (readOnly) ::SetFileAttributesW(wto.c_str(), attrs);  // failed: `to` stays as it was
  return Fail(error);
}

int FileSystem::Link(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!WidePath(from, &wfrom) || !WidePath(to, &wto)) return -1;
  if (::CreateHardLinkW(wto.c_str(), wfrom.c_str(), nullptr)) return 0;
  return Fail(::GetLastError());
}

int FileSystem::Unlink(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return -1;
  return ::DeleteFileW(wide.c_str()) ? 0 : Fail(::GetLastError());
}

int FileSystem::Chmod(const std::string& path, mode_t mode) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return -1;
  DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(::GetLastError());
  attrs = (mode & S_IWUSR) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(wide.c_str(), attrs) ? 0 : Fail(::GetLastError());
}

int FileSystem::Stat(const std::string& path, struct stat* st) { return StatPath(path, st, false); }
int FileSystem::Lstat(const std::string& path, struct stat* st) { return StatPath(path, st, true); }
int FileSystem::Fstat(int fd, struct stat* st) { return StatHandle(HandleOf(fd), st, false); }

int FileSystem::Fchmod(int fd, mode_t mode) { return SetReadOnly(HandleOf(fd), !(mode & S_IWUSR)); }

// Files have no POSIX owner to keep: the one who makes the new contents owns them.
int FileSystem::Fchown(int, uid_t, gid_t) { return 0; }

int FileSystem::MakeTemp(std::string* pattern, int suffixLength) {
  static std::atomic<unsigned> counter{0};
  const std::size_t xs = pattern->size() - static_cast<std::size_t>(suffixLength) - 6;
  if (pattern->size() < static_cast<std::size_t>(suffixLength) + 6 ||
      pattern->compare(xs, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long seed = (static_cast<unsigned long long>(::GetTickCount64()) << 20) ^
                              (::GetCurrentProcessId() * 2654435761u) ^
                              (counter.fetch_add(1) * 40503u);
    std::string name = *pattern;
    for (int i = 0; i < 6; ++i) {
      name[xs + static_cast<std::size_t>(i)] = kLetters[seed % 62];
      seed /= 62;
    }
    std::wstring wide;
    if (!WidePath(name, &wide)) return -1;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return Fail(error);
    }
    int fd = DescriptorFor(h, O_RDWR);
    if (fd >= 0) *pattern = name;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

FileSystem& SystemFiles() {
  static FileSystem system;
  return system;
}

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  int fd = fs_.Open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  if (fs_.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs_.Close(fd);
    errno = EINVAL;
    return false;
  }
  fd_ = fd;
  size_ = st.st_size;
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return SystemFiles().Stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int OpenForUpdate(FileSystem& fs, const std::string& path) {
  int fd = fs.Open(path, O_RDWR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs.Close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Windows has no umask: a new file is readable and writable, as the folder's ACL allows.
mode_t NewFileMode() { return 0666; }

std::string RealFileOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::u8path(path);
  if (!std::filesystem::is_symlink(p, ec)) return path;
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec) return path;
  const std::u8string text = real.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace corvane

// The two POSIX calls the settings file and the simulated unit make on their own descriptors.
int fsync(int fd) {
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) ? 0 : -1;
}
int fchmod(int fd, mode_t mode) { return corvane::SystemFiles().Fchmod(fd, mode); }
