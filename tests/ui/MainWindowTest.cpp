// The main frame and view as a user meets them: start-up state, browsing by mouse and keyboard,
// the command table through the real menu actions, and commands run from the menu.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "compress/PxCodec.h"
#include "core/QuietHost.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/Dialogs.h"
#include "ui/app/Handlers.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/UpDown.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

using ui::CMainFrame;

Bytes BiosFile() {
  Bytes b(262144, 0);
  b[4096] = 'H';
  b[4097] = 'H';
  b[4098] = 0x8A;
  return b;
}

Bytes CompressedHeader() {
  Bytes b = MakeV64Image(4096);
  b[3] = 0x13;
  const std::uint32_t size = 16u << 20;
  for (int i = 0; i < 4; ++i) b[64 + i] = std::uint8_t(size >> (8 * i));
  return b;
}

// A directory with one file of every kind and a subdirectory.
struct KindsDir {
  KindsDir() {
    HeaderFields f;
    f.title = "STAR RUNNER";
    dir.Write("GAME.V64", MakeV64Image(65536, f));
    dir.Write("INTEL.N64", MakeIntelImage(65536));
    dir.Write("PACKED.Z64", CompressedHeader());
    dir.Write("FIX.IPS", std::string("PATCHEOF"));
    dir.Write("UNIT.BIN", BiosFile());
    dir.Write("NOTES.TXT", std::string("hello\n"));
    dir.Write("GAMES/INNER.V64", MakeV64Image(4096));
  }
  TempDir dir;
};

std::string MenuTexts(QMenu* m) {
  std::string out;
  for (QAction* a : m->actions()) out += (a->isSeparator() ? std::string("-") : a->text().toStdString()) + "|";
  return out;
}

