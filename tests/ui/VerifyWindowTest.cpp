// The Verify window: the selected files and folders against a DAT written here, its results,
// the remembered DAT, renaming to the DAT's names, the report and the fixdat.
#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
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
#include "ui/app/VerifyWindow.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// A rom line of a DAT for `z64`, its hashes from zlib, md5sum and sha1sum of the bytes in
// `kept` order (a set that keeps its images byte-swapped lists the swapped bytes).
std::string RomLine(const TempDir& dir, const std::string& name, const Bytes& z64, Order kept) {
  // Size and hashes are all taken from the reordered bytes, so the line matches a file only when
  // it is read in the `kept` order. MD5 and SHA-1 come from outside programs, which gives the
  // window's own results something independent to agree with.
  const Bytes bytes = InModelOrder(z64, kept);
  dir.Write("oracle.bin", bytes);
  const std::string line = "<rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) +
                           "\" crc=\"" + Crc32Hex(bytes) + "\" md5=\"" +
                           ToolDigest("/usr/bin/md5sum", "oracle.bin", dir.str()) + "\" sha1=\"" +
                           ToolDigest("/usr/bin/sha1sum", "oracle.bin", dir.str()) + "\"/>";
  // The file exists only for the two tools; removed, it leaves nothing behind in a folder that a
  // test may list.
  fs::remove(dir.path() / "oracle.bin");
  return line;
}

// Replaces the window's shared choosers for the life of this object, so no real dialog opens, and
// puts the saved ones back at the end. The lambdas hold `this`: the object must stay where it was
// built, and `dat` and `save` may be changed between clicks. An empty path makes the chooser
// return false, as if nothing had been chosen.
struct Choosers {
  Choosers() : saved(ui::ActiveVerifyChoosers()) {
    ui::ActiveVerifyChoosers().dat = [this](QWidget*, const QString&, QString* out) {
      *out = dat;
      return !dat.isEmpty();
    };
    ui::ActiveVerifyChoosers().save = [this](QWidget*, const QString& title, const QString&,
                                             QString* out) {
      // Recorded even when no path is given, so `titles` counts each time a save was asked for.
      titles << title;
      *out = save;
      return !save.isEmpty();
    };
  }
  ~Choosers() { ui::ActiveVerifyChoosers() = saved; }
  ui::VerifyChoosers saved;
  QString dat, save;
  QStringList titles;
};

// One string per top-level row, its four columns joined by '|'. Empty columns keep their bars, so
// a row with only a name and a status ends in "||".
std::vector<std::string> Lines(QTreeWidget* t) {
  std::vector<std::string> out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = t->topLevelItem(i);
    out.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString() + "|" +
                  item->text(2).toStdString() + "|" + item->text(3).toStdString());
  }
  return out;
}

::testing::AssertionResult WaitForResults(ui::VerifyWindow* w) {
  if (!w) return ::testing::AssertionFailure() << "no Verify window";
  // The spy is set up before Busy() is asked, so a signal that comes after the question is not
  // lost. A window that is not busy passes at once: success means that no run is going on, not
  // that its results are right.
  QSignalSpy done(w, &ui::VerifyWindow::verified);
  if (w->Busy() && !done.wait(30000)) return ::testing::AssertionFailure() << "no results came";
  return ::testing::AssertionSuccess();
}

std::string ReadText(const fs::path& p) {
  const Bytes b = ReadFileBytes(p.string());
  return std::string(b.begin(), b.end());
}

