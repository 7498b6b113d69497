// The File menu's Convert (to each byte order, with or without the new extension) and the
// Hashes window.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ops/DatFile.h"
#include "ops/Hashes.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RunProcess.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/HashesWindow.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// One image goes through three steps, each starting from the file the previous one left: v64 to
// n64 under the same name, n64 to z64 with the rename, then a refused conversion to a name already
// taken. The steps therefore can't be reordered.
TEST(ConvertMenu, FollowsTheConsolesRuleAndRewritesInTheChosenOrder) {
  TempDir dir;
  // 65539 bytes is a multiple of neither 2 nor 4, so both the 16-bit and the 32-bit reordering
  // meet an incomplete last word.
  const Bytes z64 = MakeIntelImage(65536 + 3, {}, 5);
  const Bytes v64 = InModelOrder(z64, Order::V64);
  dir.Write("GAME.V64", v64);
  dir.Write("NOTES.TXT", std::string("hello\n"));
  Bytes packed = MakeV64Image(4096);
  // One changed byte is enough for the Convert commands to be disabled on this file, whatever its
  // extension says.
  packed[3] = 0x13;
  dir.Write("PACKED.Z64", packed);
  FrameFixture fx(dir.str());
  ModalScript script;
  struct Rule {
    const char* entry;
    bool on;
  } rules[] = {{"GAME.V64", true}, {"NOTES.TXT", false}, {"PACKED.Z64", false}, {"../", false}};
  for (const Rule& r : rules) {
    fx.ClickEntry(r.entry);
    for (CommandId id : {kCmdConvertV64, kCmdConvertZ64, kCmdConvertN64})
      EXPECT_EQ(fx.frame->action(id)->isEnabled(), r.on) << r.entry << " " << id;
    // The rename option is a setting, not an action on the selected file, so it stays available
    // even on the parent entry.
    EXPECT_TRUE(fx.frame->action(kCmdConvertRename)->isEnabled());
  }
  EXPECT_FALSE(fx.frame->action(kCmdConvertRename)->isChecked());

  // Without the rename: the same name, the new order, the old contents kept as the backup.
  fx.ClickEntry("GAME.V64");
  fx.frame->action(kCmdConvertN64)->trigger();
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.V64").string()), InModelOrder(z64, Order::N64));
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.BAK").string()), v64);
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.V64");
  // The view must follow the conversion: it names the new order although the extension is still
  // V64.
  EXPECT_EQ(fx.frame->view()->intelBox()->toolTip(), "Byte order: n64 (32-bit words reversed)");

  // The check item renames too, in the case of the old extension, and is remembered.
  fx.frame->action(kCmdConvertRename)->trigger();
  EXPECT_TRUE(fx.frame->action(kCmdConvertRename)->isChecked());
  // The fallback passed here is 0, so a 1 can only come from a stored value.
  EXPECT_EQ(fx.store.GetInt(kSettingsSection, "ConvertRename", 0), 1);
  // GAME.V64 holds n64 data at this point. Getting the exact z64 bytes shows that the order is
  // taken from the contents and not from the extension.
  fx.frame->action(kCmdConvertZ64)->trigger();
  EXPECT_FALSE(fs::exists(dir.path() / "GAME.V64"));
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.Z64").string()), z64);
  EXPECT_EQ(fx.list()->currentItem()->text(), "GAME.Z64");
  EXPECT_TRUE(script.boxes.empty());

  // A file of the new name is never replaced.
  dir.Write("GAME.V64", std::string("keep me"));
  // The blocking file was written straight to disk, so the list is refreshed before the next
  // click.
  fx.frame->action(kCmdRefresh)->trigger();
  fx.ClickEntry("GAME.Z64");
  // The rename option is still checked from the step above, which makes GAME.V64 the target name.
  fx.frame->action(kCmdConvertV64)->trigger();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text.toStdString(), "GAME.V64 already exists; it was not replaced");
  // A refused rename must also leave the order alone; the source keeps its z64 bytes.
  EXPECT_EQ(ReadFileBytes((dir.path() / "GAME.Z64").string()), z64);
}

