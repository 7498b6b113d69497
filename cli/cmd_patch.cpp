// corvane-cli patch: applies an IPS patch to an image in place.
#include <filesystem>

#include "cli/Cli.h"
#include "ops/Ips.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string patch;
  bool missing = false;
  bool given = TakeValueOption(args, "--ips", &patch, &missing);
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!given || missing || patch.empty()) return ctx.Usage("--ips PATCH is required");
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  // The command runs in the image's directory; the patch is named from where the tool started.
  std::filesystem::path p = std::filesystem::path(ctx.originalCwd) / patch;
  ctx.host.openFile = p.lexically_normal().string();
  return ForEachFile(ctx, kCmdIpsPatch, args, IpsPatchCommand);
}

Registrar reg{{"patch", "apply an IPS patch to an image",
               "patch --ips PATCH [--backup|--no-backup] FILE",
               "Writes the records of the IPS patch file PATCH into the V64-order image FILE.\n"
               "A patch that is cut short is refused and nothing is written.\n"
               "  --ips PATCH   the patch file\n"
               "  --backup      keep the unpatched image in NAME.BAK (default: the CreateBackups\n"
               "                setting)\n"
               "  --no-backup   keep no backup for this run",
               26, Run}};

}  // namespace
}  // namespace corvane::cli
