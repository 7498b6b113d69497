// corvane-cli compress: each FILE (a byte-swapped image) becomes NAME.Z64, as the Compress menu
// command makes it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "compress/CompressCommands.h"
#include "compress/ParallelDeflate.h"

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
  std::string threads;
  unsigned cores = 0;
  missing = false;
  if (TakeValueOption(args, "--threads", &threads, &missing) || missing) {
    char* end = nullptr;
    unsigned long n = missing || threads.empty() ? 0 : std::strtoul(threads.c_str(), &end, 10);
    if (n < 1 || n > 1024 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(threads[0])))
      return ctx.Usage("--threads takes a number from 1 to 1024");
    cores = static_cast<unsigned>(n);
  }
  if (!TakeOperands(ctx, args)) return kExitUsage;
  // Files running side by side share one pool of a thread per core: each gets its share, and
  // the file that runs last, alone, gets them all.
  std::unique_ptr<DeflatePool> pool;
  if (cores == 0 && BatchJobs(ctx, kCmdCompress, args.size()) > 1)
    pool = std::make_unique<DeflatePool>(MachineCores());
  return ForEachFile(ctx, kCmdCompress, args, [cores, &pool](CommandContext& command) {
    return CompressCommandOn(command, cores, pool.get());
  });
}

Registrar reg{{"compress", "compress images into the PX format (NAME.Z64)",
               "compress [--level N] [--threads N] [-j N] [--backup|--no-backup] FILE...",
               "Compresses each FILE, a byte-swapped (V64) uncompressed image, into NAME.Z64 in\n"
               "its directory. The original becomes NAME.BAK when CreateBackups is on, and is\n"
               "deleted when it is off; a failure or Ctrl+C leaves the directory as it was.\n"
               "\n"
               "  --level N     deflate level 0 (store) to 9 (smallest) for this run; default\n"
               "                the CompressionLevel setting\n"
               "  --threads N   cores that compress one file; default all of them, shared\n"
               "                out between the files that run at once (the result is the\n"
               "                same bytes for any number)\n"
               "  -j N          files compressed at once; default one per core, -j 1 one\n"
               "                after another\n"
               "  --backup      keep the original as NAME.BAK for this run\n"
               "  --no-backup   delete the original for this run",
               60, Run}};

}  // namespace
}  // namespace corvane::cli
