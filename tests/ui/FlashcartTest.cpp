// A flashcart as the send's target: chosen in the Properties (the BIOS group off, the save type
// and TV type on), and a Send from the window that reaches the SummerCart64's model.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/Sc64Sim.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/PropertiesDialog.h"

namespace corvane::test {
namespace {

struct CartFinder {
  explicit CartFinder(std::vector<ui::PortListLine> lines)
      : savedCarts(ui::ActiveCartFinder()), savedPorts(ui::ActivePortFinder()) {
    ui::ActiveCartFinder() = [lines] { return lines; };
    ui::ActivePortFinder() = [] { return std::vector<ui::PortListLine>{}; };
  }
  ~CartFinder() {
    ui::ActiveCartFinder() = savedCarts;
    ui::ActivePortFinder() = savedPorts;
  }
  std::function<std::vector<ui::PortListLine>()> savedCarts, savedPorts;
};

TEST(Flashcart, ChosenInThePropertiesWithItsSaveTypeAndTvTypeInsteadOfTheBios) {
  CartFinder finder({{"SummerCart64\t/dev/ttyUSB3", 0, "", "sc64:/dev/ttyUSB3"}});
  TempDir dir;
  FrameFixture fx(dir.str());
  ModalScript script;
  script.Then("the Properties", [&](QWidget* w) {
    auto* d = qobject_cast<ui::PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->portList()->count(), 4);
    EXPECT_EQ(d->portList()->item(3)->text(), "SummerCart64    /dev/ttyUSB3");
    EXPECT_TRUE(d->biosGroup()->isEnabled());
    EXPECT_FALSE(d->cartButton()->isEnabled());
    d->portList()->setCurrentRow(3);
    // The BIOS is the unit's; a cart has the save type and TV type instead, and no port check.
    EXPECT_FALSE(d->biosGroup()->isEnabled());
    for (int k = 1; k <= 4; ++k) EXPECT_FALSE(d->radio(k)->isEnabled()) << k;
    EXPECT_TRUE(d->cartButton()->isEnabled());
    EXPECT_FALSE(d->testButton()->isEnabled());
    QTest::keyClick(d->cartButton(), Qt::Key_Return);
    QTest::keyClick(d->portList(), Qt::Key_Return);  // OK
  });
  script.Then("the cart's options", [&](QWidget* w) {
    auto* o = qobject_cast<ui::CartOptionsDialog*>(w);
    ASSERT_NE(o, nullptr) << w->metaObject()->className();
    EXPECT_EQ(o->saveTypeBox()->currentText(), "As the image says (header, then database)");
    EXPECT_EQ(o->tvBox()->currentText(), "The console's own");
    // The keyboard reaches both; Enter in a box is OK.
    o->saveTypeBox()->setFocus();
    QTest::keyClick(o->saveTypeBox(), Qt::Key_End);
    QTest::keyClick(o->saveTypeBox(), Qt::Key_Tab);
    ASSERT_TRUE(o->tvBox()->hasFocus());
    QTest::keyClick(o->tvBox(), Qt::Key_Down);
    QTest::keyClick(o->tvBox(), Qt::Key_Down);
    QTest::keyClick(o->tvBox(), Qt::Key_Return);
  });
  fx.frame->action(kCmdProperties)->trigger();
  EXPECT_EQ(script.unhandled, 0);
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "FlashCart", "-"), "sc64:/dev/ttyUSB3");
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "CartSaveType", "-"), "sram1m");
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "CartTv", "-"), "pal");
  EXPECT_EQ(fx.model->settings().FlashCart, "sc64:/dev/ttyUSB3");

  // Back to the unit's port: the cart is dropped, the BIOS group is back.
  script.Then("the Properties again", [&](QWidget* w) {
    auto* d = qobject_cast<ui::PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->portList()->currentRow(), 3);  // the stored cart is selected
    d->portList()->setCurrentRow(0);
    EXPECT_TRUE(d->biosGroup()->isEnabled());
    EXPECT_FALSE(d->cartButton()->isEnabled());
    d->okButton()->click();
  });
  fx.frame->action(kCmdProperties)->trigger();
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "FlashCart", "-"), "");
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "CartSaveType", "-"), "");
}

TEST(Flashcart, SendGoesToTheChosenCartWithItsOptions) {
  Sc64Sim sim;
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
  TempDir dir, sys;
  const Bytes z64 = MakeIntelImage(300000, {}, 7);
  dir.Write("GAME.V64", SwapPairs(z64));
  FrameFixture fx(dir.str());
  fx.frame->linkSession().cartRoots = {sys.str(), sys.str()};  // sysfs knows no device here
  Settings& s = fx.model->settings();
  s.FlashCart = "sc64:" + sim.Device();
  s.CartSaveType = "sram";
  s.CartTv = "mpal";
  ModalScript script;
  fx.ClickEntry("GAME.V64");
  fx.frame->action(kCmdSend)->trigger();
  sim.Stop();
  EXPECT_EQ(std::memcmp(sim.Sdram(), z64.data(), z64.size()), 0);
  EXPECT_EQ(sim.Config(6), 3u);  // SRAM 256 Kbit
  EXPECT_EQ(sim.Config(8), 2u);  // MPAL
  for (const SeenBox& b : script.boxes)  // only the homebrew boot code's note, if any
    EXPECT_TRUE(b.text.contains("boot")) << b.text.toStdString();
  EXPECT_TRUE(fx.frame->isEnabled());
}

}  // namespace
}  // namespace corvane::test
