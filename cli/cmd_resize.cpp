// corvane-cli resize: truncates or pads each image to a size in megabits.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/Cli.h"
#include "core/DialogRules.h"
#include "ops/Resize.h"

namespace corvane::cli {
namespace {

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string value;
  bool missing = false;
  bool given = TakeValueOption(args, "--mbit", &value, &missing);
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!given || missing) return ctx.Usage("--mbit N is required");
  int mbit = 0;
  if (!ParseInt(value, &mbit)) return ctx.Usage("--mbit takes a whole number, not '" + value + "'");
  if (!TakeOperands(ctx, args)) return kExitUsage;
  // The dialog's own rule: refused sizes never reach the command.
  if (std::string refusal = ResizeSizeError(mbit); !refusal.empty()) {
    ctx.host.Print(refusal);
    return kExitFailed;
  }
  ctx.host.resizeMbit = mbit;
  return ForEachFile(ctx, kCmdTruncatePad, args, ResizeCommand);
}

Registrar reg{{"resize", "truncate or pad each image to a new size in megabits",
               "resize --mbit N [--yes|--no] [--backup|--no-backup] FILE...",
               "Cuts each V64-order image FILE off, or appends zero bytes, so that it is exactly\n"
               "N megabits (N * 131072 bytes) long. N is even, from 2 to 256 (64, 96 and 128 are\n"
               "the common sizes). The header stays as it is.\n"
               "  --mbit N      the new size\n"
               "  --yes, --no   answer the \"Are You Sure ?\" question (default: Yes)\n"
               "  --backup      keep the old contents in NAME.BAK (default: the CreateBackups\n"
               "                setting)\n"
               "  --no-backup   keep no backup for this run",
               24, Run}};

}  // namespace
}  // namespace corvane::cli
