// The dialogs' own behaviour: Properties (form 130), the size dialogs and the progress window.
#include <QCheckBox>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>

#include "ui/app/CorvaneView.h"
#include "ui/app/DialogUnits.h"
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
      ++folderCalls;
      if (folder.isEmpty()) return false;
      *out = folder;
      return true;
    };
    ui::ActivePropertiesChoosers().wavFile = [this](QWidget*, QString* out) {
      ++wavCalls;
      if (wav.isEmpty()) return false;
      *out = wav;
      return true;
    };
  }
  ~FakeChoosers() { ui::ActivePropertiesChoosers() = saved; }
  ui::PropertiesChoosers saved;
  QString folder, wav, folderInitial;
  int folderCalls = 0, wavCalls = 0;
};

// The ports the list offers beyond LPT1 to LPT3, instead of this machine's.
struct ScopedPortFinder {
  explicit ScopedPortFinder(std::vector<ui::PortListLine> lines) : saved(ui::ActivePortFinder()) {
    ui::ActivePortFinder() = [lines] { return lines; };
  }
  ~ScopedPortFinder() { ui::ActivePortFinder() = saved; }
  std::function<std::vector<ui::PortListLine>()> saved;
};

// The port finder runs on a worker: its lines are in the list once it is done.
bool WaitForPorts(PropertiesDialog& d) {
  // The real finder runs on a pool thread and takes milliseconds; with a busy loop on every
  // core (scripts/stress-tests.sh) it once went unscheduled for over 5 s, hence 30.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (d.portsPending() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (d.portsPending()) ADD_FAILURE() << "the port finder never finished within 30 s";
  return !d.portsPending();
}

QString SelectedPort(const PropertiesDialog& d) {
  const auto items = d.portList()->selectedItems();
  return items.isEmpty() ? QString() : items.front()->data(Qt::UserRole).toString();
}