TEST(MainWindow, StartsWithTheFrameTheListAndAnEmptyPanel) {
  KindsDir k;
  ScopedCwd keep(std::filesystem::temp_directory_path());
  FrameFixture fx(k.dir.str(), true, {"/", k.dir.str(), "/nonexistent-volume"});
  CMainFrame& f = *fx.frame;
  // The drive holding the listed directory is the one shown.
  EXPECT_EQ(f.view()->driveList()->count(), 3);
  EXPECT_EQ(f.view()->driveList()->currentIndex(), 1);

  EXPECT_EQ(f.windowTitle().toStdString(), "Corvane Version 1.3.7 Build 970708");
  EXPECT_EQ(f.frameGeometry(), QRect(0, 0, 1000, 300));
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

  EXPECT_EQ(fx.ListedEntries(),
            (std::vector<std::string>{"../", "FIX.IPS", "GAME.V64", "GAMES/", "INTEL.N64",
                                      "NOTES.TXT", "PACKED.Z64", "UNIT.BIN"}));
  EXPECT_EQ(fx.list()->currentRow(), 0);
  EXPECT_EQ(f.view()->titleEdit()->text(), "Invalid Image");
  EXPECT_TRUE(f.view()->makerEdit()->text().isEmpty());
  EXPECT_FALSE(f.view()->updateButton()->isEnabled());
  EXPECT_EQ(f.pane(0)->text(), "Ready");

  EXPECT_EQ(MenuTexts(f.menu("File")),
            "&Send\tCtrl+S|&Receive\tCtrl+R|-|Truncate or Pad\tCtrl+T|Flip|&Convert|IPS Patch|"
            "Make Patch...|Calculate Checksum|&Hashes...\tCtrl+H|&Verify...|Save &Data...|-|Compress|Decompress|-|Delete|-|"
            "E&xit\tCtrl+X|");
  EXPECT_EQ(MenuTexts(f.menu("Convert")), "to &V64|to &z64|to &n64|-|&Rename the Extension|");
  EXPECT_EQ(MenuTexts(f.menu("View")), "&Refresh|-|&Properties\tCtrl P|");
  EXPECT_EQ(MenuTexts(f.menu("Help")), "Help Topics|-|&Greetings|&About Corvane...|");

  // Toolbar: 16 x 16, the fixed order, tool tips and status prompts from the command strings.
  QToolBar* tb = f.toolBar();
  EXPECT_EQ(tb->iconSize(), QSize(16, 16));
  EXPECT_FALSE(tb->isMovable());
  std::string order;
  for (QAction* a : tb->actions()) order += (a->isSeparator() ? std::string("-") : a->toolTip().toStdString()) + "|";
  EXPECT_EQ(order, "Send|Receive|Truncate or Pad|Patch|Byte Flip|Checksum|-|Compress (PX)|"
                   "Decompress (PX)|-|Delete|-|Exit|");
  EXPECT_EQ(f.action(kCmdIpsPatch)->statusTip(), "Patch a ROM Image with an IPS File");
  EXPECT_EQ(f.action(kCmdSend)->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(f.action(kCmdProperties)->shortcut(), QKeySequence("Ctrl+P"));
}

TEST(MainWindow, FormControlsSitAtTheirTemplatePositions) {
  TempDir dir;
  FrameFixture fx(dir.str());
  ui::CCorvaneView* v = fx.frame->view();
  const ui::DialogUnits du(v->font());
  struct Case {
    QWidget* w;
    QRect dialogUnits;
  } cases[] = {
      {v->titleEdit(), {150, 20, 120, 12}},   {v->updateButton(), {275, 20, 32, 12}},
      {v->makerEdit(), {150, 50, 135, 12}},   {v->idEdit(), {150, 80, 25, 12}},
      {v->sizeEdit(), {185, 80, 45, 12}},     {v->territoryEdit(), {240, 80, 45, 12}},
      {v->fileSizeEdit(), {185, 100, 45, 12}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.w->geometry(), du.Rect(c.dialogUnits.x(), c.dialogUnits.y(),
                                       c.dialogUnits.width(), c.dialogUnits.height()))
        << c.w->metaObject()->className();
  EXPECT_EQ(v->fileList()->geometry().topLeft(), du.Rect(10, 25, 120, 90).topLeft());
  EXPECT_EQ(v->fileList()->width(), du.X(120));
  EXPECT_EQ(v->defaultButton()->geometry(), du.Rect(290, 40, 15, 10));
  EXPECT_FALSE(v->defaultButton()->isVisible());
  EXPECT_EQ(v->titleEdit()->maxLength(), 20);
  EXPECT_TRUE(v->makerEdit()->isReadOnly());
  EXPECT_FALSE(v->titleEdit()->isReadOnly());
}

TEST(MainWindow, HoveringAToolbarButtonShowsItsPromptInTheMessagePane) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  QWidget* button = fx.frame->toolBar()->widgetForAction(fx.frame->action(kCmdExit));
  ASSERT_NE(button, nullptr);
  QTest::mouseMove(button);
  WaitUntil([&] { return !fx.frame->statusBar()->currentMessage().isEmpty(); }, "the prompt");
  EXPECT_EQ(fx.frame->statusBar()->currentMessage(), "Quit the application");
}

TEST(MainWindow, DoubleClickAndEnterEnterADirectoryAndGoUpAgain) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  fx.ClickEntry("GAME.V64");
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "STAR RUNNER");

  fx.DoubleClickEntry("GAMES/");
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), k.dir.path() / "GAMES");
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "INNER.V64"}));
  EXPECT_EQ(fx.list()->currentRow(), 0);
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "Invalid Image");

  // "../" is the first entry and selected: Enter goes up.
  fx.list()->setFocus();
  QTest::keyClick(fx.list(), Qt::Key_Return);
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), k.dir.path());
  EXPECT_EQ(fx.ListedEntries().size(), 8u);

  // Enter in another control of the form acts the same way.
  fx.ClickEntry("GAMES/");
  fx.frame->view()->makerEdit()->setFocus();
  QTest::keyClick(fx.frame->view()->makerEdit(), Qt::Key_Enter);
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), k.dir.path() / "GAMES");
}

TEST(MainWindow, DoubleClickOnAFileSendsIt) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  int sends = 0;
  fx.model->SendHandler = [&] { ++sends; };
  fx.DoubleClickEntry("NOTES.TXT");
  EXPECT_EQ(sends, 1);
  fx.ClickEntry("GAME.V64");
  QTest::keyClick(fx.list(), Qt::Key_Return);
  EXPECT_EQ(sends, 2);
}

