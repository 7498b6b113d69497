#include "tests/cli/CliSpawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sstream>

#include "tests/support/RunProcess.h"

namespace corvane::test {


std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t SpawnCli(const std::vector<std::string>& args, const SpawnOptions& options,
               const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> fullEnv;
  if (!options.configDir.empty()) fullEnv["XDG_CONFIG_HOME"] = options.configDir;
  for (const auto& [name, value] : env) fullEnv[name] = value;
  const ExecImage image(argv, fullEnv);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  int null = ::open("/dev/null", O_RDWR);
  int err = options.errPath.empty()
                ? null
                : ::open(options.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(options.input >= 0 ? options.input : null, 0);
  ::dup2(null, 1);
  ::dup2(err, 2);
  if (options.fileSizeLimit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG, as on a full disk
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  image.Exec();
}

ProcessResult RunCliWith(const std::vector<std::string>& args, SpawnOptions options) {
  std::string errPath;
  if (options.errPath.empty()) {
    errPath = "/tmp/corvane-spawn-err-XXXXXX";
    int fd = ::mkstemp(errPath.data());
    if (fd >= 0) ::close(fd);
    options.errPath = errPath;
  }
  ProcessResult r;
  r.exitCode = WaitForExit(SpawnCli(args, options));
  r.err = ReadText(options.errPath);
  if (!errPath.empty()) ::unlink(errPath.c_str());
  return r;
}

}  // namespace corvane::test
