#include "core/SafeRewrite.h"
#include "core/FsPath.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/Host.h"
#include "core/Messages.h"
#include "core/ProgressWindow.h"

namespace corvane {

namespace {

std::atomic<int> g_rewrites{0};

constexpr const char* kTempPrefix = "CV.";
constexpr const char* kTempSuffix = ".TMP";
constexpr const char* kOldSuffix = ".OLD";
constexpr std::size_t kTempRandom = 6;

// "NAME: REASON" after a message's own text, when there is a cause to tell.
std::string WithCause(const std::string& text, const std::string& path, int err) {
  if (err == 0) return text;
  return text + (path.empty() ? "" : FileNameOf(path) + ": ") + PlainReason(err);
}

// A copy gets the mode, owner and group of what it copies, where permitted.
void GiveModeOf(FileSystem& fs, int from, int to) {
  struct stat st {};
  if (from < 0 || to < 0 || fs.Fstat(from, &st) != 0) return;
  fs.Fchown(to, st.st_uid, st.st_gid);
  fs.Fchmod(to, st.st_mode & 07777);
}

// A second name for the old contents of `real` beside `backupPath`: a hard link where the file
// system has them, else a synced copy. "" with *err set when neither can be made.
std::string SecondName(CommandContext& ctx, const std::string& real, const std::string& backupPath,
                       const std::string& forName, int* err) {
  FileSystem& fs = ctx.files;
  const std::string dir = DirectoryOf(backupPath);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    const int placeholder = CreateTemp(ctx, dir, forName, &name, true);
    if (placeholder < 0) {
      *err = errno;
      return "";
    }
    // The placeholder only reserved the name: the link needs it free, and fails rather than
    // follow anything that appears there meanwhile.
    fs.Close(placeholder);
    fs.Unlink(name);
    if (fs.Link(real, name) == 0) return name;
    if (errno == EEXIST) continue;
    break;
  }
  // No hard links here (or across folders): copy.
  std::string name;
  const int out = CreateTemp(ctx, dir, forName, &name, true);
  if (out < 0) {
    *err = errno;
    return "";
  }
  int in = fs.Open(real, O_RDONLY | O_NONBLOCK);
  GiveModeOf(fs, in, out);
  bool ok = in >= 0 && CopyAll(fs, in, out);
  if (ok && fs.Fsync(out) != 0) ok = false;
  *err = ok ? 0 : errno;
  if (in >= 0) fs.Close(in);
  if (fs.Close(out) != 0 && ok) {
    ok = false;
    *err = errno;
  }
  if (!ok) {
    fs.Unlink(name);
    return "";
  }
  return name;
}

// Gives `from` the name `to` only when nothing is there (a link that appears meanwhile is not
// replaced). false with errno set otherwise.
bool NameIfFree(FileSystem& fs, const std::string& from, const std::string& to) {
  if (fs.Link(from, to) == 0) {
    fs.Unlink(from);  // should this fail, both names hold the same file: nothing is lost
    return true;
  }
  if (errno == EEXIST) return false;
  // No hard links here: look, then rename.
  struct stat st {};
  if (fs.Lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return fs.Rename(from, to) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file this user made: the sweep leaves other users' files alone, even where it may delete
// them (a shared folder).
bool OwnFile(const struct stat& st) {
#ifdef _WIN32
  (void)st;
  return true;  // a folder is one user's there, and no owner shows in st_uid
#else
  return st.st_uid == ::geteuid();
#endif
}

// The old contents of `imagePath` that an interrupted run left under the second name
// `leftover`: deleted when the image or its backup still is that file, else given a plain name.
void RecoverOldContents(CommandContext& ctx, const std::string& imagePath,
                        const std::string& leftover, const struct stat& st) {
  FileSystem& fs = ctx.files;
  struct stat other {};
  const std::string backup = BackupPathFor(imagePath);
  if ((fs.Stat(imagePath, &other) == 0 && SameFile(other, st)) ||
      (fs.Lstat(backup, &other) == 0 && SameFile(other, st))) {
    fs.Unlink(leftover);  // not the only copy: the image's own name still holds it
    return;
  }
  std::string now = FileNameOf(leftover);
  for (const std::string& to : {backup, WithExtension(imagePath, "OLD")}) {
    if (NameIfFree(fs, leftover, to)) {
      now = FileNameOf(to);
      SyncDirectoryOf(fs, to);
      break;
    }
  }
  const std::string text = "The old contents of " + FileNameOf(imagePath) +
                           ", left by an interrupted run as " + FileNameOf(leftover) + ", " +
                           (now == FileNameOf(leftover) ? "are still there." : "are now " + now + ".");
  ctx.host.MessageBox(text, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
}

// "NAME was written, but the folder could not be synced: REASON." and what else is so.
Outcome NotSynced(CommandContext& ctx, const std::string& written, int err,
                  const std::string& more = "") {
  return ShowFailure(ctx, written + ", but the folder could not be synced: " + PlainReason(err) +
                              "." + (more.empty() ? "" : "\n" + more));
}

}  // namespace

void (*RewriteInProgress::onLastEnded)() = nullptr;

namespace {
constexpr int kHeldOff = -(1 << 30);  // the count once the process is claimed for its end
}

RewriteInProgress::RewriteInProgress() {
  // Starting a rewrite and ending the process exclude each other: the check and the count are
  // one step, so a Ctrl+C on another thread (the Windows console's) cannot end the process
  // between a rewrite's check and its first change.
  int n = g_rewrites.load();
  for (;;) {
    if (n < 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the process is ending
      n = g_rewrites.load();
      continue;
    }
    if (g_rewrites.compare_exchange_weak(n, n + 1)) break;
  }
}
RewriteInProgress::~RewriteInProgress() {
  if (--g_rewrites == 0 && onLastEnded) onLastEnded();
}
bool RewriteInProgress::Any() { return g_rewrites.load() > 0; }
bool RewriteInProgress::HoldOffForExit() {
  int idle = 0;
  return g_rewrites.compare_exchange_strong(idle, kHeldOff) || g_rewrites.load() < 0;
}

std::string CommandSubject::Directory() const { return DirectoryOf(path); }

std::string BackupPathFor(const std::string& imagePath) { return WithExtension(imagePath, "BAK"); }

bool IsBackupPath(const std::string& path) {
  return strcasecmp(ExtensionOf(path).c_str(), ".BAK") == 0;
}

int CreateTemp(CommandContext& ctx, const std::string& directory, const std::string& forName,
               std::string* path, bool oldContents) {
  const char* suffix = oldContents ? kOldSuffix : kTempSuffix;
  const std::string name =
      forName.empty() ? std::string("CVXXXXXX") + suffix
                      : kTempPrefix + forName + "." + std::string(kTempRandom, 'X') + suffix;
  std::string made = JoinPath(directory.empty() ? "." : directory, name);
  const int fd = ctx.files.MakeTemp(&made, 4);
  if (fd < 0) return -1;
  ctx.tempName = FileNameOf(made);
  *path = made;
  return fd;
}

std::string LeftoverOwner(const std::string& entry) {
  const std::size_t prefix = std::char_traits<char>::length(kTempPrefix);
  const std::size_t tail = 1 + kTempRandom + 4;  // ".XXXXXX.TMP"
  if (entry.size() <= prefix + tail || entry.compare(0, prefix, kTempPrefix) != 0 ||
      (entry.compare(entry.size() - 4, 4, kTempSuffix) != 0 &&
       entry.compare(entry.size() - 4, 4, kOldSuffix) != 0) ||
      entry[entry.size() - tail] != '.')
    return "";
  // mkstemp fills in letters and digits only.
  for (std::size_t i = entry.size() - tail + 1; i < entry.size() - 4; ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return "";
  const std::string owner = entry.substr(prefix, entry.size() - prefix - tail);
  return owner.find('/') == std::string::npos ? owner : "";
}

bool IsLeftoverOf(const std::string& entry, const std::string& imageName) {
  return !imageName.empty() && LeftoverOwner(entry) == imageName;
}

void RemoveStaleLeftovers(CommandContext& ctx, const std::string& imagePath) {
  const std::string name = FileNameOf(imagePath);
  const std::string real = RealFileOf(imagePath);
  std::vector<std::string> dirs{DirectoryOf(imagePath)};
  if (DirectoryOf(real) != dirs.front()) dirs.push_back(DirectoryOf(real));
  for (const std::string& dir : dirs) {
    std::vector<std::string> entries;  // read first: recovering renames entries
    std::error_code ec;
    for (std::filesystem::directory_iterator it(FsPath(dir), ec), end; !ec && it != end;
         it.increment(ec))
      entries.push_back(it->path().filename().string());
    for (const std::string& entry : entries) {
      const std::string owner = LeftoverOwner(entry);
      if (owner.empty()) continue;
      const std::string path = JoinPath(dir, entry);
      struct stat st {};
      // Only plain files of this user; a link, a folder or another user's file is not ours.
      if (ctx.files.Lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !OwnFile(st)) continue;
      ImageLock other;  // another image's: stale only when no live run holds that image
      std::string why;
      const bool mine = owner == name || owner == FileNameOf(real);
      if (!mine && !other.Acquire(JoinPath(dir, owner), &why)) continue;
      if (ExtensionOf(entry) == kOldSuffix)
        RecoverOldContents(ctx, JoinPath(dir, owner), path, st);
      else
        ctx.files.Unlink(path);
    }
  }
}

Outcome LockImage(CommandContext& ctx, ImageLock& lock, const std::string& path) {
  std::string why;
  if (!lock.Acquire(path, &why)) return ShowFailure(ctx, why);
  RemoveStaleLeftovers(ctx, path);
  return Outcome::Done();
}

Outcome CopyToBackup(CommandContext& ctx, const std::string& imagePath) {
  BusyCursor busy(ctx.host);
  FileSystem& fs = ctx.files;
  int in = fs.Open(imagePath, O_RDONLY | O_NONBLOCK);
  if (in < 0) return ReportOpenFailure(ctx, imagePath, errno);
  const std::string backup = BackupPathFor(imagePath);
  std::string temp;
  const int out = CreateTemp(ctx, DirectoryOf(backup), FileNameOf(imagePath), &temp);
  if (out < 0) {
    const int err = errno;
    fs.Close(in);
    return ReportCreateFailure(ctx, backup, err);
  }
  GiveModeOf(fs, in, out);
  std::vector<unsigned char> block(kRewriteBlockSize);
  bool ok = true;
  bool stopped = false;
  int err = 0;
  for (;;) {
    if (ctx.host.StopRequested()) {
      stopped = true;
      break;
    }
    bool readOk = true;
    std::size_t n = ReadFully(fs, in, block.data(), block.size(), &readOk);
    if (!readOk) {
      ok = false;
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteFully(fs, out, block.data(), n)) {
      ok = false;
      err = errno;
      break;
    }
    if (n < block.size()) break;
  }
  if (ok && !stopped && (fs.Fsync(out) != 0 || !StillNamed(fs, out, temp))) {
    ok = false;
    err = errno;
  }
  if (fs.Close(out) != 0 && ok && !stopped) {
    ok = false;
    err = errno;
  }
  fs.Close(in);
  // A short copy is no backup: it goes, and the earlier backup stays.
  if (stopped) {
    fs.Unlink(temp);
    return Outcome::Cancelled();
  }
  if (ok && fs.Rename(temp, backup) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    fs.Unlink(temp);
    return ReportCreateFailure(ctx, backup, err);
  }
  if (!SyncDirectoryOf(fs, backup))
    return NotSynced(ctx, FileNameOf(backup) + " was written", errno,
                     FileNameOf(imagePath) + " was left as it was.");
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

Outcome ReportOpenFailure(CommandContext& ctx, const std::string& path, int err) {
  return ShowFailure(ctx, WithCause(msg::kErrorOpeningFile, path, err))
      .Refresh(ListRefresh::ClearSelection);
}

Outcome ReportCreateFailure(CommandContext& ctx, const std::string& path, int err) {
  return ShowFailure(ctx, WithCause(msg::kErrorCreatingOutput, path, err));
}

Replacement::~Replacement() {
  CloseFd();
  if (!committed_ && !temp_.empty()) ctx_.files.Unlink(temp_);
}

void Replacement::CloseFd() {
  if (fd_ >= 0) ctx_.files.Close(fd_);
  fd_ = -1;
}

Outcome Replacement::Create(const std::string& target) {
  target_ = target;
  // Named for the real file, whose lock a live run holds: only a stale one is ever removed.
  const std::string real = RealFileOf(target);
  fd_ = CreateTemp(ctx_, DirectoryOf(real), FileNameOf(real), &temp_);
  if (fd_ < 0) return ReportCreateFailure(ctx_, target, errno);
  return Outcome::Done();
}

Outcome Replacement::CreateCopy(const std::string& target) {
  if (Outcome made = Create(target); !made.IsDone()) return made;
  FileSystem& fs = ctx_.files;
  int in = fs.Open(target, O_RDONLY | O_NONBLOCK);
  if (in < 0) return ReportOpenFailure(ctx_, target, errno);
  const bool ok = CopyAll(fs, in, fd_);
  const int err = errno;
  fs.Close(in);
  if (!ok) return ShowFailure(ctx_, WithCause(kErrorWritingOutput, target, err) + kLeftAsItWas);
  return Outcome::Done();
}

Outcome Replacement::Commit(const std::string& original, bool backups) {
  FileSystem& fs = ctx_.files;
  RewriteInProgress guard;
  auto fail = [&](int err) {
    CloseFd();
    return ShowFailure(ctx_, WithCause(kErrorWritingOutput, target_, err) + kLeftAsItWas);
  };
  if (fd_ < 0) return fail(EBADF);  // never reopened by its name
  // The old file's mode, owner and group; a read-only file ends up writable, as a new one would.
  const std::string realOriginal = RealFileOf(original);
  struct stat old {};
  if (fs.Stat(realOriginal, &old) == 0) {
    fs.Fchown(fd_, old.st_uid, old.st_gid);  // where permitted; a user may only keep his own
    fs.Fchmod(fd_, (old.st_mode & 07777) | S_IWUSR);
  } else {
    fs.Fchmod(fd_, NewFileMode());
  }
  if (fs.Fsync(fd_) != 0) return fail(errno);
  // The rename goes by name: in a folder others can write, that name may no longer be ours.
  if (!StillNamed(fs, fd_, temp_)) {
    const std::string text = std::string(kErrorWritingOutput) + FileNameOf(target_) +
                             ": its temporary file " + FileNameOf(temp_) +
                             " was replaced by another program" + kLeftAsItWas;
    temp_.clear();  // what is there now is not ours to delete
    CloseFd();
    return ShowFailure(ctx_, text);
  }
  if (fs.Close(fd_) != 0) {
    fd_ = -1;
    return fail(errno);
  }
  fd_ = -1;

  std::string second;
  const std::string backup = BackupPathFor(original);
  struct stat there {};
  if (backups && fs.Lstat(backup, &there) == 0 && S_ISDIR(there.st_mode)) {
    // It could not be replaced once the image has changed: stop while nothing has.
    return ShowFailure(ctx_, WithCause(msg::kErrorCreatingOutput, backup, EISDIR) + kLeftAsItWas);
  }
  if (backups) {
    int err = 0;
    second = SecondName(ctx_, realOriginal, backup, FileNameOf(original), &err);
    if (second.empty())
      return ShowFailure(ctx_, WithCause(msg::kErrorCreatingOutput, backup, err) + kLeftAsItWas);
  }
  const std::string realTarget = RealFileOf(target_);
  if (fs.Rename(temp_, realTarget) != 0) {
    const int err = errno;
#ifdef _WIN32
    // Windows' replace can stop half-way with the old file moved aside and the new one not yet
    // in: then both are kept, under the names the message gives.
    struct stat aside {};
    const std::string replaced = ReplacedNameFor(temp_);
    if (fs.Lstat(realTarget, &aside) != 0 && fs.Lstat(replaced, &aside) == 0) {
      const std::string text = WithCause(kErrorWritingOutput, target_, err) +
                               "\nThe original is kept as " + FileNameOf(replaced) +
                               ", the new contents as " + FileNameOf(temp_) + ".";
      temp_.clear();
      return ShowFailure(ctx_, text);
    }
#endif
    if (!second.empty()) fs.Unlink(second);
    return fail(err);
  }
  committed_ = true;
  const bool otherName = original != target_;  // a compress or decompress
  const std::string written = FileNameOf(target_) + " was written";
  // Until the folder is synced the new name may not survive a crash: the old contents stay
  // where they are, under a name the message gives.
  if (!SyncDirectoryOf(fs, realTarget)) {
    const int err = errno;
    if (otherName) {
      if (!second.empty()) fs.Unlink(second);  // the original still has its own name
      return NotSynced(ctx_, written, err, FileNameOf(original) + " was kept as it was.");
    }
    return NotSynced(ctx_, written, err,
                     second.empty() ? "" : "The original is kept as " + FileNameOf(second) + ".");
  }
  if (backups) {
    if (fs.Rename(second, backup) != 0) {
      const int err = errno;
      std::string kept;
      if (otherName) {
        // The original still has its own name: it stays there, the second name goes.
        fs.Unlink(second);
        kept = FileNameOf(original) + " was kept as it was.";
      } else {
        kept = "The original is kept as " + FileNameOf(second) + ".";
      }
      return ShowFailure(ctx_, "Unable to keep the backup " + FileNameOf(backup) + ": " +
                                   PlainReason(err) + ".\n" + kept);
    }
    // Gone with the rename, unless NAME.BAK already was another name of the image: then the
    // rename did nothing and the second name is left over.
    fs.Unlink(second);
    if (!SyncDirectoryOf(fs, backup)) {
      const int err = errno;
      return NotSynced(ctx_, written + " and the original kept as " + FileNameOf(backup), err,
                       otherName ? FileNameOf(original) + " was kept as it was." : "");
    }
  }
  // The source's name goes last (the name only, never a link's target): until then a crash
  // leaves it where the user put it.
  if (otherName) {
    if (fs.Unlink(original) != 0) {
      return ShowFailure(ctx_, written + ", but " + FileNameOf(original) +
                                   " could not be deleted: " + PlainReason(errno) + ".");
    }
    if (!SyncDirectoryOf(fs, original))
      return NotSynced(ctx_, written + " and " + FileNameOf(original) + " deleted", errno);
  }
  return Outcome::Done();
}

Outcome TakeImageToRewrite(CommandContext& ctx, ImageLock& lock, std::int64_t* length) {
  if (!ctx.HasFile()) return Outcome::Failed();
  if (IsBackupPath(ctx.path)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
  // Locked before the length is read: what is read is what the rewrite starts from.
  if (Outcome locked = LockImage(ctx, lock, ctx.path); !locked.IsDone()) return locked;
  ReadOnlyFile image(ctx.files);
  if (!image.Open(ctx.path)) return ReportOpenFailure(ctx, ctx.path, errno);
  *length = image.Size();
  return Outcome::Done();
}

Outcome WriteInPlace(CommandContext& ctx, const std::string& path, std::int64_t offset,
                     const void* data, std::size_t n) {
  FileSystem& fs = ctx.files;
  int fd = OpenForUpdate(fs, path);
  if (fd < 0) return ReportCreateFailure(ctx, path, errno);
  struct stat st {};
  if (fs.Fstat(fd, &st) == 0 && st.st_nlink > 1) {
    // Another name shares these contents: it must keep them, so this one gets new ones.
    fs.Close(fd);
    Replacement next(ctx);
    if (Outcome copied = next.CreateCopy(path); !copied.IsDone()) return copied;
    if (!WriteAllAt(fs, next.fd(), data, n, offset))
      return ShowFailure(ctx, WithCause(kErrorWritingOutput, path, errno));
    return next.Commit(path, false);
  }
  bool ok = WriteAllAt(fs, fd, data, n, offset) && fs.Fsync(fd) == 0;
  int err = errno;
  if (fs.Close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return ShowFailure(ctx, WithCause(kErrorWritingOutput, path, err));
  return Outcome::Done();
}

Outcome RewriteImage(CommandContext& ctx, const std::string& imagePath, ProgressWindow& progress,
                     const BlockCopy& copy) {
  FileSystem& fs = ctx.files;
  const bool backups = ctx.settings.CreateBackups != 0;
  // A second Ctrl+C on the console waits for the rewrite rather than leave its half behind.
  RewriteInProgress guard;
  int in = fs.Open(imagePath, O_RDONLY | O_NONBLOCK);
  if (in < 0) {
    const int err = errno;
    progress.DestroyWindow();
    return ReportOpenFailure(ctx, imagePath, err);
  }
  Replacement next(ctx);
  if (Outcome made = next.Create(imagePath); !made.IsDone()) {
    fs.Close(in);
    progress.DestroyWindow();
    return made;
  }
  std::string why;
  const bool ok = copy(in, next.fd(), true, &why);
  fs.Close(in);
  if (!ok) {
    // The new contents are incomplete: they go, and nothing else has changed.
    progress.DestroyWindow();
    return ShowFailure(ctx, kErrorWritingOutput + why + kLeftAsItWas);
  }
  Outcome done = next.Commit(imagePath, backups);
  if (!done.IsDone()) progress.DestroyWindow();
  return done;
}

}  // namespace corvane
