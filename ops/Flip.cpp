#include "ops/Flip.h"

#include <climits>
#include <cstring>
#include <vector>

#include "core/ProgressWindow.h"
#include "ops/Rewrite.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane {


int FlipCommand(ViewModel& view) {
  std::string path;
  std::int64_t length = 0;
  if (ops::TakeImageToRewrite(view, &path, &length) != 0) return -1;

  ProgressWindow progress(view.host(), kCaptionFlipping);
  progress.Create();
  // Every block of the file, the last partial one included: nothing may be left behind.
  std::int64_t blocks = (length + static_cast<std::int64_t>(ops::kBlockSize) - 1) /
                        static_cast<std::int64_t>(ops::kBlockSize);
  if (blocks < 1) blocks = 1;
  if (blocks > INT_MAX) blocks = INT_MAX;
  progress.SetRange(1, static_cast<int>(blocks));
  progress.SetStep(1);

  std::vector<unsigned char> block(ops::kBlockSize);
  int result = ops::RewriteThroughMoveAside(
      view, path, progress, [&](std::FILE* in, std::FILE* out, bool durable, std::string* why) {
        std::int64_t written = 0;
        for (;;) {
          bool readFailed = false;
          std::size_t n = ops::ReadFully(in, block.data(), block.size(), &readFailed);
          if (readFailed) {
            *why = std::string("reading: ") + std::strerror(errno);
            return false;
          }
          if (n == 0) return true;
          SwapBytePairs(block.data(), n);
          if (!ops::WriteFully(out, block.data(), n) || std::fflush(out) != 0) {
            *why = std::strerror(errno);
            return false;
          }
          written += static_cast<std::int64_t>(n);
          if (durable) ops::StartWriteback(out, written);
          progress.StepIt();
          if (n < block.size()) return true;
        }
      });
  if (result != 0) return result;
  progress.DestroyWindow();
  view.RefreshKeepingSelection();
  return 0;
}

}  // namespace corvane
