// The info panel's tool tips: the byte order on the Intel Byte Order box, and the hashes of the
// selection, computed in the background.
#include <QCheckBox>
#include <QGroupBox>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "tests/support/OrderModel.h"
#include "tests/support/RunProcess.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/CorvaneView.h"
#include "ui/app/HashTips.h"
#include "ui/app/MainFrame.h"
#include "ops/Hashes.h"

namespace corvane::test {
namespace {

TEST(HashTips, OrderAndHashesOfTheSelectionAppearWithoutHoldingItUp) {
  if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
  TempDir dir;
  const Bytes z64 = MakeIntelImage(3 * 1024 * 1024 + 2, {}, 8);
  dir.Write("cart.z64", z64);
  dir.Write("game.n64", InModelOrder(z64, Order::N64));
  dir.Write("other.v64", MakeV64Image(100000, {}, 2));
  dir.Write("patch.ips", std::string("PATCHEOF"));
  FrameFixture fx(dir.str());
  ui::CCorvaneView* view = fx.frame->view();
  QSignalSpy shown(view->hashTips(), &ui::HashTips::shown);

  fx.ClickEntry("game.n64");
  EXPECT_EQ(view->intelBox()->toolTip(), "Byte order: n64 (32-bit words reversed)");
  // The selection is done before any hash: they arrive later through the event loop.
  EXPECT_EQ(view->infoGroup()->toolTip(), "CRC32, MD5, SHA-1: being computed...");
  // Hashing 3 MiB takes a fraction of a second even under the sanitizers; 10 s is the margin of
  // a loaded two-core machine.
  ASSERT_TRUE(shown.wait(10000)) << "the hashes of game.n64 never arrived within 10 s";
  const std::string md5 = test::ToolDigest("/usr/bin/md5sum", "cart.z64", dir.str());
  const std::string sha1 = test::ToolDigest("/usr/bin/sha1sum", "cart.z64", dir.str());
  EXPECT_EQ(view->infoGroup()->toolTip().toStdString(),
            "CRC32: " + test::Crc32Hex(z64) + "\nMD5: " + md5 + "\nSHA-1: " + sha1 + "\n(of the image in z64 order)");

  // A quick change of mind: only the last selection's hashes are shown.
  shown.clear();
  fx.ClickEntry("other.v64");
  EXPECT_EQ(view->intelBox()->toolTip(), "Byte order: v64 (pairs swapped, the unit's own)");
  fx.ClickEntry("cart.z64");
  EXPECT_EQ(view->intelBox()->toolTip(), "Byte order: z64 (the cartridge's own)");
  ASSERT_TRUE(shown.wait(10000)) << "the hashes of cart.z64 never arrived within 10 s";
  view->hashTips()->WaitForIdle();
  Pump(50);
  EXPECT_EQ(shown.count(), 1);
  EXPECT_NE(view->infoGroup()->toolTip().toStdString().find("\nMD5: " + md5 + "\n"), std::string::npos);

  fx.ClickEntry("patch.ips");
  EXPECT_EQ(view->intelBox()->toolTip(), "");
  EXPECT_EQ(view->infoGroup()->toolTip(), "");
}

}  // namespace
}  // namespace corvane::test
