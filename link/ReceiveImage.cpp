#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/DialogRules.h"
#include "core/Messages.h"
#include "link/PortSelect.h"
#include "core/SafeRewrite.h"
#include "link/Transfer.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {
constexpr int kBlock = 32768;

void Status(ViewModel& view, const char* text) { view.host().SetStatusText(0, text); }
void Error(ViewModel& view, const std::string& text) {
  view.host().MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}
void Warning(ViewModel& view, const std::string& text) {
  view.host().MessageBox(text, MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
}

// Contact, retried until the unit answers or the user presses Cancel. false on a cancel.
bool MakeContact(UnitLink& link, ProgressWindow& window) {
  while (link.GetSync() != 0)
    if (window.CheckCancelButton()) return false;
  return true;
}

void SelectReceived(ViewModel& view, const std::string& fileName) {
  view.FillFileList();
  view.SelectByPrefix(fileName);
  view.IdentifySelection();
}

std::string DirectoryOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The partial image: a CV temporary beside the destination, removed unless it was put in place.
struct PartialFile {
  std::string path;
  std::FILE* f = nullptr;
  ~PartialFile() {
    if (f) std::fclose(f);
    if (!path.empty()) ForceRemove(path);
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
  Status(view_, linkmsg::kGettingSync);
  if (!MakeContact(link_, window)) {
    Warning(view_, linkmsg::kReceiveCancelled);
    window.DestroyWindow();
    return -2;
  }
  Status(view_, linkmsg::kSendingHeader);
  if (link_.SendBytes(kExpandedHeader.data(), static_cast<int>(kExpandedHeader.size())) != 0) {
    window.DestroyWindow();
    Error(view_, linkmsg::kExpandedHeaderFailure);
    return -1;
  }
  Status(view_, linkmsg::kSendingSizeInformation);
  std::uint8_t high = static_cast<std::uint8_t>(sizeCode >> 8);
  std::uint8_t low = static_cast<std::uint8_t>(sizeCode);
  if (link_.SendBytes(&high, 1) != 0 || link_.SendBytes(&low, 1) != 0) {
    window.DestroyWindow();
    Error(view_, linkmsg::kRomSizeFailure);
    return -1;
  }
  Status(view_, linkmsg::kCheckingSync);
  if (link_.CheckSync() != 0) {
    window.DestroyWindow();
    Error(view_, linkmsg::kSyncFailure);
    return -1;
  }
  std::uint8_t answer = 0;
  if (link_.ReceiveBytes(&answer, 1) != 0 || answer != 0xA2) {
    window.DestroyWindow();
    Error(view_, linkmsg::kReceiveFailure);
    return -1;
  }
  Status(view_, msg::kReady);
  return 0;
}

int ReceiveSteps::ReceiveToFile(ProgressWindow& window, const std::string& path,
                                const std::string& fileName) {
  // A file the user may not write stays refused, as opening it for writing would be.
  std::error_code ec;
  if (fs::exists(path, ec) && (fs::is_directory(path, ec) || ::access(path.c_str(), W_OK) != 0)) {
    ReportCreateFailure(view_);
    return -1;
  }
  PartialFile partial;
  partial.path = MakeTempName(view_, DirectoryOf(path));
  if (!partial.path.empty()) {
    // The received file gets the mode a newly created file would, or the one it replaces.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::chmod(partial.path.c_str(), mode);
    partial.f = std::fopen(partial.path.c_str(), "wb");
  }
  if (!partial.f) {
    ReportCreateFailure(view_);
    return -1;
  }

  std::uint8_t header[15] = {};
  if (link_.ReceiveBytes(header, 15) != 0) return -1;
  std::int32_t length = static_cast<std::int32_t>(
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24);
  if (link_.IsTestPort()) length = 0x800000;
  if (length < 0) return -1;  // no image is that long: the header is garbage

  window.SetRange(0, 100);
  std::int32_t remaining = length;
  const float total = static_cast<float>(length);
  std::vector<std::uint8_t> buffer(kBlock, 0);
  while (remaining != 0) {
    window.SetPos(static_cast<int>(std::trunc((total - static_cast<float>(remaining)) / total * 100.0f)));
    if (window.CheckCancelButton()) {
      window.DestroyWindow();
      return -2;
    }
    int n = remaining >= kBlock ? kBlock : remaining;
    if (link_.ReceiveBytes(buffer.data(), n) != 0) return -1;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), partial.f) !=
        static_cast<std::size_t>(n))
      return -1;
    remaining -= n;
    if (std::fflush(partial.f) != 0) return -1;
  }
  bool ok = FlushToDisk(partial.f);
  ok = std::fclose(partial.f) == 0 && ok;
  partial.f = nullptr;
  if (!ok) return -1;
  if (std::rename(partial.path.c_str(), path.c_str()) != 0) {
    ReportCreateFailure(view_);
    return -1;
  }
  partial.path.clear();
  SelectReceived(view_, fileName);
  return 0;
}

int ReceiveImage(ViewModel& view, PortIo* port, LinkState* state) {
  Host& host = view.host();
  std::unique_ptr<PortIo> opened;
  if (!port) {
    std::string why;
    opened = OpenTransferPort(view.settings(), PortOverride(), TransferKind::Receive, &why);
    if (!opened) {
      Error(view, why);
      return -1;
    }
    port = opened.get();
  }
  UnitLink link(*port, view.settings(), state ? *state : ProcessLinkState());
  ReceiveSteps steps(view, link);
  const Settings& s = view.settings();

  ProgressWindow window(host, kCaptionReceiving);
  std::string path, fileName;
  if (!host.AskSaveFile(&path, &fileName)) return -2;
  window.Create();

  if (s.BIOSCODE == BungAfter130) {
    int mbit = 0;
    if (!host.AskReceiveSize(&mbit)) return -2;
    int r = steps.SendExpandedHeader(ReceiveSizeCode(mbit), window);
    if (r != 0) return r;
    Warning(view, mbit == 128 ? linkmsg::kWaitForUnitCh : linkmsg::kWaitForUnit);
  }

  Status(view, linkmsg::kGettingSync);
  if (!MakeContact(link, window)) {
    Warning(view, linkmsg::kReceiveCancelled);
    window.DestroyWindow();
    return -2;
  }
  Status(view, linkmsg::kSendingHeader);
  if (link.SendBytes(kReceiveCommand.data(), static_cast<int>(kReceiveCommand.size())) != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kReadHeaderFailure);
    return -1;
  }
  Status(view, linkmsg::kSendingFileName);
  for (std::uint8_t b : kReceiveName) {
    if (link.SendBytes(&b, 1) != 0) {
      window.DestroyWindow();
      Error(view, linkmsg::kReceiveFileNameFailure);
      return -1;
    }
  }
  Status(view, linkmsg::kCheckingSync);
  if (link.CheckSync() != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kSyncFailure);
    return -1;
  }
  std::uint8_t first = 0;
  if (link.ReceiveBytes(&first, 1) != 0) {
    window.DestroyWindow();
    Error(view, linkmsg::kReceiveFailure);
    return -1;
  }

  Status(view, linkmsg::kReceivingRomImage);
  int result = steps.ReceiveToFile(window, path, fileName);
  if (result == 0) {
    Status(view, msg::kReady);
    SelectReceived(view, fileName);
    if (s.FinishedSound != "NONE") host.PlaySound(s.FinishedSound, false);
    return 0;
  }
  if (result == -2) Warning(view, linkmsg::kReceiveCancelled);
  else Error(view, linkmsg::kReceiveDataFailure);
  return result == -2 ? -2 : -1;
}

}  // namespace corvane
