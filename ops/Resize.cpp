#include "ops/Resize.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/DialogRules.h"
#include "core/FileIo.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "core/Writeback.h"

namespace corvane {

namespace {
constexpr std::int64_t kBytesPerMbit = 131072;
constexpr int kBlocksPerMbit = 4;
}  // namespace

Outcome ResizeCommand(CommandContext& ctx) {
  Host& host = ctx.host;
  int mbit = kResizeInitialMbit;
  if (!host.AskResizeSize(&mbit)) return Outcome::Cancelled();
  // The dialog keeps a refused size from coming back; a host that did not is refused here.
  if (std::string refusal = ResizeSizeError(mbit); !refusal.empty()) {
    host.MessageBox(refusal, MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return Outcome::Failed(refusal);
  }

  std::int64_t length = 0;
  ImageLock lock;
  if (Outcome taken = TakeImageToRewrite(ctx, lock, &length); !taken.IsDone()) return taken;
  const std::int64_t newLength = mbit * kBytesPerMbit;
  int caption = 0;
  if (length == newLength) return ShowFailure(ctx, opsmsg::kSameSize);
  if (length < newLength) {
    if (host.MessageBox(opsmsg::kIncreaseSize, MsgIcon::Question, MsgButtons::YesNo,
                        Answer::Yes) != Answer::Yes)
      return Outcome::AnsweredNo();
    caption = kCaptionPadding;
  } else {
    if (host.MessageBox(opsmsg::kDecreaseSize, MsgIcon::Question, MsgButtons::YesNo,
                        Answer::Yes) != Answer::Yes)
      return Outcome::AnsweredNo();
    caption = kCaptionTruncating;
  }

  const int blocks = mbit * kBlocksPerMbit;
  ProgressWindow progress(host, caption);
  progress.Create();
  progress.SetRange(1, blocks);
  progress.SetStep(1);

  // The bytes kept are copied as they are; the zero bytes behind them come from setting the
  // length, which costs no writing.
  FileSystem& fs = ctx.files;
  const std::int64_t kept = std::min(length, newLength);
  Outcome result = RewriteImage(
      ctx, ctx.path, progress, [&](int in, int out, bool durable, std::string* why) {
        // Up to 32 blocks go in one call: the bar still moves once per block.
        constexpr int kBlocksPerCall = 32;
        std::optional<Writeback> writeback;
        if (durable) writeback.emplace(fs, out);
        std::int64_t copied = 0;
        for (int b = 0; b < blocks; b += kBlocksPerCall) {
          const int now = std::min(kBlocksPerCall, blocks - b);
          std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
              static_cast<std::int64_t>(kRewriteBlockSize) * now, kept - copied));
          if (want > 0) {
            std::size_t got = 0;
            if (!CopyBytes(fs, in, out, want, &got)) {
              *why = PlainReason(errno);
              return false;
            }
            copied += static_cast<std::int64_t>(got);
            if (writeback) writeback->Wrote(got);
            if (got < want) copied = kept;  // the old file ended early: the rest is zeros
          }
          for (int k = 0; k < now; ++k) progress.StepIt();
        }
        if ((writeback && !writeback->Finish()) || fs.Truncate(out, newLength) != 0) {
          *why = PlainReason(errno);
          return false;
        }
        return true;
      });
  if (!result.IsDone()) return result;
  progress.DestroyWindow();
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
