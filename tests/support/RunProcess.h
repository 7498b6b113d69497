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

// Runs `argv` in `cwd` (empty: the current one) with `env` added to the environment and
// standard input at /dev/null (or `input` when given).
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
               const std::string& configDir);
// Waits for `pid`; its exit code, or 128 + the signal that ended it.
int WaitForExit(pid_t pid);
// Whether a rewrite's temporary file (CV...) lies in `dir`: the command has moved its file aside.
bool HasTempFile(const std::filesystem::path& dir);

}  // namespace corvane::test
