// corvane-cli convert: any byte order to any other (v64, z64, n64).
#include "cli/Cli.h"
#include "core/ByteOrder.h"
#include "ops/Convert.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string to;
  bool missing = false;
  const bool given = TakeValueOption(args, "--to", &to, &missing);
  const bool rename = TakeFlag(args, "--rename");
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (missing || !given) return ctx.Usage("--to v64|z64|n64 is required");
  const std::optional<ByteOrder> order = ByteOrderFromName(to);
  if (!order) return ctx.Usage("--to takes v64, z64 or n64, not " + to);
  if (!TakeOperands(ctx, args)) return kExitUsage;
  // The rule of the flip: a plain image of any order.
  return ForEachFile(ctx, kCmdFlip, args,
                     [&](CommandContext& command) { return ConvertCommand(command, *order, rename); });
}

Registrar reg{{"convert", "rewrite each image in another byte order (v64, z64, n64)",
               "convert --to v64|z64|n64 [--rename] [--backup|--no-backup] FILE...",
               "Rewrites each image FILE in the byte order given: v64 (pairs swapped, the unit's\n"
               "own), z64 (the cartridge's own, Intel byte order) or n64 (32-bit words stored\n"
               "least significant byte first). Not for compressed images or backups (.BAK).\n"
               "  --rename      also give the file the extension of its new order (.v64, .z64,\n"
               "                .n64, in the case of the old one); an existing file of that name\n"
               "                is never replaced\n"
               "  --backup      keep the old contents in NAME.BAK (default: the CreateBackups\n"
               "                setting)\n"
               "  --no-backup   keep no backup for this run",
               21, Run}};

}  // namespace
}  // namespace corvane::cli
