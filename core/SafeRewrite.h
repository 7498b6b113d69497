// Rules every rewriting command shares: backup names, moving the old contents aside, and the
// open and create reports.
#pragma once

#include <cstdio>
#include <string>

namespace corvane {

class ViewModel;

// The file-name part of a path ("/roms/GAME.V64" -> "GAME.V64").
std::string FileNameOf(const std::string& path);
// The path with the file name's extension (from its last dot; none: appended) replaced by
// `extension`: WithExtension("/roms/game.old.v64", "Z64") is "/roms/game.old.Z64".
std::string WithExtension(const std::string& path, const std::string& extension);

// The image path with its extension (from the last dot of the file name) replaced by "BAK":
// /roms/GAME.V64 -> /roms/GAME.BAK, GAME -> GAME.BAK, game.old.v64 -> game.old.BAK.
std::string BackupPathFor(const std::string& imagePath);
// true when the file name's extension, dot included, is ".BAK" ignoring case.
bool IsBackupPath(const std::string& path);

// Creates a new, empty, uniquely named file "CVxxxxxx.TMP" in `directory` and returns its path
// (directory joined with the name); "" when none can be made. The name is kept in the model's
// temporary-name field.
std::string MakeTempName(ViewModel& view, const std::string& directory);

// Moves the image to a fresh temporary name in the current directory and makes the moved file
// owner-writable. Returns the temporary path, or "" when the name could not be made or the
// rename failed: the image is then still at its own path, and the caller must stop before
// opening anything for writing (ReportMoveFailure says so to the user).
std::string MoveToTemp(ViewModel& view, const std::string& imagePath, std::string* why = nullptr);

// CreateBackups on: deletes the backup path and renames the image to it. Off: MoveToTemp.
// Returns the moved path, or "" when the move failed (the image untouched, see MoveToTemp);
// `why` then gets the system's reason.
std::string MoveAside(ViewModel& view, const std::string& imagePath, bool createBackups,
                      std::string* why = nullptr);

// CreateBackups off: deletes the temporary file at `movedPath`. On: nothing.
void FinishRewrite(const std::string& movedPath, bool createBackups);

// Copies the image to its backup path under the busy cursor. false after an open or create
// report (the image untouched).
bool CopyToBackup(ViewModel& view, const std::string& imagePath);

// "Error Opening File\n" (error icon), then the list refilled and the selection identified
// again (which shows "Invalid Image"). Always returns -1.
int ReportOpenFailure(ViewModel& view);
// "Error Creating Output File\n" (error icon). The list is not refreshed.
void ReportCreateFailure(ViewModel& view);
// The image could not be moved out of the way: "Unable to move NAME out of the way:\nREASON\n
// Nothing was changed." (error icon).
void ReportMoveFailure(ViewModel& view, const std::string& imagePath, const std::string& why);

// Flushes `f` and forces its contents to disk; false when either fails. Call before deleting
// the old contents of a rewritten file.
bool FlushToDisk(std::FILE* f);

// Deletes a file whatever its read-only state (owner write added first). Results not examined.
void ForceRemove(const std::string& path);

}  // namespace corvane

namespace corvane {

// While one lives, a file is between its move aside and its finished rewrite. The console ends
// the process on a second Ctrl+C only once none is alive.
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
