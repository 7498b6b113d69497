// corvane-cli checksum: checks the boot checksum pair of each image and repairs it on request.
#include "ops/BootChecksum.h"
#include "cli/Cli.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  bool fix = TakeFlag(args, "--fix");
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  if (fix && ctx.host.answers == ConsoleHost::Answers::No)
    return ctx.Usage("--fix and --no exclude each other");
  // A check changes nothing unless asked to.
  if (fix) ctx.host.answers = ConsoleHost::Answers::Yes;
  if (ctx.host.answers == ConsoleHost::Answers::Ask) ctx.host.answers = ConsoleHost::Answers::No;

  return ForEachFile(ctx, kCmdChecksum, args, [&](CommandContext& command) {
    BootChip chip = IdentifyBootChip(command.path);
    ctx.host.Print(std::string("Boot chip: ") + BootChipName(chip) +
                   (chip == BootChip::Unknown ? " (checked as a 6102)" : ""));
    return ChecksumCommand(command);
  });
}

Registrar reg{{"checksum", "check the boot checksum of each image, --fix repairs it",
               "checksum [--fix] [--backup|--no-backup] FILE...",
               "Calculates the boot checksum pair of each V64-order image FILE (for the boot chip\n"
               "its boot code belongs to) and compares it with the pair in the header.\n"
               "  --fix         write the calculated pair when it differs (same as --yes)\n"
               "  --backup      copy the image to NAME.BAK before writing (default: the\n"
               "                CreateBackups setting)\n"
               "  --no-backup   make no copy for this run\n"
               "Exit status 3 when a pair differs and was not repaired.",
               22, Run}};

}  // namespace
}  // namespace corvane::cli
