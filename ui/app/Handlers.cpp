#include "ui/app/Handlers.h"

#include "ops/BootChecksum.h"
#include "ops/Delete.h"
#include "ops/Flip.h"
#include "ops/Ips.h"
#include "ops/Resize.h"
#include "ops/Title.h"
#include "compress/CompressCommands.h"
#include "link/PortSelect.h"
#include "link/Sound.h"
#include "link/Transfer.h"

namespace corvane::ui {

CommandProc FindCommandProc(CommandId id) {
  switch (id) {
    case kCmdFlip: return FlipCommand;
    case kCmdChecksum: return ChecksumCommand;
    case kCmdTruncatePad: return ResizeCommand;
    case kCmdIpsPatch: return IpsPatchCommand;
    case kCmdDelete: return DeleteCommand;
    case kCmdUpdateTitle: return UpdateTitleCommand;
    case kCmdCompress: return CompressCommand;
    case kCmdDecompress: return DecompressCommand;
    case kCmdSend: return [](ViewModel& v) { return SendImage(v); };
    case kCmdReceive: return [](ViewModel& v) { return ReceiveImage(v); };
    default: return {};
  }
}

SoundPlayer LinkSoundPlayer() {
  return PlayFinishedSound;
}

void WaitForSound() {
  WaitForFinishedSound();
}

bool ChoosePort(const std::string& choice, std::string* error) {
  PortSpec port;
  int address = 0;
  if (!ParsePortSpec(choice, &port, &address, error)) return false;
  SetPortOverride(port);
  return true;
}

}  // namespace corvane::ui
