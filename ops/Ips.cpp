#include "ops/Ips.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FileIo.h"
#include "core/Layout.h"
#include "core/Messages.h"
#include "core/SafeRewrite.h"
#include "ops/PatchFormat.h"

namespace corvane {

namespace {

constexpr std::int64_t kSignatureLength = 5;
constexpr std::uint32_t kEndMarker = 0x454F46;  // "EOF"
constexpr std::size_t kMaxRecordSize = 0xFFFF;

// Reads a patch front to back through a window of the file; a read that cannot be satisfied
// in full consumes nothing.
class PatchCursor {
 public:
  explicit PatchCursor(const ReadOnlyFile& patch) : patch_(patch), window_(2 * kMaxRecordSize) {}
  std::int64_t Pos() const { return pos_; }
  bool Read(unsigned char* out, std::size_t n) {
    if (Available(n) < n) return false;
    Take(out, n);
    return true;
  }
  // Some bytes, for telling "nothing more" from "cut short".
  std::size_t ReadSome(unsigned char* out, std::size_t n) {
    n = Available(n);
    Take(out, n);
    return n;
  }

 private:
  // How many of the next `n` bytes the patch holds (n is at most half the window).
  std::size_t Available(std::size_t n) {
    if (pos_ < start_ ||
        pos_ + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(have_)) {
      start_ = pos_;
      have_ = patch_.ReadAt(pos_, window_.data(), window_.size());
    }
    return std::min<std::size_t>(
        n, static_cast<std::size_t>(start_ + static_cast<std::int64_t>(have_) - pos_));
  }
  void Take(unsigned char* out, std::size_t n) {
    std::memcpy(out, window_.data() + (pos_ - start_), n);
    pos_ += static_cast<std::int64_t>(n);
  }

