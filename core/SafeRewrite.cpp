#include "core/SafeRewrite.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "core/Host.h"
#include "core/Messages.h"
#include "core/ProgressWindow.h"

namespace corvane {

namespace {

std::atomic<int> g_rewrites{0};

// Tells the user where the old contents are when they could not be put back.
void ReportLeftAt(CommandContext& ctx, const std::string& moved) {
  ShowFailure(ctx, "The original contents could not be put back and are in " + FileNameOf(moved) +
                       ".\nRename that file to restore the image.");
}

}  // namespace

void (*RewriteInProgress::onLastEnded)() = nullptr;

RewriteInProgress::RewriteInProgress() { ++g_rewrites; }
RewriteInProgress::~RewriteInProgress() {
  if (--g_rewrites == 0 && onLastEnded) onLastEnded();
}
bool RewriteInProgress::Any() { return g_rewrites.load() > 0; }

std::string CommandContext::Directory() const { return DirectoryOf(path); }

std::string BackupPathFor(const std::string& imagePath) { return WithExtension(imagePath, "BAK"); }

bool IsBackupPath(const std::string& path) {
  return strcasecmp(ExtensionOf(path).c_str(), ".BAK") == 0;
}

std::string MakeTempName(CommandContext& ctx, const std::string& directory) {
  std::string path = JoinPath(directory.empty() ? "." : directory, "CVXXXXXX.TMP");
  int fd = ctx.files.MakeTemp(&path, 4);
  if (fd < 0) return "";
  ctx.files.Close(fd);
  ctx.tempName = FileNameOf(path);
  return path;
}

std::string MoveToTemp(CommandContext& ctx, const std::string& imagePath, std::string* why) {
  std::string temp = MakeTempName(ctx, DirectoryOf(imagePath));
  if (temp.empty()) {
    if (why) *why = "no temporary file can be made here: " + ErrorText(errno);
    return "";
  }
  // Renaming over the empty placeholder keeps the name ours the whole time.
  if (ctx.files.Rename(imagePath, temp) != 0) {
    int err = errno;
    ctx.files.Unlink(temp);
    if (why) *why = ErrorText(err);
    return "";
  }
  AddOwnerWrite(ctx.files, temp);
  return temp;
}

std::string MoveAside(CommandContext& ctx, const std::string& imagePath, bool createBackups,
                      std::string* why) {
  if (!createBackups) return MoveToTemp(ctx, imagePath, why);
  std::string backup = BackupPathFor(imagePath);
  ctx.files.Unlink(backup);  // a missing backup is normal
  if (ctx.files.Rename(imagePath, backup) != 0) {
    if (why) *why = ErrorText(errno);
    return "";
  }
  return backup;
}

void FinishRewrite(CommandContext& ctx, const std::string& movedPath, bool createBackups) {
  if (!createBackups) ForceRemove(ctx.files, movedPath);
}

Outcome CopyToBackup(CommandContext& ctx, const std::string& imagePath) {
  BusyCursor busy(ctx.host);
  FileSystem& fs = ctx.files;
  int in = fs.Open(imagePath, O_RDONLY | O_NONBLOCK);
  if (in < 0) {
    Outcome o = ReportOpenFailure(ctx);
    return o;
  }
  const std::string backup = BackupPathFor(imagePath);
  int out = CreateForWrite(fs, backup);
  if (out < 0) {
    fs.Close(in);
    return ReportCreateFailure(ctx);
  }
  std::vector<unsigned char> block(kRewriteBlockSize);
  bool ok = true;
  for (;;) {
    bool readOk = true;
    std::size_t n = ReadFully(fs, in, block.data(), block.size(), &readOk);
    if (!readOk) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteFully(fs, out, block.data(), n)) {
      ok = false;
      break;
    }
    if (n < block.size()) break;
  }
  ok = fs.Fsync(out) == 0 && ok;
  ok = fs.Close(out) == 0 && ok;
  fs.Close(in);
  if (!ok) {
    // A short backup is no backup: say so and leave the image alone.
    fs.Unlink(backup);
    return ReportCreateFailure(ctx);
  }
  return Outcome::Done();
}

Outcome ShowFailure(CommandContext& ctx, const std::string& text) {
  ctx.host.MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
  return Outcome::Failed(text);
}