// The command table as the menu actions and toolbar buttons show it, per kind of selection.
TEST(MainWindow, MenuActionsFollowTheSelectedFile) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  const CommandId ruled[] = {kCmdSend,     kCmdReceive,   kCmdTruncatePad, kCmdFlip,
                             kCmdIpsPatch, kCmdMakePatch, kCmdChecksum,    kCmdCompress,
                             kCmdDecompress, kCmdDelete};
  struct Case {
    const char* entry;
    std::vector<CommandId> on;
    bool update;
  } cases[] = {
      {"GAME.V64", {kCmdSend, kCmdReceive, kCmdTruncatePad, kCmdFlip, kCmdIpsPatch, kCmdMakePatch,
                    kCmdChecksum, kCmdCompress, kCmdDelete}, true},
      // Patches are matched in every byte order.
      {"INTEL.N64", {kCmdSend, kCmdReceive, kCmdFlip, kCmdIpsPatch, kCmdMakePatch, kCmdDelete}, true},
      {"PACKED.Z64", {kCmdSend, kCmdReceive, kCmdDecompress, kCmdDelete}, true},
      {"FIX.IPS", {kCmdReceive, kCmdDelete}, false},
      {"UNIT.BIN", {kCmdSend, kCmdReceive, kCmdDelete}, false},
      {"NOTES.TXT", {kCmdReceive, kCmdDelete}, false},
      {"GAMES/", {kCmdReceive}, false},
  };
  for (const Case& c : cases) {
    fx.ClickEntry(c.entry);
    fx.frame->menu("File")->popup(QPoint(0, 0));  // the menu re-asks the rules as it opens
    Pump(20);
    fx.frame->menu("File")->hide();
    for (CommandId id : ruled) {
      const bool expected = std::find(c.on.begin(), c.on.end(), id) != c.on.end() &&
                            static_cast<bool>(ui::FindCommandProc(id, fx.frame->linkSession()));
      QAction* a = fx.frame->action(id);
      EXPECT_EQ(a->isEnabled(), expected) << c.entry << " command " << id;
      if (QWidget* b = fx.frame->toolBar()->widgetForAction(a)) {
        EXPECT_EQ(b->isEnabled(), expected) << c.entry << " toolbar " << id;
      }
    }
    EXPECT_EQ(fx.frame->view()->updateButton()->isEnabled(), c.update) << c.entry;
    for (CommandId id : {kCmdExit, kCmdRefresh, kCmdProperties, kCmdHelpTopics, kCmdGreetings,
                         kCmdAbout})
      EXPECT_TRUE(fx.frame->action(id)->isEnabled()) << c.entry << " command " << id;
  }
}

