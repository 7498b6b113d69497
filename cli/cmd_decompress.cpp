// corvane-cli decompress: each FILE (a PX compressed image) becomes NAME.V64, as the Decompress
// menu command makes it.
#include <string>

#include "cli/Cli.h"
#include "compress/CompressCommands.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  return ForEachFile(ctx, kCmdDecompress, args, DecompressCommand);
}

Registrar reg{{"decompress", "decompress PX images (NAME.Z64) into NAME.V64",
               "decompress [-j N] [--yes|--no] [--backup|--no-backup] FILE...",
               "Decompresses each FILE, a PX compressed image, into NAME.V64 in its directory.\n"
               "The compressed file becomes NAME.BAK when CreateBackups is on, and is deleted\n"
               "when it is off. Damaged compressed data, a failure or Ctrl+C leaves the\n"
               "directory as it was. Another file already named NAME.V64 (a hack, another\n"
               "dump) is replaced only with --yes; a link or anything but a regular file there\n"
               "is never replaced.\n"
               "\n"
               "  -j N          files decompressed at once; default one per core, -j 1 one\n"
               "                after another\n"
               "  --yes, --no   answer the question whether to replace an existing NAME.V64\n"
               "                (default: no, exit status 1)\n"
               "  --backup      keep the compressed file as NAME.BAK for this run\n"
               "  --no-backup   delete the compressed file for this run",
               61, Run}};

}  // namespace
}  // namespace corvane::cli
