// Sending an image to the backup unit and receiving one from it: the procedures behind the
// Send and Receive commands. Each shows its own messages through the view's host.
#pragma once

#include <cstdint>
#include <string>

#include "link/PortIo.h"
#include "core/ProgressWindow.h"
#include "link/UnitLink.h"
#include "core/ViewModel.h"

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

// The file a send takes: CommandLinePath, else the selection ("" when there is none).
std::string SendPath(ViewModel& view);
// Whether the plain path exchanges byte pairs for this variant and file.
bool SendSwapsPairs(int biosCode, ImageKind kind, bool intelByteOrder);

// Sends CommandLinePath or the selected file to the unit.
// `port` null: the port is opened from the settings and PortOverride() once the file is
// identified; when it cannot be, a message names the port and what would grant access.
// Returns 0 sent, -1 failed or nothing to send (the message, if any, has been shown), -2
// cancelled ("Send Cancelled" shown). A temporary decompressed copy is removed on every ending.
int SendImage(ViewModel& view, PortIo* port = nullptr, LinkState* state = nullptr);

// Receives an image from the unit into a file the user names (host.AskSaveFile). Returns 0
// received, -1 failed (message shown), -2 cancelled (a chooser, the size dialog, or Cancel
// during contact or data). A failure or cancel of the data phase leaves the destination as it
// was: the image is received into a temporary file beside it that replaces it only when complete.
int ReceiveImage(ViewModel& view, PortIo* port = nullptr, LinkState* state = nullptr);

// The steps, for the procedures above and for tests. Each needs a link on an open port.
class SendSteps {
 public:
  SendSteps(ViewModel& view, UnitLink& link) : view_(view), link_(link) {}
  // The temporary decompressed copy, when one was made.
  std::string tempCopy;
  int SendFileLength();
  int SendFileName();
  int SendFileData(ProgressWindow& window, bool intelByteOrder);

 private:
  ViewModel& view_;
  UnitLink& link_;
};

class ReceiveSteps {
 public:
  ReceiveSteps(ViewModel& view, UnitLink& link) : view_(view), link_(link) {}
  // 0 acknowledged with 0xA2, -1 failed, -2 cancelled during contact (message shown).
  int SendExpandedHeader(std::uint16_t sizeCode, ProgressWindow& window);
  // 0 received into `path`, -1 failed, -2 cancelled. On -1 and -2 nothing is left at `path`
  // that was not there before.
  int ReceiveToFile(ProgressWindow& window, const std::string& path, const std::string& fileName);

 private:
  ViewModel& view_;
  UnitLink& link_;
};

}  // namespace corvane
