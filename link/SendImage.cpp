#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "compress/PxCodec.h"
#include "core/FileIo.h"
#include "core/Layout.h"
#include "core/Messages.h"
#include "core/SafeRewrite.h"
#include "link/PortSelect.h"
#include "link/Transfer.h"

namespace corvane {

namespace {
constexpr std::size_t kBlock = 32768;

void Status(CommandContext& ctx, const char* text) { ctx.host.SetStatusText(0, text); }

// Closes and removes the temporary decompressed copy however the send ends.
struct TempCopy {
  FileSystem& files;
  std::string path;
  int fd = -1;
  ~TempCopy() { Remove(); }
  void Remove() {
    if (fd >= 0) files.Close(fd);
    if (!path.empty()) files.Unlink(path);
    fd = -1;
    path.clear();
  }
};

int FromPx(PxResult r) {
  switch (r) {
    case PxResult::Done: return 0;
    case PxResult::Cancelled: return -2;
    default: return -1;
  }
}
}  // namespace

bool SendSwapsPairs(int biosCode, ImageKind kind, bool intelByteOrder) {
  if (ReadsOnControlLines(biosCode)) return intelByteOrder;
  if (biosCode == Vellum) return kind == ImageKind::Image && !intelByteOrder;
  return false;
}

ByteOrder SendOrderForN64(int biosCode) {
  return biosCode == Vellum ? ByteOrder::Z64 : ByteOrder::V64;
}

int SendSteps::ReportOpenFailed() {
  ReportOpenFailure(ctx_);
  openFailed = true;
  return -1;
}

int SendSteps::SendFileLength() {
  if (ctx_.path.empty()) return -1;
  bool compressed = ctx_.info.Compressed;
  bool onTheFly = compressed && ctx_.settings.OnTheFly == 1;
  ReadOnlyFile file(ctx_.files);
  if (!(compressed && !onTheFly ? file.Borrow(tempCopy) : file.Open(ctx_.path)))
    return ReportOpenFailed();
  std::uint64_t length;
  if (onTheFly) {
    std::uint8_t b[4];
    if (file.ReadAt(px::kLengthOffset, b, 4) != 4) return -1;
    length = ReadLe32(b);
  } else {
    length = static_cast<std::uint64_t>(file.Size());
  }
  file.Close();
  // The block holds 32 bits; a larger file would be announced wrongly.
  if (length > 0xFFFFFFFFu) return -1;
  for (std::uint8_t b : LengthBlock(static_cast<std::uint32_t>(length)))
    if (link_.SendBytes(&b, 1) != 0) return -1;
  return 0;
}

int SendSteps::SendFileName() {
  if (ctx_.path.empty()) return -1;
  for (std::uint8_t b : NameBlock(ctx_.path))
    if (link_.SendBytes(&b, 1) != 0) return -1;
  return 0;
}

int SendSteps::SendFileData(ProgressWindow& window, bool intelByteOrder) {
  if (ctx_.path.empty()) return -1;
  ReadOnlyFile file(ctx_.files);
  if (!(ctx_.info.Compressed ? file.Borrow(tempCopy) : file.Open(ctx_.path)))
    return ReportOpenFailed();
  const std::int64_t size = file.Size();
  std::int64_t remaining = size;
  window.SetRange(0, 100);
  if (size == 0) return 0;

  const bool n64 = ctx_.kind == ImageKind::Image && ctx_.info.Order == ByteOrder::N64;
  const bool swap = !n64 && SendSwapsPairs(ctx_.settings.BIOSCODE, ctx_.kind, intelByteOrder);
  const ByteOrder n64To = SendOrderForN64(ctx_.settings.BIOSCODE);
  std::vector<std::uint8_t> buffer(kBlock);
  std::int64_t offset = 0;
  const StopCheckScope stopCheck(link_, window);
  while (remaining > 0) {
    if (window.CheckCancelButton()) {
      window.DestroyWindow();
      return -2;
    }
    std::size_t n = file.ReadAt(offset, buffer.data(), kBlock);
    offset += static_cast<std::int64_t>(n);
    remaining -= static_cast<std::int64_t>(n);
    window.SetPos(static_cast<int>(std::trunc(static_cast<double>(size - remaining) /
                                              static_cast<double>(size) * 100.0)));
    if (n == 0) {
      // The file shrank: the unit was promised more than it got.
      window.DestroyWindow();
      return -1;
    }
    if (remaining < 0) {
      window.DestroyWindow();
      return -1;
    }
    if (swap) SwapBytePairs(buffer.data(), n);
    if (n64) ConvertByteOrder(buffer.data(), n, ByteOrder::N64, n64To);  // blocks: multiples of 4
    if (link_.SendBytes(buffer.data(), static_cast<int>(n)) != 0) {
      window.DestroyWindow();
      return link_.Stopped() ? -2 : -1;
    }
  }
  return 0;
}

Outcome SendImage(CommandContext& ctx, const TransferLink& transfer) {
  Host& host = ctx.host;
  const Settings& s = ctx.settings;
  ProgressWindow window(host, 0);
  PxCodec codec(host, ctx.files);
  transfer.state.HandshakeReset = true;

  if (!ctx.HasFile()) return Outcome::Failed();
  if (ctx.kind != ImageKind::Image && ctx.kind != ImageKind::Bios) return Outcome::Failed();

  PortIo* port = transfer.open;
  std::unique_ptr<PortIo> opened;
  if (!port) {
    std::string why;
    opened = OpenTransferPort(transfer.port, s.BIOSCODE, TransferKind::Send, &why,
                              transfer.env ? *transfer.env : PortEnvironment());
    if (!opened) return ShowFailure(ctx, why);
    port = opened.get();
  }
  UnitLink link(*port, static_cast<std::uint16_t>(transfer.port.base), s.BIOSCODE,
                transfer.state);
  SendSteps steps(ctx, link);
  const bool compressed = ctx.info.Compressed;
  const std::string path = ctx.path;

  window.Create();
  TempCopy temp{ctx.files, ""};
  ImageLock copyLock;
  auto failureEnding = [&](Outcome outcome) {
    temp.Remove();
    Status(ctx, msg::kReady);
    if (steps.openFailed) outcome = outcome.Refresh(ListRefresh::ClearSelection);
    return outcome;
  };

  if (compressed && s.OnTheFly == 0) {
    Status(ctx, linkmsg::kDecompressingFile);
    host.SetBusyCursor(true);
    std::error_code ec;
    // Named and locked like a rewrite's temporary, under the image's name in the temporary
    // folder: other runs sweep it only once this one has ended.
    const std::string tempDir = std::filesystem::temp_directory_path(ec).string();
    const std::string key = JoinPath(tempDir, FileNameOf(path));
    if (Outcome locked = LockImage(ctx, copyLock, key); !locked.IsDone()) {
      host.SetBusyCursor(false);
      window.DestroyWindow();
      return failureEnding(locked);
    }
    temp.fd = CreateTemp(ctx, tempDir, FileNameOf(path), &temp.path);
    steps.tempCopy = temp.fd;
    if (temp.fd < 0) {
      host.SetBusyCursor(false);
      window.DestroyWindow();
      return failureEnding(ReportCreateFailure(ctx));
    }
    codec.PumpMessages = 1;
    PxResult r = codec.DecompressFile(path, temp.fd, false);
    codec.PumpMessages = 0;
    host.SetBusyCursor(false);
    // Whatever a failed decompression left would reach the unit as a broken image.
    if (r != PxResult::Done) {
      window.DestroyWindow();
      return failureEnding(
          ShowFailure(ctx, std::string(linkmsg::kUnpackFailure) + PxFailureText(codec.LastFailure())));
    }
  }

  if (ReadsOnControlLines(s.BIOSCODE)) link.WriteControl(0x04);

  Status(ctx, linkmsg::kGettingSync);
  while (link.GetSync() != 0) {
    if (link.Lost()) {
      window.DestroyWindow();
      return failureEnding(ShowFailure(ctx, link.LostReason()));
    }
    if (window.CheckCancelButton()) {
      Outcome cancelled = ShowCancelled(ctx, linkmsg::kSendCancelled);
      window.DestroyWindow();
      return failureEnding(cancelled);
    }
  }

  Status(ctx, linkmsg::kSendingHeader);
  if (link.SendBytes(kSendCommand.data(), static_cast<int>(kSendCommand.size())) != 0) {
    window.DestroyWindow();
    return failureEnding(ShowFailure(ctx, link.Explain(linkmsg::kSendHeaderFailure)));
  }
  Status(ctx, linkmsg::kSendingFileLength);
  if (steps.SendFileLength() != 0) {
    window.DestroyWindow();
    return failureEnding(ShowFailure(ctx, link.Explain(linkmsg::kFileSizeFailure)));
  }
  Status(ctx, linkmsg::kSendingFileName);
  if (steps.SendFileName() != 0) {
    window.DestroyWindow();
    return failureEnding(ShowFailure(ctx, link.Explain(linkmsg::kSendFileNameFailure)));
  }

  Status(ctx, linkmsg::kSendingRomImage);
  int result;
  if (s.OnTheFly == 1 && compressed) {
    // Cancel is pressed on the codec's window; the link asks it while a block runs, so that
    // the bridge stops inside the block as a plain send does, not at its end.
    link.SetStopCheck([&codec] { return codec.PollCancel(); });
    result = FromPx(codec.DecompressToSink(path, true, [&](const std::uint8_t* data,
                                                           std::size_t count) {
      return link.SendBytes(data, static_cast<int>(count));
    }));
    link.SetStopCheck({});
    if (result != 0 && link.Stopped()) result = -2;
  } else {
    result = steps.SendFileData(window, ctx.info.IntelByteOrder);
  }

  if (result == 0) {
    Status(ctx, msg::kReady);
    temp.Remove();
    if (s.FinishedSound != "NONE") {
      if (ctx.fromCommandLine) {
        window.SetPos(100);
        host.PlaySound(s.FinishedSound, true);
      } else {
        host.PlaySound(s.FinishedSound, false);
      }
    }
    return Outcome::Done();
  }
  if (result == -2) return failureEnding(ShowCancelled(ctx, linkmsg::kSendCancelled));
  return failureEnding(ShowFailure(ctx, link.Explain(linkmsg::kWriteDataFailure)));
}

}  // namespace corvane
