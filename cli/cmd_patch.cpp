// corvane-cli patch: applies an IPS, BPS or xdelta patch to an image.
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
  if (given && (missing || patch.empty())) return ctx.Usage("--ips needs the PATCH file");
  if (given) {
    if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  } else {
    if (!TakeOperands(ctx, args, 2, "PATCH FILE")) return kExitUsage;
    if (args.size() != 2) return ctx.Usage("PATCH and FILE are required");
    patch = args.front();
    args.erase(args.begin());
  }
  // The command runs in the image's directory; the patch is named from where the tool started.
  std::filesystem::path p = std::filesystem::path(ctx.originalCwd) / patch;
  ctx.host.openFile = p.lexically_normal().string();
  return ForEachFile(ctx, kCmdIpsPatch, args, IpsPatchCommand);
}

Registrar reg{{"patch", "apply an IPS, BPS or xdelta patch to an image",
               "patch [--backup|--no-backup] PATCH FILE  (or: patch --ips PATCH FILE)",
               "Applies the patch file PATCH to the image FILE. IPS, BPS and xdelta (VCDIFF)\n"
               "patches are told apart by their contents. A BPS or xdelta patch is checked\n"
               "against the image first (in every byte order: the result keeps the image's\n"
               "own); a patch for another image, or a damaged or cut-short one, is refused and\n"
               "nothing is written. IPS records address the bytes of the file as stored.\n"
               "  --ips PATCH   the patch file (the older spelling)\n"
               "  --backup      keep the unpatched image in NAME.BAK (default: the CreateBackups\n"
               "                setting)\n"
               "  --no-backup   keep no backup for this run",
               26, Run}};

}  // namespace
}  // namespace corvane::cli