TEST(MainWindow, ADisabledCommandsAcceleratorDoesNothing) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  ModalScript script;
  fx.ClickEntry("FIX.IPS");
  QTest::keyClick(fx.list(), Qt::Key_T, Qt::ControlModifier);
  Pump(100);  // nothing may open: there is no event to wait for
  EXPECT_TRUE(script.dialogs.empty());

  fx.ClickEntry("GAME.V64");
  script.Then([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  QTest::keyClick(fx.list(), Qt::Key_T, Qt::ControlModifier);
  WaitUntil([&] { return !script.dialogs.empty(); }, "the size dialog");
  ASSERT_EQ(script.dialogs.size(), 1u);
  EXPECT_EQ(script.dialogs[0], "Truncate or Pad Image");
}

TEST(MainWindow, ResizeStretchesOnlyTheListAndTheGroupBoxes) {
  KindsDir k;
  FrameFixture fx(k.dir.str());
  ui::CCorvaneView* v = fx.frame->view();
  std::vector<QWidget*> others = {v->driveList(), v->titleEdit(), v->updateButton(), v->makerEdit(),
                                  v->idEdit(), v->sizeEdit(), v->territoryEdit(),
                                  v->fileSizeEdit(), v->compressedBox(), v->intelBox()};
  std::vector<QRect> before;
  for (QWidget* w : others) before.push_back(w->geometry());
  const QRect listBefore = v->fileList()->geometry();

  fx.frame->resize(fx.frame->width(), fx.frame->height() + 120);
  WaitUntil([&] { return v->fileList()->geometry().bottom() + 1 == v->height() - 14; },
            "the list's new height");
  EXPECT_EQ(v->fileList()->geometry().bottom() + 1, v->height() - 14);
  EXPECT_EQ(v->browserGroup()->geometry().bottom() + 1, v->height() - 6);
  EXPECT_EQ(v->infoGroup()->geometry().bottom() + 1, v->height() - 6);
  EXPECT_EQ(v->fileList()->geometry().top(), listBefore.top());
  EXPECT_GT(v->fileList()->height(), listBefore.height());
  for (std::size_t i = 0; i < others.size(); ++i) EXPECT_EQ(others[i]->geometry(), before[i]) << i;
}

TEST(MainWindow, PlacementIsRestoredAndTheRestoredRectangleWrittenOnClose) {
  TempDir dir;
  FrameFixture fx(dir.str(), false);
  fx.store.WriteInt(kSettingsSection, "HorizPos", 30);
  fx.store.WriteInt(kSettingsSection, "VertPos", 40);
  fx.store.WriteInt(kSettingsSection, "Width", 700);
  fx.store.WriteInt(kSettingsSection, "Height", 250);
  fx.frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fx.frame.get()));
  EXPECT_EQ(fx.frame->frameGeometry(), QRect(30, 40, 700, 250));

  fx.frame->move(50, 60);
  fx.frame->resize(fx.frame->size() - fx.frame->frameGeometry().size() + QSize(640, 280));
  Pump(20);
  fx.frame->showMinimized();
  Pump(20);
  const std::size_t before = fx.store.writes().size();
  // Exit from the menu closes the frame, which writes the placement.
  fx.frame->action(kCmdExit)->trigger();
  EXPECT_FALSE(fx.frame->isVisible());
  std::vector<std::string> written;
  for (std::size_t i = before; i < fx.store.writes().size(); ++i)
    written.push_back(fx.store.writes()[i].name + "=" + fx.store.writes()[i].value);
  EXPECT_EQ(written, (std::vector<std::string>{"VertPos=60", "HorizPos=50", "Width=640",
                                               "Height=280", "Version=131"}));
}

// The stored Width and Height are the outer frame's: a window manager's borders and caption come
// out of the inner size, and adding them back gives the stored rectangle again.
TEST(MainWindow, TheStoredOuterRectangleAndTheInnerGeometryConvertBothWays) {
  struct Row {
    QRect outer;
    QMargins margins;
    QRect inner;
  };
  const Row rows[] = {
      {QRect(0, 0, 900, 350), QMargins(0, 0, 0, 0), QRect(0, 0, 900, 350)},
      {QRect(0, 0, 900, 350), QMargins(2, 27, 2, 2), QRect(2, 27, 896, 321)},
      {QRect(-8, 40, 700, 250), QMargins(4, 29, 6, 5), QRect(-4, 69, 690, 216)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ui::InnerFromOuter(r.outer, r.margins), r.inner) << r.inner.width();
    EXPECT_EQ(ui::OuterFromInner(r.inner, r.margins), r.outer) << r.outer.width();
  }
  // A stored rectangle smaller than the borders still leaves a window.
  EXPECT_EQ(ui::InnerFromOuter(QRect(5, 5, 3, 3), QMargins(2, 27, 2, 2)).size(), QSize(1, 1));
}

TEST(MainWindow, HelpTopicsOpensTheShippedHelpPage) {
  TempDir dir;
  FrameFixture fx(dir.str());
  QUrl opened;
  auto saved = CMainFrame::UrlOpener();
  CMainFrame::UrlOpener() = [&](const QUrl& url) {
    opened = url;
    return true;
  };
  fx.frame->action(kCmdHelpTopics)->trigger();
  CMainFrame::UrlOpener() = saved;
  ASSERT_TRUE(opened.isLocalFile());
  QFile page(opened.toLocalFile());
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(page.readAll());
  for (const char* command : {"Send", "Receive", "Truncate or Pad", "Flip", "IPS Patch",
                              "Calculate Checksum", "Compress", "Decompress", "Delete", "Exit",
                              "Refresh", "Properties", "Greetings", "About Corvane", "Update"})
    EXPECT_TRUE(html.contains(QString::fromLatin1(command))) << command;
}

