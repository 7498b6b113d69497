#include "carts/CartSend.h"

#include <chrono>
#include <cstdio>

#include "carts/Cic.h"
#include "carts/SerialLine.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "link/PortTrace.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex48(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%012llX", static_cast<unsigned long long>(v));
  return b;
}

std::string Hex8(std::uint8_t v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

std::string Rate(std::uint64_t bytes, double seconds) {
  char b[96];
  std::snprintf(b, sizeof b, "%.1f MiB in %.1f s (%.1f MiB/s)", bytes / 1048576.0, seconds,
                seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
  return b;
}

// What the cart is told besides the image.
struct CartPlan {
  CicMatch cic;
  SaveType save = SaveType::None;
  std::string saveFrom;  // "from --save-type", "from the header"
};

CartPlan Plan(const CartImage& image, const CartSendOptions& options) {
  CartPlan plan;
  plan.cic = IdentifyCic(image.head);
  if (options.saveType) {
    plan.save = *options.saveType;
    plan.saveFrom = "as --save-type says";
  } else if (auto fromHeader = SaveTypeFromHeader(image.head)) {
    plan.save = *fromHeader;
    plan.saveFrom = "as the header's ED marker says";
  } else {
    plan.save = SaveType::None;
    plan.saveFrom = "the image says none (give --save-type if the game saves)";
  }
  return plan;
}

Outcome SendToSc64(CommandContext& ctx, const std::string& device, const CartImage& image,
                   const CartSendOptions& options) {
  Host& host = ctx.host;
  PortTrace* trace = options.trace;
  const CartPlan plan = Plan(image, options);
  if (trace) trace->Note("send " + image.path + " to the SummerCart64 on " + device);

  std::string why;
  std::unique_ptr<SerialLine> line = SerialLine::Open(device, &why);
  if (!line) {
    if (trace) trace->Note("refused: " + why);
    return ShowFailure(ctx, why);
  }

  ProgressWindow window(host, kCaptionSending);
  window.Create();
  window.SetRange(0, 100);
  window.SetPos(0);
  Sc64 cart(*line, options.sc64);
  cart.trace = trace;
  cart.stop = [&] { return window.PollCancel() || host.StopRequested(); };
  cart.onPacket = [&](char id, const std::vector<std::uint8_t>& data) {
    if (trace) trace->Note("packet '" + std::string(1, id) + "' of " + std::to_string(data.size()) + " bytes skipped");
  };

  auto ending = [&](bool partial) {
    window.DestroyWindow();
    if (cart.LastFailure() == Sc64::Failure::Stopped) return ShowCancelled(ctx, cartmsg::kSendCancelled);
    return ShowFailure(ctx, cart.Error() + (partial ? std::string("\n") + cartmsg::kPartial : ""));
  };

  std::vector<std::string> notes;
  if (!cart.Connect(&notes)) return ending(false);
  host.SetStatusText(0, "SummerCart64 on " + device + ", firmware " + VersionText(cart.Version()));
  for (const std::string& note : notes) host.SetStatusText(0, note);
  if (!cart.ResetState()) return ending(false);

  host.SetStatusText(0, "Sending ROM Image...");
  const auto start = Clock::now();
  auto lastShown = start;
  std::string streamWhy;
  bool cancelled = false;
  const int streamed = StreamCartImage(
      ctx, image, options.chunk,
      [&](std::uint64_t offset, std::uint8_t* data, std::size_t n) {
        if (!cart.WriteMemory(sc64::kSdramBase + static_cast<std::uint32_t>(offset), data,
                              static_cast<std::uint32_t>(n)))
          return false;
        const std::uint64_t done = offset + n;
        window.SetPos(static_cast<int>(done * 100 / image.length));
        const auto now = Clock::now();
        if (now - lastShown > std::chrono::milliseconds(250)) {
          lastShown = now;
          host.SetStatusText(1, Rate(done, std::chrono::duration<double>(now - start).count()));
        }
        if (window.PollCancel() || host.StopRequested()) {
          cancelled = true;
          return false;
        }
        return true;
      },
      &streamWhy);
  if (streamed == -1 && cancelled) {
    window.DestroyWindow();
    return ShowCancelled(ctx, cartmsg::kSendCancelled);
  }
  if (streamed == -1) return ending(true);
  if (streamed == -2) {
    window.DestroyWindow();
    return ShowFailure(ctx, streamWhy + "\n" + cartmsg::kPartial);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (!cart.SetConfig(sc64::kConfigSaveType, static_cast<std::uint32_t>(plan.save)) ||
      !cart.SetConfig(sc64::kConfigBootMode, sc64::kBootThroughBootloader) ||
      (options.tv && !cart.SetConfig(sc64::kConfigTvType, static_cast<std::uint32_t>(*options.tv))) ||
      !cart.SetCicParams(plan.cic.seed, plan.cic.checksum))
    return ending(false);
  window.SetPos(100);
  window.DestroyWindow();

  if (!plan.cic.kind) host.MessageBox(cartmsg::kUnknownBootCode, MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
  host.SetStatusText(0, std::string("Boot chip ") + (plan.cic.kind ? plan.cic.kind->name : "unknown") +
                            ": seed " + Hex8(plan.cic.seed) + ", checksum " +
                            Hex48(plan.cic.checksum));
  host.SetStatusText(0, std::string("Save type ") + SaveTypeText(plan.save) + ", " + plan.saveFrom);
  host.SetStatusText(0, "Sent " + Rate(image.length, seconds) + "; switch the console on (or press reset)");
  if (trace) trace->Note("sent " + Rate(image.length, seconds));
  return Outcome::Done();
}

}  // namespace

std::optional<TvType> TvTypeFromName(const std::string& name) {
  if (name == "pal") return TvType::Pal;
  if (name == "ntsc") return TvType::Ntsc;
  if (name == "mpal") return TvType::Mpal;
  return std::nullopt;
}

Outcome SendToCart(CommandContext& ctx, const std::string& port, const CartSendOptions& options) {
  CartPort cart;
  std::string why;
  if (!ParseCartPort(port, &cart, &why)) return ShowFailure(ctx, why);
  if (!ctx.HasFile()) return Outcome::Failed();
  // The file first: nothing is opened for an image that cannot go.
  CartImage image;
  if (!StudyCartImage(ctx, &image, &why)) return ShowFailure(ctx, why);
  if (cart.kind != CartKind::Sc64)
    return ShowFailure(ctx, std::string("Sending to the ") + CartKindName(cart.kind) +
                                " is not built yet: only the SummerCart64 can be sent to.");
  if (image.length > sc64::kSdramSize)
    return ShowFailure(ctx, ctx.path + " " + cartmsg::kTooLarge);
  std::string device;
  if (!ResolveCartDevice(cart, &device, &why, options.roots)) return ShowFailure(ctx, why);
  return SendToSc64(ctx, device, image, options);
}

}  // namespace corvane
