// Starting the built corvane-cli for the black-box tests that signal it, give it a terminal or
// limit it: standard error into a file, standard input from a descriptor of the test's.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProcess.h"

namespace corvane::test {

struct SpawnOptions {
  std::string cwd;
  std::string configDir;    // XDG_CONFIG_HOME of the run
  std::string errPath;      // standard error goes here ("": /dev/null)
  int input = -1;           // standard input (-1: /dev/null); a terminal for questions
  long fileSizeLimit = 0;   // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (0: none): a full disk
};


// Starts corvane-cli with `args`, `env` added to its environment; its pid.
pid_t SpawnCli(const std::vector<std::string>& args, const SpawnOptions& options,
               const std::map<std::string, std::string>& env = {});
// Starts it and waits: the exit code (128 + signal) and standard error.
ProcessResult RunCliWith(const std::vector<std::string>& args, SpawnOptions options);
std::string ReadText(const std::string& path);

}  // namespace corvane::test
