#include "tests/support/RunProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::test {

ExecImage::ExecImage(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    : args_(argv) {
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) env_.push_back(entry);
  }
  for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void ExecImage::Exec() const {
  ::execve(argv_[0], argv_.data(), envp_.data());
  ::_exit(127);
}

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
  const ExecImage image(argv, env);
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
    image.Exec();
  }
  std::string what;
  for (const auto& a : argv) what += (what.empty() ? "" : " ") + a;
  ProcessResult r;
  r.exitCode = WaitForExit(pid, kProcessBoundSeconds, what);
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
               const std::string& configDir, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> fullEnv{{"XDG_CONFIG_HOME", configDir}};
  for (const auto& [name, value] : env) fullEnv[name] = value;
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ExecImage image(argv, fullEnv);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    image.Exec();
  }
  return pid;
}

int WaitForExit(pid_t pid, int boundSeconds, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  int status = 0;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot wait for process " << pid << " (" << what << "): " << std::strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "process " << pid << " (" << (what.empty() ? std::string("a child") : what)
                    << ") did not end within " << boundSeconds << " s; it was killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);  // SIGKILL cannot be caught: this returns at once
      return -1;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

WriteHold::WriteHold(const std::string& markDir, const std::string& pathPart, int presses)
    : mark_(markDir + "/held"), pathPart_(pathPart) {
  env_["LD_PRELOAD"] = CORVANE_HOLD_SHIM;
  env_["CORVANE_HOLD_PATH"] = pathPart;
  env_["CORVANE_HOLD_SIGNALS"] = std::to_string(presses);
  env_["CORVANE_HOLD_MARK"] = mark_;
  // The shim comes before the sanitizers' runtime in the list of libraries; it only forwards.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                         "verify_asan_link_order=0";
}

namespace {
// Waits at most `boundSeconds` for `file` to appear while `pid` runs; false, with a failure
// naming `what`, when it never does.
bool WaitForFile(const std::string& file, pid_t pid, int boundSeconds, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  while (::access(file.c_str(), F_OK) != 0) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "the run ended before " << what;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the run did not get to " << what << " within " << boundSeconds << " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
}  // namespace

bool WriteHold::WaitUntilHeld(pid_t pid, int boundSeconds) const {
  return WaitForFile(mark_, pid, boundSeconds,
                     "its first write to a file named *" + pathPart_ + "*");
}

bool WriteHold::Press(pid_t pid, int n, int boundSeconds) const {
  ::kill(pid, SIGINT);
  return WaitForFile(mark_ + "." + std::to_string(n), pid, boundSeconds,
                     "handle Ctrl+C number " + std::to_string(n));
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
  std::map<std::string, std::string> fullEnv = env;
  // Keep the user's own settings out of the tests: one empty store per test process.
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
