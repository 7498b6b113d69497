#include "cli/Cli.h"
#include "core/Batch.h"
#include "core/FsPath.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace corvane::cli {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// The transfers share one unit on one port.
bool OneUnitAtATime(CommandId id) { return id == kCmdSend || id == kCmdReceive; }

// The commands that can put a question to the user (a resize that grows or shrinks, a boot
// checksum to correct, a delete to confirm).
bool MayAsk(CommandId id) {
  return id == kCmdTruncatePad || id == kCmdChecksum || id == kCmdDelete;
}

const char* OutcomeWord(int code) {
  switch (code) {
    case kExitDone: return climsg::kOutcomeDone;
    case kExitCancelled: return climsg::kOutcomeCancelled;
    default: return climsg::kOutcomeFailed;
  }
}

// Where PrintResult puts a line on a thread that runs a file of a parallel batch.
thread_local std::string* t_results = nullptr;

// Stands for the empty line before a record until the batch prints it in its turn: only then
// is it known whether a record came before.
constexpr char kRecordMark = '\x1e';
bool g_recordPrinted = false;

// `results` with each record mark made an empty line, or dropped before the first record.
std::string WithSeparators(const std::string& results) {
  std::string out;
  for (char c : results) {
    if (c != kRecordMark) {
      out.push_back(c);
    } else if (g_recordPrinted) {
      out.push_back('\n');
    } else {
      g_recordPrinted = true;
    }
  }
  return out;
}

// One file of a parallel batch: its lines, gathered until it is printed in its turn.
struct BatchSlot {
  std::string results;  // for standard output
  std::string lines;
  int exit = kExitDone;
  bool finished = false;
};

// The selection happens on this thread, one file after another (it enters the file's
// directory, which is the process's); each command then runs on a thread of its own with a
// context and a host of its own, at most `jobs` at once (core's batch runner). Lines are
// printed whole, in file order, as soon as every file before them is done.
int ParallelBatch(Context& ctx, CommandId id, const std::vector<std::string>& files,
                  const CommandFn& fn) {
  const std::size_t jobs = BatchJobs(ctx, id, files.size());
  std::vector<BatchSlot> slots(files.size());
  std::vector<std::unique_ptr<ConsoleHost>> hosts(files.size());
  std::vector<std::optional<CommandContext>> selections(files.size());
  std::mutex mutex;
  std::size_t printed = 0;
  int worst = kExitDone;

  auto printReady = [&] {
    while (printed < slots.size() && slots[printed].finished) {
      if (!slots[printed].results.empty()) {
        std::fputs(WithSeparators(slots[printed].results).c_str(), stdout);
        std::fflush(stdout);
      }
      std::fputs(slots[printed].lines.c_str(), stderr);
      slots[printed].lines.clear();
      slots[printed].results.clear();
      worst = WorseExit(worst, slots[printed].exit);
      ++printed;
    }
    std::fflush(stderr);
  };
  auto finish = [&](std::size_t i, int exit) {
    std::lock_guard<std::mutex> lock(mutex);
    slots[i].exit = exit;
    slots[i].finished = true;
    printReady();
  };

  BatchSteps steps;
  steps.stopRequested = [] { return ConsoleHost::Interrupted(); };
  steps.prepare = [&](std::size_t i) {
    BatchSlot& slot = slots[i];
    // The main host speaks for the file while it is selected.
    ctx.host.CaptureInto(&slot.lines);
    const bool selected = SelectFile(ctx, files[i]);
    const bool enabled = selected && ctx.view.IsEnabled(id);
    if (selected && !enabled)
      ctx.host.Print(std::string(ctx.command.name) + " refused: " + WhyDisabled(id, ctx.view.State()));
    if (!enabled && ctx.outcomeLines) ctx.host.Print(climsg::kOutcomeFailed);
    hosts[i] = ctx.host.ForBatchFile(&slot.lines);
    ctx.host.CaptureInto(nullptr);
    if (!enabled) {
      hosts[i].reset();
      finish(i, kExitFailed);
      return false;
    }
    selections[i].emplace(ctx.host, ctx.view.ContextForSelection());
    return true;
  };
  steps.run = [&](std::size_t i) {
    std::unique_ptr<ConsoleHost> host = std::move(hosts[i]);
    t_results = &slots[i].results;
    CommandContext command(*host, *selections[i]);
    const Outcome outcome = fn(command);
    const int exit = ExitCodeFor(outcome.kind);
    if (ctx.outcomeLines) {
      if (outcome.IsDone() && ConsoleHost::Interrupted()) host->Print(climsg::kAlreadyMade);
      host->Print(OutcomeWord(exit));
    }
    host.reset();
    t_results = nullptr;
    finish(i, exit);
  };
  // A Ctrl+C: the files not begun are skipped, named in their places.
  steps.skip = [&](std::size_t i) {
    ctx.host.CaptureInto(&slots[i].lines);
    ctx.host.currentFile = files[i];
    ctx.host.Print(climsg::kSkipped);
    ctx.host.CaptureInto(nullptr);
    finish(i, kExitCancelled);
  };
  RunBatch(files.size(), jobs, steps);
  ctx.host.currentFile.clear();
  std::lock_guard<std::mutex> lock(mutex);
  printReady();
  return worst;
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
  if (!TakeJobsOption(ctx, args)) return false;
  if (yes) ctx.host.answers = ConsoleHost::Answers::Yes;
  if (no) ctx.host.answers = ConsoleHost::Answers::No;
  if (backup) ctx.view.settings().CreateBackups = 1;
  if (noBackup) ctx.view.settings().CreateBackups = 0;
  return true;
}

