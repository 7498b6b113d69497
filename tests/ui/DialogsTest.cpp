// The dialogs' own behaviour: Properties (form 130), the size dialogs and the progress window.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ui/app/Dialogs.h"
#include "core/ProgressWindow.h"
#include "ui/app/PropertiesDialog.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/UpDown.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using ui::PropertiesDialog;
using ui::ValuesFromSettings;

// Replaces the dialog's choosers for one test.
struct FakeChoosers {
  FakeChoosers() : saved(ui::ActivePropertiesChoosers()) {
    ui::ActivePropertiesChoosers().folder = [this](QWidget*, const QString& initial, QString* out) {
      folderInitial = initial;
      if (folder.isEmpty()) return false;
      *out = folder;
      return true;
    };
    ui::ActivePropertiesChoosers().wavFile = [this](QWidget*, QString* out) {
      if (wav.isEmpty()) return false;
      *out = wav;
      return true;
    };
  }
  ~FakeChoosers() { ui::ActivePropertiesChoosers() = saved; }
  ui::PropertiesChoosers saved;
  QString folder, wav, folderInitial;
};

QString SelectedPort(const PropertiesDialog& d) {
  const auto items = d.portList()->selectedItems();
  return items.isEmpty() ? QString() : items.front()->data(Qt::UserRole).toString();
}

TEST(Properties, OpensWithTheStoredValues) {
  Settings s;  // a first run: every default
  PropertiesDialog d(ValuesFromSettings(s));
  EXPECT_EQ(d.windowTitle(), "Properties");
  EXPECT_EQ(SelectedPort(d), "LPT1\tPort 0x378");
  EXPECT_EQ(d.portList()->count(), 3);
  EXPECT_EQ(d.levelEdit()->text(), "6");
  EXPECT_TRUE(d.backupsBox()->isChecked());
  EXPECT_TRUE(d.onTheFlyBox()->isChecked());
  EXPECT_FALSE(d.soundBox()->isChecked());
  EXPECT_FALSE(d.wavEdit()->isEnabled());
  EXPECT_FALSE(d.wavBrowse()->isEnabled());
  EXPECT_TRUE(d.radio(2)->isChecked());
  EXPECT_FALSE(d.radio(1)->isChecked());
  EXPECT_FALSE(d.radio(4)->isEnabled());
}

TEST(Properties, PortLinesSetThePortAndAnUnlistedPortIsKept) {
  struct Case {
    int stored;
    int clickRow;  // -1: no click
    QString selected;
    int result;
  } cases[] = {
      {888, -1, "LPT1\tPort 0x378", 888},
      {444, -1, "", 444},
      {1000, -1, "", 1000},
      {444, 2, "LPT3\tPort 0x3BC", 956},
      {888, 1, "LPT2\tPort 0x278", 632},
  };
  for (const Case& c : cases) {
    Settings s;
    s.OutPort = c.stored;
    s.PortLabel = PortLabelFor(c.stored);
    PropertiesDialog d(ValuesFromSettings(s));
    d.show();
    if (c.clickRow >= 0) {
      QListWidgetItem* item = d.portList()->item(c.clickRow);
      QTest::mouseClick(d.portList()->viewport(), Qt::LeftButton, {},
                        d.portList()->visualItemRect(item).center());
    }
    EXPECT_EQ(SelectedPort(d), c.selected) << c.stored;
    d.okButton()->click();
    EXPECT_EQ(d.values().port, c.result) << c.stored;
  }
}

TEST(Properties, LevelFieldAndArrows) {
  // The rule for the typed level: leading digits, 0 when none, 6 outside 0..9.
  const std::pair<const char*, int> texts[] = {{"", 0}, {"7", 7}, {"<", 0}, {"x", 0}, {"0", 0},
                                               {"12", 6}, {"-1", 6}};
  for (const auto& [text, level] : texts) EXPECT_EQ(ui::LevelFromText(text), level) << text;

  Settings s;
  s.CompressionLevel = 12;  // shows as the character '0' + 12
  PropertiesDialog d(ValuesFromSettings(s));
  d.show();
  EXPECT_EQ(d.levelEdit()->text(), "<");

  d.levelEdit()->setText("8");
  for (int i = 0; i < 3; ++i) QTest::mouseClick(d.levelSpin()->upButton(), Qt::LeftButton);
  EXPECT_EQ(d.levelEdit()->text(), "9");
  d.levelEdit()->setText("1");
  d.levelEdit()->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(d.levelEdit(), Qt::Key_Down);
  EXPECT_EQ(d.levelEdit()->text(), "0");

  d.levelEdit()->clear();
  d.okButton()->click();
  EXPECT_EQ(ui::LevelFromText(d.values().levelText), 0);
}

