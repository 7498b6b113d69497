#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/DialogRules.h"
#include "core/FileIo.h"
#include "core/Messages.h"
#include "core/Path.h"
#include "core/SafeRewrite.h"
#include "link/PortSelect.h"
#include "link/Transfer.h"

namespace corvane {

namespace {
constexpr int kBlock = 32768;

void Status(CommandContext& ctx, const char* text) { ctx.host.SetStatusText(0, text); }

// Contact, retried until the unit answers, the user presses Cancel or the port itself has
// gone. false on a cancel or a lost port.
bool MakeContact(UnitLink& link, ProgressWindow& window) {
  while (link.GetSync() != 0)
    if (link.Lost() || window.CheckCancelButton()) return false;
  return true;
}

// The partial image: a CV temporary beside the destination, removed unless it was put in place.
struct PartialFile {
  FileSystem& files;
  std::string path;
  int fd = -1;
  ~PartialFile() {
    if (fd >= 0) files.Close(fd);
    if (!path.empty()) files.Unlink(path);
  }
};
}  // namespace

std::uint16_t ReceiveSizeCode(int mbit) {
  switch (mbit) {
    case 128: return 0xFE07;
    case 192: return 0xFE0E;
    case 256: return 0xFE15;
    default: return 0xFE00;
  }
}

int ReceiveSteps::SendExpandedHeader(std::uint16_t sizeCode, ProgressWindow& window) {
  Status(ctx_, linkmsg::kGettingSync);
  if (!MakeContact(link_, window)) {
    if (link_.Lost()) {
      window.DestroyWindow();
      failure = ShowFailure(ctx_, link_.LostReason()).reason;
      return -1;
    }
    ShowCancelled(ctx_, linkmsg::kReceiveCancelled);
    window.DestroyWindow();
    return -2;
  }
  Status(ctx_, linkmsg::kSendingHeader);
  if (link_.SendBytes(kExpandedHeader.data(), static_cast<int>(kExpandedHeader.size())) != 0) {
    window.DestroyWindow();
    failure = ShowFailure(ctx_, link_.Explain(linkmsg::kExpandedHeaderFailure)).reason;
    return -1;
  }
  Status(ctx_, linkmsg::kSendingSizeInformation);
  std::uint8_t high = static_cast<std::uint8_t>(sizeCode >> 8);
  std::uint8_t low = static_cast<std::uint8_t>(sizeCode);
  if (link_.SendBytes(&high, 1) != 0 || link_.SendBytes(&low, 1) != 0) {
    window.DestroyWindow();
    failure = ShowFailure(ctx_, link_.Explain(linkmsg::kRomSizeFailure)).reason;
    return -1;
  }
  Status(ctx_, linkmsg::kCheckingSync);
  if (link_.CheckSync() != 0) {
    window.DestroyWindow();
    failure = ShowFailure(ctx_, link_.Explain(linkmsg::kSyncFailure)).reason;
    return -1;
  }
  std::uint8_t answer = 0;
  if (link_.ReceiveBytes(&answer, 1) != 0 || answer != 0xA2) {
    window.DestroyWindow();
    failure = ShowFailure(ctx_, link_.Explain(linkmsg::kReceiveFailure)).reason;
    return -1;
  }
  Status(ctx_, msg::kReady);
  return 0;
}

int ReceiveSteps::ReceiveToFile(ProgressWindow& window, const std::string& path) {
  FileSystem& files = ctx_.files;
  // A file the user may not write stays refused, as opening it for writing would be.
  struct stat st {};
  const bool exists = files.Stat(path, &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || ::access(path.c_str(), W_OK) != 0)) {
    ReportCreateFailure(ctx_);
    return -1;
  }
  ImageLock lock;
  if (!LockImage(ctx_, lock, path).IsDone()) return -1;
  // Beside the real file, and named for it as its lock is: a destination that is a link stays
  // one, and only a stale partial file is ever swept.
  const std::string real = RealFileOf(path);
  PartialFile partial{files, ""};
  partial.fd = CreateTemp(ctx_, DirectoryOf(real), FileNameOf(real), &partial.path);
  // The received file gets the mode a newly created file would, or the one it replaces.
  if (partial.fd >= 0) files.Fchmod(partial.fd, exists ? (st.st_mode & 07777) : NewFileMode());
  if (partial.fd < 0) {
    ReportCreateFailure(ctx_);
    return -1;
  }

  std::uint8_t header[15] = {};
  if (link_.ReceiveBytes(header, 15) != 0) return -1;
  std::int32_t length = static_cast<std::int32_t>(ReadLe32(header));
  if (link_.IsTestPort()) length = 0x800000;
  if (length < 0) return -1;  // no image is that long: the header is garbage

