#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::RunCli;
using test::TempDir;

TEST(CliSettings, ListsGetsAndStoresInTheUserStore) {
  TempDir config;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.str()}, {"HOME", "/home/nobody"}};
  auto list = RunCli({"settings"}, "", env);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out,
            "OutPort: 888\nDefaultDir: /home/nobody\nCompressionLevel: 6\nCreateBackups: 1\n"
            "OnTheFly: 1\nNew_BIOS: 1\nFinishedSound: NONE\nBIOSCODE: 2\n");

  EXPECT_EQ(RunCli({"settings", "OutPort", "0x278"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "finishedsound", "/snd/done.wav"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "BIOSCODE", "-1"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "OutPort"}, "", env).out, "632\n");
  EXPECT_EQ(RunCli({"settings", "FinishedSound"}, "", env).out, "/snd/done.wav\n");
  EXPECT_EQ(RunCli({"settings", "BIOSCODE"}, "", env).out, "-1\n");
  EXPECT_TRUE(std::filesystem::exists(config.path() / "PELTRIX/Corvane.conf"));
}

TEST(CliSettings, RefusesUnknownNamesAndNonIntegers) {
  TempDir config;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.str()}};
  auto notInt = RunCli({"settings", "CompressionLevel", "high"}, "", env);
  EXPECT_EQ(notInt.exitCode, 2);
  EXPECT_NE(notInt.err.find("takes an integer"), std::string::npos);
  EXPECT_EQ(RunCli({"settings", "Colour"}, "", env).exitCode, 2);
  EXPECT_EQ(RunCli({"settings", "a", "b", "c"}, "", env).exitCode, 2);
  EXPECT_EQ(RunCli({"settings", "CompressionLevel"}, "", env).out, "6\n");  // nothing was stored
}

TEST(CliSettings, AStoreThatCannotBeWrittenFailsWithTheReason) {
  TempDir config;
  const auto folder = config.path() / "PELTRIX";
  std::filesystem::create_directory(folder);
  test::WriteFileBytes((folder / "Corvane.conf").string(), {'[', ']', '\n'});
  test::OpenToEveryone(config.path());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  // Root writes into read-only folders; the run is an ordinary user's.
  test::RunWithoutPrivileges([&] {
    auto r = RunCli({"settings", "OutPort", "0x278"}, "", {{"XDG_CONFIG_HOME", config.str()}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot write the settings file " + (folder / "Corvane.conf").string() +
                         ": Permission denied\n");
  });
  EXPECT_EQ(test::ReadFileBytes((folder / "Corvane.conf").string()), test::Bytes({'[', ']', '\n'}));
  EXPECT_EQ(test::ListDir(folder), std::vector<std::string>{"Corvane.conf"});
}

}  // namespace
}  // namespace corvane
