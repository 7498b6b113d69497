#include "ops/Resize.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/DialogRules.h"
#include "core/ProgressWindow.h"
#include "ops/Rewrite.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane {

namespace {
constexpr std::int64_t kBytesPerMbit = 131072;
constexpr int kBlocksPerMbit = 4;
constexpr const char* kSameSize = "New File Size is the Same as the Original";
constexpr const char* kIncrease = "About to Increase File Size\nAre You Sure ?";
constexpr const char* kDecrease = "About to Decrease File Size\nAre You Sure ?";
}  // namespace

int ResizeCommand(ViewModel& view) {
  Host& host = view.host();
  int mbit = kResizeInitialMbit;
  if (!host.AskResizeSize(&mbit)) return -2;
  // The dialog keeps a refused size from coming back; a host that did not is refused here.
  if (std::string refusal = ResizeSizeError(mbit); !refusal.empty()) {
    host.MessageBox(refusal, MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return -1;
  }

  std::string path;
  std::int64_t length = 0;
  if (ops::TakeImageToRewrite(view, &path, &length) != 0) return -1;
  const std::int64_t newLength = mbit * kBytesPerMbit;
  int caption = 0;
  if (length == newLength) {
    ops::ShowError(view, kSameSize);
    return -1;
  }
  if (length < newLength) {
    if (host.MessageBox(kIncrease, MsgIcon::Question, MsgButtons::YesNo, Answer::Yes) !=
        Answer::Yes)
      return -2;
    caption = kCaptionPadding;
  } else {
    if (host.MessageBox(kDecrease, MsgIcon::Question, MsgButtons::YesNo, Answer::Yes) !=
        Answer::Yes)
      return -2;
    caption = kCaptionTruncating;
  }

  const int blocks = mbit * kBlocksPerMbit;
  ProgressWindow progress(host, caption);
  progress.Create();
  progress.SetRange(1, blocks);
  progress.SetStep(1);

  // The bytes kept are copied as they are; the zero bytes behind them come from setting the
  // length, which costs no writing.
  const std::int64_t kept = std::min(length, newLength);
  int result = ops::RewriteThroughMoveAside(
      view, path, progress, [&](std::FILE* in, std::FILE* out, bool durable, std::string* why) {
        // Up to 32 blocks go in one call: the bar still moves once per block.
        constexpr int kBlocksPerCall = 32;
        std::int64_t copied = 0;
        for (int b = 0; b < blocks; b += kBlocksPerCall) {
          const int now = std::min(kBlocksPerCall, blocks - b);
          std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
              static_cast<std::int64_t>(ops::kBlockSize) * now, kept - copied));
          if (want > 0) {
            std::size_t got = 0;
            if (!ops::CopyBytes(::fileno(in), ::fileno(out), want, &got)) {
              *why = std::strerror(errno);
              return false;
            }
            copied += static_cast<std::int64_t>(got);
            if (durable) ops::StartWriteback(out, copied);
            if (got < want) copied = kept;  // the old file ended early: the rest is zeros
          }
          for (int k = 0; k < now; ++k) progress.StepIt();
        }
        if (::ftruncate(::fileno(out), newLength) != 0) {
          *why = std::strerror(errno);
          return false;
        }
        return true;
      });
  if (result != 0) return result;
  progress.DestroyWindow();
  view.RefreshKeepingSelection();
  return 0;
}

}  // namespace corvane
