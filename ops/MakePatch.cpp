#include "ops/MakePatch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/FileIo.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "core/SafeRewrite.h"
#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
#include "ops/PatchFormat.h"

namespace corvane {

namespace {

constexpr std::size_t kIpsLimit = std::size_t{1} << 24;  // three-byte offsets
constexpr std::size_t kEofMarker = 0x454F46;             // an offset that reads "EOF"
constexpr std::size_t kMaxRecord = 0xFFFF;
constexpr std::size_t kMinRun = 9;  // a run record (8 bytes) pays off from here
constexpr std::size_t kMergeGap = 5;  // a new record's header costs this much

class IpsWriter {
 public:
  IpsWriter(const unsigned char* m, ByteVec* out) : m_(m), out_(out) {}
  void Head(std::size_t offset, std::size_t size) {
    for (int i = 2; i >= 0; --i) out_->push_back(static_cast<unsigned char>(offset >> (8 * i)));
    out_->push_back(static_cast<unsigned char>(size >> 8));
    out_->push_back(static_cast<unsigned char>(size));
  }
  // The modified bytes [from, to) as data records.
  void Data(std::size_t from, std::size_t to) {
    while (from < to) {
      if (from == kEofMarker) --from;  // the record would read as the end marker
      const std::size_t n = std::min(to - from, kMaxRecord);
      Head(from, n);
      out_->insert(out_->end(), m_ + from, m_ + from + n);
      from += n;
    }
  }
  void Run(std::size_t from, std::size_t to) {
    if (from == kEofMarker) {
      Data(from, from + 1);
      ++from;
    }
    while (to - from >= kMinRun) {
      const std::size_t n = std::min(to - from, kMaxRecord);
      Head(from, 0);
      out_->push_back(static_cast<unsigned char>(n >> 8));
      out_->push_back(static_cast<unsigned char>(n));
      out_->push_back(m_[from]);
      from += n;
    }
    Data(from, to);
  }
  // A changed stretch: runs of one value as run records, the rest as data.
  void Stretch(std::size_t from, std::size_t to) {
    std::size_t plain = from;
    for (std::size_t i = from; i < to;) {
      std::size_t j = i + 1;
      while (j < to && m_[j] == m_[i]) ++j;
      if (j - i >= kMinRun) {
        Data(plain, i);
        Run(i, j);
        plain = j;
      }
      i = j;
    }
    Data(plain, to);
  }

