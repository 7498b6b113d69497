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
#ifdef CORVANE_WITH_CARTS
#include "carts/CartPorts.h"
#include "carts/CartSend.h"
#endif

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

#ifdef CORVANE_WITH_CARTS
// The flashcart a send goes to: the one this run names, else the one chosen in the
// Properties unless this run names a port of the unit; "" for the unit.
std::string CartOfSend(const LinkSession& link, const Settings& settings) {
  if (!link.givenPort.empty()) return IsCartPort(link.givenPort) ? link.givenPort : "";
  return settings.FlashCart;
}

Outcome SendToChosenCart(CommandContext& ctx, LinkSession& link, const std::string& cart) {
  CartSendOptions options;
  if (!ctx.settings.CartSaveType.empty()) options.saveType = SaveTypeFromName(ctx.settings.CartSaveType);
  if (!ctx.settings.CartTv.empty()) options.tv = TvTypeFromName(ctx.settings.CartTv);
  options.trace = link.env.trace;
  if (!link.cartRoots.sysRoot.empty()) options.roots = link.cartRoots;
  return SendToCart(ctx, cart, options);
}
#endif

}  // namespace

bool LinkSession::Choose(const std::string& given, std::string* error) {
#ifdef CORVANE_WITH_CARTS
  if (IsCartPort(given)) {
    CartPort cart;
    if (!ParseCartPort(given, &cart, error)) return false;
    givenPort = given;
    return true;
  }
#endif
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
    case kCmdSend: {
#ifdef CORVANE_WITH_CARTS
      CommandFn unit = TransferProc(link, SendImage);
      return [&link, unit](CommandContext& ctx) {
        const std::string cart = CartOfSend(link, ctx.settings);
        return cart.empty() ? unit(ctx) : SendToChosenCart(ctx, link, cart);
      };
#else
      return TransferProc(link, SendImage);
#endif
    }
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
