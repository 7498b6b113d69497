// corvane-cli delete: deletes files after the confirmation the window asks for.
#include "cli/Cli.h"
#include "ops/Delete.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  return ForEachFile(ctx, kCmdDelete, args, DeleteCommand);
}

Registrar reg{{"delete", "delete files (asks first; --yes to confirm)",
               "delete [--yes|--no] FILE...",
               "Deletes each FILE permanently, read-only files included, after the question\n"
               "\"Deleting File : NAME\\nAre You Sure ?\". Without a terminal or --yes the answer\n"
               "is the default, No.\n"
               "  --yes, --no   answer the question",
               30, Run}};

}  // namespace
}  // namespace corvane::cli