 private:
  const unsigned char* m_;
  ByteVec* out_;
};

std::string Hex(std::size_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%zX", v);
  return buf;
}

bool ReadImage(CommandContext& ctx, const std::string& path, ByteVec* out, Outcome* failed) {
  ReadOnlyFile f(ctx.files);
  if (!f.Open(path)) {
    *failed = ReportOpenFailure(ctx, path, errno);
    return false;
  }
  if (f.Size() > kMaxPatchedSize) {
    *failed = ShowFailure(ctx, FileNameOf(path) + " is larger than 1 GiB: no patch is made for it.");
    return false;
  }
  if (!ReadLargeFile(f, out)) {
    *failed = ReportOpenFailure(ctx, path, errno ? errno : EIO);
    return false;
  }
  return true;
}

bool SameFile(FileSystem& fs, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return fs.Stat(a, &sa) == 0 && fs.Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool MakeIps(const unsigned char* a, std::size_t an, const unsigned char* m, std::size_t mn,
             ByteVec* patch, std::string* why) {
  patch->assign({'P', 'A', 'T', 'C', 'H'});
  IpsWriter w(m, patch);
  // Past the original's end the image is extended with zero bytes; the last byte of a longer
  // result is always written, so that the result has its length.
  auto differs = [&](std::size_t i) {
    return (i < an ? a[i] : 0) != m[i] || (mn > an && i == mn - 1);
  };
  for (std::size_t i = 0; i < mn;) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    for (;;) {
      while (end < mn && differs(end)) ++end;
      std::size_t gap = 0;
      while (gap <= kMergeGap && end + gap < mn && !differs(end + gap)) ++gap;
      if (gap > kMergeGap || end + gap >= mn) break;
      end += gap;  // a short equal stretch costs less than a new record
    }
    if (end > kIpsLimit) {
      *why = "An IPS patch cannot address past 16 MiB: the images differ at byte " +
             Hex(std::max(i, kIpsLimit)) + ". Make a BPS patch instead.";
      return false;
    }
    w.Stretch(i, end);
    i = end;
  }
  patch->insert(patch->end(), {'E', 'O', 'F'});
  if (mn < an) {
    if (mn >= kIpsLimit) {
      *why = "An IPS patch cannot cut an image to 16 MiB or more (here " + std::to_string(mn) +
             " bytes). Make a BPS patch instead.";
      return false;
    }
    for (int i = 2; i >= 0; --i) patch->push_back(static_cast<unsigned char>(mn >> (8 * i)));
  }
  return true;
}

Outcome MakePatchFiles(CommandContext& ctx, const MakePatchRequest& req) {
  FileSystem& fs = ctx.files;
  BusyCursor busy(ctx.host);
  const std::string name = FileNameOf(req.patch);
  struct stat st {};
  const bool exists = fs.Lstat(req.patch, &st) == 0;
  if (exists && (SameFile(fs, req.patch, req.original) || SameFile(fs, req.patch, req.modified)))
    return ShowFailure(ctx, "The patch " + name + " would replace one of the images. No file "
                            "was changed.");
  if (exists && !req.force)
    return ShowFailure(ctx, name + " exists; use --force to replace it. No file was changed.");
  if (exists && S_ISDIR(st.st_mode))
    return ShowFailure(ctx, name + " is a folder. No file was changed.");

  ByteVec original, modified, patch;
  Outcome failed;
  if (!ReadImage(ctx, req.original, &original, &failed)) return failed;
  if (!ReadImage(ctx, req.modified, &modified, &failed)) return failed;
  if (req.format == MadeFormat::Bps) {
    patch = MakeBps(original.data(), original.size(), modified.data(), modified.size());
  } else {
    std::string why;
    if (!MakeIps(original.data(), original.size(), modified.data(), modified.size(), &patch, &why))
      return ShowFailure(ctx, why + " No file was changed.");
  }
  original = ByteVec();
  modified = ByteVec();

  // Written beside its name, synced, then put in place in one step.
  // Named for the patch and held under its lock, so that no other run sweeps it meanwhile.
  const std::string dir = DirectoryOf(req.patch);
  ImageLock lock;
  if (Outcome locked = LockImage(ctx, lock, req.patch); !locked.IsDone()) return locked;
  std::string temp;
  int fd = CreateTemp(ctx, dir.empty() ? "." : dir, name, &temp);
  if (fd < 0) return ReportCreateFailure(ctx, req.patch, errno);
  bool ok = fs.Fchmod(fd, NewFileMode()) == 0 &&
            WriteFully(fs, fd, patch.data(), patch.size()) && fs.Fsync(fd) == 0 &&
            StillNamed(fs, fd, temp);  // put in place by its name
  int err = ok ? 0 : errno;
  if (fs.Close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (req.force) {
      ok = fs.Rename(temp, req.patch) == 0;
      err = errno;
    } else if (fs.Link(temp, req.patch) == 0) {
      fs.Unlink(temp);  // the new name holds it now; a file that appeared meanwhile is kept
    } else if (errno == EEXIST) {
      fs.Unlink(temp);
      return ShowFailure(ctx, name + " exists; use --force to replace it. No file was changed.");
    } else {
      ok = fs.Rename(temp, req.patch) == 0;  // no hard links here
      err = errno;
    }
  }
  if (!ok) {
    fs.Unlink(temp);
    return ShowFailure(ctx, std::string(kErrorWritingOutput) + name + ": " + PlainReason(err) +
                                " No file was changed.");
  }
  if (!SyncDirectoryOf(fs, req.patch))
    return ShowFailure(ctx, name + " was written, but the folder could not be synced: " +
                                PlainReason(errno) + ".");
  busy.Release();
  ctx.host.MessageBox(std::string(opsmsg::kPatchCreated) + "\n\n" + name + ": " +
                          (req.format == MadeFormat::Bps ? "BPS" : "IPS") + " patch of " +
                          std::to_string(patch.size()) + " bytes.",
                      MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
  return Outcome::Done();
}

Outcome MakePatchCommand(CommandContext& ctx) {
  if (ctx.entry.empty() || ctx.entry.back() == '/') return Outcome::Failed();
  MakePatchRequest req;
  req.original = ctx.path;
  if (!ctx.host.AskOpenFile(opsmsg::kSelectModifiedImage, &req.modified)) return Outcome::Cancelled();
  std::string fileName;
  if (!ctx.host.AskSaveFile(&req.patch, &fileName)) return Outcome::Cancelled();
  std::string ext = ExtensionOf(req.patch);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  req.format = ext == ".ips" || ext == "ips" ? MadeFormat::Ips : MadeFormat::Bps;
  req.force = true;  // the chooser asked before naming an existing file
  Outcome done = MakePatchFiles(ctx, req);
  if (!done.IsDone()) return done;
  // A patch written beside the image shows up in the list; the image stays selected.
  return done.Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