TEST(MainWindow, AboutAndGreetingsOpenFromTheHelpMenu) {
  TempDir dir;
  FrameFixture fx(dir.str());
  ModalScript script;
  QString aboutText;
  script.Then([&](QWidget* w) {
    for (QLabel* l : w->findChildren<QLabel*>()) aboutText += l->text() + "|";
    QTest::keyClick(w, Qt::Key_Escape);
  });
  script.Then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
  fx.frame->action(kCmdAbout)->trigger();
  fx.frame->action(kCmdGreetings)->trigger();
  EXPECT_EQ(script.dialogs, (std::vector<QString>{"About Corvane", "Peltrix's Greetings"}));
  EXPECT_TRUE(aboutText.contains("Corvane Version 1.3.6 Build 970708"));
  EXPECT_EQ(script.unhandled, 0);
}

// --- commands run from the menu, with their windows answered by the test ---

TEST(MainWindowCommands, FlipFromTheMenuRewritesTheImageBehindAProgressWindow) {
  TempDir dir;
  const Bytes image = MakeV64Image(3 * 32768 + 100);
  dir.Write("GAME.V64", image);
  FrameFixture fx(dir.str());
  ModalScript script;
  fx.ClickEntry("GAME.V64");
  std::vector<QString> captions;
  bool mainDisabled = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (const auto& d : fx.host.progressDialogs())
      if (d) captions.push_back(d->windowTitle());
    mainDisabled = mainDisabled || !fx.frame->isEnabled();
  });
  fx.host.SetStatusSink([&](int pane, const QString& text) {
    fx.frame->SetPaneText(pane, text);
    for (const auto& d : fx.host.progressDialogs())
      if (d) captions.push_back(d->windowTitle());
    mainDisabled = mainDisabled || !fx.frame->isEnabled();
  });
  watch.start(0);
  fx.frame->menu("File")->popup(QPoint(0, 0));
  Pump(20);
  fx.frame->menu("File")->hide();
  fx.frame->action(kCmdFlip)->trigger();
  watch.stop();
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), SwapPairs(image));
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.BAK").string()), image);  // backups are on
  EXPECT_TRUE(script.boxes.empty());
  EXPECT_TRUE(fx.frame->isEnabled());
  EXPECT_TRUE(fx.host.progressDialogs().empty());
  // The panel shows the flipped image and the list its backup.
  EXPECT_TRUE(fx.frame->view()->intelBox()->isChecked());
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.V64");
  EXPECT_NE(std::find(captions.begin(), captions.end(), "Byte Flipping"), captions.end());
  EXPECT_TRUE(mainDisabled);
}

// Closing the frame (its close box, or Alt+F4) while a progress window is up does nothing: the
// command runs to its end and the frame stays, with no placement written.
TEST(MainWindowCommands, ClosingTheFrameWhileACommandRunsIsIgnored) {
  TempDir dir;
  const Bytes image = MakeV64Image(3 * 32768 + 100);
  dir.Write("GAME.V64", image);
  FrameFixture fx(dir.str());
  ModalScript script;
  fx.ClickEntry("GAME.V64");
  int tries = 0;
  int closed = 0;
  std::size_t written = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (fx.host.progressDialogs().empty()) return;
    const std::size_t before = fx.store.writes().size();
    ++tries;
    if (fx.frame->close()) ++closed;
    QCloseEvent event;
    QApplication::sendEvent(fx.frame.get(), &event);
    if (event.isAccepted()) ++closed;
    written += fx.store.writes().size() - before;
  });
  watch.start(0);
  fx.frame->action(kCmdFlip)->trigger();
  watch.stop();
  EXPECT_GT(tries, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(fx.frame->isVisible());
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), SwapPairs(image));
  EXPECT_TRUE(script.boxes.empty());
  // Once the command has ended, the frame closes as usual.
  EXPECT_TRUE(fx.frame->close());
  EXPECT_FALSE(fx.frame->isVisible());
}

