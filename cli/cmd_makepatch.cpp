// corvane-cli makepatch: writes a BPS or IPS patch from an original image to a modified one.
#include <filesystem>

#include "cli/Cli.h"
#include "ops/MakePatch.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string format = "bps";
  bool missing = false;
  TakeValueOption(args, "--format", &format, &missing);
  if (missing) return ctx.Usage("--format needs bps or ips");
  if (format != "bps" && format != "ips") return ctx.Usage("--format is bps or ips, not " + format);
  const bool force = TakeFlag(args, "--force");
  if (!TakeOperands(ctx, args, 3, "ORIGINAL")) return kExitUsage;
  if (args.size() != 3) return ctx.Usage("ORIGINAL, MODIFIED and PATCH are required");
  // Named from where the tool started: the command runs in the original's directory.
  auto full = [&](const std::string& name) {
    return (std::filesystem::path(ctx.originalCwd) / name).lexically_normal().string();
  };
  MakePatchRequest req;
  req.modified = full(args[1]);
  req.patch = full(args[2]);
  req.format = format == "ips" ? MadeFormat::Ips : MadeFormat::Bps;
  req.force = force;
  return ForEachFile(ctx, kCmdMakePatch, {args[0]}, [req](CommandContext& c) mutable {
    req.original = c.path;
    return MakePatchFiles(c, req);
  });
}

Registrar reg{{"makepatch", "make a BPS or IPS patch from an original image to a modified one",
               "makepatch [--format bps|ips] [--force] ORIGINAL MODIFIED PATCH",
               "Writes the patch file PATCH that turns the image ORIGINAL into MODIFIED (both\n"
               "byte for byte as stored).\n"
               "  --format bps  a BPS patch with a delta search and CRC32 checks (default)\n"
               "  --format ips  an IPS patch (changes below 16 MiB only)\n"
               "  --force       replace PATCH if it exists",
               29, Run}};

}  // namespace
}  // namespace corvane::cli
