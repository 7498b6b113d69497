// Rules every command that changes a file shares: backup names, temporary names that say whose
// they are, the lock, the replacement of a file's contents that never loses either version,
// in-place header writes, and the open and create reports. Every file access goes through the
// context's FileSystem.
//
// How a file's contents are replaced (Replacement):
//   1. the new contents are written to "CV.NAME.XXXXXX.TMP", created new beside the real file
//      (a link is followed to its target, so a linked image stays a link);
//   2. that file gets the old file's mode (owner write added), owner and group where permitted,
//      and is synced to disk;
//   3. with backups, the old contents get a second name, "CV.NAME.XXXXXX.OLD" (a hard link, or
//      a synced copy where the file system has none);
//   4. the new file is renamed over the name, and the folder is synced: the name holds the whole
//      old or the whole new contents at every instant;
//   5. with backups, the second name is renamed over NAME.BAK (whatever is there, a link too, is
//      replaced, never written through) and the folder synced; without, the old contents are
//      gone with the rename. Should that rename fail, or the run die before it, the second name
//      is the only copy of the old contents: it is never swept away (RemoveStaleLeftovers).
// A failure or a Cancel before step 4 leaves the file and an earlier NAME.BAK as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/CommandContext.h"
#include "core/ImageLock.h"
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

// Creates a new, empty, uniquely named file in `directory`, open for reading and writing, and
// returns its descriptor (the caller closes it); *path gets its path. -1 with errno set when
// none can be made. The name is "CV.FORNAME.XXXXXX.TMP" for a file that belongs to the image
// FORNAME, "CVXXXXXX.TMP" without one; a second name of an image's old contents ends in ".OLD"
// instead (`oldContents`), so that no sweep can take it for new contents. A temporary is only
// ever written through this descriptor: a name can be swapped for a link or a FIFO meanwhile.
// The file name is kept in ctx.tempName.
int CreateTemp(CommandContext& ctx, const std::string& directory, const std::string& forName,
               std::string* path, bool oldContents = false);
// true when `entry` is a temporary name made for the image `imageName`.
bool IsLeftoverOf(const std::string& entry, const std::string& imageName);
// The image a temporary name "CV.NAME.XXXXXX.TMP" (or ".OLD") was made for; "" for any other
// name, one whose six characters could not have come from mkstemp included.
std::string LeftoverOwner(const std::string& entry);
// Tidies what interrupted runs left in the folder of `imagePath` (and of a link's target). Only
// files that match the temporary pattern exactly, are plain files of this user, and belong to
// an image no live run holds (this one: the caller holds its lock) are touched:
//   - new contents (".TMP") are deleted;
//   - a second name of old contents (".OLD") is deleted only when the image or its NAME.BAK
//     still is that very file; otherwise it may be the only copy, and it becomes NAME.BAK when
//     there is none, else NAME.OLD when that is free, else it stays; an information box says
//     where the old contents are.
// Call with the image's lock held.
void RemoveStaleLeftovers(CommandContext& ctx, const std::string& imagePath);

// Takes the image's lock for this command and removes its stale leftovers. Done; Failed after
// "NAME is being changed by another Corvane run." (or why no lock can be made), before
// anything changed.
Outcome LockImage(CommandContext& ctx, ImageLock& lock, const std::string& path);

// Copies the image to its backup path under the busy cursor: into a new temporary file, synced,
// then renamed over NAME.BAK. Done; Failed after the open or create report (the image and an
// earlier backup untouched, nothing left behind); Cancelled when the user asked to stop
// (Host::StopRequested) during the copy, which is then removed.
Outcome CopyToBackup(CommandContext& ctx, const std::string& imagePath);

// "Error Opening File\n" (error icon), then "NAME: REASON" when `err` is given. Failed; the list
// is to be refilled with nothing selected (which shows "Invalid Image").
Outcome ReportOpenFailure(CommandContext& ctx, const std::string& path = "", int err = 0);
// "Error Creating Output File\n" (error icon), then "NAME: REASON" when `err` is given. Failed;
// the list stays.
Outcome ReportCreateFailure(CommandContext& ctx, const std::string& path = "", int err = 0);
// An error box with `text` and an OK button. Failed with `text` as the reason.
Outcome ShowFailure(CommandContext& ctx, const std::string& text);
// An exclamation box with `text` and an OK button. Cancelled with `text` as the reason.
Outcome ShowCancelled(CommandContext& ctx, const std::string& text);

