#include "core/SafeRewrite.h"
#include "core/FsPath.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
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
    std::string name = MakeTempName(ctx, dir, forName);
    if (name.empty()) {
      *err = errno;
      return "";
    }
    // The placeholder only reserved the name: the link needs it free, and fails rather than
    // follow anything that appears there meanwhile.
    fs.Unlink(name);
    if (fs.Link(real, name) == 0) return name;
    if (errno == EEXIST) continue;
    break;
  }
  // No hard links here (or across folders): copy.
  std::string name = MakeTempName(ctx, dir, forName);
  if (name.empty()) {
    *err = errno;
    return "";
  }
  int out = fs.Open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  int in = out >= 0 ? fs.Open(real, O_RDONLY) : -1;
  GiveModeOf(fs, in, out);
  bool ok = in >= 0 && CopyAll(fs, in, out);
  if (ok && fs.Fsync(out) != 0) ok = false;
  *err = ok ? 0 : errno;
  if (in >= 0) fs.Close(in);
  if (out >= 0 && fs.Close(out) != 0 && ok) {
    ok = false;
    *err = errno;
  }
  if (!ok) {
    fs.Unlink(name);
    return "";
  }
  return name;
}

}  // namespace

void (*RewriteInProgress::onLastEnded)() = nullptr;

RewriteInProgress::RewriteInProgress() { ++g_rewrites; }
RewriteInProgress::~RewriteInProgress() {
  if (--g_rewrites == 0 && onLastEnded) onLastEnded();
}
bool RewriteInProgress::Any() { return g_rewrites.load() > 0; }

std::string CommandSubject::Directory() const { return DirectoryOf(path); }

std::string BackupPathFor(const std::string& imagePath) { return WithExtension(imagePath, "BAK"); }

bool IsBackupPath(const std::string& path) {
  return strcasecmp(ExtensionOf(path).c_str(), ".BAK") == 0;
}

std::string MakeTempName(CommandContext& ctx, const std::string& directory,
                         const std::string& forName) {
  const std::string name =
      forName.empty() ? std::string("CVXXXXXX") + kTempSuffix
                      : kTempPrefix + forName + "." + std::string(kTempRandom, 'X') + kTempSuffix;
  std::string path = JoinPath(directory.empty() ? "." : directory, name);
  int fd = ctx.files.MakeTemp(&path, 4);
  if (fd < 0) return "";
  ctx.files.Close(fd);
  ctx.tempName = FileNameOf(path);
  return path;
}

std::string LeftoverOwner(const std::string& entry) {
  const std::size_t prefix = std::char_traits<char>::length(kTempPrefix);
  const std::size_t tail = 1 + kTempRandom + 4;  // ".XXXXXX.TMP"
  if (entry.size() <= prefix + tail || entry.compare(0, prefix, kTempPrefix) != 0 ||
      entry.compare(entry.size() - 4, 4, kTempSuffix) != 0 ||
      entry[entry.size() - tail] != '.')
    return "";
  return entry.substr(prefix, entry.size() - prefix - tail);
}

bool IsLeftoverOf(const std::string& entry, const std::string& imageName) {
  const std::string head = kTempPrefix + imageName + ".";
  const std::size_t want = head.size() + kTempRandom + 4;
  return entry.size() == want && entry.compare(0, head.size(), head) == 0 &&
         entry.compare(want - 4, 4, kTempSuffix) == 0 &&
         entry.find('/', head.size()) == std::string::npos;
}

void RemoveStaleLeftovers(CommandContext& ctx, const std::string& imagePath) {
  const std::string name = FileNameOf(imagePath);
  const std::string real = RealFileOf(imagePath);
  std::vector<std::string> dirs{DirectoryOf(imagePath)};
  if (DirectoryOf(real) != dirs.front()) dirs.push_back(DirectoryOf(real));
  for (const std::string& dir : dirs) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(FsPath(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const std::string owner = LeftoverOwner(entry);
      if (owner.empty()) continue;
      struct stat st {};
      // Only plain files of ours; a link or a folder of that name is somebody else's.
      if (ctx.files.Lstat(it->path().string(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (owner == name || owner == FileNameOf(real)) {
        ctx.files.Unlink(it->path().string());  // ours: the caller holds this image's lock
        continue;
      }
      // Another image's: stale only when no live run holds that image.
      ImageLock other;
      std::string why;
      if (other.Acquire(JoinPath(dir, owner), &why)) ctx.files.Unlink(it->path().string());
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
  const std::string temp = MakeTempName(ctx, DirectoryOf(backup), FileNameOf(imagePath));
  int out = temp.empty() ? -1 : fs.Open(temp, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (out < 0) {
    const int err = errno;
    fs.Close(in);
    if (!temp.empty()) fs.Unlink(temp);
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
  if (ok && !stopped && fs.Fsync(out) != 0) {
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
  SyncDirectoryOf(fs, backup);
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
  temp_ = MakeTempName(ctx_, DirectoryOf(real), FileNameOf(real));
  if (temp_.empty()) return ReportCreateFailure(ctx_, target, errno);
  fd_ = ctx_.files.Open(temp_, O_WRONLY | O_TRUNC | O_NOFOLLOW);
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
  if (fd_ < 0) {
    fd_ = fs.Open(temp_, O_WRONLY | O_NOFOLLOW);
    if (fd_ < 0) return fail(errno);
  }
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
    if (!second.empty()) fs.Unlink(second);
    return fail(err);
  }
  committed_ = true;
  SyncDirectoryOf(fs, realTarget);
  const bool otherName = original != target_;  // a compress or decompress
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
    SyncDirectoryOf(fs, backup);
  }
  // The source's name goes last (the name only, never a link's target): until then a crash
  // leaves it where the user put it.
  if (otherName) {
    fs.Unlink(original);
    SyncDirectoryOf(fs, original);
  }
  return Outcome::Done();
}

Outcome TakeImageToRewrite(CommandContext& ctx, std::int64_t* length) {
  if (!ctx.HasFile()) return Outcome::Failed();
  if (IsBackupPath(ctx.path)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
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
