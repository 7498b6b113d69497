#include "ops/Flip.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "core/FileIo.h"
#include "core/Layout.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"

namespace corvane {

Outcome FlipCommand(CommandContext& ctx) {
  std::int64_t length = 0;
  if (Outcome taken = TakeImageToRewrite(ctx, &length); !taken.IsDone()) return taken;
  ImageLock lock;
  if (Outcome locked = LockImage(ctx, lock, ctx.path); !locked.IsDone()) return locked;

  ProgressWindow progress(ctx.host, kCaptionFlipping);
  progress.Create();
  // Every block of the file, the last partial one included: nothing may be left behind.
  constexpr auto kBlock = static_cast<std::int64_t>(kRewriteBlockSize);
  std::int64_t blocks = (length + kBlock - 1) / kBlock;
  if (blocks < 1) blocks = 1;
  if (blocks > INT_MAX) blocks = INT_MAX;
  progress.SetRange(1, static_cast<int>(blocks));
  progress.SetStep(1);

  FileSystem& fs = ctx.files;
  std::vector<unsigned char> block(kRewriteBlockSize);
  Outcome result = RewriteImage(
      ctx, ctx.path, progress, [&](int in, int out, bool durable, std::string* why) {
        std::int64_t written = 0;
        for (;;) {
          bool readOk = true;
          std::size_t n = ReadFully(fs, in, block.data(), block.size(), &readOk);
          if (!readOk) {
            *why = "reading: " + PlainReason(errno);
            return false;
          }
          if (n == 0) return true;
          SwapBytePairs(block.data(), n);
          if (!WriteFully(fs, out, block.data(), n)) {
            *why = PlainReason(errno);
            return false;
          }
          written += static_cast<std::int64_t>(n);
          if (durable) StartWriteback(out, written);
          progress.StepIt();
          if (n < block.size()) return true;
        }
      });
  if (!result.IsDone()) return result;
  progress.DestroyWindow();
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