// A write that failed part-way (full disk, quota, I/O error); the reason follows.
inline constexpr const char* kErrorWritingOutput = "Error Writing Output File\n";
inline constexpr const char* kLeftAsItWas = "\nThe image was left as it was.";

// The new contents of one file, built beside it and put in place in one rename (see above).
// Destroying it before Commit removes the temporary file: nothing else has changed.
class Replacement {
 public:
  explicit Replacement(CommandContext& ctx) : ctx_(ctx) {}
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file for the new contents of `target` (beside its real file), open
  // for writing through fd() until Commit. Done; Failed after "Error Creating Output File\n"
  // with the reason.
  Outcome Create(const std::string& target);
  // Create, then copy the old contents of `target` into the new file, for a change of a part of
  // them. Done; Failed after the create report, the open report or "Error Writing Output
  // File\n" with the cause.
  Outcome CreateCopy(const std::string& target);
  const std::string& TempPath() const { return temp_; }
  int fd() const { return fd_; }

  // Puts the new contents in place of the target. `original` is the file whose old contents
  // are kept as its NAME.BAK with `backups`, or go, and whose mode, owner and group the new
  // file gets: the target itself for a rewrite, the source of a compress or decompress (whose
  // name then goes away).
  // Done; Failed after a message that names the step and the cause: before the rename nothing
  // has changed. After it (Committed()) a failed folder sync, backup rename or removal of the
  // source's name fails the command too, with a message that says what is in place and where
  // the old contents are ("GAME.Z64 was written, but the folder could not be synced: ...").
  Outcome Commit(const std::string& original, bool backups);
  // The new contents are in place (a failure of Commit after that concerns the backup only).
  bool Committed() const { return committed_; }

 private:
  CommandContext& ctx_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  void CloseFd();
};

// Writes the new contents from `in` (the old contents, read from its start) to `out` (the
// temporary file). `durable` is always true now (the new contents are synced before they
// replace the old; a Writeback helps that final sync).
// Returns true when every block was read and written; false with `why` set otherwise.
using BlockCopy = std::function<bool(int in, int out, bool durable, std::string* why)>;

// Replaces the contents of `imagePath` with what `copy` makes of them, through a Replacement
// (backups by CreateBackups). `progress` is closed before any message.
// Results:
//   Done    the caller closes its progress window and refreshes the list.
//   Failed  after a message that names the step (the old file cannot be opened, the temporary
//           file cannot be made, a read or write error, the sync or the rename failed): the
//           image and an earlier backup are as they were.
Outcome RewriteImage(CommandContext& ctx, const std::string& imagePath, ProgressWindow& progress,
                     const BlockCopy& copy);

// The image a rewriting command is to work on (ctx.path): its lock taken into `lock` (LockImage),
// then its length read. Done; Failed after "Unable to Modify a Backup ROM" for a backup file,
// the lock's refusal or the open report, or silently with nothing selected.
Outcome TakeImageToRewrite(CommandContext& ctx, ImageLock& lock, std::int64_t* length);

// Writes `n` header bytes at `offset` of the image at `path` in place (one write) and forces
// them to disk. An image that shares its contents with another name (a hard link) is rewritten
// through a Replacement instead, so that the other name keeps what it had.
// Done; Failed after "Error Creating Output File\n" (the image cannot be opened for update) or
// "Error Writing Output File\n", each with the cause.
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

// While one lives, a file is between its first change and its finished rewrite. The console
// ends the process on a second Ctrl+C only once none is alive. Counted across threads.
class RewriteInProgress {
 public:
  RewriteInProgress();
  ~RewriteInProgress();
  RewriteInProgress(const RewriteInProgress&) = delete;
  RewriteInProgress& operator=(const RewriteInProgress&) = delete;
  static bool Any();
  // For a Ctrl+C that ends the process from whatever thread it arrives on: true when no
  // rewrite is under way, and then none can start any more (a guard made from now on waits
  // for the end, which the caller brings at once with _exit). false while one is under way.
  static bool HoldOffForExit();
  // Called when the last guard ends; the console sets it to leave after a deferred Ctrl+C.
  static void (*onLastEnded)();
};

}  // namespace corvane
