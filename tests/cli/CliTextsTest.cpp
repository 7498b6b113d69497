// The texts the console tool prints itself: the usage lines of send and receive and the messages
// of the option parser they share, character for character.
#include <gtest/gtest.h>

#include "cli/Cli.h"

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::RunCli;
using test::TempDir;

constexpr const char* kSendUsage =
    "usage: corvane-cli send [--port ADDR|DEVICE|bridge:DEVICE|virtual:DIR|sc64[:DEVICE]|"
    "ed64[:DEVICE]|64drive[:SERIAL]] [--bios N] [--trace FILE] [--on-the-fly|--no-on-the-fly] "
    "[--save-type T] [--tv ntsc|pal|mpal] FILE\n";
constexpr const char* kReceiveUsage =
    "usage: corvane-cli receive [--size MBIT] [--port ADDR|DEVICE|bridge:DEVICE|virtual:DIR] [--bios N] "
    "[--trace FILE] [--yes|--no] OUTFILE\n";
constexpr const char* kBios =
    "--bios takes 1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64)\n";

TEST(CliTexts, UsageLinesAndLinkOptionMessages) {
  TempDir dir;
  dir.Write("GAME.V64", test::MakeV64Image(5000));
  const std::string sendTry = std::string(kSendUsage) + "Try 'corvane-cli send --help' for more.\n";
  const std::string receiveTry =
      std::string(kReceiveUsage) + "Try 'corvane-cli receive --help' for more.\n";
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string out;  // compared up to its length (the help text goes on)
    std::string err;  // exact
  };
  const Row rows[] = {
      {{"send", "--help"}, 0, std::string(kSendUsage) + "\nSends FILE", ""},
      {{"receive", "--help"}, 0, std::string(kReceiveUsage) + "\nReads the cartridge", ""},
      {{"send", "--bios", "9", "GAME.V64"}, 2, "", std::string("corvane-cli send: ") + kBios + sendTry},
      {{"receive", "--bios", "x", "--size", "64", "OUT.V64"}, 2, "",
       std::string("corvane-cli receive: ") + kBios + receiveTry},
      {{"send", "--port"}, 2, "", "corvane-cli send: --port, --bios, --trace, --save-type and --tv need a value\n" + sendTry},
      {{"receive", "--size"}, 2, "",
       "corvane-cli receive: --port, --bios, --trace and --size need a value\n" + receiveTry},
      {{"send", "--port=", "GAME.V64"}, 2, "",
       "corvane-cli send: '' is not a port: give an address (0x378), a device (/dev/parport0), "
       "bridge:DEVICE or virtual:DIR\n" + sendTry},
      {{"send", "--port=lpt1", "GAME.V64"}, 2, "",
       "corvane-cli send: 'lpt1' is not a port: give an address (0x378), a device "
       "(/dev/parport0), bridge:DEVICE or virtual:DIR\n" + sendTry},
  };
  for (const Row& row : rows) {
    auto r = RunCli(row.args, dir.str());
    EXPECT_EQ(r.exitCode, row.exit) << row.args[0] << " " << row.args[1];
    EXPECT_EQ(r.out.substr(0, row.out.size()), row.out) << row.args[0] << " " << row.args[1];
    EXPECT_EQ(r.err, row.err) << row.args[0] << " " << row.args[1];
  }
}

TEST(CliTexts, TheToolsOwnLines) {
  struct Row {
    std::string text;
    const char* literal;
  };
  const Row rows[] = {
      {cli::climsg::kSkipped, "skipped"},
      {cli::climsg::kAlreadyMade, "the change was already made when Ctrl+C came"},
      {cli::climsg::kCannotWriteSettings, "cannot write the settings file "},
      {cli::climsg::kOutcomeDone, "done"},
      {cli::climsg::kOutcomeFailed, "failed"},
      {cli::climsg::kOutcomeCancelled, "cancelled"},
      {cli::climsg::kOneAtATime,
       "one file at a time: this command may ask a question; give --yes or --no to run the "
       "files in parallel"},
      {cli::EscapeControls("a\nb\rc\td\x1b" "e\x7f"), "a\\nb\\rc\\td\\x1be\\x7f"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, row.literal);
}

}  // namespace
}  // namespace corvane
