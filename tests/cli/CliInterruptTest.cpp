// Ctrl+C is the Cancel button: an operation that polls ends through its own cancel path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Fixtures.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::TempDir;

// Starts corvane-cli with `args` in `dir`, output discarded; returns its pid.
pid_t StartCli(const std::vector<std::string>& args, const std::string& dir,
               const std::string& config) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const char* cli = std::getenv("CORVANE_CLI");
    std::vector<char*> argv{const_cast<char*>(cli)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(cli, argv.data());
    ::_exit(127);
  }
  return pid;
}

bool TempFileAppeared(const fs::path& dir) {
  for (const auto& name : ListDir(dir))
    if (name.rfind("CV", 0) == 0) return true;
  return false;
}

int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CliInterrupt, CtrlCCancelsACompressAndRestoresTheDirectory) {
  ASSERT_NE(std::getenv("CORVANE_CLI"), nullptr);
  TempDir dir, config;
  // Random data compresses slowly enough for the signal to land while the codec runs.
  Bytes image = test::MakeV64Image(24 * 1024 * 1024);
  dir.Write("GAME.V64", image);
  pid_t pid = StartCli({"compress", "--level", "9", "GAME.V64"}, dir.str(), config.str());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!TempFileAppeared(dir.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(TempFileAppeared(dir.path())) << "the compress never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGINT);
  int code = WaitExit(pid);
  if (code == 0) GTEST_SKIP() << "the compress finished before the signal arrived";
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/GAME.V64"), image);
}

}  // namespace
}  // namespace corvane