// One run of the window feeds all the later checks, so their order matters: the reports and the
// fixdat are written while the files still have the names that were verified, and the renaming
// comes last.
TEST(VerifyWindow, ChecksFilesAndFoldersAgainstTheChosenDatAndActsOnTheResults) {
  if (!HashesAvailable() || !DatFilesAvailable()) GTEST_SKIP() << "built without OpenSSL or pugixml";
  TempDir dir, dats;
  // The sizes decide the cases. `good` and `other` are both 40000 bytes with different contents,
  // which makes a bad dump; the 30000 bytes of UNKNOWN.V64 fit no rom of the DAT; `missing` is
  // listed there but never written as a file.
  const Bytes good = MakeIntelImage(40000, {}, 1), swapped = MakeIntelImage(40004, {}, 2),
              other = MakeIntelImage(40000, {}, 3), missing = MakeIntelImage(50000, {}, 4);
  dir.Write("GOOD.V64", InModelOrder(good, Order::V64));
  dir.Write("BAD.V64", InModelOrder(other, Order::V64));  // the size of GOOD, other bytes
  dir.Write("UNKNOWN.V64", MakeV64Image(30000, {}, 5));
  dir.Write("NOTES.TXT", std::string("hello\n"));
  dir.Write("SUB/DEEP/SWAPPED.n64", InModelOrder(swapped, Order::N64));
  // The DAT lists all three games in Z64 order while the files are V64 and N64, so a match needs
  // the bytes put in another order first. It lies in a folder of its own and so does not show up
  // among the entries.
  const std::string dat = dats.Write(
      "set.dat", "<?xml version=\"1.0\"?>\n<datafile><header><name>Test Set</name></header>\n"
                 "<game name=\"Good Game (USA)\">" +
                     RomLine(dats, "Good Game (USA).z64", good, Order::Z64) +
                     "</game>\n<game name=\"Swapped (Europe)\">" +
                     RomLine(dats, "Swapped (Europe).z64", swapped, Order::Z64) +
                     "</game>\n<game name=\"Missing Game (Japan)\">" +
                     RomLine(dats, "Missing Game (Japan).z64", missing, Order::Z64) +
                     "</game>\n</datafile>\n");
  FrameFixture fx(dir.str());
  Choosers choosers;
  fx.ClickEntry("BAD.V64");
  fx.list()->setFocus();
  // The click gave the list a current entry; Ctrl+A then selects all of them, SUB/ included.
  QTest::keyClick(fx.list(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(fx.frame->action(kCmdVerify)->isEnabled());
  fx.frame->action(kCmdVerify)->trigger();
  ui::VerifyWindow* w = fx.frame->verifyWindow();
  ASSERT_NE(w, nullptr);
  // Entries are rows of the list: four files and the folder SUB/. The five results further down
  // are counted differently, as four files and the one image found inside SUB/DEEP.
  EXPECT_EQ(w->statusLabel()->text(), "Choose the DAT to verify 5 entries against.");
  EXPECT_FALSE(w->renameButton()->isEnabled());

  // Choose: the DAT is read, remembered, and the entries verified (the folder to its depth).
  choosers.dat = QString::fromStdString(dat);
  QSignalSpy done(w, &ui::VerifyWindow::verified);
  QTest::mouseClick(w->chooseButton(), Qt::LeftButton);
  // The run may be over before the click returns. Then Busy() is false and waiting would run into
  // the timeout, so the signal already counted by the spy is accepted instead.
  ASSERT_TRUE(w->Busy() ? done.wait(30000) : done.count() > 0) << "no results came";
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "VerifyDat", ""), dat);
  // The last column is the order in which the DAT's hashes matched, "z64" even for a V64 file.
  // BAD.V64 names the rom whose size it shares.
  EXPECT_EQ(Lines(w->table()),
            (std::vector<std::string>{
                "BAD.V64|bad dump|Good Game (USA).z64|",
                "GOOD.V64|verified|Good Game (USA).z64|z64",
                "NOTES.TXT|not an image||",
                "SUB/DEEP/SWAPPED.n64|verified|Swapped (Europe).z64|z64",
                "UNKNOWN.V64|not in the database||",
            }));
  // GOOD.V64 and SWAPPED.n64 are the two verified. NOTES.TXT counts among the five although it is
  // not an image.
  EXPECT_EQ(w->statusLabel()->text(), "2 of 5 images verified against set.dat.");

  // The report, as CSV and as JSON.
  choosers.save = QString::fromStdString((dats.path() / "report.csv").string());
  QTest::mouseClick(w->reportButton(), Qt::LeftButton);
  // The collection checker's report: a row per image with its hashes and what it is.
  const std::string csv = ReadText(dats.path() / "report.csv");
  // rfind() from position 0 can only match at the very start, so this tests the header line.
  EXPECT_EQ(csv.rfind("Path,Status,ByteOrder,Size,CRC32,", 0), 0u) << csv;
  // The report gives the file's own byte order, v64, where the table gave the matching one.
  // BAD.V64 has 40000 bytes too, so the status is what singles out GOOD.V64.
  EXPECT_NE(csv.find(",verified,v64,40000,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Good Game (USA).z64"), std::string::npos);
  choosers.save = QString::fromStdString((dats.path() / "report.json").string());
  QTest::mouseClick(w->reportButton(), Qt::LeftButton);
  QFile json(QString::fromStdString((dats.path() / "report.json").string()));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonObject report = QJsonDocument::fromJson(json.readAll()).object();
  EXPECT_TRUE(report["Complete"].toBool());
  const QJsonArray rows = report["Files"].toArray();
  ASSERT_EQ(rows.size(), 5);
  // The rows come in the order of the table, so index 3 is the file in the subfolder. Only the end
  // of the path is compared, as the temporary folder before it changes with each run.
  EXPECT_TRUE(rows[3].toObject()["Path"].toString().endsWith("SUB/DEEP/SWAPPED.n64"));
  EXPECT_EQ(rows[3].toObject()["Status"].toString(), "verified");
  EXPECT_EQ(choosers.titles, (QStringList{"Save Report", "Save Report"}));

  // The fixdat: the game no file matched, readable as a DAT again.
  choosers.save = QString::fromStdString((dats.path() / "fix.dat").string());
  QTest::mouseClick(w->fixdatButton(), Qt::LeftButton);
  DatFile fix;
  std::string why;
  ASSERT_TRUE(LoadDatFile((dats.path() / "fix.dat").string(), &fix, &why)) << why;
  // Good Game is not missing in spite of BAD.V64, because GOOD.V64 matched it. Only the 50000-byte
  // image has no file.
  ASSERT_EQ(fix.roms.size(), 1u);
  EXPECT_EQ(fix.roms[0].game, "Missing Game (Japan)");
  EXPECT_EQ(fix.roms[0].crc, Crc32Hex(missing));

  // Renamed to the DAT's names, each keeping its own extension; nothing replaced.
  dir.Write("Good Game (USA).V64", std::string("already here"));
  QTest::mouseClick(w->renameButton(), Qt::LeftButton);
  EXPECT_TRUE(fs::exists(dir.path() / "SUB/DEEP/Swapped (Europe).n64")) << w->statusLabel()->text().toStdString();
  EXPECT_FALSE(fs::exists(dir.path() / "SUB/DEEP/SWAPPED.n64"));
  EXPECT_TRUE(fs::exists(dir.path() / "GOOD.V64"));
  EXPECT_EQ(ReadText(dir.path() / "Good Game (USA).V64"), "already here");
  // The one renamed is SWAPPED.n64, the one refused GOOD.V64. BAD.V64 is in neither count, since
  // it was not verified.
  EXPECT_EQ(w->statusLabel()->text().toStdString(),
            "1 renamed to their DAT names, 1 not renamed (the last: not renamed to Good Game "
            "(USA).V64: a file of that name exists; it was not replaced)");

  // Escape closes; the list shows what changed.
  QTest::keyClick(w->table(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

TEST(VerifyWindow, TheRememberedDatIsUsedAtOnceAndEnterVerifies) {
  if (!HashesAvailable() || !DatFilesAvailable()) GTEST_SKIP() << "built without OpenSSL or pugixml";
  TempDir dir, dats;
  const Bytes good = MakeIntelImage(40000, {}, 1);
  dir.Write("GOOD.Z64", good);
  const std::string dat = dats.Write(
      "set.dat", "<datafile><game name=\"G\">" + RomLine(dats, "G.z64", good, Order::Z64) +
                     "</game></datafile>");
  FrameFixture fx(dir.str());
  // Stored before the window is first opened, which then starts verifying without a chooser; none
  // is replaced in this test.
  fx.store.WriteString(kSettingsSection, "VerifyDat", dat);
  fx.ClickEntry("GOOD.Z64");
  fx.frame->action(kCmdVerify)->trigger();
  ui::VerifyWindow* w = fx.frame->verifyWindow();
  ASSERT_TRUE(WaitForResults(w));
  EXPECT_EQ(Lines(w->table()), (std::vector<std::string>{"GOOD.Z64|verified|G.z64|z64"}));
  // A DAT that cannot be read says why and keeps the one remembered.
  w->datEdit()->setFocus();
  w->datEdit()->setText(QString::fromStdString((dats.path() / "none.dat").string()));
  QTest::keyClick(w->datEdit(), Qt::Key_Return);
  // Looked at without any waiting: the reason is on display by the time the key press returns. The
  // store must still name the good DAT, or the next opening would begin with one that cannot be
  // read.
  EXPECT_TRUE(w->statusLabel()->text().startsWith("none.dat: ")) << w->statusLabel()->text().toStdString();
  EXPECT_EQ(fx.store.GetString(kSettingsSection, "VerifyDat", ""), dat);
  // Enter in the field verifies again; the Tab order reaches every control.
  w->datEdit()->setText(QString::fromStdString(dat));
  // A new spy for the second run, so that a signal of the first one cannot pass for it.
  QSignalSpy done(w, &ui::VerifyWindow::verified);
  QTest::keyClick(w->datEdit(), Qt::Key_Return);
  ASSERT_TRUE(w->Busy() ? done.wait(30000) : done.count() > 0)
      << "the results of Enter in the DAT field never came within 30 s";
  EXPECT_EQ(w->table()->topLevelItemCount(), 1);
  std::vector<QWidget*> order;
  QWidget* at = w->datEdit();
  // Each control is noted before the step to the next, so the walk starts with the DAT field
  // itself. The focus chain also holds widgets that Tab never stops at, and the inner loop skips
  // those along with disabled and hidden ones. The rename, report and fixdat buttons therefore
  // have to be enabled after the run to appear at all.
  for (int i = 0; i < 8; ++i) {
    order.push_back(at);
    at = at->nextInFocusChain();
    while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled() || !at->isVisible())
      at = at->nextInFocusChain();
  }
  const std::vector<QWidget*> want = {w->datEdit(),      w->chooseButton(), w->verifyButton(),
                                      w->table(),        w->renameButton(), w->reportButton(),
                                      w->fixdatButton(), w->closeButton()};
  EXPECT_EQ(order, want);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(VerifyWindow, CancelStopsTheFileAtHandAndSkipsTheRestOfTheFolder) {
  if (!HashesAvailable() || !DatFilesAvailable()) GTEST_SKIP() << "built without OpenSSL or pugixml";
  TempDir dir, dats;
  const Bytes good = MakeIntelImage(40000, {}, 1);
  dir.Write("SET/A.Z64", good);
  dir.Write("SET/B.Z64", MakeIntelImage(40000, {}, 2));
  dir.Write("SET/C.Z64", MakeIntelImage(40000, {}, 3));
  const std::string dat = dats.Write(
      "set.dat", "<datafile><game name=\"G\">" + RomLine(dats, "G.z64", good, Order::Z64) +
                     "</game></datafile>");
  // B is held as it is opened until the Cancel has been pressed.
  struct Gate : FileSystem {
    // The mutex guards both flags: Open() is called by the run's worker, while the test reads and
    // sets them from its own thread.
    std::mutex mutex;
    std::condition_variable released;
    bool reached = false, open = false;
    int Open(const std::string& path, int flags, mode_t mode) override {
      if (path.find("B.Z64") != std::string::npos) {
        std::unique_lock<std::mutex> lock(mutex);
        // Set before the wait, as this is what tells the test that B has been reached. Should the
        // test never release it, the worker goes on after 10 s and opens the file as usual.
        reached = true;
        released.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
      }
      return FileSystem::Open(path, flags, mode);
    }
  } gate;
  std::mutex& mutex = gate.mutex;
  bool& reached = gate.reached;
  auto release = [&] {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.released.notify_all();
  };
  // Declared after the gate and so destroyed before it: the window keeps a pointer to the gate.
  FrameFixture fx(dir.str());
  fx.ClickEntry("SET/");
  fx.frame->action(kCmdVerify)->trigger();
  ui::VerifyWindow* w = fx.frame->verifyWindow();
  ASSERT_NE(w, nullptr);
  // One file at a time, in name order, through the gate.
  w->SetJobs(1);
  w->SetFiles(&gate);
  w->datEdit()->setText(QString::fromStdString(dat));
  ASSERT_TRUE(w->StartVerify());
  // The outcome is kept and asserted only after the release. An assertion here would leave the
  // test with the worker still held at B.
  const bool held = WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
      },
      "the verify of B");
  EXPECT_TRUE(w->cancelButton()->isVisible());
  EXPECT_TRUE(w->progressBar()->isVisible());
  // Cancel comes before the release. The other way round, the run could get through B and C before
  // the click arrived.
  QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
  release();
  ASSERT_TRUE(held);
  ASSERT_TRUE(WaitForResults(w));
  // A was read; the run stopped at B; C was never read.
  const auto lines = Lines(w->table());
  // A run that was cancelled still reports its results. Whether B has a row is left open; what
  // counts is that A comes first and C is absent.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "SET/A.Z64|verified|G.z64|z64");
  for (const std::string& l : lines) EXPECT_EQ(l.find("C.Z64"), std::string::npos) << l;
  EXPECT_TRUE(w->statusLabel()->text().startsWith("Stopped: ")) << w->statusLabel()->text().toStdString();
  EXPECT_FALSE(w->fixdatButton()->isEnabled());  // an incomplete run has no fixdat
  EXPECT_FALSE(w->cancelButton()->isVisible());
}

}  // namespace
}  // namespace corvane::test