TEST(Properties, OpensWithTheStoredValues) {
  ScopedPortFinder none({});
  Settings s;  // a first run: every default
  PropertiesDialog d(ValuesFromSettings(s));
  ASSERT_TRUE(WaitForPorts(d));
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
      {1000, -1, "Stored\tPort 0x3E8", 1000},  // an address of no line is shown and kept
      {444, 2, "LPT3\tPort 0x3BC", 956},
      {888, 1, "LPT2\tPort 0x278", 632},
  };
  ScopedPortFinder none({});
  for (const Case& c : cases) {
    Settings s;
    s.OutPort = c.stored;
    s.PortLabel = PortLabelFor(c.stored);
    PropertiesDialog d(ValuesFromSettings(s));
    ASSERT_TRUE(WaitForPorts(d));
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

TEST(Properties, TheKernelsPortsFollowTheClassicLines) {
  ScopedPortFinder found({{"parport1\tPort 0xD010", 0xD010}, {"parport2\tPort 0xE800", 0xE800},
                          {"parport0\tPort 0x378", 0x378}});  // already LPT1: not twice
  struct Case {
    int stored;
    int clickRow;
    QString selected;
    int result;
    int lines;
  } cases[] = {
      {888, -1, "LPT1\tPort 0x378", 888, 5},
      {0xE800, -1, "parport2\tPort 0xE800", 0xE800, 5},  // found by its address
      {888, 3, "parport1\tPort 0xD010", 0xD010, 5},
      {0xD010, 0, "LPT1\tPort 0x378", 888, 5},
      {0xBC00, -1, "Stored\tPort 0xBC00", 0xBC00, 6},  // a card that is gone: still kept
      {0xBC00, 4, "parport2\tPort 0xE800", 0xE800, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Settings s;
    s.OutPort = c.stored;
    s.PortLabel = PortLabelFor(c.stored);
    PropertiesDialog d(ValuesFromSettings(s));
    ASSERT_TRUE(WaitForPorts(d));
    d.show();
    ASSERT_EQ(d.portList()->count(), c.lines);
    EXPECT_EQ(d.portList()->item(3)->text(), "parport1    Port 0xD010");
    if (c.clickRow >= 0) {
      QListWidgetItem* item = d.portList()->item(c.clickRow);
      d.portList()->scrollToItem(item);
      QTest::mouseClick(d.portList()->viewport(), Qt::LeftButton, {},
                        d.portList()->visualItemRect(item).center());
    }
    EXPECT_EQ(SelectedPort(d), c.selected);
    d.okButton()->click();
    EXPECT_EQ(d.values().port, c.result);
    EXPECT_EQ(QString::fromStdString(d.values().portLabel), c.selected);
  }
}

// A bridge that answers is a line after the kernel's ports; choosing it keeps the address and
// names the device, choosing any other line forgets it, and a stored bridge not found now is
// shown and kept all the same.
TEST(Properties, BridgesFollowTheKernelsPorts) {
  ScopedPortFinder found({{"parport1\tPort 0xD010", 0xD010},
                          {"Bridge\t/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
                          {"Bridge\t/dev/ttyUSB0", 0, "/dev/ttyUSB0"}});  // only once
  struct Case {
    int stored;
    std::string storedBridge;
    int clickRow;
    QString selected;
    int port;
    std::string bridge;
    int lines;
  } const cases[] = {
      {888, "", -1, "LPT1\tPort 0x378", 888, "", 5},
      {888, "", 4, "Bridge\t/dev/ttyUSB0", 888, "/dev/ttyUSB0", 5},
      {0xD010, "", 4, "Bridge\t/dev/ttyUSB0", 0xD010, "/dev/ttyUSB0", 5},
      {632, "/dev/ttyUSB0", -1, "Bridge\t/dev/ttyUSB0", 632, "/dev/ttyUSB0", 5},
      {632, "/dev/ttyUSB0", 0, "LPT1\tPort 0x378", 888, "", 5},
      {632, "/dev/ttyUSB0", 1, "LPT2\tPort 0x278", 632, "", 5},
      {888, "/dev/ttyACM3", -1, "Bridge\t/dev/ttyACM3", 888, "/dev/ttyACM3", 6},  // gone: kept
      {888, "/dev/ttyUSB", -1, "Bridge\t/dev/ttyUSB", 888, "/dev/ttyUSB", 6},  // by its whole name
      {0xBC00, "/dev/ttyACM3", 3, "parport1\tPort 0xD010", 0xD010, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + c.storedBridge);
    Settings s;
    s.OutPort = c.stored;
    s.PortLabel = PortLabelFor(c.stored);
    s.BridgeDevice = c.storedBridge;
    PropertiesDialog d(ValuesFromSettings(s));
    ASSERT_TRUE(WaitForPorts(d));
    d.show();
    ASSERT_EQ(d.portList()->count(), c.lines);
    // The addresses first (a stored one included), then the bridges.
    EXPECT_EQ(d.portList()->item(c.stored == 0xBC00 ? 5 : 4)->text(), "Bridge    /dev/ttyUSB0");
    EXPECT_EQ(d.portList()->findItems("Bridge    /dev/ttyUSB0", Qt::MatchExactly).size(), 1);
    if (c.clickRow >= 0) {
      QListWidgetItem* item = d.portList()->item(c.clickRow);
      d.portList()->scrollToItem(item);
      QTest::mouseClick(d.portList()->viewport(), Qt::LeftButton, {},
                        d.portList()->visualItemRect(item).center());
    }
    EXPECT_EQ(SelectedPort(d), c.selected);
    d.okButton()->click();
    EXPECT_EQ(d.values().port, c.port);
    EXPECT_EQ(d.values().bridgeDevice, c.bridge);
  }
}

// The dialog never waits for the port finder (which may wait for a bridge's hello): it opens
// with the fixed lines and the stored bridge, and the found lines join when they come.
TEST(Properties, OpensAtOnceAndTheFoundPortsFollow) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto saved = ui::ActivePortFinder();
  ui::ActivePortFinder() = [released] {
    // Bounded, so that a failing test cannot hold the worker for ever.
    released.wait_for(std::chrono::seconds(10));
    return std::vector<ui::PortListLine>{{"parport1\tPort 0xD010", 0xD010},
                                         {"Bridge\t/dev/ttyUSB0", 0, "/dev/ttyUSB0"}};
  };
  Settings s;
  s.BridgeDevice = "/dev/ttyUSB0";
  {
    PropertiesDialog d(ValuesFromSettings(s));
    d.show();
    EXPECT_TRUE(d.portsPending());
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(d.portList()->count(), 4);
    EXPECT_EQ(d.portList()->item(3)->text(), "Bridge    /dev/ttyUSB0");  // the stored one, kept
    EXPECT_EQ(SelectedPort(d), "Bridge\t/dev/ttyUSB0");
    // The user chooses while the finder still works; the choice survives its answer.
    QListWidgetItem* lpt2 = d.portList()->item(1);
    QTest::mouseClick(d.portList()->viewport(), Qt::LeftButton, {},
                      d.portList()->visualItemRect(lpt2).center());
    release.set_value();
    ASSERT_TRUE(WaitForPorts(d));
    ASSERT_EQ(d.portList()->count(), 5);
    EXPECT_EQ(d.portList()->item(3)->text(), "parport1    Port 0xD010");
    EXPECT_EQ(d.portList()->item(4)->text(), "Bridge    /dev/ttyUSB0");
    EXPECT_EQ(SelectedPort(d), "LPT2\tPort 0x278");
    d.okButton()->click();
    EXPECT_EQ(d.values().port, 632);
    EXPECT_EQ(d.values().bridgeDevice, "");
  }
  {
    // Closed before the finder is done: its answer goes nowhere.
    std::promise<void> late;
    std::shared_future<void> lateReleased = late.get_future().share();
    std::promise<void> ran;
    auto ranFuture = ran.get_future();
    ui::ActivePortFinder() = [lateReleased, &ran] {
      lateReleased.wait_for(std::chrono::seconds(10));
      ran.set_value();
      return std::vector<ui::PortListLine>{};
    };
    {
      PropertiesDialog d(ValuesFromSettings(s));
      EXPECT_TRUE(d.portsPending());
    }
    late.set_value();
    EXPECT_EQ(ranFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the finder never ran to its end";
    QCoreApplication::processEvents();
  }
  ui::ActivePortFinder() = saved;
}

TEST(Properties, AChosenBridgeIsStoredBesideTheAddress) {
  ScopedPortFinder found({{"Bridge\t/dev/ttyACM0", 0, "/dev/ttyACM0"}});
  TempDir dir;
  FrameFixture fx(dir.str());
  ModalScript script;
  auto choose = [&](int row) {
    script.Then([row](QWidget* w) {
      auto* d = qobject_cast<PropertiesDialog*>(w);
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(WaitForPorts(*d));
      QListWidgetItem* item = d->portList()->item(row);
      QTest::mouseClick(d->portList()->viewport(), Qt::LeftButton, {},
                        d->portList()->visualItemRect(item).center());
      QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    fx.frame->action(kCmdProperties)->trigger();
  };
  choose(3);
  EXPECT_EQ(fx.model->settings().BridgeDevice, "/dev/ttyACM0");
  EXPECT_EQ(fx.model->settings().OutPort, 888);
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "BridgeDevice", "-"), "/dev/ttyACM0");
  EXPECT_EQ(fx.store.GetInt(kSettingsSection, "OutPort", 0), 888);
  choose(2);
  EXPECT_EQ(fx.model->settings().BridgeDevice, "");
  EXPECT_EQ(fx.model->settings().OutPort, 956);
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "BridgeDevice", "-"), "");
}

TEST(Properties, LevelFieldAndArrows) {
  // The rule for the typed level: leading digits, 0 when none, 6 outside 0..9.
  const std::pair<const char*, int> texts[] = {{"", 0}, {"7", 7}, {"<", 0}, {"x", 0}, {"0", 0},
                                               {"12", 6}, {"-1", 6}};
  for (const auto& [text, level] : texts) EXPECT_EQ(ui::LevelFromText(text), level) << text;

  Settings s;
  s.CompressionLevel = 12;  // shows as the character '0' + 12
  PropertiesDialog d(ValuesFromSettings(s));
  ASSERT_TRUE(WaitForPorts(d));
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
    ASSERT_TRUE(WaitForPorts(d));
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
  ASSERT_TRUE(WaitForPorts(d));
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
  ASSERT_TRUE(WaitForPorts(d));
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
  ASSERT_TRUE(WaitForPorts(d));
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
    ASSERT_TRUE(WaitForPorts(*d));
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
    ASSERT_TRUE(WaitForPorts(*d));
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
    ASSERT_TRUE(WaitForPorts(*d));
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

namespace corvane::test {
namespace {

// --- Enter and Escape: a focused push button takes Enter, elsewhere Enter is the default button,
// Escape is Cancel ---

QPushButton* ButtonNamed(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Presses `key` on `target` with the focus there, as a user would after tabbing to it.
void PressOn(QWidget* target, Qt::Key key) {
  target->setFocus();
  QTest::keyClick(target, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
}

// Through the Properties command: "Create Backup Files" unticked, then the key on one control.
TEST(EnterRule, PropertiesCancelDiscardsBrowseStaysOkAndTextFieldsApply) {
  TempDir dir;
  FrameFixture fx(dir.str());
  FakeChoosers choosers;  // both choosers cancelled
  ModalScript script;
  enum Target { kCancel, kDirBrowse, kWavBrowse, kOk, kLevelEdit, kDirEdit, kBackupsBox, kNone };
  struct Case {
    Target target;
    Qt::Key key;
    bool staysOpen;  // then closed with Escape
    int folderCalls, wavCalls;
    bool saved;
  } cases[] = {
      // Nothing saved first: the stored flag stays 1 until a row applies.
      {kCancel, Qt::Key_Return, false, 0, 0, false},
      {kCancel, Qt::Key_Enter, false, 0, 0, false},
      {kDirBrowse, Qt::Key_Return, true, 1, 0, false},
      {kWavBrowse, Qt::Key_Enter, true, 0, 1, false},
      {kLevelEdit, Qt::Key_Escape, false, 0, 0, false},
      {kOk, Qt::Key_Return, false, 0, 0, true},
      {kLevelEdit, Qt::Key_Return, false, 0, 0, true},
      {kDirEdit, Qt::Key_Enter, false, 0, 0, true},
      {kBackupsBox, Qt::Key_Return, false, 0, 0, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    choosers.folderCalls = choosers.wavCalls = 0;
    const std::size_t writesBefore = fx.store.writes().size();
    bool openAfterKey = false;
    script.Then([&](QWidget* w) {
      auto* d = qobject_cast<PropertiesDialog*>(w);
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(WaitForPorts(*d));
      d->backupsBox()->setChecked(false);
      if (!d->soundBox()->isChecked()) QTest::mouseClick(d->soundBox(), Qt::LeftButton);
      QWidget* targets[] = {d->cancelButton(), d->dirBrowse(), d->wavBrowse(), d->okButton(),
                            d->levelEdit(),    d->dirEdit(),   d->backupsBox()};
      PressOn(targets[c.target], c.key);
      openAfterKey = d->isVisible();
      if (openAfterKey) QTest::keyClick(d->levelEdit(), Qt::Key_Escape);
    });
    fx.frame->action(kCmdProperties)->trigger();
    EXPECT_EQ(openAfterKey, c.staysOpen);
    EXPECT_EQ(choosers.folderCalls, c.folderCalls);
    EXPECT_EQ(choosers.wavCalls, c.wavCalls);
    EXPECT_EQ(fx.store.writes().size() - writesBefore, c.saved ? 8u : 0u);
    EXPECT_EQ(fx.model->settings().CreateBackups, c.saved ? 0 : 1);
  }
  EXPECT_EQ(script.unhandled, 0);
}

// The size dialogs, About and Greetings, each on its own: which key on which control ends how.
TEST(EnterRule, SizeAboutAndGreetingsDialogs) {
  struct Case {
    const char* dialog;
    const char* focus;  // a button's text; "" for the dialog's first control
    Qt::Key key;
    int result;  // -1: still open
    int size;    // the size dialogs' size afterwards
  } cases[] = {
      {"receive", "Cancel", Qt::Key_Return, QDialog::Rejected, 0},
      {"receive", "Cancel", Qt::Key_Enter, QDialog::Rejected, 0},
      {"receive", "OK", Qt::Key_Return, QDialog::Accepted, 64},
      {"receive", "", Qt::Key_Enter, QDialog::Accepted, 64},
      {"receive", "", Qt::Key_Escape, QDialog::Rejected, 0},
      {"resize", "Cancel", Qt::Key_Return, QDialog::Rejected, 64},
      {"resize", "128 MBit", Qt::Key_Return, -1, 128},
      {"resize", "OK", Qt::Key_Enter, QDialog::Accepted, 64},
      {"resize", "", Qt::Key_Return, QDialog::Accepted, 64},
      {"resize", "", Qt::Key_Escape, QDialog::Rejected, 64},
      {"about", "OK", Qt::Key_Return, QDialog::Accepted, 0},
      {"about", "", Qt::Key_Escape, QDialog::Rejected, 0},
      {"greetings", "OK", Qt::Key_Enter, QDialog::Accepted, 0},
      {"greetings", "", Qt::Key_Escape, QDialog::Rejected, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.focus + " " + std::to_string(c.key));
    std::unique_ptr<QDialog> d;
    std::function<int()> size = [] { return 0; };
    QWidget* first = nullptr;
    const std::string name = c.dialog;
    if (name == "receive") {
      auto* r = new ui::ReceiveSizeDialog;
      d.reset(r);
      first = r->list();
      size = [r] { return r->size(); };
    } else if (name == "resize") {
      auto* r = new ui::ResizeDialog;
      d.reset(r);
      first = r->sizeEdit();
      size = [r] { return r->size(); };
    } else if (name == "about") {
      d = std::make_unique<ui::AboutDialog>();
    } else {
      d = std::make_unique<ui::GreetingsDialog>();
    }
    d->show();
    QWidget* target = *c.focus ? ButtonNamed(d.get(), QString::fromLatin1(c.focus)) : first;
    if (!target) target = d.get();
    PressOn(target, c.key);
    if (c.result < 0) {
      EXPECT_TRUE(d->isVisible());
      EXPECT_EQ(d->result(), 0);
    } else {
      EXPECT_FALSE(d->isVisible());
      EXPECT_EQ(d->result(), c.result);
    }
    EXPECT_EQ(size(), c.size);
  }
}

// The main form: Enter on Update writes the title and sends nothing; in the title field (or any
// other control) Enter is the hidden default button, which sends the selected file.
TEST(EnterRule, MainViewUpdateTakesEnterTheTitleFieldGoesToTheDefault) {
  TempDir dir;
  dir.Write("GAME.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  int sends = 0;
  fx.model->SendHandler = [&] { ++sends; };
  fx.ClickEntry("GAME.V64");
  ui::CCorvaneView* view = fx.frame->view();
  QLineEdit* title = view->titleEdit();
  auto titleOnDisk = [&] {
    const Bytes bytes = ReadFileBytes((dir.path() / "GAME.V64").string());
    return std::string(bytes.begin() + 32, bytes.begin() + 52);
  };
  const std::string before = titleOnDisk();

  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, "ABCD");
  QTest::keyClick(title, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), view->updateButton());
  QTest::keyClick(view->updateButton(), Qt::Key_Return);
  EXPECT_EQ(titleOnDisk(), std::string("BADC") + std::string(16, ' '));
  EXPECT_EQ(sends, 0);

  title->selectAll();
  QTest::keyClicks(title, "WXYZ");
  PressOn(title, Qt::Key_Enter);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(titleOnDisk(), std::string("BADC") + std::string(16, ' '));
  EXPECT_NE(titleOnDisk(), before);
  // Escape does nothing in the form.
  PressOn(fx.list(), Qt::Key_Escape);
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(fx.frame->isVisible());
}

// The BIOS group's top line runs through its caption, above the first radio button, which stays
// at its template position.
TEST(Properties, TheFirstBiosButtonSitsBelowTheGroupsTopLine) {
  PropertiesDialog d(ValuesFromSettings(Settings{}));
  ASSERT_TRUE(WaitForPorts(d));
  d.show();
  const ui::DialogUnits du(d.font());
  auto* group = d.findChild<QGroupBox*>();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(d.radio(1)->geometry().topLeft(), du.Rect(117, 98, 55, 10).topLeft());
  EXPECT_EQ(group->geometry().bottom(), du.Rect(111, 89, 72, 51).bottom());
  // The line: the first row, right of the caption, that differs from the dialog's background.
  const QImage image = d.grab().toImage();
  const int column = group->x() + group->width() * 3 / 4;
  const QRgb background = image.pixel(column, group->y());
  int line = -1;
  for (int y = group->y(); y < group->geometry().bottom() && line < 0; ++y)
    if (image.pixel(column, y) != background) line = y;
  ASSERT_GE(line, 0);
  EXPECT_LT(line, d.radio(1)->y());
  EXPECT_NEAR(line, du.Y(89) + du.baseY() / 2, 1);
}

}  // namespace
}  // namespace corvane::test
