#include "Handlers.h"

#ifdef CORVANE_HAVE_OPS
#include "BootChecksum.h"
#include "Flip.h"
#include "Resize.h"
#endif
#ifdef CORVANE_HAVE_COMPRESS
#include "CompressCommands.h"
#endif

namespace corvane::ui {

CommandProc FindCommandProc(CommandId id) {
  switch (id) {
#ifdef CORVANE_HAVE_OPS
    case kCmdFlip: return FlipCommand;
    case kCmdChecksum: return ChecksumCommand;
    case kCmdTruncatePad: return ResizeCommand;
#endif
#ifdef CORVANE_HAVE_COMPRESS
    case kCmdCompress: return CompressCommand;
    case kCmdDecompress: return DecompressCommand;
#endif
    default: return {};
  }
}

SoundPlayer LinkSoundPlayer() { return nullptr; }

}  // namespace corvane::ui
