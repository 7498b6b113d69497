#include "cli/Cli.h"
#include "core/FsPath.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace corvane::cli {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

int Severity(int code) {
  switch (code) {
    case kExitUsage: return 3;
    case kExitFailed: return 2;
    case kExitCancelled: return 1;
    default: return 0;
  }
}
}  // namespace

Registrar::Registrar(const Command& command) {
  auto& r = Registry();
  r.push_back(command);
  std::sort(r.begin(), r.end(), [](const Command& a, const Command& b) { return a.order < b.order; });
}

const std::vector<Command>& RegisteredCommands() { return Registry(); }

int ExitCodeFor(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Done: return kExitDone;
    case OutcomeKind::Cancelled:
    case OutcomeKind::AnsweredNo: return kExitCancelled;
    case OutcomeKind::Failed: break;
  }
  return kExitFailed;
}

int WorseExit(int a, int b) { return Severity(a) >= Severity(b) ? a : b; }

int Context::Usage(const std::string& problem) const {
  if (!problem.empty())
    std::fprintf(stderr, "corvane-cli %s: %s\n", command.name, EscapeControls(problem).c_str());
  std::fprintf(stderr, "usage: corvane-cli %s\nTry 'corvane-cli %s --help' for more.\n",
               command.usage, command.name);
  return kExitUsage;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  bool found = false;
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--") break;
    if (*it == name) {
      it = args.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

bool TakeValueOption(std::vector<std::string>& args, const std::string& name, std::string* value,
                     bool* missing) {
  bool found = false;
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--") break;
    if (*it == name) {
      found = true;
      if (it + 1 == args.end()) {
        if (missing) *missing = true;
        it = args.erase(it);
      } else {
        *value = *(it + 1);
        it = args.erase(it, it + 2);
      }
    } else if (it->rfind(name + "=", 0) == 0) {
      found = true;
      *value = it->substr(name.size() + 1);
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

std::string UnknownOption(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') return a;
  }
  return "";
}

void DropSeparator(std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--");
  if (it != args.end()) args.erase(it);
}

bool TakeOperands(Context& ctx, std::vector<std::string>& args, std::size_t most, const char* what) {
  if (std::string bad = UnknownOption(args); !bad.empty()) {
    ctx.Usage("unknown option " + bad);
    return false;
  }
  DropSeparator(args);
  if (args.empty()) {
    ctx.Usage(std::string("no ") + what + " given");
    return false;
  }
  if (most != 0 && args.size() > most) {
    ctx.Usage(std::string("one ") + what + " at a time");
    return false;
  }
  return true;
}

bool TakeCommonOptions(Context& ctx, std::vector<std::string>& args) {
  bool yes = TakeFlag(args, "--yes");
  bool no = TakeFlag(args, "--no");
  bool backup = TakeFlag(args, "--backup");
  bool noBackup = TakeFlag(args, "--no-backup");
  if (yes && no) {
    ctx.Usage("--yes and --no exclude each other");
    return false;
  }
  if (backup && noBackup) {
    ctx.Usage("--backup and --no-backup exclude each other");
    return false;
  }
  if (yes) ctx.host.answers = ConsoleHost::Answers::Yes;
  if (no) ctx.host.answers = ConsoleHost::Answers::No;
  if (backup) ctx.view.settings().CreateBackups = 1;
  if (noBackup) ctx.view.settings().CreateBackups = 0;
  return true;
}

bool SelectFile(Context& ctx, const std::string& file) {
  ctx.host.currentFile = file;
  std::error_code ec;
  fs::path path = fs::absolute(FsPath(ctx.originalCwd) / FsPath(file), ec).lexically_normal();
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    ctx.host.Print("Error Opening File: no such file");
    return false;
  }
  if (fs::is_directory(st)) {
    ctx.host.Print("is a directory, not a file");
    return false;
  }
  if (!ctx.view.ChangeDirectory(path.parent_path().string())) {
    ctx.host.Print("its directory cannot be entered");
    return false;
  }
  ctx.view.FillFileList();
  std::string name = path.filename().string();
  bool found = false;
  for (std::size_t i = 0; i < ctx.view.Entries().size(); ++i)
    if (ctx.view.Entries()[i] == name) {  // exact: the list ignores case, the file system doesn't
      ctx.view.Select(static_cast<int>(i));
      found = true;
      break;
    }
  if (!found) {
    ctx.host.Print("not found in its directory listing");
    return false;
  }
  ctx.view.IdentifySelection();
  return !ctx.view.IdentifyOpenFailed();
}

int SkipTheRest(Context& ctx, const std::vector<std::string>& files, std::size_t from) {
  for (std::size_t i = from; i < files.size(); ++i) {
    ctx.host.currentFile = files[i];
    ctx.host.Print(climsg::kSkipped);
  }
  return kExitCancelled;
}

int RunOnSelection(Context& ctx, const CommandFn& fn) {
  const Outcome outcome = ctx.view.RunCommand(fn);
  if (outcome.IsDone() && ConsoleHost::Interrupted()) ctx.host.Print(climsg::kAlreadyMade);
  return ExitCodeFor(outcome.kind);
}

int ForEachFile(Context& ctx, CommandId id, const std::vector<std::string>& files,
                const CommandFn& fn) {
  int worst = kExitDone;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    if (!ConsoleHost::Interrupted() && !SelectFile(ctx, file)) {
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    // A Ctrl+C stops the batch: the file at hand ends as its command ends, the rest wait.
    if (ConsoleHost::Interrupted()) {
      worst = WorseExit(worst, SkipTheRest(ctx, files, i));
      break;
    }
    if (!ctx.view.IsEnabled(id)) {
      ctx.host.Print(std::string(ctx.command.name) + " refused: " + WhyDisabled(id, ctx.view.State()));
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    worst = WorseExit(worst, RunOnSelection(ctx, fn));
  }
  ctx.host.currentFile.clear();
  return worst;
}

}  // namespace corvane::cli
