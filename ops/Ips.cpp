#include "ops/Ips.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/FileIo.h"
#include "core/Messages.h"
#include "ops/Rewrite.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane {

namespace {

constexpr std::int64_t kSignatureLength = 5;
constexpr std::uint32_t kEndMarker = 0x454F46;  // "EOF"
constexpr std::size_t kMaxRecordSize = 0xFFFF;
constexpr const char* kChooserTitle = "Select IPS File";
constexpr const char* kInvalidPatch = "Invalid IPS File Selected";
constexpr const char* kPatched = "IPS Patching Successfull";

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
  explicit ImageSink(int fd) : fd_(fd) {}
  bool Data(std::uint32_t offset, const unsigned char* data, std::size_t n) override {
    return ops::WriteAllAt(fd_, data, n, offset);
  }
  bool Run(std::uint32_t offset, std::size_t count, unsigned char value) override {
    if (count == 0) return true;
    fill_.assign(count, value);
    return ops::WriteAllAt(fd_, fill_.data(), count, offset);
  }
  bool Length(std::uint32_t length) override { return ::ftruncate(fd_, length) == 0; }

 private:
  int fd_;
  std::vector<unsigned char> fill_;
};

std::uint32_t Be(const unsigned char* b, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}

// Results: 0 whole; -3 cut short (nothing of the cut record reaches the sink); -1 the sink failed.
int WalkRecords(const ReadOnlyFile& patch, RecordSink& sink, IpsSummary* summary) {
  IpsSummary local;
  IpsSummary& s = summary ? *summary : local;
  s = IpsSummary{};
  PatchCursor cur(patch);
  std::vector<unsigned char> data(kMaxRecordSize);
  auto cutShort = [&](std::int64_t at) {
    s.truncated = true;
    s.truncatedAt = at;
    return -3;
  };
  for (;;) {
    const std::int64_t recordAt = cur.Pos();
    unsigned char head[3];
    std::size_t got = cur.ReadSome(head, 3);
    if (got == 0) return 0;  // no end marker: the records end with the file
    if (got < 3) return cutShort(recordAt);
    const std::uint32_t offset = Be(head, 3);
    if (offset == kEndMarker) break;
    unsigned char size[2];
    if (!cur.Read(size, 2)) return cutShort(recordAt);
    const std::size_t n = Be(size, 2);
    if (n > 0) {
      if (!cur.Read(data.data(), n)) return cutShort(recordAt);
      if (!sink.Data(offset, data.data(), n)) return -1;
    } else {
      unsigned char run[3];
      if (!cur.Read(run, 3)) return cutShort(recordAt);
      if (!sink.Run(offset, Be(run, 2), run[2])) return -1;
    }
    ++s.records;
  }
  const std::int64_t tailAt = cur.Pos();
  unsigned char tail[3];
  std::size_t got = cur.ReadSome(tail, 3);
  if (got == 0) return 0;
  if (got < 3) return cutShort(tailAt);
  s.hasNewLength = true;
  s.newLength = Be(tail, 3);
  return sink.Length(s.newLength) ? 0 : -1;
}

bool HasPatchSignature(const ReadOnlyFile& patch) {
  unsigned char sig[kSignatureLength];
  return patch.ReadAt(0, sig, sizeof sig) == sizeof sig && std::memcmp(sig, "PATCH", 5) == 0;
}

