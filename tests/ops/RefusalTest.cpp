#include <gtest/gtest.h>

#include "ops/BootChecksum.h"
#include "ops/Flip.h"
#include "ops/Ips.h"
#include "tests/ops/OpsFixture.h"
#include "ops/Resize.h"

namespace corvane {
namespace {

using test::Bytes;
using test::OpsTest;

using BackupRefusal = OpsTest;

// Every command that rewrites an image refuses a backup file, whatever the letter case, and
// neither touches it nor makes any other file.
TEST_F(BackupRefusal, RewritingCommandsRefuseBakFiles) {
  const Bytes image = test::MakeV64Image(0x101000, {}, 21);
  Put("fix.ips", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0x10, 0, 1, 0xAA, 'E', 'O', 'F'});
  struct Case {
    const char* what;
    Outcome (*run)(CommandContext&);
  };
  const Case commands[] = {{"flip", FlipCommand},
                           {"resize", ResizeCommand},
                           {"patch", IpsPatchCommand},
                           {"checksum", ChecksumCommand}};
  for (const char* name : {"GAME.bak", "GAME.Bak"}) {
    Put(name, image);
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.what) + " " + name);
      Select(name);
      host.calls.clear();
      host.resizeSizes = {96};
      host.openFiles = {Path("fix.ips")};
      host.answers = {Answer::Yes};
      EXPECT_EQ(view.RunCommand(c.run).kind, OutcomeKind::Failed);
      EXPECT_EQ(host.LastMessage().text, "Unable to Modify a Backup ROM");
      EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
      EXPECT_EQ(Read(name), image);
      EXPECT_EQ(Files(), (std::vector<std::string>{name, "fix.ips"}));
    }
    std::filesystem::remove(Path(name));
  }
}

}  // namespace
}  // namespace corvane
