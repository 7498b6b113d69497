#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/FileIo.h"
#include "core/Messages.h"
#include "link/PortSelect.h"
#include "compress/PxCodec.h"
#include "core/SafeRewrite.h"
#include "link/Transfer.h"

namespace corvane {

namespace {
constexpr std::size_t kBlock = 32768;

void Status(ViewModel& view, const char* text) { view.host().SetStatusText(0, text); }
void Error(ViewModel& view, const std::string& text) {
  view.host().MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}
void Warning(ViewModel& view, const std::string& text) {
  view.host().MessageBox(text, MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
}

// Removes the temporary decompressed copy however the send ends.
struct TempCopy {
  std::string path;
  ~TempCopy() { Remove(); }
  void Remove() {
    if (!path.empty()) ForceRemove(path);
    path.clear();
  }
};
}  // namespace

std::string SendPath(ViewModel& view) {
  if (!view.CommandLinePath().empty()) return view.CommandLinePath();
  if (view.Selection() < 0) return "";
  return view.SelectedPath();
}

bool SendSwapsPairs(int biosCode, ImageKind kind, bool intelByteOrder) {
  if (biosCode == BungBefore130 || biosCode == BungAfter130) return intelByteOrder;
  if (biosCode == Vellum) return kind == ImageKind::Image && !intelByteOrder;
  return false;
}

int SendSteps::SendFileLength() {
  std::string path = SendPath(view_);
  if (path.empty()) return -1;
  const Settings& s = view_.settings();
  bool compressed = view_.info().Compressed;
  bool onTheFly = compressed && s.OnTheFly == 1;
  ReadOnlyFile file;
  if (!file.Open(compressed && !onTheFly ? tempCopy : path)) return ReportOpenFailure(view_);
  std::uint64_t length;
  if (onTheFly) {
    std::uint8_t b[4];
    if (file.ReadAt(kPxLengthOffset, b, 4) != 4) return -1;
    length = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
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
  std::string path = SendPath(view_);
  if (path.empty()) return -1;
  for (std::uint8_t b : NameBlock(path))
    if (link_.SendBytes(&b, 1) != 0) return -1;
  return 0;
}

int SendSteps::SendFileData(ProgressWindow& window, bool intelByteOrder) {
  std::string path = SendPath(view_);
  if (path.empty()) return -1;
  ReadOnlyFile file;
  if (!file.Open(view_.info().Compressed ? tempCopy : path)) return ReportOpenFailure(view_);
  const std::int64_t size = file.Size();
  std::int64_t remaining = size;
  window.SetRange(0, 100);
  if (size == 0) return 0;

  const bool swap = SendSwapsPairs(view_.settings().BIOSCODE, view_.kind(), intelByteOrder);
  std::vector<std::uint8_t> buffer(kBlock);
  std::int64_t offset = 0;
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
    if (link_.SendBytes(buffer.data(), static_cast<int>(n)) != 0) {
      window.DestroyWindow();
      return -1;
    }
  }
  return 0;
}

int SendImage(ViewModel& view, PortIo* port, LinkState* state) {
  Host& host = view.host();
  ProgressWindow window(host, 0);
  PxCodec codec(host);
  LinkState& linkState = state ? *state : ProcessLinkState();
  linkState.HandshakeReset = true;

  if (view.RunningOnNT()) return -1;
  if (view.CommandLinePath().empty() && view.Selection() < 0) return -1;
  if (view.IdentifySelection() != 0) return -1;

  std::unique_ptr<PortIo> opened;
  if (!port) {
    std::string why;
    opened = OpenTransferPort(view.settings(), PortOverride(), TransferKind::Send, &why);
    if (!opened) {
      Error(view, why);
      return -1;
    }
    port = opened.get();
  }
  UnitLink link(*port, view.settings(), linkState);
  SendSteps steps(view, link);
  const Settings& s = view.settings();
  const bool compressed = view.info().Compressed;
  const std::string path = SendPath(view);

  window.Create();
  TempCopy temp;
  auto failureEnding = [&](int result) {
    temp.Remove();
    Status(view, msg::kReady);
    return result;
  };

  if (compressed && s.OnTheFly == 0) {
    Status(view, linkmsg::kDecompressingFile);
    host.SetBusyCursor(true);
    std::error_code ec;
    temp.path = MakeTempName(view, std::filesystem::temp_directory_path(ec).string());
    steps.tempCopy = temp.path;
    if (temp.path.empty()) {
      host.SetBusyCursor(false);
      window.DestroyWindow();
      ReportCreateFailure(view);
      return failureEnding(-1);
    }
    codec.PumpMessages = 1;
    int r = codec.DecompressFile(path, temp.path, false);
    codec.PumpMessages = 0;
    host.SetBusyCursor(false);
    // Whatever a failed decompression left would reach the unit as a broken image.
    if (r != 0) {
      window.DestroyWindow();
      Error(view, std::string(linkmsg::kUnpackFailure) + PxFailureText(codec.LastFailure()));
      return failureEnding(-1);
    }
  }

  if (s.BIOSCODE == BungBefore130 || s.BIOSCODE == BungAfter130) link.WriteControl(0x04);

  Status(view, linkmsg::kGettingSync);
  while (link.GetSync() != 0) {
    if (window.CheckCancelButton()) {
      Warning(view, linkmsg::kSendCancelled);
      window.DestroyWindow();
      return failureEnding(-2);
    }
  }

  Status(view, linkmsg::kSendingHeader);
  if (link.SendBytes(kSendCommand.data(), static_cast<int>(kSendCommand.size())) != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kSendHeaderFailure);
    return failureEnding(-1);
  }
  Status(view, linkmsg::kSendingFileLength);
  if (steps.SendFileLength() != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kFileSizeFailure);
    return failureEnding(-1);
  }
  Status(view, linkmsg::kSendingFileName);
  if (steps.SendFileName() != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kSendFileNameFailure);
    return failureEnding(-1);
  }

  Status(view, linkmsg::kSendingRomImage);
  int result;
  if (s.OnTheFly == 1 && compressed) {
    result = codec.DecompressToSink(path, true, [&](const std::uint8_t* data, std::size_t count) {
      return link.SendBytes(data, static_cast<int>(count));
    });
  } else {
    result = steps.SendFileData(window, view.info().IntelByteOrder);
  }

  if (result == 0) {
    Status(view, msg::kReady);
    temp.Remove();
    if (s.FinishedSound != "NONE") {
      if (!view.CommandLinePath().empty()) {
        window.SetPos(100);
        host.PlaySound(s.FinishedSound, true);
      } else {
        host.PlaySound(s.FinishedSound, false);
      }
    }
    return 0;
  }
  if (result == -1) Error(view, linkmsg::kWriteDataFailure);
  else if (result == -2) Warning(view, linkmsg::kSendCancelled);
  return failureEnding(result == -2 ? -2 : -1);
}

}  // namespace corvane
