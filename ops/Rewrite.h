// The rewrite shared by the commands that move an image aside and write it anew (flip,
// truncate or pad), and small helpers the image commands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/Host.h"

namespace corvane {

class ViewModel;
class ProgressWindow;

namespace ops {

inline constexpr std::size_t kBlockSize = 32768;

// A write that failed part-way (full disk, quota, I/O error); the reason follows.
inline constexpr const char* kErrorWritingOutput = "Error Writing Output File\n";

// Writes the new contents from `in` (the moved old contents) to `out` (the fresh image file).
// `durable` is true when the old contents will be deleted afterwards, so the new ones must
// reach the disk (StartWriteback then helps the final fsync).
// Returns true when every block was read and written; false with `why` set otherwise.
using BlockCopy =
    std::function<bool(std::FILE* in, std::FILE* out, bool durable, std::string* why)>;

// Moves `imagePath` aside (to its backup or a temporary file, by CreateBackups), creates the
// image path anew and runs `copy`. Without backups the old contents are deleted, so the new
// ones are first forced to disk; with backups the old contents stay as the backup, which is
// all a crash could need, and nothing waits for the disk. `progress` is closed before any
// message.
// Results:
//   0  done; the caller closes its progress window and refreshes the list.
//  -1  failed after a message that names the step: the move aside (nothing touched), the open
//      of the moved file, the creation of the output, or a read or write error while copying.
//      In every case the old contents are back at the image path (the message says where they
//      are in the unlikely event that they could not be put back).
int RewriteThroughMoveAside(ViewModel& view, const std::string& imagePath, ProgressWindow& progress,
                            const BlockCopy& copy);

// Reads up to `n` bytes, retrying short reads until the end of the file. Returns the count;
// a read error sets *failed.
std::size_t ReadFully(std::FILE* in, unsigned char* buf, std::size_t n, bool* failed);

// Writes all `n` bytes; false with errno set on failure.
bool WriteFully(std::FILE* out, const unsigned char* buf, std::size_t n);

// Copies up to `n` bytes from the current position of `in` to that of `out`, in the kernel
// where it can. *copied gets the count (less than `n` only at the end of `in`); false with
// errno set on a read or write error.
bool CopyBytes(int in, int out, std::size_t n, std::size_t* copied);

// Hands the bytes written so far to the disk without waiting for them, once per mebibyte, so
// that the final fsync finds little left to do. `written` is the count written to `out`.
void StartWriteback(std::FILE* out, std::int64_t written);

// Opens an existing regular file for reading and writing in place (never creates, never
// blocks on a FIFO). Returns the descriptor, or -1 with errno set.
int OpenForUpdate(const std::string& path);

// Writes all `n` bytes at `offset`; false with errno set on failure.
bool WriteAllAt(int fd, const void* data, std::size_t n, std::int64_t offset);

// The selected image a rewriting command is to work on, and its length. Results: 0; -1 after
// "Unable to Modify a Backup ROM" for a backup file or the open report, or with nothing selected.
int TakeImageToRewrite(ViewModel& view, std::string* path, std::int64_t* length);

// Writes `n` header bytes at `offset` of the image at `path` in place and forces them to disk.
// Results: 0 written; -1 after "Error Creating Output File\n" (the image cannot be opened for
// update) or "Error Writing Output File\n" with the reason.
int WriteInPlace(ViewModel& view, const std::string& path, std::int64_t offset, const void* data,
                 std::size_t n);

// Busy cursor for a scope.
class BusyCursor {
 public:
  explicit BusyCursor(Host& host) : host_(host) { host_.SetBusyCursor(true); }
  ~BusyCursor() { Release(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  void Release() {
    if (on_) host_.SetBusyCursor(false);
    on_ = false;
  }

 private:
  Host& host_;
  bool on_ = true;
};

// An error box with an OK button.
void ShowError(ViewModel& view, const std::string& text);

}  // namespace ops
}  // namespace corvane