TEST(Properties, SoundBoxEnablesThePathAndACancelledChooserEmptiesIt) {
  FakeChoosers choosers;
  Settings s;
  s.FinishedSound = "/sounds/done.wav";
  {
    PropertiesDialog d(ValuesFromSettings(s));
    d.show();
    EXPECT_TRUE(d.soundBox()->isChecked());
    EXPECT_EQ(d.wavEdit()->text(), "/sounds/done.wav");
    QTest::mouseClick(d.wavBrowse(), Qt::LeftButton);  // chooser cancelled
    EXPECT_TRUE(d.wavEdit()->text().isEmpty());
    d.okButton()->click();
    EXPECT_TRUE(d.values().playSound);
    EXPECT_TRUE(d.values().wavPath.empty());
  }
  s.FinishedSound = "NONE";
  PropertiesDialog d(ValuesFromSettings(s));
  d.show();
  EXPECT_FALSE(d.wavEdit()->isEnabled());
  QTest::mouseClick(d.soundBox(), Qt::LeftButton);
  EXPECT_TRUE(d.wavEdit()->isEnabled());
  EXPECT_TRUE(d.wavBrowse()->isEnabled());
  choosers.wav = "/sounds/bell.wav";
  QTest::mouseClick(d.wavBrowse(), Qt::LeftButton);
  EXPECT_EQ(d.wavEdit()->text(), "/sounds/bell.wav");
  QTest::mouseClick(d.soundBox(), Qt::LeftButton);
  EXPECT_FALSE(d.wavEdit()->isEnabled());
}

TEST(Properties, RadioButtonsKeepExactlyOneOn) {
  Settings s;
  s.BIOSCODE = 4;
  PropertiesDialog d(ValuesFromSettings(s));
  d.show();
  EXPECT_TRUE(d.radio(4)->isChecked());
  EXPECT_FALSE(d.radio(4)->isEnabled());
  QTest::mouseClick(d.radio(1), Qt::LeftButton);
  QTest::mouseClick(d.radio(1), Qt::LeftButton);  // a second click leaves it on
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(d.radio(k)->isChecked(), k == 1) << k;
  QTest::mouseClick(d.radio(3), Qt::LeftButton);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(d.radio(k)->isChecked(), k == 3) << k;
  d.okButton()->click();
  EXPECT_EQ(d.values().bios, (std::array<bool, 4>{false, false, true, false}));
}

TEST(Properties, BrowseWritesBackTheValuesLastRead) {
  FakeChoosers choosers;
  Settings s;
  s.DefaultDir = "/roms";
  PropertiesDialog d(ValuesFromSettings(s));
  d.show();
  QTest::mouseClick(d.backupsBox(), Qt::LeftButton);
  EXPECT_FALSE(d.backupsBox()->isChecked());
  choosers.folder = "/games";
  QTest::mouseClick(d.dirBrowse(), Qt::LeftButton);
  EXPECT_EQ(choosers.folderInitial, "/roms");
  EXPECT_EQ(d.dirEdit()->text(), "/games");
  EXPECT_TRUE(d.backupsBox()->isChecked());  // undone by the write-back

  // A radio click reads the controls first, so the edit survives the next Browse.
  QTest::mouseClick(d.onTheFlyBox(), Qt::LeftButton);
  QTest::mouseClick(d.radio(1), Qt::LeftButton);
  QTest::mouseClick(d.wavBrowse(), Qt::LeftButton);  // disabled: nothing happens
  choosers.folder.clear();
  QTest::mouseClick(d.dirBrowse(), Qt::LeftButton);  // cancelled: nothing changes
  EXPECT_FALSE(d.onTheFlyBox()->isChecked());
  EXPECT_EQ(d.dirEdit()->text(), "/games");
}

