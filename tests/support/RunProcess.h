// Runs a program without a shell and captures what it printed, for black-box tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
};

// A program's argument list and environment (this process's, with `env` set over it) made
// ready before a fork. The child of a process with other threads may make only
// async-signal-safe calls: a setenv or an allocation there can wait for ever on a lock another
// thread held at the fork, and the run then never starts.
class ExecImage {
 public:
  ExecImage(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ExecImage(const ExecImage&) = delete;  // the lists point into the strings
  ExecImage& operator=(const ExecImage&) = delete;
  // In the child: execve, or _exit(127) when that fails.
  [[noreturn]] void Exec() const;

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Runs `argv` in `cwd` (empty: the current one) with `env` added to the environment and
// standard input at /dev/null (or `input` when given); waits as WaitForExit does.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = "",
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "");

// The console tool the black-box tests run: $CORVANE_CLI, else the one this build made.
// The first word a checksum tool (md5sum, sha1sum) prints for `file` in `cwd`: its digest.
std::string ToolDigest(const std::string& tool, const std::string& file, const std::string& cwd);

std::string CliPath();

// The built corvane-cli (or $CORVANE_CLI when set), with `args`. Unless `env` names XDG_CONFIG_HOME, the
// settings store is an empty directory of this test process, never the user's own.
ProcessResult RunCli(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::map<std::string, std::string>& env = {});

// Starts the built corvane-cli with `args` in `cwd` without waiting for it: no input, output
// discarded, its settings store in `configDir`. Returns its pid, for signals and WaitForExit.
pid_t StartCli(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& configDir, const std::map<std::string, std::string>& env = {});
// How long a black-box run may take before the test gives up on it. A run does real work (a
// 24 MiB compress at level 9 among them) under the sanitizers, which on a loaded two-core
// machine takes up to about ten seconds: this is the margin over that, not a speed target.
inline constexpr int kProcessBoundSeconds = 60;

// Waits for `pid` for at most `boundSeconds`: its exit code, or 128 + the signal that ended it.
// A run still going then fails the test, naming `what` (its command line), is killed and
// gives -1.
int WaitForExit(pid_t pid, int boundSeconds = kProcessBoundSeconds, const std::string& what = "");

// Makes a run stop at its first write to a file whose path holds `pathPart` until its SIGINT
// handler has run `presses` times: the test then signals it mid-write on any machine. Add
// env() to the run's options; WaitUntilHeld() returns once the run is there.
class WriteHold {
 public:
  WriteHold(const std::string& markDir, const std::string& pathPart, int presses);
  const std::map<std::string, std::string>& env() const { return env_; }
  // Waits at most `boundSeconds` for the run to reach the write; false (with a failure that
  // says so) when it never did.
  bool WaitUntilHeld(pid_t pid, int boundSeconds = kProcessBoundSeconds) const;
  // Sends the run its press number `n` (1, 2, ...) and waits at most `boundSeconds` until its
  // handler has taken it; false (with a failure that says so) when it never did.
  bool Press(pid_t pid, int n, int boundSeconds = 10) const;

 private:
  std::string mark_, pathPart_;
  std::map<std::string, std::string> env_;
};

// Whether a rewrite's temporary file (CV...) lies in `dir`: the command has moved its file aside.
bool HasTempFile(const std::filesystem::path& dir);

}  // namespace corvane::test