  const ReadOnlyFile& patch_;
  std::vector<unsigned char> window_;
  std::int64_t pos_ = kSignatureLength;
  std::int64_t start_ = 0;
  std::size_t have_ = 0;
};

// Receives the records; the study pass writes nothing.
struct RecordSink {
  virtual ~RecordSink() = default;
  virtual bool Data(std::uint32_t, const unsigned char*, std::size_t) { return true; }
  virtual bool Run(std::uint32_t, std::size_t, unsigned char) { return true; }
  virtual bool Length(std::uint32_t) { return true; }
};

class ImageSink : public RecordSink {
 public:
  ImageSink(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  bool Data(std::uint32_t offset, const unsigned char* data, std::size_t n) override {
    return WriteAllAt(fs_, fd_, data, n, offset);
  }
  bool Run(std::uint32_t offset, std::size_t count, unsigned char value) override {
    if (count == 0) return true;
    fill_.assign(count, value);
    return WriteAllAt(fs_, fd_, fill_.data(), count, offset);
  }
  bool Length(std::uint32_t length) override { return fs_.Truncate(fd_, length) == 0; }

 private:
  FileSystem& fs_;
  int fd_;
  std::vector<unsigned char> fill_;
};

// Nothing of a record that is cut short reaches the sink.
IpsResult WalkRecords(const ReadOnlyFile& patch, RecordSink& sink, IpsSummary* summary) {
  IpsSummary local;
  IpsSummary& s = summary ? *summary : local;
  s = IpsSummary{};
  PatchCursor cur(patch);
  std::vector<unsigned char> data(kMaxRecordSize);
  auto cutShort = [&](std::int64_t at) {
    s.truncated = true;
    s.truncatedAt = at;
    return IpsResult::CutShort;
  };
  for (;;) {
    const std::int64_t recordAt = cur.Pos();
    unsigned char head[3];
    std::size_t got = cur.ReadSome(head, 3);
    if (got == 0) return IpsResult::Whole;  // no end marker: the records end with the file
    if (got < 3) return cutShort(recordAt);
    const std::uint32_t offset = ReadBe(head, 3);
    if (offset == kEndMarker) break;
    unsigned char size[2];
    if (!cur.Read(size, 2)) return cutShort(recordAt);
    const std::size_t n = ReadBe(size, 2);
    if (n > 0) {
      if (!cur.Read(data.data(), n)) return cutShort(recordAt);
      if (!sink.Data(offset, data.data(), n)) return IpsResult::WriteFailed;
    } else {
      unsigned char run[3];
      if (!cur.Read(run, 3)) return cutShort(recordAt);
      if (!sink.Run(offset, ReadBe(run, 2), run[2])) return IpsResult::WriteFailed;
    }
    ++s.records;
  }
  const std::int64_t tailAt = cur.Pos();
  unsigned char tail[3];
  std::size_t got = cur.ReadSome(tail, 3);
  if (got == 0) return IpsResult::Whole;
  if (got < 3) return cutShort(tailAt);
  s.hasNewLength = true;
  s.newLength = ReadBe(tail, 3);
  return sink.Length(s.newLength) ? IpsResult::Whole : IpsResult::WriteFailed;
}

bool HasPatchSignature(const ReadOnlyFile& patch) {
  unsigned char sig[kSignatureLength];
  return patch.ReadAt(0, sig, sizeof sig) == sizeof sig && std::memcmp(sig, "PATCH", 5) == 0;
}

// true when both paths name the same existing file.
bool SameFile(FileSystem& fs, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return fs.Stat(a, &sa) == 0 && fs.Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

IpsResult StudyIpsRecords(const ReadOnlyFile& patch, IpsSummary* summary) {
  RecordSink nothing;
  return WalkRecords(patch, nothing, summary);
}

IpsResult ApplyIpsRecords(FileSystem& files, int imageFd, const ReadOnlyFile& patch,
                          IpsSummary* summary) {
  // Validate, then act: a patch that is cut short changes nothing.
  if (StudyIpsRecords(patch, summary) != IpsResult::Whole) return IpsResult::CutShort;
  ImageSink sink(files, imageFd);
  return WalkRecords(patch, sink, summary);
}

Outcome TakeImageToPatch(CommandContext& ctx, const std::string& patchPath, ImageLock& lock,
                         BusyCursor* busy) {
  FileSystem& fs = ctx.files;
  const std::string& image = ctx.path;
  if (IsBackupPath(image)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
  if (ctx.settings.CreateBackups != 0 && SameFile(fs, patchPath, BackupPathFor(image))) {
    // The backup replaces whatever lies at the backup path: never the patch itself.
    return ShowFailure(ctx, "The patch file is " + FileNameOf(BackupPathFor(image)) +
                                ", where the backup of this image goes.\n"
                                "Rename or move the patch first. Nothing was changed.");
  }
  if (Outcome locked = LockImage(ctx, lock, image); !locked.IsDone()) return locked;

  // An image the user may not write stays refused, as patching it in place would be.
  if (int probe = OpenForUpdate(fs, image); probe >= 0) {
    fs.Close(probe);
    return Outcome::Done();
  }
  const int err = errno;
  if (busy) busy->Release();
  return ReportOpenFailure(ctx, image, err);
}

Outcome IpsPatchCommand(CommandContext& ctx) {
  Host& host = ctx.host;
  FileSystem& fs = ctx.files;
  if (ctx.entry.empty() || ctx.entry.back() == '/') return Outcome::Failed();
  const std::string& image = ctx.path;

  std::string patchPath;
  if (!host.AskOpenFile(opsmsg::kSelectIpsFile, &patchPath)) return Outcome::Cancelled();
  BusyCursor busy(host);

  // The patch stays open from the check to the last record: what was checked is what is applied.
  ReadOnlyFile patch(fs);
  if (!patch.Open(patchPath)) {
    const int err = errno;
    busy.Release();
    return ReportOpenFailure(ctx, patchPath, err);
  }
  // BPS and xdelta patches are told apart by their first bytes, whatever the file is called.
  unsigned char first[kSignatureLength] = {};
  const PatchFormat format = PatchFormatOf(first, patch.ReadAt(0, first, sizeof first));
  if (format == PatchFormat::Bps || format == PatchFormat::Vcdiff)
    return ApplyDeltaPatch(ctx, patchPath, patch, format);
  if (!HasPatchSignature(patch)) return ShowFailure(ctx, opsmsg::kInvalidIpsFile);
  IpsSummary summary;
  if (StudyIpsRecords(patch, &summary) != IpsResult::Whole) {
    return ShowFailure(ctx, std::string(opsmsg::kInvalidIpsFile) +
                                "\n\nThe patch ends inside a record at byte " +
                                std::to_string(summary.truncatedAt) +
                                ": it is incomplete.\nNothing was changed.");
  }
  ImageLock lock;
  if (Outcome taken = TakeImageToPatch(ctx, patchPath, lock, &busy); !taken.IsDone()) return taken;
  const bool backups = ctx.settings.CreateBackups != 0;
  // The patched image is built beside the old one and replaces it whole.
  Replacement next(ctx);
  if (Outcome copied = next.CreateCopy(image); !copied.IsDone()) {
    return copied.refresh == ListRefresh::None ? copied.Refresh(ListRefresh::KeepSelection)
                                               : copied;
  }
  const IpsResult applied = ApplyIpsRecords(fs, next.fd(), patch, &summary);
  const int err = errno;
  if (applied != IpsResult::Whole) {
    const std::string why =
        applied == IpsResult::CutShort
            ? "The patch changed while it was applied; nothing was written."
            : std::string(kErrorWritingOutput) + FileNameOf(image) + ": " + PlainReason(err) +
                  "\nThe image was left as it was.";
    return ShowFailure(ctx, applied == IpsResult::CutShort ? kErrorWritingOutput + why : why)
        .Refresh(ListRefresh::KeepSelection);
  }
  if (Outcome done = next.Commit(image, backups); !done.IsDone())
    return done.Refresh(ListRefresh::KeepSelection);
  host.MessageBox(opsmsg::kIpsPatched, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