TEST(MainWindowCommands, TruncateAsksTheSizeAndConfirmsBeforeCutting) {
  TempDir dir;
  dir.Write("GAME.V64", MakeV64Image(8 * 131072));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  ModalScript script;
  script.Then([](QWidget* w) {
    auto* d = qobject_cast<ui::ResizeDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->sizeEdit()->selectAll();
    QTest::keyClicks(d->sizeEdit(), "4");
    QTest::keyClick(d->sizeEdit(), Qt::Key_Return);
  });
  script.Press("No");
  fx.frame->action(kCmdTruncatePad)->trigger();
  EXPECT_EQ(fs::file_size(dir.path() / "GAME.V64"), 8u * 131072);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "About to Decrease File Size\nAre You Sure ?");
  EXPECT_EQ(script.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(script.boxes[0].defaultButton, "Yes");
  EXPECT_EQ(script.boxes[0].caption, "Corvane");

  script.Then([](QWidget* w) {
    auto* d = qobject_cast<ui::ResizeDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->sizeEdit()->setText("4");
    d->okButton()->click();
  });
  script.Press("Yes");
  fx.frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fx.frame.get()));
  QTest::keyClick(fx.list(), Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(fs::file_size(dir.path() / "GAME.V64"), 4u * 131072);
  EXPECT_EQ(fx.frame->view()->sizeEdit()->text(), "4 MBit");
  EXPECT_EQ(script.unhandled, 0);
}

TEST(MainWindowCommands, DeleteAsksWithNoAsDefaultAndRemovesOnYes) {
  TempDir dir;
  dir.Write("A.TXT", std::string("a"));
  dir.Write("B.TXT", std::string("b"));
  FrameFixture fx(dir.str());
  ModalScript script;
  fx.ClickEntry("B.TXT");
  script.Press("No");
  fx.frame->action(kCmdDelete)->trigger();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "Deleting File : B.TXT\nAre You Sure ?");
  EXPECT_EQ(script.boxes[0].defaultButton, "No");
  EXPECT_TRUE(fs::exists(dir.path() / "B.TXT"));
  EXPECT_EQ(fx.list()->currentItem()->text(), "B.TXT");

  script.Press("Yes");
  fx.frame->action(kCmdDelete)->trigger();
  EXPECT_FALSE(fs::exists(dir.path() / "B.TXT"));
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "A.TXT"}));
  EXPECT_FALSE(fx.frame->action(kCmdDelete)->isEnabled());
}

// Another file at the result's name (a hack, another dump) is replaced only when the user says
// so; No, the default, leaves both files as they were.
TEST(MainWindowCommands, DecompressOntoAnotherFileAsksWithNoAsDefault) {
  TempDir dir, scratch;
  const Bytes image = MakeV64Image(200000);
  const std::string source = scratch.Write("src.v64", image);
  QuietHost quiet;
  ASSERT_EQ(PxCodec(quiet).CompressFile(source, dir.str() + "/GAME.Z64", 6, false), PxResult::Done);
  const Bytes px = ReadFileBytes(dir.str() + "/GAME.Z64");
  dir.Write("GAME.V64", std::string("a hack"));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.Z64");
  ModalScript script;
  script.Press("No");
  fx.frame->action(kCmdDecompress)->trigger();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "GAME.V64 already exists. Replace it?");
  EXPECT_EQ(script.boxes[0].icon, QMessageBox::Question);
  EXPECT_TRUE(script.boxes[0].yesNo);
  EXPECT_EQ(script.boxes[0].defaultButton, "No");
  EXPECT_EQ(script.boxes[0].caption, "Corvane");
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Bytes({'a', ' ', 'h', 'a', 'c', 'k'}));
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.Z64"), px);
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.Z64");

  script.Press("Yes");
  fx.frame->action(kCmdDecompress)->trigger();
  ASSERT_EQ(script.boxes.size(), 2u);
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), image);
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.V64");
  EXPECT_EQ(script.unhandled, 0);
}

TEST(MainWindowCommands, UpdateWritesTheTypedTitleIntoTheHeader) {
  TempDir dir;
  dir.Write("GAME.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  QLineEdit* title = fx.frame->view()->titleEdit();
  title->selectAll();
  QTest::keyClicks(title, "ABCD");
  QTest::mouseClick(fx.frame->view()->updateButton(), Qt::LeftButton);
  const Bytes after = ReadFileBytes((dir.path() / "GAME.V64").string());
  const std::string field(after.begin() + 32, after.begin() + 52);
  EXPECT_EQ(field, std::string("BADC") + std::string(16, ' '));
  EXPECT_EQ(title->text(), "ABCD");
}

TEST(MainWindowCommands, RefreshKeepsTheSelectionAndShowsNewFiles) {
  TempDir dir;
  dir.Write("GAME.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  dir.Write("ANOTHER.V64", MakeV64Image(4096));
  fx.frame->action(kCmdRefresh)->trigger();
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "ANOTHER.V64", "GAME.V64"}));
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.V64");
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "TEST IMAGE");
}


