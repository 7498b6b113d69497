#include "ops/Delete.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/FileIo.h"
#include "core/SafeRewrite.h"

namespace corvane {

#ifdef _WIN32
namespace {

// The entry itself, as lstat sees it: O_PATH opens neither a FIFO nor a device, and a link
// is not followed, so its target's mode is never touched.
bool StatEntry(FileSystem& fs, const std::string& path, struct stat* st) {
  int fd = fs.Open(path, O_PATH | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = fs.Fstat(fd, st) == 0;
  fs.Close(fd);
  return ok;
}

}  // namespace
#endif

Outcome DeleteCommand(CommandContext& ctx) {
  const std::string& entry = ctx.entry;
  if (entry.empty()) return Outcome::Failed();
  if (ctx.host.MessageBox("Deleting File : " + entry + "\nAre You Sure ?", MsgIcon::Question,
                          MsgButtons::YesNo, Answer::No) != Answer::Yes)
    return Outcome::AnsweredNo();

  ImageLock lock;
  if (Outcome locked = LockImage(ctx, lock, ctx.path); !locked.IsDone())
    return locked.Refresh(ListRefresh::KeepSelection);
  // A read-only file is deleted too. POSIX asks only the folder for that: the file's mode is
  // never touched (a chmod by name would follow a link swapped in, and leave the file writable
  // for its other names). Windows refuses to delete a read-only file, so there its attribute
  // goes first, and comes back if the deletion fails.
  FileSystem& fs = ctx.files;
#ifdef _WIN32
  struct stat st {};
  const bool haveMode = StatEntry(fs, ctx.path, &st) && S_ISREG(st.st_mode);
  if (haveMode) fs.Chmod(ctx.path, (st.st_mode & 07777) | S_IWUSR);
#endif
  if (fs.Unlink(ctx.path) != 0) {
    const int err = errno;
#ifdef _WIN32
    if (haveMode) fs.Chmod(ctx.path, st.st_mode & 07777);
#endif
    // Saying nothing would let a script believe the file is gone.
    return ShowFailure(ctx, "Unable to Delete File : " + entry + "\n" + PlainReason(err))
        .Refresh(ListRefresh::KeepSelection);
  }
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
