// corvane-cli flip: byte-order flip of each image, V64 order to Intel byte order and back.
#include "cli/Cli.h"
#include "ops/Flip.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  return ForEachFile(ctx, kCmdFlip, args, FlipCommand);
}

Registrar reg{{"flip", "swap the bytes of every pair (V64 order <-> Intel byte order)",
               "flip [--backup|--no-backup] FILE...",
               "Rewrites each image FILE with the bytes of every pair swapped, turning V64 order\n"
               "into Intel byte order and back; an n64-order image (32-bit words reversed)\n"
               "becomes V64 order. Not for compressed images or backups (.BAK).\n"
               "  --backup      keep the old contents in NAME.BAK (default: the CreateBackups\n"
               "                setting)\n"
               "  --no-backup   keep no backup for this run",
               20, Run}};

}  // namespace
}  // namespace corvane::cli
