// A large rewrite is forced to disk while it is written; a failure of that is a failure of the
// command, and the image stays as it was.
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
#include "ops/Convert.h"
#include "ops/Flip.h"
#include "ops/Ips.h"
#include "ops/Resize.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/RecordingFileSystem.h"

namespace corvane {
namespace {

using test::Bytes;

class ForcedWriteTest : public test::OpsTest {};

TEST_F(ForcedWriteTest, AFailedFlushWhileWritingFailsTheCommandAndKeepsTheImage) {
  // Past one stretch of the writeback: 96 Mbit.
  const Bytes image = test::MakeV64Image(12 << 20, {}, 96);
  Bytes modified = image;
  for (std::size_t at = 4096; at < modified.size(); at += 1 << 20) modified[at] ^= 0x55;
  Put("fix.bps", MakeBps(image.data(), image.size(), modified.data(), modified.size()));
  struct Case {
    const char* name;
    std::function<Outcome(CommandContext&)> command;
    std::string message;
  };
  const std::string failed =
      "Error Writing Output File\nthe disk reported an input/output error\n"
      "The image was left as it was.";
  const std::vector<Case> cases = {
      {"flip", FlipCommand, failed},
      {"convert", [](CommandContext& c) { return ConvertCommand(c, ByteOrder::Z64, false); },
       failed},
      {"pad", ResizeCommand, failed},
      {"BPS patch", IpsPatchCommand,
       "Error Writing Output File\nGAME.V64: the disk reported an input/output error\n"
       "The image was left as it was."},
  };
  for (bool backups : {false, true}) {
    SetBackups(backups);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (backups ? " with backups" : ""));
      Put("GAME.V64", image);
      Select("GAME.V64");
      host.resizeSizes = {128};
      host.answers = {Answer::Yes};
      host.openFiles = {Path("fix.bps")};
      test::RecordingFileSystem files;
      files.FailOn("syncdata", 1, EIO);
      EXPECT_EQ(view.RunCommand(c.command, files).kind, OutcomeKind::Failed) << files.Trace();
      EXPECT_GE(files.IndexOf("syncdata", ""), 0) << "no flush while writing";
      EXPECT_EQ(host.LastMessage().text, c.message);
      EXPECT_EQ(Read("GAME.V64"), image);
      EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.bps"}));
    }
  }
}

}  // namespace
}  // namespace corvane