// The old image becomes the backup and the image path gets a copy to patch. false after a
// message; the image is then at its own path with its old contents.
bool KeepBackup(ViewModel& view, const std::string& image) {
  namespace fs = std::filesystem;
  RewriteInProgress guard;
  const std::string backup = BackupPathFor(image);
  std::remove(backup.c_str());  // a missing backup is normal
  if (std::rename(image.c_str(), backup.c_str()) != 0) {
    ReportMoveFailure(view, image, std::strerror(errno));
    return false;
  }
  std::error_code ec;
  bool ok = fs::copy_file(backup, image, fs::copy_options::overwrite_existing, ec);
  std::string why = ec ? ec.message() : "";
  if (ok) {
    // The backup is the only other copy: make sure the copy is on disk before patching it.
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok) why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  if (!ok) {
    ::unlink(image.c_str());
    bool restored = std::rename(backup.c_str(), image.c_str()) == 0;
    ops::ShowError(view, msg::kErrorCreatingOutput + why +
                             (restored ? "\nThe image was left as it was."
                                       : "\nThe image is in " + FileNameOf(backup) + "."));
    return false;
  }
  return true;
}

}  // namespace

int StudyIpsRecords(const ReadOnlyFile& patch, IpsSummary* summary) {
  RecordSink nothing;
  return WalkRecords(patch, nothing, summary);
}

int ApplyIpsRecords(int imageFd, const ReadOnlyFile& patch, IpsSummary* summary) {
  // Validate, then act: a patch that is cut short changes nothing.
  if (StudyIpsRecords(patch, summary) != 0) return -3;
  ImageSink sink(imageFd);
  return WalkRecords(patch, sink, summary);
}

int IpsPatchCommand(ViewModel& view) {
  Host& host = view.host();
  const std::string entry = view.SelectedEntry();
  if (entry.empty() || entry.back() == '/') return -1;
  const std::string image = view.SelectedPath();

  std::string patchPath;
  if (!host.AskOpenFile(kChooserTitle, &patchPath)) return -2;
  ops::BusyCursor busy(host);

  // The patch stays open from the check to the last record: what was checked is what is applied.
  ReadOnlyFile patch;
  if (!patch.Open(patchPath)) {
    busy.Release();
    return ReportOpenFailure(view);
  }
  if (!HasPatchSignature(patch)) {
    ops::ShowError(view, kInvalidPatch);
    return -1;
  }
  IpsSummary summary;
  if (StudyIpsRecords(patch, &summary) != 0) {
    ops::ShowError(view, std::string(kInvalidPatch) +
                             "\n\nThe patch ends inside a record at byte " +
                             std::to_string(summary.truncatedAt) +
                             ": it is incomplete.\nNothing was changed.");
    return -1;
  }
  if (IsBackupPath(image)) {
    ops::ShowError(view, msg::kUnableToModifyBackup);
    return -1;
  }
  const bool backups = view.settings().CreateBackups != 0;
  if (backups) {
    // Making the backup deletes whatever lies at the backup path: never the patch itself.
    std::error_code ec;
    if (std::filesystem::equivalent(patchPath, BackupPathFor(image), ec)) {
      ops::ShowError(view, "The patch file is " + FileNameOf(BackupPathFor(image)) +
                               ", where the backup of this image goes.\n"
                               "Rename or move the patch first. Nothing was changed.");
      return -1;
    }
    if (!KeepBackup(view, image)) return -1;
  }

  int fd = ops::OpenForUpdate(image);
  if (fd < 0) {
    busy.Release();
    return ReportOpenFailure(view);
  }
  int applied = ApplyIpsRecords(fd, patch, &summary);
  int err = errno;
  if (applied == 0 && ::fsync(fd) != 0) {
    applied = -1;
    err = errno;
  }
  ::close(fd);
  if (applied != 0) {
    std::string where =
        applied == -3 ? "The patch changed while it was applied; nothing was written."
        : backups     ? "The unpatched image is in " + FileNameOf(BackupPathFor(image)) + "."
                      : "The image may be partly patched.";
    view.RefreshKeepingSelection();
    ops::ShowError(view, std::string(ops::kErrorWritingOutput) +
                             (applied == -1 ? std::string(std::strerror(err)) + "\n" : "") + where);
    return -1;
  }
  view.RefreshKeepingSelection();
  host.MessageBox(kPatched, MsgIcon::Information, MsgButtons::Ok, Answer::Ok);
  return 0;
}

}  // namespace corvane
