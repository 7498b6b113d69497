// Every file access of the commands goes through here: one seam (FileSystem) that a test can
// replace to record the order of the calls and make any one of them fail, and the read and
// write loops, syncs and renames built on it once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "core/PosixCompat.h"  // nothing outside Windows

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

// The system calls the commands make on files. Each behaves as its POSIX namesake: a negative
// result (or -1) with errno set on failure. The default implementation is the system's; a test
// overrides what it wants to watch or break and calls the base class for the rest.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const std::string& path, int flags, mode_t mode = 0);
  virtual int Close(int fd);
  virtual ssize_t Read(int fd, void* buf, std::size_t n);
  virtual ssize_t Write(int fd, const void* buf, std::size_t n);
  virtual ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset);
  virtual ssize_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t offset);
  // copy_file_range from the current positions; fails with ENOSYS, EXDEV, EINVAL or EOPNOTSUPP
  // where the kernel cannot, and CopyBytes then copies through a buffer.
  virtual ssize_t CopyRange(int in, int out, std::size_t n);
  virtual int Truncate(int fd, std::int64_t length);
  virtual int Fsync(int fd);
  // Forces the data written to `fd` so far to disk (fdatasync). Called by a Writeback from a
  // thread of its own while another thread writes to `fd`.
  virtual int SyncData(int fd);
  // Makes the entries of directory `dir` durable (open, fsync, close). -1 with errno set when
  // it cannot be opened or its sync fails; 0 where the file system cannot sync a folder.
  virtual int SyncDirectory(const std::string& dir);
  virtual int Rename(const std::string& from, const std::string& to);
  // A second name for the file `from` (hard link; never follows a link at `from`). Fails with
  // EEXIST when `to` exists, and on file systems without hard links.
  virtual int Link(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual int Chmod(const std::string& path, mode_t mode);
  virtual int Stat(const std::string& path, struct stat* st);
  virtual int Lstat(const std::string& path, struct stat* st);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  // mkstemps: `pattern` ends in "XXXXXX" followed by `suffixLength` characters and gets the
  // name made. Returns the open descriptor.
  virtual int MakeTemp(std::string* pattern, int suffixLength);
#ifdef _WIN32
  // The system calls Rename is made of, for a test to make them fail as Windows documents:
  // a rename that replaces `to` (POSIX semantics where the system has them, else MoveFileExW),
  // and ReplaceFileW for a `to` that another program holds open, which keeps the replaced file
  // as `backup`. Each gives false and the system's error code in *error.
  virtual bool WinRename(const std::wstring& from, const std::wstring& to, unsigned long* error);
  virtual bool WinReplace(const std::wstring& to, const std::wstring& from,
                          const std::wstring& backup, unsigned long* error);
#endif
};

#ifdef _WIN32
// The name Rename keeps a replaced file under while Windows' replace is under way: beside
// `from`, a temporary "CV.NAME.XXXXXX.TMP" turned into "CV.NAME.XXXXXX.OLD" (the sweep's name
// for old contents), else `from` + ".OLD".
std::string ReplacedNameFor(const std::string& from);
#endif

// The real file system. Shared by every command: it keeps no state of its own.
FileSystem& SystemFiles();

// A read-only handle on a regular file. Opening refuses directories, devices and pipes
// (a pipe would block the user interface) and never follows into them.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(FileSystem& fs = SystemFiles()) : fs_(fs) {}
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // true when `path` is now open; false (and closed, errno set) otherwise.
  bool Open(const std::string& path);
  // Reads the open descriptor `fd` (a temporary file of ours: never reopened by its name),
  // which stays the caller's and is not closed here. false (errno set) for no regular file.
  bool Borrow(int fd);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Length in bytes when opened.
  std::int64_t Size() const { return size_; }

  // Reads up to `n` bytes at `offset`; returns the count read (0 at or past the end, or on
  // error). Short reads are retried until the end of the file.
  std::size_t ReadAt(std::int64_t offset, void* buf, std::size_t n) const;

 private:
  FileSystem& fs_;
  int fd_ = -1;
  bool borrowed_ = false;
  std::int64_t size_ = 0;
};

// true when `path` names an existing regular file (symlinks followed).
bool IsRegularFile(const std::string& path);

// --- loops and steps on the seam; each retries EINTR and short transfers ---

// Reads up to `n` bytes, until the end of the file. Returns the count; false in *ok on a read
// error (errno set), the count then says how much arrived before it.
std::size_t ReadFully(FileSystem& fs, int fd, void* buf, std::size_t n, bool* ok);
// Writes all `n` bytes; false with errno set on failure (ENOSPC for a write that took nothing).
bool WriteFully(FileSystem& fs, int fd, const void* buf, std::size_t n);
// Writes all `n` bytes at `offset`; false with errno set on failure.
bool WriteAllAt(FileSystem& fs, int fd, const void* data, std::size_t n, std::int64_t offset);
// Copies up to `n` bytes from the current position of `in` to that of `out`, in the kernel
// where it can. *copied gets the count (less than `n` only at the end of `in`); false with
// errno set on a read or write error.
bool CopyBytes(FileSystem& fs, int in, int out, std::size_t n, std::size_t* copied);
// Copies everything from the current position of `in` to its end into `out`; false with errno
// set on a read or write error.
bool CopyAll(FileSystem& fs, int in, int out);

// Opens an existing regular file for reading and writing in place (never creates, never
// blocks on a FIFO). Returns the descriptor, or -1 with errno set.
int OpenForUpdate(FileSystem& fs, const std::string& path);
// Creates `path` anew for writing (truncating a file that is there, never following a link at
// `path`: ELOOP) with `mode` before the umask. Returns the descriptor, or -1 with errno set.
int CreateForWrite(FileSystem& fs, const std::string& path, mode_t mode = 0666);
// Syncs the directory holding `path`. false with errno set when it cannot be opened or its
// sync failed (the caller's command fails); file systems that cannot sync a directory need
// nothing more and give true.
bool SyncDirectoryOf(FileSystem& fs, const std::string& path);
// true when `path` still names the very file open as `fd` (a temporary of ours, about to be
// renamed by that name): false, errno EEXIST, when something else was put there meanwhile.
bool StillNamed(FileSystem& fs, int fd, const std::string& path);
// Adds owner write to the mode of `path`; nothing when it cannot be read.
void AddOwnerWrite(FileSystem& fs, const std::string& path);
// Deletes a file whatever its read-only state (POSIX needs nothing for that; Windows gets owner
// write added first). false with errno set when it is still there.
bool ForceRemove(FileSystem& fs, const std::string& path);
// The mode a new file gets here (0666 less the umask).
mode_t NewFileMode();

// The reason for errno value `err` as the user reads it ("No space left on device").
std::string ErrorText(int err);
// The cause in plain words: "the disk is full", "the folder is read-only", "permission denied",
// ...; ErrorText for anything else.
std::string PlainReason(int err);
// The file a link at `path` leads to, links resolved; `path` itself when it is no link (or the
// link is broken).
std::string RealFileOf(const std::string& path);

}  // namespace corvane