// OK and Cancel through the View menu's command, on a real frame.
TEST(Properties, OkAppliesAndWritesAllSettingsCancelDiscards) {
  TempDir dir;
  dir.Write("ROOT.TXT", std::string("r"));
  dir.Write("SUB/INNER.TXT", std::string("i"));
  const std::string sub = (dir.path() / "SUB").string();
  FrameFixture fx(dir.str());
  FakeChoosers choosers;
  ModalScript script;

  // Cancel after choosing a folder: nothing applied, nothing written, still listing the same.
  choosers.folder = QString::fromStdString(sub);
  const std::size_t writesBefore = fx.store.writes().size();
  script.Then([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->dirBrowse(), Qt::LeftButton);
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  });
  fx.frame->action(kCmdProperties)->trigger();
  EXPECT_EQ(fx.store.writes().size(), writesBefore);
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), dir.path());
  EXPECT_EQ(fx.model->settings().DefaultDir, dir.str());

  // OK with the same directory: all eight values written, the list not refilled.
  fx.ClickEntry("ROOT.TXT");
  script.Then([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->levelEdit()->setText("3");
    QTest::keyClick(d->levelEdit(), Qt::Key_Return);  // OK is the default button
  });
  fx.frame->action(kCmdProperties)->trigger();
  std::vector<std::string> names;
  for (std::size_t i = writesBefore; i < fx.store.writes().size(); ++i)
    names.push_back(fx.store.writes()[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"OutPort", "DefaultDir", "CompressionLevel",
                                             "CreateBackups", "OnTheFly", "New_BIOS",
                                             "FinishedSound", "BIOSCODE"}));
  EXPECT_EQ(fx.model->settings().CompressionLevel, 3);
  EXPECT_EQ(fx.list()->currentItem()->text(), "ROOT.TXT");

  // OK with a new directory: the browser moves there with nothing selected.
  script.Then([](QWidget* w) {
    auto* d = qobject_cast<PropertiesDialog*>(w);
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->dirBrowse(), Qt::LeftButton);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  fx.frame->action(kCmdProperties)->trigger();
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), fs::path(sub));
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "INNER.TXT"}));
  EXPECT_EQ(fx.list()->currentRow(), -1);
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "Invalid Image");
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "DefaultDir", ""), sub);
  EXPECT_EQ(script.unhandled, 0);
}

// --- the size dialogs ---

TEST(ResizeDialog, RefusesSizesUntilOneIsEvenAndInRange) {
  ui::ResizeDialog d;
  d.show();
  EXPECT_EQ(d.windowTitle(), "Truncate or Pad Image");
  EXPECT_EQ(d.sizeEdit()->text(), "64");
  ModalScript script;
  for (const char* text : {"63", "0", "258", "-2", "abc"}) {
    script.Press("OK");
    d.sizeEdit()->setText(QString::fromLatin1(text));
    d.okButton()->click();
    EXPECT_TRUE(d.isVisible()) << text;
    EXPECT_EQ(d.result(), 0) << text;
  }
  ASSERT_EQ(script.boxes.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(script.boxes[i].text, "New Size MUST be a Multiple of 2\nand between 2 - 256");
    EXPECT_EQ(script.boxes[i].icon, QMessageBox::NoIcon);
    EXPECT_EQ(script.boxes[i].caption, "Corvane");
  }
  EXPECT_EQ(script.boxes[4].text, "Please enter an integer.");

  d.sizeEdit()->setText("256");
  d.okButton()->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.size(), 256);
}

TEST(ResizeDialog, CommonSizesAndTheReversedArrows) {
  ui::ResizeDialog d;
  d.show();
  QTest::mouseClick(d.commonButton(2), Qt::LeftButton);
  EXPECT_EQ(d.sizeEdit()->text(), "128");
  EXPECT_EQ(d.size(), 128);
  EXPECT_TRUE(d.isVisible());
  QTest::mouseClick(d.commonButton(1), Qt::LeftButton);
  EXPECT_EQ(d.sizeEdit()->text(), "96");
  // The up arrow lowers the number, the down arrow raises it, within 2..256.
  QTest::mouseClick(d.upDown()->upButton(), Qt::LeftButton);
  EXPECT_EQ(d.sizeEdit()->text(), "95");
  d.sizeEdit()->setText("256");
  QTest::mouseClick(d.upDown()->downButton(), Qt::LeftButton);
  EXPECT_EQ(d.sizeEdit()->text(), "256");
  d.sizeEdit()->setText("2");
  d.sizeEdit()->setFocus();
  QTest::keyClick(d.sizeEdit(), Qt::Key_Up);
  EXPECT_EQ(d.sizeEdit()->text(), "2");
  QTest::keyClick(d.sizeEdit(), Qt::Key_Escape);
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(ReceiveSizeDialog, OffersTheFourSizesWithTheFirstSelected) {
  ui::ReceiveSizeDialog d;
  d.show();
  EXPECT_EQ(d.windowTitle(), "Receive ROM Size");
  ASSERT_EQ(d.list()->count(), 4);
  EXPECT_EQ(d.list()->currentRow(), 0);
  QTest::keyClick(d.list(), Qt::Key_Down);
  QTest::keyClick(d.list(), Qt::Key_Down);
  QTest::keyClick(d.list(), Qt::Key_Return);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.size(), 192);
}