TEST(MainWindowCommands, CompressFromTheMenuSelectsTheNewFile) {
  TempDir dir;
  const Bytes image = MakeV64Image(200000);
  dir.Write("GAME.V64", image);
  FrameFixture fx(dir.str());
  ModalScript script;
  fx.ClickEntry("GAME.V64");
  fx.frame->action(kCmdCompress)->trigger();
  EXPECT_TRUE(script.boxes.empty());
  EXPECT_TRUE(fs::exists(dir.path() / "GAME.Z64"));
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.BAK").string()), image);
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.Z64");
  EXPECT_TRUE(fx.frame->view()->compressedBox()->isChecked());
  EXPECT_TRUE(fx.frame->action(kCmdDecompress)->isEnabled());
  EXPECT_FALSE(fx.frame->action(kCmdCompress)->isEnabled());
  EXPECT_EQ(fx.frame->pane(0)->text(), "Ready");
  // The flag boxes show the state; a click does not change it.
  QTest::mouseClick(fx.frame->view()->compressedBox(), Qt::LeftButton);
  EXPECT_TRUE(fx.frame->view()->compressedBox()->isChecked());
}

TEST(MainWindowCommands, SendFromTheMenuReachesTheUnitWithStatusTexts) {
  TempDir dir;
  TempDir unit;
  const Bytes image = MakeV64Image(100000);
  dir.Write("GAME.V64", image);
  FrameFixture fx(dir.str());
  std::string error;
  ASSERT_TRUE(fx.frame->linkSession().Choose("virtual:" + unit.str(), &error)) << error;
  std::vector<QString> status;
  fx.host.SetStatusSink([&](int pane, const QString& text) {
    fx.frame->SetPaneText(pane, text);
    if (pane == 0) status.push_back(text);
  });
  ModalScript script;
  fx.ClickEntry("GAME.V64");
  fx.frame->action(kCmdSend)->trigger();
  EXPECT_TRUE(script.boxes.empty()) << script.boxes.front().text.toStdString();
  const auto stored = ListDir(unit.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFileBytes((unit.path() / stored[0]).string()), image);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Getting Sync...");
  EXPECT_EQ(status.back(), "Ready");
  EXPECT_EQ(fx.frame->pane(0)->text(), "Ready");
  EXPECT_TRUE(fx.frame->isEnabled());
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(MainWindow, ChoosingADriveEntersItsRootOrKeepsTheDirectory) {
  TempDir dir;
  dir.Write("INSIDE.TXT", std::string("x"));
  TempDir other;
  other.Write("OTHER.TXT", std::string("y"));
  FrameFixture fx(dir.str(), true, {other.str(), "/nonexistent-volume", dir.str()});
  QComboBox* drives = fx.frame->view()->driveList();
  EXPECT_EQ(drives->currentIndex(), 2);
  drives->setFocus();
  QTest::keyClick(drives, Qt::Key_Home);  // the first drive
  EXPECT_EQ(std::filesystem::path(fx.model->CurrentDirectory()), other.path());
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "OTHER.TXT"}));
  EXPECT_EQ(fx.list()->currentRow(), 0);
  // A drive that cannot be entered: same directory, the chosen drive shown, the panel reset.
  QTest::keyClick(drives, Qt::Key_Down);
  EXPECT_EQ(drives->currentIndex(), 1);
  EXPECT_EQ(std::filesystem::path(fx.model->CurrentDirectory()), other.path());
  EXPECT_EQ(fx.list()->currentRow(), 0);
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "Invalid Image");
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// File names are UTF-8, header titles Latin-1: each shows as itself.
TEST(MainWindow, NamesAndTitlesShowTheirOwnCharacters) {
  TempDir dir;
  HeaderFields f;
  f.title = "CAF\xC9 RACER";  // Latin-1 E with acute
  dir.Write("Caf\xC3\xA9.V64", MakeV64Image(4096, f));  // UTF-8 name
  FrameFixture fx(dir.str());
  fx.ClickEntry("Caf\xC3\xA9.V64");
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), QString::fromUtf8("CAF\xC3\x89 RACER"));
  ModalScript script;
  script.Press("No");
  fx.frame->action(kCmdDelete)->trigger();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, QString::fromUtf8("Deleting File : Caf\xC3\xA9.V64\nAre You Sure ?"));
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(MainWindowCommands, ReceiveAsksTheFileAndTheSizeThenSelectsTheNewImage) {
  TempDir dir;
  TempDir unit;
  const Bytes served = MakeV64Image(50000);
  unit.Write("SERVED.V64", served);
  FrameFixture fx(dir.str());
  std::string error;
  ASSERT_TRUE(fx.frame->linkSession().Choose("virtual:" + unit.str(), &error)) << error;
  const std::string target = (dir.path() / "RECV.V64").string();
  ModalScript script;
  script.ChooseFile(target);
  script.Then([&](QWidget* w) {
    auto* sizes = qobject_cast<ui::ReceiveSizeDialog*>(w);
    ASSERT_NE(sizes, nullptr) << w->metaObject()->className();
    EXPECT_TRUE(sizes->isEnabled());
    QTest::keyClick(sizes->list(), Qt::Key_Return);
  });
  script.Press("OK");  // the unit is told to get ready
  QTest::keyClick(fx.list(), Qt::Key_R, Qt::ControlModifier);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(script.unhandled, 0);
  EXPECT_EQ(ReadFileBytes(target), served);
  ASSERT_NE(fx.list()->currentItem(), nullptr);
  EXPECT_EQ(fx.list()->currentItem()->text(), "RECV.V64");
  EXPECT_EQ(fx.frame->view()->titleEdit()->text(), "TEST IMAGE");
  EXPECT_TRUE(fx.frame->isEnabled());
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(MainWindowCommands, IpsPatchAsksForThePatchFileAndReportsSuccess) {
  TempDir dir;
  const Bytes image = MakeV64Image(4096);
  dir.Write("GAME.V64", image);
  const std::string patch =
      dir.Write("FIX.IPS", std::string("PATCH\x00\x01\x00\x00\x04WXYZEOF", 17));
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  ModalScript script;
  QString chooserTitle;
  QStringList filters;
  script.Then([&](QWidget* w) {
    auto* chooser = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
    chooserTitle = chooser->windowTitle();
    filters = chooser->nameFilters();
    ChooseFileIn(chooser, patch);
  });
  script.Press("OK");
  fx.frame->action(kCmdIpsPatch)->trigger();
  EXPECT_EQ(chooserTitle, "Select IPS File");
  EXPECT_EQ(filters, QStringList({"Patch Files (*.ips *.bps *.xdelta *.vcdiff *.delta)",
                                  "All Files (*)"}));
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "IPS Patching Successfull");
  EXPECT_EQ(script.boxes[0].icon, QMessageBox::Information);
  const Bytes after = ReadFileBytes((dir.path() / "GAME.V64").string());
  EXPECT_EQ(std::string(after.begin() + 256, after.begin() + 260), "WXYZ");
}

