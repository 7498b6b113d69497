#include "tests/support/RunProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TempFile(const char* tag) {
  std::string pattern = std::string("/tmp/corvane-run-") + tag + "-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}
}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  std::string outPath = TempFile("out"), errPath = TempFile("err"), inPath = TempFile("in");
  {
    std::ofstream in(inPath, std::ios::binary);
    in << input;
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProcessResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  ::unlink(inPath.c_str());
  return r;
}

std::string CliPath() {
  const char* cli = std::getenv("CORVANE_CLI");
  return (cli && *cli) ? cli : CORVANE_CLI_PATH;
}

pid_t StartCli(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& configDir) {
  const std::string cli = CliPath();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool HasTempFile(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("CV", 0) == 0) return true;
  return false;
}

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Keep the user's own settings out of the tests: one empty store per test process.
  std::map<std::string, std::string> fullEnv = env;
  if (!fullEnv.count("XDG_CONFIG_HOME")) {
    // Removed when the test process ends, so that runs of the suite leave nothing in /tmp.
    struct Store {
      std::string path;
      Store() : path("/tmp/corvane-config-XXXXXX") {
        if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
      }
      ~Store() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    };
    static const Store store;
    fullEnv["XDG_CONFIG_HOME"] = store.path;
  }
  return RunProcess(argv, cwd, fullEnv);
}

std::string ToolDigest(const std::string& tool, const std::string& file, const std::string& cwd) {
  auto r = RunProcess({tool, file}, cwd);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find(' '));
}

}  // namespace corvane::test