// Two files in different orders are converted by one command, and the outcome is read from the
// result dialog, from the disk and from the selection afterwards.
TEST(ConvertMenu, SeveralImagesConvertAsOneBatch) {
  TempDir dir;
  // 40002 is not a multiple of 4, so the n64 file ends in half a 32-bit word.
  const Bytes a = MakeIntelImage(40000, {}, 1), b = MakeIntelImage(40002, {}, 2);
  dir.Write("a.v64", InModelOrder(a, Order::V64));
  dir.Write("b.n64", InModelOrder(b, Order::N64));
  FrameFixture fx(dir.str());
  fx.frame->action(kCmdConvertRename)->setChecked(true);
  fx.ClickEntry("a.v64");
  fx.list()->setFocus();
  // Ctrl+A also selects the parent entry. The batch must pass over it, so only two result rows are
  // expected below.
  QTest::keyClick(fx.list(), Qt::Key_A, Qt::ControlModifier);
  ModalScript script;
  std::vector<std::string> lines;
  // The handler has to be queued before the command is triggered, because the dialog is shown and
  // answered while trigger() is still running.
  script.Then([&](QWidget* w) {
    for (QTreeWidgetItem* item : w->findChildren<QTreeWidget*>().front()->findItems(
             "*", Qt::MatchWildcard))
      lines.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString());
    // Closes the result dialog so that trigger() can return.
    QTest::keyClick(w, Qt::Key_Escape);
  });
  fx.frame->action(kCmdConvertZ64)->trigger();
  EXPECT_EQ(lines, (std::vector<std::string>{"a.v64|done", "b.n64|done"}));
  EXPECT_EQ(ReadFileBytes((dir.path() / "a.z64").string()), a);
  EXPECT_EQ(ReadFileBytes((dir.path() / "b.z64").string()), b);
  // The files stay selected under their new names.
  std::vector<std::string> selected;
  for (QListWidgetItem* item : fx.list()->selectedItems()) selected.push_back(item->text().toStdString());
  // The order of selectedItems() is not something to rely on, so the names are sorted; "../" comes
  // first because '.' sorts before letters.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"../", "a.z64", "b.z64"}));
  EXPECT_EQ(script.unhandled, 0);
}

// Waits (bounded) until the window has every file's hashes.
::testing::AssertionResult WaitForHashes(ui::HashesWindow* w) {
  // A missing window becomes a test failure here, so callers can pass hashesWindow() on without
  // checking it.
  if (!w) return ::testing::AssertionFailure() << "no Hashes window";
  QSignalSpy done(w, &ui::HashesWindow::finished);
  // A window that has already finished would not signal again, and waiting for it would use up the
  // 30 seconds and fail. Hence Finished() is asked first, with the spy already attached.
  if (!w->Finished() && !done.wait(30000))
    return ::testing::AssertionFailure() << "the hashes never came";
  return ::testing::AssertionSuccess();
}

