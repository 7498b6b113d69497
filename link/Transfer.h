// Sending an image to the backup unit and receiving one from it: the procedures behind the
// Send and Receive commands. Each shows its own messages through the context's host.
#pragma once

#include <cstdint>
#include <string>

#include "link/PortIo.h"
#include "core/ProgressWindow.h"
#include "link/UnitLink.h"
#include "core/ByteOrder.h"
#include "core/CommandContext.h"
#include "link/PortSelect.h"

namespace corvane {

// Status texts of the transfer steps (pane 0).
namespace linkmsg {
inline constexpr const char* kGettingSync = "Getting Sync...";
inline constexpr const char* kSendingHeader = "Sending Header...";
inline constexpr const char* kSendingFileLength = "Sending File Length...";
inline constexpr const char* kSendingFileName = "Sending File Name...";
inline constexpr const char* kSendingRomImage = "Sending ROM Image...";
inline constexpr const char* kDecompressingFile = "Decompressing File...";
inline constexpr const char* kSendingSizeInformation = "Sending Size Information...";
inline constexpr const char* kCheckingSync = "Checking Sync...";
inline constexpr const char* kReceivingRomImage = "Receiving ROM Image...";

inline constexpr const char* kSendCancelled = "Send Cancelled";
inline constexpr const char* kSendHeaderFailure = "Error Sending\nERROR : Send Header Failure!";
inline constexpr const char* kFileSizeFailure = "Error Sending\nERROR : File Size Failure!";
inline constexpr const char* kSendFileNameFailure = "Error Sending\nERROR : File Name Failure!";
inline constexpr const char* kWriteDataFailure = "Error Sending\nERROR :Write Data Failure!";
inline constexpr const char* kUnpackFailure = "Error Sending\nERROR : The compressed image cannot be unpacked: ";

inline constexpr const char* kReceiveCancelled = "Receive Cancelled";
inline constexpr const char* kExpandedHeaderFailure = "Error Receiving\nERROR : Expanded Header Failure!";
inline constexpr const char* kRomSizeFailure = "Error Receiving\nERROR : ROM Size Failure!";
inline constexpr const char* kSyncFailure = "Error Receiving\nERROR : Sync Failure!";
inline constexpr const char* kReceiveFailure = "Error Receiving\nERROR : Receive Faulure!";
inline constexpr const char* kWaitForUnitCh = "Wait for Unit to Finish Reading.\nHold Down CH on Unit and Click OK.";
inline constexpr const char* kWaitForUnit = "Wait for Unit to Finish Reading, then Click OK.";
inline constexpr const char* kReadHeaderFailure = "Error Receiving\nERROR : Read Header Failure!";
inline constexpr const char* kReceiveFileNameFailure = "Error Receiving\nERROR : File Name Failure!";
inline constexpr const char* kReceiveDataFailure = "Error Receiving\nERROR : Receive Data Failure!";
}  // namespace linkmsg

// The name block a receive asks for: "ttt" and the extension V64.
inline constexpr NameBlockBytes kReceiveName = {0x74, 0x74, 0x74, 0x20, 0x20, 0x20,
                                                0x20, 0x20, 0x56, 0x36, 0x34};

// Size code of the expanded header for 64, 128, 192 or 256 megabits (0xFE00 for anything else).
std::uint16_t ReceiveSizeCode(int mbit);

// Whether the plain path exchanges byte pairs for this variant and file.
bool SendSwapsPairs(int biosCode, ImageKind kind, bool intelByteOrder);
// The order a word-swapped (n64) image is converted to on its way: the order the variant expects
// of an image (Intel byte order for Vellum, V64 order, the unit's own, for the others).
ByteOrder SendOrderForN64(int biosCode);

// While it lives, a Cancel pressed in `window` stops a block that runs on the link's engine at
// once; the press stays for the caller's CheckCancelButton.
class StopCheckScope {
 public:
  StopCheckScope(UnitLink& link, ProgressWindow& window) : link_(link) {
    link_.SetStopCheck([&window] { return window.PollCancel(); });
  }
  ~StopCheckScope() { link_.SetStopCheck({}); }
  StopCheckScope(const StopCheckScope&) = delete;
  StopCheckScope& operator=(const StopCheckScope&) = delete;

 private:
  UnitLink& link_;
};

// What a transfer needs beyond its command context: the port chosen for this run, the
// program's toggle state (a receive continues where the previous transfer left it), and
// optionally a port already open (null: opened from `port` once the file is identified).
struct TransferLink {
  const PortChoice& port;
  LinkState& state;
  PortIo* open = nullptr;
  // Where the port is looked up and opened when `open` is null; null: the system's.
  const PortEnvironment* env = nullptr;
};

// Sends ctx.path (the command-line file or the selection, identified by the shell just
// before) to the unit. When the port cannot be opened, a message names it and what would
// grant access.
// Results: Done sent; Failed (the message, if any, has been shown; nothing to send or an image
// kind that cannot be sent are silent); Cancelled ("Send Cancelled" shown). The shell refuses
// a send on NT before it gets here.
// A temporary decompressed copy is removed on every ending.
Outcome SendImage(CommandContext& ctx, const TransferLink& link);

// Receives an image from the unit into a file the user names (host.AskSaveFile).
// Results: Done received, the list to select it (ListRefresh::SelectPrefix); Failed (message
// shown); Cancelled (a chooser, the size dialog, or Cancel during contact or data). A failure
// or cancel of the data phase leaves the destination as it was: the image is received into a
// temporary file beside it that replaces it only when complete.
Outcome ReceiveImage(CommandContext& ctx, const TransferLink& link);

// The steps, for the procedures above and for tests. Each needs a link on an open port.
// Each sends ctx.path as ctx.info describes it: 0 sent, -1 failed.
class SendSteps {
 public:
  SendSteps(CommandContext& ctx, UnitLink& link) : ctx_(ctx), link_(link) {}
  // The temporary decompressed copy, when one was made: its descriptor, read through (never
  // reopened by its name).
  int tempCopy = -1;
  // Set once a step could not open its file and said so: the list is then refilled.
  bool openFailed = false;
  int SendFileLength();
  int SendFileName();
  // -2 when Cancel was pressed.
  int SendFileData(ProgressWindow& window, bool intelByteOrder);

 private:
  int ReportOpenFailed();

  CommandContext& ctx_;
  UnitLink& link_;
};

class ReceiveSteps {
 public:
  ReceiveSteps(CommandContext& ctx, UnitLink& link) : ctx_(ctx), link_(link) {}
  // The message shown for the last -1 of SendExpandedHeader.
  std::string failure;
  // 0 acknowledged with 0xA2, -1 failed, -2 cancelled during contact (message shown).
  int SendExpandedHeader(std::uint16_t sizeCode, ProgressWindow& window);
  // 0 received into `path`, -1 failed, -2 cancelled, -3 received and in place but the folder
  // could not be synced (said, and kept in `failure`). On -1 and -2 nothing is left at `path`
  // that was not there before.
  int ReceiveToFile(ProgressWindow& window, const std::string& path);

 private:
  CommandContext& ctx_;
  UnitLink& link_;
};

}  // namespace corvane
