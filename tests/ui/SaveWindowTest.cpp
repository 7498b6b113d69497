// The Save Data window: a save opened, what it is with the selected image as the game, and
// converted into another layout.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/UiSupport.h"
#include "ui/app/SaveWindow.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

TEST(SaveWindow, OpensASaveTellsWhatItIsAndConvertsItForTheSelectedGame) {
  TempDir dir;
  const Bytes pj64 = RandomBytes(32768, 3);
  const std::string save = dir.Write("zelda.sra", pj64);
  dir.Write("GAME.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  auto saved = ui::ActiveSaveChooser();
  ui::ActiveSaveChooser() = [&](QWidget*, QString* out) {
    *out = QString::fromStdString(save);
    return true;
  };
  ModalScript script;
  QString info, converted, game;
  std::vector<QWidget*> order;
  script.Then("the Save Data window", [&](QWidget* w) {
    auto* s = qobject_cast<ui::SaveWindow*>(w);
    ASSERT_NE(s, nullptr) << w->metaObject()->className();
    game = s->gameBox()->text();
    EXPECT_TRUE(s->gameBox()->isChecked());
    QTest::mouseClick(s->openButton(), Qt::LeftButton);
    info = s->infoText()->toPlainText();
    // The keyboard reaches the layouts; cart is the first.
    s->layoutBox()->setFocus();
    QTest::keyClick(s->layoutBox(), Qt::Key_Home);
    EXPECT_EQ(s->layoutBox()->currentText(), "cart");
    QTest::keyClick(s->convertButton(), Qt::Key_Return);
    converted = s->infoText()->toPlainText();
    QTest::keyClick(s->layoutBox(), Qt::Key_Escape);
  });
  ASSERT_TRUE(fx.frame->action(kCmdSaveData)->isEnabled());
  fx.frame->action(kCmdSaveData)->trigger();
  ui::ActiveSaveChooser() = saved;
  EXPECT_EQ(script.unhandled, 0);
  EXPECT_EQ(game, "&Game: GAME.V64");
  EXPECT_TRUE(info.contains("Type: SRAM 256 Kbit")) << info.toStdString();
  EXPECT_TRUE(converted.startsWith("Converted to cart:")) << converted.toStdString();
  // The cart's order: every 32-bit word of the pj64 file reversed, named for the game.
  Bytes cart = pj64;
  for (std::size_t i = 0; i + 3 < cart.size(); i += 4) {
    std::swap(cart[i], cart[i + 3]);
    std::swap(cart[i + 1], cart[i + 2]);
  }
  std::string written;
  for (const auto& name : ListDir(dir.path()))
    if (name.rfind("GAME.", 0) == 0 && name != "GAME.V64") written = name;
  ASSERT_FALSE(written.empty()) << converted.toStdString();
  EXPECT_EQ(ReadFileBytes((dir.path() / written).string()), cart);
  EXPECT_EQ(ReadFileBytes(save), pj64);  // the original stays
}

TEST(SaveWindow, SaysWhyWhenTheFileIsNoSave) {
  TempDir dir;
  const std::string odd = dir.Write("odd.bin", RandomBytes(1000, 1));
  ui::QtHost host;
  ui::SaveWindow w("", host, nullptr);
  EXPECT_FALSE(w.gameBox()->isEnabled());
  EXPECT_EQ(w.gameBox()->text(), "&Game: no image is selected");
  w.fileEdit()->setText(QString::fromStdString(odd));
  // Enter in the field tells what the file is.
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.fileEdit()->setFocus();
  QTest::keyClick(w.fileEdit(), Qt::Key_Return);
  EXPECT_FALSE(w.infoText()->toPlainText().isEmpty());
  EXPECT_FALSE(w.ShowInfo());
  EXPECT_TRUE(w.isVisible());
}

}  // namespace
}  // namespace corvane::test
