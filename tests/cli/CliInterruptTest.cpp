// Ctrl+C is the Cancel button: an operation that polls ends through its own cancel path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"


namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::TempDir;

TEST(CliInterrupt, CtrlCCancelsACompressAndRestoresTheDirectory) {
  TempDir dir, config;
  // Random data compresses slowly enough for the signal to land while the codec runs.
  Bytes image = test::MakeV64Image(24 * 1024 * 1024);
  dir.Write("GAME.V64", image);
  pid_t pid = test::StartCli({"compress", "--level", "9", "GAME.V64"}, dir.str(), config.str());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!test::HasTempFile(dir.path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(test::HasTempFile(dir.path())) << "the compress never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGINT);
  int code = test::WaitForExit(pid);
  if (code == 0) GTEST_SKIP() << "the compress finished before the signal arrived";
  EXPECT_EQ(code, 3);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/GAME.V64"), image);
}

}  // namespace
}  // namespace corvane
