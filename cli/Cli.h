// The console tool's framework: commands register themselves, parse their own arguments and
// run the very same command procedures the desktop program runs, through a ViewModel.
#pragma once

#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Commands.h"
#include "cli/ConsoleHost.h"
#include "core/Outcome.h"
#include "core/Settings.h"
#include "core/ViewModel.h"

namespace corvane {
struct LinkState;
}  // namespace corvane

namespace corvane::cli {

// Exit codes of every command.
enum ExitCode : int {
  kExitDone = 0,
  kExitFailed = 1,     // failed or refused; the message says why
  kExitUsage = 2,
  kExitCancelled = 3,  // a question answered No, or an operation cancelled
};

// The lines the tool adds after the current file's "FILE: ".
namespace climsg {
// A file of the command line not worked on after a Ctrl+C.
inline constexpr const char* kSkipped = "skipped";
// The outcome line of each file of a batch run on several cores.
inline constexpr const char* kOutcomeDone = "done";
inline constexpr const char* kOutcomeFailed = "failed";
inline constexpr const char* kOutcomeCancelled = "cancelled";
// Said once when a command that may ask a question runs its files one at a time.
inline constexpr const char* kOneAtATime =
    "one file at a time: this command may ask a question; give --yes or --no to run the files "
    "in parallel";
// The command had made its change when the Ctrl+C came; it ends as done.
inline constexpr const char* kAlreadyMade = "the change was already made when Ctrl+C came";
// Followed by "PATH: REASON".
inline constexpr const char* kCannotWriteSettings = "cannot write the settings file ";
}  // namespace climsg

// A command's outcome as an exit code: done 0, failed 1, cancelled or answered No 3.
int ExitCodeFor(OutcomeKind kind);
// The worse of two exit codes, for a command over several files (usage > failed > cancelled).
int WorseExit(int a, int b);

struct Context;

struct Command {
  const char* name;
  const char* summary;  // one line for the tool's help
  const char* usage;    // "flip [--backup|--no-backup] [--yes|--no] FILE..."
  const char* help;     // the command's own --help text after the usage line
  int order;            // place in the tool's help
  int (*run)(Context& ctx, std::vector<std::string>& args);
};

// Registers a command at static-initialisation time: `static Registrar r{{...}};` in its file.
struct Registrar {
  explicit Registrar(const Command& command);
};
const std::vector<Command>& RegisteredCommands();

// What a running command has at hand: the console host, the store, one ViewModel, and the
// link's toggle state of this run.
struct Context {
  ConsoleHost& host;
  SettingsStore& store;
  ViewModel& view;
  const Command& command;
  // The directory the tool was started in; FILE arguments are relative to it.
  std::string originalCwd;
  LinkState& linkState;
  // -j N: files run at once by a batch; 0 means one per core.
  unsigned jobs = 0;
  // A batch of commands that only read (hash, verify) prints its results and messages alone,
  // without a "FILE: done" line per file.
  bool outcomeLines = true;

  // Prints "usage: corvane-cli USAGE" and the hint to standard error; returns kExitUsage.
  int Usage(const std::string& problem = "") const;
};

// Options every file command shares, removed from `args` and applied to the host and the
// settings for this run:
//   --yes / --no            answer every question
//   --backup / --no-backup  override CreateBackups
//   -j N / --jobs N         files run at once (default: one per core; -j 1 one after another)
// Returns false (after printing usage) for a conflicting pair.
bool TakeCommonOptions(Context& ctx, std::vector<std::string>& args);
// Only -j N / --jobs N, for the commands that read files without changing them.
bool TakeJobsOption(Context& ctx, std::vector<std::string>& args);

// Takes "--name VALUE" or "--name=VALUE" out of `args`; false when absent. A missing value
// sets *missing.
bool TakeValueOption(std::vector<std::string>& args, const std::string& name, std::string* value,
                     bool* missing);
bool TakeFlag(std::vector<std::string>& args, const std::string& name);
// Any argument left that starts with "-" (except "-" and after "--") is unknown: returns it.
std::string UnknownOption(const std::vector<std::string>& args);
// Removes a "--" separator.
void DropSeparator(std::vector<std::string>& args);
// Ends a command's option parsing: an option left over (before any "--"), no operand, or more
// than `most` operands (0: no limit) is a usage error, printed here; returns false then.
// Drops the "--". `what` names the operand in the messages ("FILE", "OUTFILE").
bool TakeOperands(Context& ctx, std::vector<std::string>& args, std::size_t most = 0,
                  const char* what = "FILE");

// Enters the file's directory, lists it, selects the file's entry and identifies it, exactly
// as the window would before a menu command. Returns false after printing why when the file
// cannot be selected (missing, a directory).
bool SelectFile(Context& ctx, const std::string& file);

// For each FILE: SelectFile, refuse the command when its enabled rule says no (message, exit 1),
// else run `fn` on the selection through the view and map its outcome. After a Ctrl+C the
// files not yet begun are named as skipped (exit 3). Returns the worst exit code.
// With several files and BatchJobs above 1 the files run at once, each on a context and a host
// of its own: the selection is made here one file after another (it enters the file's
// directory), the commands run beside each other, and each file's lines come out whole and in
// file order, ending in one outcome line ("FILE: done"). A Ctrl+C cancels the running files and
// names the rest as skipped.
int ForEachFile(Context& ctx, CommandId id, const std::vector<std::string>& files,
                const CommandFn& fn);
// A result line for standard output ("HASH  FILE"). In a parallel batch it is kept with the
// file's other lines and printed in file order; otherwise it goes out at once. Commands that
// print results use this rather than printf, so that a batch cannot mix them up.
void PrintResult(const std::string& line);
// A record of several result lines (`text` ends in a newline), set apart from the record
// printed before it by an empty line, in a parallel batch too.
void PrintRecord(const std::string& text);
// How many of `files` files command `id` runs at once: -j (default one per core), at most one
// per file; 1 for the transfers (one unit) and, without --yes or --no, for a command that may
// ask a question.
std::size_t BatchJobs(const Context& ctx, CommandId id, std::size_t files);
// The cores of this machine (at least 1).
unsigned MachineCores();
// Names files[from...] as skipped after a Ctrl+C, one line each; returns kExitCancelled.
int SkipTheRest(Context& ctx, const std::vector<std::string>& files, std::size_t from);
// Runs `fn` on the view's selection; the outcome's exit code. A command that is done although
// a Ctrl+C came while it ran says that its change had already been made.
int RunOnSelection(Context& ctx, const CommandFn& fn);

}  // namespace corvane::cli
