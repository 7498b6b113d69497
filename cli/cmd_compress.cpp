// corvane-cli compress: each FILE (a byte-swapped image) becomes NAME.Z64, as the Compress menu
// command makes it.
#include <string>

#include "cli/Cli.h"
#include "compress/CompressCommands.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  std::string level;
  bool missing = false;
  if (TakeValueOption(args, "--level", &level, &missing) || missing) {
    if (missing || level.size() != 1 || level[0] < '0' || level[0] > '9')
      return ctx.Usage("--level takes a number from 0 to 9");
    ctx.view.settings().CompressionLevel = level[0] - '0';  // for this run only
  }
  if (!TakeOperands(ctx, args)) return kExitUsage;
  return ForEachFile(ctx, kCmdCompress, args, CompressCommand);
}

Registrar reg{{"compress", "compress images into the PX format (NAME.Z64)",
               "compress [--level N] [--backup|--no-backup] FILE...",
               "Compresses each FILE, a byte-swapped (V64) uncompressed image, into NAME.Z64 in\n"
               "its directory. The original becomes NAME.BAK when CreateBackups is on, and is\n"
               "deleted when it is off; a failure or Ctrl+C leaves the directory as it was.\n"
               "\n"
               "  --level N     deflate level 0 (store) to 9 (smallest) for this run; default\n"
               "                the CompressionLevel setting\n"
               "  --backup      keep the original as NAME.BAK for this run\n"
               "  --no-backup   delete the original for this run",
               60, Run}};

}  // namespace
}  // namespace corvane::cli
