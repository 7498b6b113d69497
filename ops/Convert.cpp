#include "ops/Convert.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "core/FileIo.h"
#include "core/Messages.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "core/Writeback.h"

namespace corvane {

namespace {

// The rewrite, with the image's lock held by the caller in `lock` (taken here when it is not).
Outcome RewriteHeld(CommandContext& ctx, ImageLock& lock, ByteOrder from, ByteOrder to) {
  std::int64_t length = 0;
  if (lock.Held()) {
    ReadOnlyFile image(ctx.files);
    if (!image.Open(ctx.path)) return ReportOpenFailure(ctx, ctx.path, errno);
    length = image.Size();
  } else if (Outcome taken = TakeImageToRewrite(ctx, lock, &length); !taken.IsDone()) {
    return taken;
  }

  ProgressWindow progress(ctx.host, kCaptionFlipping);
  progress.Create();
  // Every block of the file, the last partial one included: nothing may be left behind.
  constexpr auto kBlock = static_cast<std::int64_t>(kRewriteBlockSize);
  std::int64_t blocks = (length + kBlock - 1) / kBlock;
  if (blocks < 1) blocks = 1;
  if (blocks > INT_MAX) blocks = INT_MAX;
  progress.SetRange(1, static_cast<int>(blocks));
  progress.SetStep(1);

  FileSystem& fs = ctx.files;
  std::vector<unsigned char> block(kRewriteBlockSize);
  Outcome result = RewriteImage(
      ctx, ctx.path, progress, [&](int in, int out, bool durable, std::string* why) {
        std::optional<Writeback> writeback;
        if (durable) writeback.emplace(fs, out);
        for (;;) {
          bool readOk = true;
          std::size_t n = ReadFully(fs, in, block.data(), block.size(), &readOk);
          if (!readOk) {
            *why = "reading: " + PlainReason(errno);
            return false;
          }
          if (n > 0) {
            // Every block but the last is whole words long, so each starts on a word.
            ConvertByteOrder(block.data(), n, from, to);
            if (!WriteFully(fs, out, block.data(), n)) {
              *why = PlainReason(errno);
              return false;
            }
            if (writeback) writeback->Wrote(n);
            progress.StepIt();
          }
          if (n < block.size()) break;
        }
        if (writeback && !writeback->Finish()) {
          *why = PlainReason(errno);
          return false;
        }
        return true;
      });
  if (!result.IsDone()) return result;
  progress.DestroyWindow();
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace

Outcome RewriteByteOrder(CommandContext& ctx, ByteOrder from, ByteOrder to) {
  ImageLock lock;
  return RewriteHeld(ctx, lock, from, to);
}

std::string PathForOrder(const std::string& path, ByteOrder order) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  const bool hasExt = dot != std::string::npos && dot > nameStart;
  const std::string oldExt = hasExt ? path.substr(dot + 1) : "";
  bool upper = !oldExt.empty();
  for (char c : oldExt)
    if (std::islower(static_cast<unsigned char>(c))) upper = false;
  std::string ext(ByteOrderName(order));
  if (upper)
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return (hasExt ? path.substr(0, dot) : path) + "." + ext;
}

bool MoveNoReplace(FileSystem& fs, const std::string& from, const std::string& to) {
  if (fs.Link(from, to) == 0) {
    if (fs.Unlink(from) == 0) return true;
    const int err = errno;
    fs.Unlink(to);  // the old name stays the only one
    errno = err;
    return false;
  }
  if (errno == EEXIST) return false;
  // No hard links here (FAT, some network shares): check, then rename.
  struct stat st;
  if (fs.Lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return fs.Rename(from, to) == 0;
}

bool RenameNoReplace(FileSystem& fs, const std::string& from, const std::string& to) {
  // No other run may change either name meanwhile.
  ImageLock fromLock, toLock;
  std::string why;
  if (!fromLock.Acquire(from, &why) || !toLock.Acquire(to, &why)) {
    errno = EBUSY;
    return false;
  }
  return MoveNoReplace(fs, from, to);
}

namespace {
std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

Outcome ConvertCommand(CommandContext& ctx, ByteOrder to, bool rename) {
  if (!ctx.HasFile()) return Outcome::Failed();
  const ByteOrder from = ctx.info.Order;
  const std::string newPath = rename ? PathForOrder(ctx.path, to) : ctx.path;
  const bool renaming = newPath != ctx.path;
  // Both names are locked before anything is read, and stay locked through the rename.
  if (IsBackupPath(ctx.path)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
  ImageLock lock, newLock;
  if (Outcome locked = LockImage(ctx, lock, ctx.path); !locked.IsDone()) return locked;
  if (renaming) {
    if (Outcome locked = LockImage(ctx, newLock, newPath); !locked.IsDone()) return locked;
    struct stat st;
    if (ctx.files.Lstat(newPath, &st) == 0)
      return ShowFailure(ctx, FileName(newPath) + " already exists; it was not replaced");
  }
  if (from != to) {
    Outcome rewritten = RewriteHeld(ctx, lock, from, to);
    if (!rewritten.IsDone()) return rewritten;
  }
  if (!renaming) return Outcome::Done().Refresh(ListRefresh::KeepSelection);
  if (!MoveNoReplace(ctx.files, ctx.path, newPath)) {
    const int err = errno;
    return ShowFailure(ctx, std::string(from != to ? "converted, but " : "") + "cannot rename to " +
                                FileName(newPath) + ": " +
                                (err == EEXIST ? "it already exists; it was not replaced"
                                               : PlainReason(err)));
  }
  return Outcome::Done().Refresh(ListRefresh::SelectName, FileName(newPath));
}

}  // namespace corvane