// --- the progress window ---

TEST(ProgressDialog, ShowsTheLabelDisablesTheFrameAndReportsCancel) {
  TempDir dir;
  FrameFixture fx(dir.str());
  {
    ProgressWindow pw(fx.host, kCaptionCompressing);
    ASSERT_TRUE(pw.Create());
    ASSERT_EQ(fx.host.progressDialogs().size(), 1u);
    ui::ProgressDialog* d = fx.host.progressDialogs().front();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), "Compressing File");
    EXPECT_EQ(d->label()->text(), " 0 %");
    EXPECT_FALSE(fx.frame->isEnabled());
    EXPECT_TRUE(d->isEnabled());

    pw.SetPos(37);
    EXPECT_EQ(d->label()->text(), "37%");
    EXPECT_EQ(d->bar()->value(), 37);
    pw.SetPos(100);
    EXPECT_EQ(d->label()->text(), "100%");

    // Cancel, Escape, Enter and the close box each arrive as one cancel; the window stays.
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(pw.CheckCancelButton());
    EXPECT_FALSE(pw.CheckCancelButton());
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(pw.CheckCancelButton());
    QTest::keyClick(d, Qt::Key_Return);
    EXPECT_TRUE(pw.CheckCancelButton());
    d->close();
    EXPECT_TRUE(pw.CheckCancelButton());
    EXPECT_TRUE(d->isVisible());

    // A nested window leaves the owner to the outer one.
    {
      ProgressWindow inner(fx.host, kCaptionSendingCompressed);
      ASSERT_TRUE(inner.Create());
      EXPECT_EQ(fx.host.progressDialogs().size(), 2u);
      inner.DestroyWindow();
      EXPECT_FALSE(fx.frame->isEnabled());
    }
    pw.DestroyWindow();
    EXPECT_TRUE(fx.frame->isEnabled());
  }
  EXPECT_TRUE(fx.host.progressDialogs().empty());
}

TEST(ProgressDialog, StepItLabelsFollowThePreviousPositionPlusTheStep) {
  ui::QtHost host;  // no main window: nothing to disable
  ProgressWindow pw(host, kCaptionFlipping);
  ASSERT_TRUE(pw.Create());
  pw.SetRange(1, 8);
  pw.SetStep(1);
  std::vector<QString> labels;
  for (int i = 0; i < 7; ++i) {
    pw.StepIt();
    labels.push_back(host.progressDialogs().front()->label()->text());
  }
  EXPECT_EQ(labels, (std::vector<QString>{"14%", "28%", "42%", "57%", "71%", "85%", "100%"}));
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// A message shown while a progress window holds the frame disabled must still take a click.
TEST(ProgressDialog, MessagesDuringAnOperationCanBeAnswered) {
  TempDir dir;
  FrameFixture fx(dir.str());
  ProgressWindow pw(fx.host, kCaptionSending);
  ASSERT_TRUE(pw.Create());
  ASSERT_FALSE(fx.frame->isEnabled());
  ModalScript script;
  bool enabled = false;
  script.Then([&](QWidget* w) {
    enabled = w->isEnabled();
    ClickBoxButton(qobject_cast<QMessageBox*>(w), "OK");
  });
  fx.host.MessageBox("Wait for Unit to Finish Reading, then Click OK.", MsgIcon::Exclamation,
                     MsgButtons::Ok, Answer::Ok);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].icon, QMessageBox::Warning);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(ReceiveSizeDialog, OkWithoutASelectionTakesNoSize) {
  ui::ReceiveSizeDialog d;
  d.show();
  QListWidgetItem* first = d.list()->item(0);
  QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    d.list()->visualItemRect(first).center());  // deselects
  ASSERT_TRUE(d.list()->selectedItems().isEmpty());
  d.accept();
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.size(), 0);
  QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, {},
                    d.list()->visualItemRect(d.list()->item(3)).center());
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.size(), 256);
}

}  // namespace
}  // namespace corvane::test