  window.SetRange(0, 100);
  std::int32_t remaining = length;
  const float total = static_cast<float>(length);
  std::vector<std::uint8_t> buffer(kBlock, 0);
  const StopCheckScope stopCheck(link_, window);
  while (remaining != 0) {
    window.SetPos(static_cast<int>(std::trunc((total - static_cast<float>(remaining)) / total * 100.0f)));
    if (window.CheckCancelButton()) {
      window.DestroyWindow();
      return -2;
    }
    int n = remaining >= kBlock ? kBlock : remaining;
    if (link_.ReceiveBytes(buffer.data(), n) != 0) {
      if (!link_.Stopped()) return -1;
      window.DestroyWindow();
      return -2;
    }
    if (!WriteFully(files, partial.fd, buffer.data(), static_cast<std::size_t>(n))) return -1;
    remaining -= n;
  }
  bool ok = files.Fsync(partial.fd) == 0;
  // Renamed by its name: the name must still be the file received into.
  if (ok && !StillNamed(files, partial.fd, partial.path)) {
    partial.path.clear();  // what is there now is not ours to delete
    ok = false;
  }
  ok = files.Close(partial.fd) == 0 && ok;
  partial.fd = -1;
  if (!ok) return -1;
  if (files.Rename(partial.path, real) != 0) {
    ReportCreateFailure(ctx_, path, errno);
    return -1;
  }
  partial.path.clear();
  if (!SyncDirectoryOf(files, real)) {
    failure = ShowFailure(ctx_, FileNameOf(path) + " was received, but the folder could not be "
                                "synced: " + PlainReason(errno) + ".").reason;
    return -3;
  }
  return 0;
}

Outcome ReceiveImage(CommandContext& ctx, const TransferLink& transfer) {
  Host& host = ctx.host;
  const Settings& s = ctx.settings;
  PortIo* port = transfer.open;
  std::unique_ptr<PortIo> opened;
  if (!port) {
    std::string why;
    opened = OpenTransferPort(transfer.port, s.BIOSCODE, TransferKind::Receive, &why,
                              transfer.env ? *transfer.env : PortEnvironment());
    if (!opened) return ShowFailure(ctx, why);
    port = opened.get();
  }
  UnitLink link(*port, static_cast<std::uint16_t>(transfer.port.base), s.BIOSCODE,
                transfer.state);
  ReceiveSteps steps(ctx, link);

  ProgressWindow window(host, kCaptionReceiving);
  std::string path, fileName;
  if (!host.AskSaveFile(&path, &fileName)) return Outcome::Cancelled();
  window.Create();

  if (s.BIOSCODE == BungAfter130) {
    int mbit = 0;
    if (!host.AskReceiveSize(&mbit)) return Outcome::Cancelled();
    int r = steps.SendExpandedHeader(ReceiveSizeCode(mbit), window);
    if (r == -2) return Outcome::Cancelled(linkmsg::kReceiveCancelled);
    if (r != 0) return Outcome::Failed(steps.failure);
    ctx.host.MessageBox(mbit == 128 ? linkmsg::kWaitForUnitCh : linkmsg::kWaitForUnit,
                        MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
  }

  Status(ctx, linkmsg::kGettingSync);
  if (!MakeContact(link, window)) {
    if (link.Lost()) {
      window.DestroyWindow();
      return ShowFailure(ctx, link.LostReason());
    }
    Outcome cancelled = ShowCancelled(ctx, linkmsg::kReceiveCancelled);
    window.DestroyWindow();
    return cancelled;
  }
  Status(ctx, linkmsg::kSendingHeader);
  if (link.SendBytes(kReceiveCommand.data(), static_cast<int>(kReceiveCommand.size())) != 0) {
    window.DestroyWindow();
    return ShowFailure(ctx, link.Explain(linkmsg::kReadHeaderFailure));
  }
  Status(ctx, linkmsg::kSendingFileName);
  for (std::uint8_t b : kReceiveName) {
    if (link.SendBytes(&b, 1) != 0) {
      window.DestroyWindow();
      return ShowFailure(ctx, link.Explain(linkmsg::kReceiveFileNameFailure));
    }
  }
  Status(ctx, linkmsg::kCheckingSync);
  if (link.CheckSync() != 0) {
    window.DestroyWindow();
    return ShowFailure(ctx, link.Explain(linkmsg::kSyncFailure));
  }
  std::uint8_t first = 0;
  if (link.ReceiveBytes(&first, 1) != 0) {
    window.DestroyWindow();
    return ShowFailure(ctx, link.Explain(linkmsg::kReceiveFailure));
  }

  Status(ctx, linkmsg::kReceivingRomImage);
  int result = steps.ReceiveToFile(window, path);
  if (result == 0) {
    Status(ctx, msg::kReady);
    if (s.FinishedSound != "NONE") host.PlaySound(s.FinishedSound, false);
    return Outcome::Done().Refresh(ListRefresh::SelectPrefix, fileName);
  }
  if (result == -2) return ShowCancelled(ctx, linkmsg::kReceiveCancelled);
  if (result == -3) return Outcome::Failed(steps.failure).Refresh(ListRefresh::SelectPrefix, fileName);
  return ShowFailure(ctx, link.Explain(linkmsg::kReceiveDataFailure));
}

}  // namespace corvane