TEST(HashesWindow, ShowsEachValueInBothOrdersAndCopiesThem) {
  if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
  TempDir dir;
  const Bytes z64 = MakeIntelImage(300000, {}, 9);
  const Bytes v64 = InModelOrder(z64, Order::V64);
  dir.Write("GAME.V64", v64);
  dir.Write("oracle.z64", z64);
  FrameFixture fx(dir.str());
  fx.ClickEntry("GAME.V64");
  // Checked first because the shortcut of a disabled action does nothing, and the window would
  // simply be missing.
  ASSERT_TRUE(fx.frame->action(kCmdHashes)->isEnabled());
  QTest::keyClick(fx.list(), Qt::Key_H, Qt::ControlModifier);
  ui::HashesWindow* w = fx.frame->hashesWindow();
  ASSERT_TRUE(WaitForHashes(w));
  const std::string md5 = ToolDigest("/usr/bin/md5sum", "oracle.z64", dir.str());
  const std::string sha1 = ToolDigest("/usr/bin/sha1sum", "oracle.z64", dir.str());
  const std::string fileMd5 = ToolDigest("/usr/bin/md5sum", "GAME.V64", dir.str());
  const std::string fileSha1 = ToolDigest("/usr/bin/sha1sum", "GAME.V64", dir.str());
  // Row order matters here and for the copy buttons: 0 is the byte order, 1 the size, 2 to 4 the
  // CRC32, MD5 and SHA-1 in z64 order, and 5 to 7 the same three for the file as it lies on disk.
  const std::string expected[ui::HashesWindow::kRows] = {
      "v64", "300000", Crc32Hex(z64), md5, sha1, Crc32Hex(v64), fileMd5, fileSha1};
  for (int r = 0; r < ui::HashesWindow::kRows; ++r)
    EXPECT_EQ(w->value(r)->text().toStdString(), expected[r]) << r;
  EXPECT_EQ(w->imageList()->currentText(), "GAME.V64");
  EXPECT_EQ(w->statusLabel()->text(), "1 of 1 images hashed.");

  // A Copy per value: by click, and by Enter on the focused button (the window stays).
  QTest::mouseClick(w->copyButton(3), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), md5);
  // Row 7 is the file's own SHA-1. Enter must go to the focused Copy button and not to the default
  // button, which would close the window.
  w->copyButton(7)->setFocus();
  QTest::keyClick(w->copyButton(7), Qt::Key_Return);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), fileSha1);
  EXPECT_TRUE(w->isVisible());

  // Copy all: a DAT that the dump-database reader takes, naming the image in z64 order.
  QTest::mouseClick(w->copyAllButton(), Qt::LeftButton);
  const std::string dat = QApplication::clipboard()->text().toStdString();
  EXPECT_NE(dat.find("<rom name=\"GAME.z64\" size=\"300000\" crc=\"" + Crc32Hex(z64) +
                     "\" md5=\"" + md5 + "\" sha1=\"" + sha1 + "\"/>"),
            std::string::npos)
      << dat;
  if (DatFilesAvailable()) {
    const std::string datPath = dir.Write("copied.dat", dat);
    DatFile parsed;
    std::string why;
    ASSERT_TRUE(LoadDatFile(datPath, &parsed, &why)) << why;
    // Asserted, not just expected, because the next lines index the first entry.
    ASSERT_EQ(parsed.roms.size(), 1u);
    EXPECT_EQ(parsed.roms[0].game, "GAME");
    EXPECT_EQ(parsed.roms[0].sha1, sha1);
  }

  // Enter on a value is the default button's: Close.
  w->value(2)->setFocus();
  QTest::keyClick(w->value(2), Qt::Key_Return);
  EXPECT_FALSE(w->isVisible());
}

