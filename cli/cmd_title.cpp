// corvane-cli title: writes a new title into an image's header.
#include "cli/Cli.h"
#include "core/Layout.h"
#include "ops/Title.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  std::string text;
  bool missing = false;
  bool given = TakeValueOption(args, "--set", &text, &missing);
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (!given || missing) return ctx.Usage("--set TEXT is required");
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  // The header holds Latin-1 bytes; anything else would silently turn into '?'.
  const std::string latin1 = Utf8ToLatin1(text);
  if (Latin1ToUtf8(latin1) != text) return ctx.Usage("the title can hold Latin-1 characters only");
  if (latin1.size() > header::kTitleLength)
    return ctx.Usage("the title has " + std::to_string(latin1.size()) +
                     " characters; the header holds 20");

  return ForEachFile(ctx, kCmdUpdateTitle, args, [&](CommandContext& command) {
    command.info.Title = latin1;
    return UpdateTitleCommand(command);
  });
}

Registrar reg{{"title", "write a new title into an image's header", "title --set TEXT FILE",
               "Writes TEXT (at most 20 Latin-1 characters, padded with spaces) as the title of\n"
               "the image FILE, in the image's byte order. No backup is made.",
               28, Run}};

}  // namespace
}  // namespace corvane::cli