bool TakeJobsOption(Context& ctx, std::vector<std::string>& args) {
  std::string jobs;
  bool missingJobs = false;
  bool jobsGiven = TakeValueOption(args, "--jobs", &jobs, &missingJobs);
  jobsGiven = TakeValueOption(args, "-j", &jobs, &missingJobs) || jobsGiven;
  for (auto it = args.begin(); it != args.end() && *it != "--";) {  // -j4
    if (it->size() > 2 && it->rfind("-j", 0) == 0) {
      jobs = it->substr(2);
      jobsGiven = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (jobsGiven) {
    char* end = nullptr;
    const unsigned long n = missingJobs || jobs.empty() ? 0 : std::strtoul(jobs.c_str(), &end, 10);
    if (n < 1 || n > 1024 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(jobs[0]))) {
      ctx.Usage("-j takes a number of files from 1 to 1024");
      return false;
    }
    ctx.jobs = static_cast<unsigned>(n);
  }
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
  if (outcome.IsDone() && ConsoleHost::Interrupted() && ctx.outcomeLines)
    ctx.host.Print(climsg::kAlreadyMade);
  return ExitCodeFor(outcome.kind);
}

void PrintResult(const std::string& line) {
  if (t_results) {
    t_results->append(line);
    t_results->push_back('\n');
    return;
  }
  std::fprintf(stdout, "%s\n", line.c_str());
}

void PrintRecord(const std::string& text) {
  if (t_results) {
    t_results->push_back(kRecordMark);
    t_results->append(text);
    return;
  }
  const std::string shown = WithSeparators(std::string(1, kRecordMark) + text);
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
}

unsigned MachineCores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::size_t BatchJobs(const Context& ctx, CommandId id, std::size_t files) {
  if (files < 2 || OneUnitAtATime(id)) return 1;
  if (MayAsk(id) && ctx.host.answers == ConsoleHost::Answers::Ask) return 1;
  const std::size_t jobs = ctx.jobs != 0 ? ctx.jobs : MachineCores();
  return std::min(jobs, files);
}

int ForEachFile(Context& ctx, CommandId id, const std::vector<std::string>& files,
                const CommandFn& fn) {
  if (BatchJobs(ctx, id, files.size()) > 1) return ParallelBatch(ctx, id, files, fn);
  if (files.size() > 1 && ctx.jobs != 1 && MayAsk(id) &&
      ctx.host.answers == ConsoleHost::Answers::Ask) {
    std::fprintf(stderr, "corvane-cli %s: %s\n", ctx.command.name, climsg::kOneAtATime);
  }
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