// A selection that mixes two images, a text file, a folder and the parent entry: files that can't
// be hashed stay in the list with a reason, and the DAT text leaves them out.
TEST(HashesWindow, SeveralFilesEachWithItsValuesOrWhyNot) {
  if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
  TempDir dir;
  const Bytes a = MakeIntelImage(50000, {}, 1);
  dir.Write("A.Z64", a);
  dir.Write("B.V64", MakeV64Image(60000, {}, 2));
  dir.Write("NOTES.TXT", std::string("hello\n"));
  dir.Write("SUB/X.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  fx.ClickEntry("A.Z64");
  fx.list()->setFocus();
  QTest::keyClick(fx.list(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(fx.frame->action(kCmdHashes)->isEnabled());
  fx.frame->action(kCmdHashes)->trigger();
  ui::HashesWindow* w = fx.frame->hashesWindow();
  ASSERT_TRUE(WaitForHashes(w));
  ASSERT_EQ(w->imageList()->count(), 3);  // the folder and the parent entry are left out
  EXPECT_EQ(w->imageList()->itemText(0), "A.Z64");
  EXPECT_EQ(w->imageList()->itemText(2), "NOTES.TXT");
  EXPECT_EQ(w->statusLabel()->text(), "2 of 3 images hashed.");
  // The first image is shown without being chosen. A.Z64 is already in z64 order, so its CRC32 is
  // that of the bytes as written.
  EXPECT_EQ(w->value(2)->text().toStdString(), Crc32Hex(a));
  // The keyboard reaches the list of images.
  w->imageList()->setFocus();
  // End moves to the last entry, NOTES.TXT. Row 0 then carries the reason in place of a byte
  // order, and there is no checksum to copy.
  QTest::keyClick(w->imageList(), Qt::Key_End);
  EXPECT_EQ(w->value(0)->text(), "not a cartridge image");
  EXPECT_FALSE(w->copyButton(2)->isEnabled());
  const std::string dat = ui::DatText(w->results()).toStdString();
  EXPECT_NE(dat.find("<game name=\"A\">"), std::string::npos);
  EXPECT_NE(dat.find("<game name=\"B\">"), std::string::npos);
  EXPECT_EQ(dat.find("NOTES"), std::string::npos);
  QTest::keyClick(w->imageList(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// Holds the hashing of chosen files at its start until the test lets them go.
struct HashGate : NameGate {
  explicit HashGate(std::vector<std::string> held) : NameGate(std::move(held)) {
    // The hook captures this gate, so it must not outlive it; the destructor takes it out again.
    ui::HashFileStartHook() = [this](const std::string& path) { Pass(path); };
  }
  ~HashGate() {
    // Released before the hook is cleared, so that workers still held can go on even when a failed
    // assertion ends the test early.
    Release();
    ui::HashFileStartHook() = nullptr;
  }
};

// Fixes a moment at which one file is done and two have not begun, cancels there, and checks that
// the finished result survives while the other two are marked as cancelled.
TEST(HashesWindow, CancelStopsTheFilesBeingHashed) {
  if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
  // Two files are held at their start while a third runs: that needs three of the pool's
  // threads, whatever the machine's core count (one per core otherwise).
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  // Raises the limit only where it is too low: 2 becomes 4, while 16 stays 16.
  pool->setMaxThreadCount(std::max(threads, 4));
  // The destructor restores the limit on every way out, including a failed ASSERT. Being declared
  // before the gate and the frame, it runs after both are gone.
  struct Restore {
    QThreadPool* pool;
    int threads;
    ~Restore() { pool->setMaxThreadCount(threads); }
  } restore{pool, threads};
  TempDir dir;
  dir.Write("A.V64", MakeV64Image(40000, {}, 1));
  dir.Write("B.V64", MakeV64Image(40000, {}, 2));
  dir.Write("C.V64", MakeV64Image(40000, {}, 3));
  HashGate gate({"B.V64", "C.V64"});
  FrameFixture fx(dir.str());
  fx.ClickEntry("A.V64");
  // Row 0 is the parent entry, so extending the selection from A.V64 to row 3 takes in exactly the
  // three images.
  QTest::mouseClick(fx.list()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    fx.list()->visualItemRect(fx.list()->item(3)).center());
  fx.frame->action(kCmdHashes)->trigger();
  ui::HashesWindow* w = fx.frame->hashesWindow();
  ASSERT_NE(w, nullptr);
  // A done, B and C held at their start.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Both conditions are needed, as they can come true in either order: the gate shows that B
        // and C have arrived, the label that A's result has reached the window.
        return gate.Waiting() == 2 &&
               w->statusLabel()->text() == "Computing the hashes: 1 of 3 files done...";
      },
      "A hashed while B and C wait at their start"));
  ASSERT_EQ(w->statusLabel()->text(), "Computing the hashes: 1 of 3 files done...");
  EXPECT_EQ(w->progressBar()->value(), 1);
  EXPECT_EQ(w->progressBar()->maximum(), 3);
  EXPECT_TRUE(w->cancelButton()->isVisible());
  // Cancel has to come before the release; the other way round, B and C could finish and nothing
  // would be left to cancel.
  QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
  gate.Release();
  ASSERT_TRUE(WaitForHashes(w));
  ASSERT_EQ(w->results().size(), 3u);
  // An empty error means that A kept its values although the run was cancelled.
  EXPECT_EQ(w->results()[0].error, "");
  EXPECT_EQ(w->results()[1].error, "cancelled");
  EXPECT_EQ(w->results()[2].error, "cancelled");
  // Cancelled files still count towards the total, just like files that could not be hashed.
  EXPECT_EQ(w->statusLabel()->text(), "1 of 3 images hashed.");
  EXPECT_FALSE(w->cancelButton()->isVisible());
  EXPECT_FALSE(gate.TimedOut());
}

}  // namespace
}  // namespace corvane::test
