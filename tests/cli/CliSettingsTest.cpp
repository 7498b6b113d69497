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
            "OnTheFly: 1\nNew_BIOS: 1\nFinishedSound: NONE\nBIOSCODE: 2\nBridgeDevice: \n");

  EXPECT_EQ(RunCli({"settings", "OutPort", "0x278"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "finishedsound", "/snd/done.wav"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "BIOSCODE", "4"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "OutPort"}, "", env).out, "632\n");
  EXPECT_EQ(RunCli({"settings", "FinishedSound"}, "", env).out, "/snd/done.wav\n");
  EXPECT_EQ(RunCli({"settings", "BIOSCODE"}, "", env).out, "4\n");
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

// Only what the Properties dialog could store is stored; a stored value keeps its meaning.
TEST(CliSettings, RefusesValuesTheDialogCouldNotStore) {
  TempDir config;
  std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.str()}};
  const auto file = config.path() / "PELTRIX/Corvane.conf";
  std::filesystem::create_directory(config.path() / "PELTRIX");
  const std::string stored = "[Initialization]\nBIOSCODE=7\nOnTheFly=2\n";
  test::WriteFileBytes(file.string(), test::Bytes(stored.begin(), stored.end()));
  const struct {
    const char* name;
    const char* value;
    const char* err;
  } rows[] = {
      {"CreateBackups", "2", "CreateBackups takes 0 or 1, not '2'\n"},
      {"OnTheFly", "2", "OnTheFly takes 0 or 1, not '2'\n"},
      {"new_bios", "-1", "New_BIOS takes 0 or 1, not '-1'\n"},
      {"CompressionLevel", "10", "CompressionLevel takes 0 to 9, not '10'\n"},
      {"CompressionLevel", "-1", "CompressionLevel takes 0 to 9, not '-1'\n"},
      {"OutPort", "0", "OutPort takes a port address from 0x1 to 0xFFFC, not '0'\n"},
      {"OutPort", "0xFFFD", "OutPort takes a port address from 0x1 to 0xFFFC, not '0xFFFD'\n"},
      {"BIOSCODE", "0",
       "BIOSCODE takes 1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64), not '0'\n"},
      {"BIOSCODE", "5",
       "BIOSCODE takes 1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64), not '5'\n"},
      {"BridgeDevice", "ttyUSB0",
       "BridgeDevice takes a device path (/dev/ttyUSB0), or '' for none, not 'ttyUSB0'\n"},
      {"BridgeDevice", "/dev/",
       "BridgeDevice takes a device path (/dev/ttyUSB0), or '' for none, not '/dev/'\n"},
      {"bridgedevice", "/dev/tty\nUSB0",
       "BridgeDevice takes a device path (/dev/ttyUSB0), or '' for none, not '/dev/tty\\nUSB0'\n"},
  };
  for (const auto& row : rows) {
    auto r = RunCli({"settings", row.name, row.value}, "", env);
    EXPECT_EQ(r.exitCode, 1) << row.name << " " << row.value;
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(test::ReadFileBytes(file.string()), test::Bytes(stored.begin(), stored.end()));
  EXPECT_EQ(RunCli({"settings", "BIOSCODE"}, "", env).out, "7\n");
  EXPECT_EQ(RunCli({"settings", "OnTheFly"}, "", env).out, "2\n");
  for (const char* value : {"0", "1"})
    EXPECT_EQ(RunCli({"settings", "OnTheFly", value}, "", env).exitCode, 0) << value;
  EXPECT_EQ(RunCli({"settings", "OutPort", "0xFFFC"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "CompressionLevel", "9"}, "", env).exitCode, 0);
  EXPECT_NE(RunCli({"settings"}, "", env).out.find("BIOSCODE: 7\n"), std::string::npos);

  // The bridge's device: stored, listed, and cleared with an empty value.
  EXPECT_EQ(RunCli({"settings", "BridgeDevice", "/dev/ttyACM0"}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "BridgeDevice"}, "", env).out, "/dev/ttyACM0\n");
  EXPECT_NE(RunCli({"settings"}, "", env).out.find("BridgeDevice: /dev/ttyACM0\n"), std::string::npos);
  EXPECT_EQ(RunCli({"settings", "BridgeDevice", ""}, "", env).exitCode, 0);
  EXPECT_EQ(RunCli({"settings", "BridgeDevice"}, "", env).out, "\n");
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
  // Root writes into read-only folders; the run is an ordinary user's, with a copy of the tool
  // that user can reach wherever the build lies.
  const auto tool = config.path() / "corvane-cli";
  std::filesystem::copy_file(test::CliPath(), tool);
  test::RunWithoutPrivileges([&] {
    ::setenv("CORVANE_CLI", tool.c_str(), 1);
    auto r = RunCli({"settings", "OutPort", "0x278"}, "", {{"XDG_CONFIG_HOME", config.str()}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot write the settings file " + (folder / "Corvane.conf").string() +
                         ": permission denied\n");
  });
  EXPECT_EQ(test::ReadFileBytes((folder / "Corvane.conf").string()), test::Bytes({'[', ']', '\n'}));
  EXPECT_EQ(test::ListDir(folder), std::vector<std::string>{"Corvane.conf"});
}

}  // namespace
}  // namespace corvane
