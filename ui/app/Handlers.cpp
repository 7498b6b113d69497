#include "Handlers.h"

#ifdef CORVANE_HAVE_OPS
#include "BootChecksum.h"
#include "Delete.h"
#include "Flip.h"
#include "Ips.h"
#include "Resize.h"
#include "Title.h"
#endif
#ifdef CORVANE_HAVE_COMPRESS
#include "CompressCommands.h"
#endif
#ifdef CORVANE_HAVE_LINK
#include "PortSelect.h"
#include "Sound.h"
#include "Transfer.h"
#endif

namespace corvane::ui {

CommandProc FindCommandProc(CommandId id) {
  switch (id) {
#ifdef CORVANE_HAVE_OPS
    case kCmdFlip: return FlipCommand;
    case kCmdChecksum: return ChecksumCommand;
    case kCmdTruncatePad: return ResizeCommand;
    case kCmdIpsPatch: return IpsPatchCommand;
    case kCmdDelete: return DeleteCommand;
    case kCmdUpdateTitle: return UpdateTitleCommand;
#endif
#ifdef CORVANE_HAVE_COMPRESS
    case kCmdCompress: return CompressCommand;
    case kCmdDecompress: return DecompressCommand;
#endif
#ifdef CORVANE_HAVE_LINK
    case kCmdSend: return [](ViewModel& v) { return SendImage(v); };
    case kCmdReceive: return [](ViewModel& v) { return ReceiveImage(v); };
#endif
    default: return {};
  }
}

SoundPlayer LinkSoundPlayer() {
#ifdef CORVANE_HAVE_LINK
  return PlayFinishedSound;
#else
  return nullptr;
#endif
}

void WaitForSound() {
#ifdef CORVANE_HAVE_LINK
  WaitForFinishedSound();
#endif
}

bool ChoosePort(const std::string& choice, std::string* error) {
#ifdef CORVANE_HAVE_LINK
  PortSpec port;
  int address = 0;
  if (!ParsePortSpec(choice, &port, &address, error)) return false;
  SetPortOverride(port);
  return true;
#else
  (void)choice;
  *error = "this build has no link to the backup unit";
  return false;
#endif
}

}  // namespace corvane::ui