Outcome ShowCancelled(CommandContext& ctx, const std::string& text) {
  ctx.host.MessageBox(text, MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
  return Outcome::Cancelled(text);
}

Outcome ReportOpenFailure(CommandContext& ctx) {
  return ShowFailure(ctx, msg::kErrorOpeningFile).Refresh(ListRefresh::ClearSelection);
}

Outcome ReportCreateFailure(CommandContext& ctx) {
  return ShowFailure(ctx, msg::kErrorCreatingOutput);
}

Outcome ReportMoveFailure(CommandContext& ctx, const std::string& imagePath,
                          const std::string& why) {
  return ShowFailure(ctx, "Unable to move " + FileNameOf(imagePath) + " out of the way:\n" + why +
                              "\nNothing was changed.");
}

Outcome TakeImageToRewrite(CommandContext& ctx, std::int64_t* length) {
  if (!ctx.HasFile()) return Outcome::Failed();
  if (IsBackupPath(ctx.path)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
  ReadOnlyFile image(ctx.files);
  if (!image.Open(ctx.path)) return ReportOpenFailure(ctx);
  *length = image.Size();
  return Outcome::Done();
}

Outcome WriteInPlace(CommandContext& ctx, const std::string& path, std::int64_t offset,
                     const void* data, std::size_t n) {
  FileSystem& fs = ctx.files;
  int fd = OpenForUpdate(fs, path);
  if (fd < 0) return ReportCreateFailure(ctx);
  bool ok = WriteAllAt(fs, fd, data, n, offset) && fs.Fsync(fd) == 0;
  int err = errno;
  if (fs.Close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return ShowFailure(ctx, std::string(kErrorWritingOutput) + ErrorText(err));
  return Outcome::Done();
}

Outcome RewriteThroughMoveAside(CommandContext& ctx, const std::string& imagePath,
                                ProgressWindow& progress, const BlockCopy& copy) {
  FileSystem& fs = ctx.files;
  const bool backups = ctx.settings.CreateBackups != 0;
  struct stat before {};
  const bool haveMode = fs.Stat(imagePath, &before) == 0;

  // From here until the old contents are gone or back, the console must not end the process.
  RewriteInProgress guard;
  std::string why;
  const std::string moved = MoveAside(ctx, imagePath, backups, &why);
  if (moved.empty()) {
    progress.DestroyWindow();
    return ReportMoveFailure(ctx, imagePath, why);
  }

  bool outputCreated = false;
  // Puts the old contents back under the image's own name, with its own permissions.
  auto putBack = [&]() -> bool {
    if (outputCreated) fs.Unlink(imagePath);
    if (fs.Rename(moved, imagePath) != 0) return false;
    if (haveMode) fs.Chmod(imagePath, before.st_mode & 07777);
    return true;
  };

  int in = fs.Open(moved, O_RDONLY);
  if (in < 0) {
    progress.DestroyWindow();
    bool restored = putBack();
    Outcome failed = ReportOpenFailure(ctx);
    if (!restored) ReportLeftAt(ctx, moved);
    return failed;
  }
  int out = CreateForWrite(fs, imagePath);
  if (out < 0) {
    fs.Close(in);
    progress.DestroyWindow();
    bool restored = putBack();
    Outcome failed = ReportCreateFailure(ctx);
    if (!restored) ReportLeftAt(ctx, moved);
    return failed;
  }
  outputCreated = true;

  // The old contents go only without backups; then the new ones must be on the disk first.
  const bool durable = !backups;
  bool ok = copy(in, out, durable, &why);
  if (ok && durable && fs.Fsync(out) != 0) {
    ok = false;
    why = ErrorText(errno);
  }
  if (fs.Close(out) != 0 && ok) {
    ok = false;
    why = ErrorText(errno);
  }
  fs.Close(in);

  if (!ok) {
    // The new contents are incomplete: drop them and keep the old ones.
    progress.DestroyWindow();
    bool restored = putBack();
    Outcome failed = ShowFailure(
        ctx, kErrorWritingOutput + why + (restored ? "\nThe image was left as it was." : ""));
    if (!restored) ReportLeftAt(ctx, moved);
    return failed;
  }
  // The new name must survive a crash before the old contents are deleted.
  if (durable) SyncDirectoryOf(fs, imagePath);
  FinishRewrite(ctx, moved, backups);
  return Outcome::Done();
}

}  // namespace corvane
