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
    // Each thread holds about 1.5 MiB of buffers and a deflate state: a few per core is all
    // that can help.
    const unsigned long most = 4ul * MachineCores();
    char* end = nullptr;
    unsigned long n = missing || threads.empty() ? 0 : std::strtoul(threads.c_str(), &end, 10);
    if (n < 1 || n > most || *end != '\0' || !std::isdigit(static_cast<unsigned char>(threads[0])))
      return ctx.Usage("--threads takes a number from 1 to " + std::to_string(most) +
                       " (4 per core)");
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
               "compress [--level N] [--threads N] [-j N] [--yes|--no] [--backup|--no-backup] FILE...",
               "Compresses each FILE, a byte-swapped (V64) uncompressed image under 4 GiB, into\n"
               "NAME.Z64 in its directory. The original becomes NAME.BAK when CreateBackups is\n"
               "on, and is deleted when it is off; a failure or Ctrl+C leaves the directory as\n"
               "it was. Another file already named NAME.Z64 is replaced only with --yes; a link\n"
               "or anything but a regular file there is never replaced.\n"
               "\n"
               "  --level N     deflate level 0 (store) to 9 (smallest) for this run; default\n"
               "                the CompressionLevel setting\n"
               "  --threads N   cores that compress one file, at most 4 per core; default\n"
               "                all of them, shared out between the files that run at once\n"
               "                (the result is the same bytes for any number)\n"
               "  -j N          files compressed at once; default one per core, -j 1 one\n"
               "                after another\n"
               "  --yes, --no   answer the question whether to replace an existing NAME.Z64\n"
               "                (default: no, exit status 1)\n"
               "  --backup      keep the original as NAME.BAK for this run\n"
               "  --no-backup   delete the original for this run",
               60, Run}};

}  // namespace
}  // namespace corvane::cli
