#include "ui/app/Handlers.h"

#include "compress/CompressCommands.h"
#include "core/SafeRewrite.h"
#include "link/Transfer.h"
#include "ops/BootChecksum.h"
#include "ops/Convert.h"
#include "ops/Delete.h"
#include "ops/Flip.h"
#include "ops/Ips.h"
#include "ops/MakePatch.h"
#include "ops/Resize.h"
#include "ops/Title.h"
#include "sound/Sound.h"

namespace corvane::ui {

namespace {

// A transfer on the port this run names, or the stored bridge or OutPort in force for this
// command.
template <typename Transfer>
CommandFn TransferProc(LinkSession& link, Transfer transfer) {
  return [&link, transfer](CommandContext& ctx) {
    PortChoice choice;
    std::string error;
    if (!ChoosePort(link.givenPort, ctx.settings, &choice, &error, link.env.procRoot))
      return ShowFailure(ctx, error);
    if (PortTrace* trace = link.env.trace) {
      const int bios = ctx.settings.BIOSCODE;
      trace->Note("transfer of " + (ctx.path.empty() ? std::string("-") : ctx.path) + ", port " +
                  PortChoiceText(choice) + ", BIOS variant " + std::to_string(bios) + " (" +
                  BiosVariantName(bios) + ")");
    }
    return RunWithTraceSteps(ctx, link.env.trace, [&](CommandContext& traced) {
      return transfer(traced, TransferLink{choice, link.state, nullptr, &link.env});
    });
  };
}

}  // namespace

bool LinkSession::Choose(const std::string& given, std::string* error) {
  PortChoice checked;
  if (!ChoosePort(given, kTestPortBase, &checked, error, env.procRoot)) return false;
  givenPort = given;
  return true;
}

bool LinkSession::StartTrace(const std::string& path, std::string* error) {
  env.trace = nullptr;
  trace = PortTrace::Create(path, error);
  env.trace = trace.get();
  return trace != nullptr;
}

CommandFn FindCommandProc(CommandId id, LinkSession& link) {
  switch (id) {
    case kCmdFlip: return FlipCommand;
    case kCmdConvertV64: return ConvertProc(ByteOrder::V64, false);
    case kCmdConvertZ64: return ConvertProc(ByteOrder::Z64, false);
    case kCmdConvertN64: return ConvertProc(ByteOrder::N64, false);
    case kCmdChecksum: return ChecksumCommand;
    case kCmdTruncatePad: return ResizeCommand;
    case kCmdIpsPatch: return IpsPatchCommand;
    case kCmdMakePatch: return MakePatchCommand;
    case kCmdDelete: return DeleteCommand;
    case kCmdUpdateTitle: return UpdateTitleCommand;
    case kCmdCompress: return CompressCommand;
    case kCmdDecompress: return DecompressCommand;
    case kCmdSend: return TransferProc(link, SendImage);
    case kCmdReceive: return TransferProc(link, ReceiveImage);
    default: return {};
  }
}

CommandFn ConvertProc(ByteOrder to, bool rename) {
  return [to, rename](CommandContext& ctx) { return ConvertCommand(ctx, to, rename); };
}

SoundPlayer FinishedSoundPlayer() { return PlayFinishedSound; }

void WaitForSound() { WaitForFinishedSound(); }

}  // namespace corvane::ui