TEST(MainWindowCommands, MakePatchAsksForTheModifiedImageAndThePatchFile) {
  TempDir dir;
  const Bytes image = MakeV64Image(4096);
  Bytes modified = image;
  modified[300] ^= 0xFF;
  dir.Write("GAME.V64", image);
  const std::string mod = dir.Write("NEW.V64", modified);
  const std::string patch = (dir.path() / "FIX.IPS").string();
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  ModalScript script;
  QStringList titles;
  for (const std::string& pick : {mod, patch}) {
    script.Then([&titles, pick](QWidget* w) {
      auto* chooser = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
      titles << chooser->windowTitle();
      ChooseFileIn(chooser, pick);
    });
  }
  script.Press("OK");
  ASSERT_TRUE(fx.frame->action(kCmdMakePatch)->isEnabled());
  fx.frame->action(kCmdMakePatch)->trigger();
  ASSERT_EQ(titles.size(), 2);
  EXPECT_EQ(titles[0], "Select Modified Image");
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "Patch Created\n\nFIX.IPS: IPS patch of 14 bytes.");
  // An IPS patch by its name: one record of one byte at 300.
  EXPECT_EQ(ReadFileBytes(patch),
            Bytes({'P', 'A', 'T', 'C', 'H', 0, 1, 44, 0, 1, modified[300], 'E', 'O', 'F'}));
}

}  // namespace
}  // namespace corvane::test
