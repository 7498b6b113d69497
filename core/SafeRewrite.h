// Rules every rewriting command shares: backup names, moving the old contents aside, the
// rewrite through a moved-aside file, in-place header writes, and the open and create reports.
// Every file access goes through the context's FileSystem.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/CommandContext.h"
#include "core/Outcome.h"
#include "core/Path.h"

namespace corvane {

class ProgressWindow;

inline constexpr std::size_t kRewriteBlockSize = 32768;

// The image path with its extension (from the last dot of the file name) replaced by "BAK":
// /roms/GAME.V64 -> /roms/GAME.BAK, GAME -> GAME.BAK, game.old.v64 -> game.old.BAK.
std::string BackupPathFor(const std::string& imagePath);
// true when the file name's extension, dot included, is ".BAK" ignoring case.
bool IsBackupPath(const std::string& path);

// Creates a new, empty, uniquely named file "CVxxxxxx.TMP" in `directory` and returns its path
// (directory joined with the name); "" when none can be made (errno set). The file name is kept
// in ctx.tempName.
std::string MakeTempName(CommandContext& ctx, const std::string& directory);

// Moves the image to a fresh temporary name in its directory and makes the moved file
// owner-writable. Returns the temporary path, or "" when the name could not be made or the
// rename failed: the image is then still at its own path, and the caller must stop before
// opening anything for writing (ReportMoveFailure says so to the user); `why` gets the reason.
std::string MoveToTemp(CommandContext& ctx, const std::string& imagePath, std::string* why = nullptr);

// CreateBackups on: deletes the backup path and renames the image to it. Off: MoveToTemp.
// Returns the moved path, or "" when the move failed (the image untouched, see MoveToTemp).
std::string MoveAside(CommandContext& ctx, const std::string& imagePath, bool createBackups,
                      std::string* why = nullptr);

// CreateBackups off: deletes the temporary file at `movedPath`. On: nothing.
void FinishRewrite(CommandContext& ctx, const std::string& movedPath, bool createBackups);

// Copies the image to its backup path under the busy cursor. Done, or Failed after the open
// or create report (the image untouched, no short backup left behind).
Outcome CopyToBackup(CommandContext& ctx, const std::string& imagePath);

// "Error Opening File\n" (error icon). Failed; the list is to be refilled with nothing
// selected (which shows "Invalid Image").
Outcome ReportOpenFailure(CommandContext& ctx);
// "Error Creating Output File\n" (error icon). Failed; the list stays.
Outcome ReportCreateFailure(CommandContext& ctx);
// The image could not be moved out of the way: "Unable to move NAME out of the way:\nREASON\n
// Nothing was changed." (error icon). Failed.
Outcome ReportMoveFailure(CommandContext& ctx, const std::string& imagePath, const std::string& why);
// An error box with `text` and an OK button. Failed with `text` as the reason.
Outcome ShowFailure(CommandContext& ctx, const std::string& text);
// An exclamation box with `text` and an OK button. Cancelled with `text` as the reason.
Outcome ShowCancelled(CommandContext& ctx, const std::string& text);

// A write that failed part-way (full disk, quota, I/O error); the reason follows.
inline constexpr const char* kErrorWritingOutput = "Error Writing Output File\n";

// Writes the new contents from `in` (the moved old contents, read from its start) to `out`
// (the fresh image file). `durable` is true when the old contents will be deleted afterwards,
// so the new ones must reach the disk (StartWriteback then helps the final fsync).
// Returns true when every block was read and written; false with `why` set otherwise.
using BlockCopy = std::function<bool(int in, int out, bool durable, std::string* why)>;

// Moves `imagePath` aside (to its backup or a temporary file, by CreateBackups), creates the
// image path anew and runs `copy`. Without backups the old contents are deleted, so the new
// ones are first synced to disk, then the directory, and only then is the old file deleted;
// with backups the old contents stay as the backup, which is all a crash could need, and
// nothing waits for the disk. `progress` is closed before any message.
// Results:
//   Done    the caller closes its progress window and refreshes the list.
//   Failed  after a message that names the step: the move aside (nothing touched), the open
//           of the moved file, the creation of the output, or a read or write error while
//           copying. In every case the old contents are back at the image path (the message
//           says where they are in the unlikely event that they could not be put back).
Outcome RewriteThroughMoveAside(CommandContext& ctx, const std::string& imagePath,
                                ProgressWindow& progress, const BlockCopy& copy);

// The image a rewriting command is to work on (ctx.path) and its length. Done; Failed after
// "Unable to Modify a Backup ROM" for a backup file or the open report, or silently with
// nothing selected.
Outcome TakeImageToRewrite(CommandContext& ctx, std::int64_t* length);

// Writes `n` header bytes at `offset` of the image at `path` in place and forces them to disk.
// Done; Failed after "Error Creating Output File\n" (the image cannot be opened for update) or
// "Error Writing Output File\n" with the reason.
Outcome WriteInPlace(CommandContext& ctx, const std::string& path, std::int64_t offset,
                     const void* data, std::size_t n);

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

// While one lives, a file is between its move aside and its finished rewrite. The console ends
// the process on a second Ctrl+C only once none is alive. Counted across threads.
class RewriteInProgress {
 public:
  RewriteInProgress();
  ~RewriteInProgress();
  RewriteInProgress(const RewriteInProgress&) = delete;
  RewriteInProgress& operator=(const RewriteInProgress&) = delete;
  static bool Any();
  // Called when the last guard ends; the console sets it to leave after a deferred Ctrl+C.
  static void (*onLastEnded)();
};

}  // namespace corvane
