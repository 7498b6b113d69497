// Several files at once: selecting them in the list, the commands that work on one file turned
// off with the reason, and a command run on all of them as one batch: one progress window, one
// Cancel, one summary.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/RunProcess.h"
#include "tests/ui/UiSupport.h"
#include "ui/app/BatchWindows.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using ui::CMainFrame;

// That is 98404 bytes: three full pieces of 32768 and a tail of 100, so the last piece is a short
// one. The size is even, which leaves no odd byte over when pairs are swapped.
constexpr std::size_t kImageSize = 3 * 32768 + 100;  // several blocks: a Cancel is seen between

// Clicks the list entry whose whole text equals the given one, so a folder needs its slash, as in
// "SUB/". An ASSERT ends only this helper, not the test that called it, so after a missing or
// doubled entry the test goes on with its old selection.
void ClickWith(FrameFixture& fx, const std::string& text, Qt::KeyboardModifiers mods) {
  const auto found = fx.list()->findItems(QString::fromStdString(text), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text;
  // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
  // the list widget itself. Nothing scrolls here: the entry must already be in view.
  QTest::mouseClick(fx.list()->viewport(), Qt::LeftButton, mods,
                    fx.list()->visualItemRect(found.front()).center());
}

// Goes through the rows from the top, so the result is in list order whatever the order of the
// clicks. The parent entry "../" is included when it is selected.
std::vector<std::string> SelectedTexts(FrameFixture& fx) {
  std::vector<std::string> out;
  for (int i = 0; i < fx.list()->count(); ++i)
    if (fx.list()->item(i)->isSelected()) out.push_back(fx.list()->item(i)->text().toStdString());
  return out;
}

// The summary's lines as "FILE|RESULT|DETAIL", read when it appears; Enter closes it.
struct SummarySeen {
  // ReadSummary appends and never clears, so each summary to be read needs a fresh SummarySeen.
  std::vector<std::string> lines;
  QString caption, totals;
  // Tells a summary without rows from one that never appeared.
  bool seen = false;
};
// Makes the handler that a ModalScript runs on the summary. The handler keeps the bare pointer, so
// the SummarySeen must live until the triggered command has returned. Queue it before the trigger:
// the command comes back only after its dialogs are closed, and the tests read the result straight
// afterwards.
ModalScript::Handler ReadSummary(SummarySeen* out) {
  return [out](QWidget* w) {
    auto* summary = qobject_cast<ui::BatchSummaryDialog*>(w);
    if (!summary) {
      ADD_FAILURE() << "expected the summary, got " << w->windowTitle().toStdString();
      // A wrong dialog is still dismissed, otherwise its modal loop would keep the test waiting.
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    out->seen = true;
    out->caption = summary->windowTitle();
    out->totals = summary->totalsLabel()->text();
    QTreeWidget* t = summary->table();
    // Rows are taken as the table shows them, so comparing the lines checks their order too.
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = t->topLevelItem(i);
      out->lines.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString() + "|" +
                           item->text(2).toStdString());
    }
    // The focus is on the list: Enter is the default button's, OK.
    QTest::keyClick(t, Qt::Key_Return);
  };
}

TEST(ManyFiles, CtrlShiftClickAndCtrlASelectSeveralAndTurnOffTheOneFileCommands) {
  TempDir dir;
  for (const char* name : {"A.V64", "B.V64", "C.V64", "D.V64"}) dir.Write(name, MakeV64Image(4096));
  dir.Write("NOTES.TXT", std::string("hello\n"));
  FrameFixture fx(dir.str());
  CMainFrame& f = *fx.frame;
  fx.ClickEntry("A.V64");
  EXPECT_TRUE(f.action(kCmdSend)->isEnabled());
  EXPECT_EQ(f.action(kCmdSend)->toolTip(), "Send");

  // Ctrl adds C to the selection and keeps A, which gives the 2 entries named in the tooltips
  // below.
  ClickWith(fx, "C.V64", Qt::ControlModifier);
  EXPECT_EQ(SelectedTexts(fx), (std::vector<std::string>{"A.V64", "C.V64"}));
  EXPECT_TRUE(fx.model->MultipleSelection());
  // The panel shows the entry reached last.
  EXPECT_EQ(fx.model->SelectedEntry(), "C.V64");
  struct OneFile {
    CommandId id;
    const char* tip;
  } oneFile[] = {
      {kCmdSend, "Send: works on one file at a time; 2 entries are selected"},
      {kCmdReceive, "Receive: works on one file at a time; 2 entries are selected"},
      {kCmdTruncatePad, "Truncate or Pad: works on one file at a time; 2 entries are selected"},
      {kCmdIpsPatch, "Patch: works on one file at a time; 2 entries are selected"},
      {kCmdMakePatch, "Make Patch: works on one file at a time; 2 entries are selected"},
  };
  // Each command is checked at both places where the user meets it: the action with its reason,
  // and the toolbar button.
  for (const OneFile& c : oneFile) {
    EXPECT_FALSE(f.action(c.id)->isEnabled()) << c.id;
    EXPECT_EQ(f.action(c.id)->toolTip().toStdString(), c.tip);
    // widgetForAction returns null for an action that is not on the toolbar; such a command has no
    // button to check.
    if (QWidget* b = f.toolBar()->widgetForAction(f.action(c.id))) {
      EXPECT_FALSE(b->isEnabled());
    }
  }
  EXPECT_FALSE(f.view()->updateButton()->isEnabled());
  EXPECT_EQ(f.view()->updateButton()->toolTip(),
            "Update works on one file at a time; 2 entries are selected");
  for (CommandId id : {kCmdFlip, kCmdConvertV64, kCmdConvertZ64, kCmdConvertN64, kCmdChecksum,
                       kCmdCompress, kCmdDelete, kCmdHashes})
    EXPECT_TRUE(f.action(id)->isEnabled()) << id;
  // None of the images is compressed.
  EXPECT_FALSE(f.action(kCmdDecompress)->isEnabled());

  // Shift+click: the range from the anchor.
  ClickWith(fx, "A.V64", Qt::NoModifier);
  // The plain click before this one left A alone selected and made it the anchor, so the range
  // runs over the four rows A to D.
  ClickWith(fx, "D.V64", Qt::ShiftModifier);
  EXPECT_EQ(SelectedTexts(fx), (std::vector<std::string>{"A.V64", "B.V64", "C.V64", "D.V64"}));
  EXPECT_EQ(f.action(kCmdSend)->toolTip(),
            "Send: works on one file at a time; 4 entries are selected");

  // Ctrl+A: every entry; the parent entry is listed but never worked on.
  fx.list()->setFocus();
  QTest::keyClick(fx.list(), Qt::Key_A, Qt::ControlModifier);
  // Six rows: "../", the four images and NOTES.TXT. The subjects are one fewer, because the parent
  // entry is not counted among them.
  EXPECT_EQ(SelectedTexts(fx).size(), 6u);
  EXPECT_EQ(fx.model->SelectionSubjects().size(), 5u);
  // Enter with several selected neither enters nor sends anything.
  int sends = 0;
  fx.model->SendHandler = [&] { ++sends; };
  QTest::keyClick(fx.list(), Qt::Key_Return);
  EXPECT_EQ(sends, 0);
  // "../" is among the selected rows, so a changed directory would mean that Enter had followed
  // it.
  EXPECT_EQ(fs::path(fx.model->CurrentDirectory()), dir.path());

  // One entry again: everything as before.
  ClickWith(fx, "B.V64", Qt::NoModifier);
  EXPECT_FALSE(fx.model->MultipleSelection());
  EXPECT_TRUE(f.action(kCmdSend)->isEnabled());
  EXPECT_EQ(f.action(kCmdSend)->toolTip(), "Send");
  EXPECT_TRUE(f.view()->updateButton()->isEnabled());
  // With a single entry the panel is filled from that image again.
  EXPECT_EQ(f.view()->titleEdit()->text(), "TEST IMAGE");
}

TEST(ManyFiles, AFlipOfSeveralFilesIsOneBatchWithOneProgressWindowAndOneSummary) {
  TempDir dir;
  std::vector<Bytes> images;
  // The images stay in memory because the flip rewrites the files; the results and the backup are
  // compared with them afterwards.
  for (std::uint32_t i = 0; i < 3; ++i) images.push_back(MakeV64Image(kImageSize, {}, i + 1));
  dir.Write("A.V64", images[0]);
  dir.Write("B.V64", images[1]);
  dir.Write("C.V64", images[2]);
  dir.Write("NOTES.TXT", std::string("hello\n"));
  // If the batch went down into folders, this image would turn up as an extra line in the summary.
  dir.Write("SUB/INNER.V64", MakeV64Image(4096));
  FrameFixture fx(dir.str());
  // Two files may run at the same time, yet the summary expected below is in list order and not in
  // order of finishing.
  fx.frame->SetBatchJobs(2);
  fx.ClickEntry("A.V64");
  fx.list()->setFocus();
  QTest::keyClick(fx.list(), Qt::Key_A, Qt::ControlModifier);
  std::vector<QString> captions, percents;
  bool frameDisabled = false;
  // Called with the progress window while trigger() is still running, so this is the place to look
  // at the state during the batch. frameDisabled is only ever turned on: one tick with the frame
  // disabled is enough.
  fx.frame->batchTick = [&](ui::BatchProgressDialog* d) {
    captions.push_back(d->windowTitle());
    percents.push_back(d->percentLabel()->text());
    frameDisabled = frameDisabled || !fx.frame->isEnabled();
  };
  ModalScript script;
  SummarySeen summary;
  script.Then(ReadSummary(&summary));
  fx.frame->action(kCmdFlip)->trigger();

  ASSERT_TRUE(summary.seen);
  EXPECT_EQ(summary.caption, "Byte Flipping");
  // Folders are left out; a file the command is not for fails with the reason.
  EXPECT_EQ(summary.lines,
            (std::vector<std::string>{"A.V64|done|", "B.V64|done|", "C.V64|done|",
                                      "NOTES.TXT|failed|not available: the file is not a "
                                      "recognised image"}));
  // Only the outcomes that occurred are named: no "0 cancelled" or "0 skipped".
  EXPECT_EQ(summary.totals, "3 done, 1 failed");
  EXPECT_TRUE(script.boxes.empty());  // no message box per file
  EXPECT_EQ(script.unhandled, 0);
  EXPECT_EQ(ReadFileBytes((dir.path() / "A.V64").string()), SwapPairs(images[0]));
  EXPECT_EQ(ReadFileBytes((dir.path() / "C.V64").string()), SwapPairs(images[2]));
  EXPECT_EQ(ReadFileBytes((dir.path() / "B.BAK").string()), images[1]);  // backups are on
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), "Byte Flipping");
  // The first tick comes before any progress is shown and the last one after all of it, so both
  // ends of the range are seen.
  EXPECT_EQ(percents.front(), "0%");
  EXPECT_EQ(percents.back(), "100%");
  EXPECT_TRUE(frameDisabled);
  EXPECT_TRUE(fx.frame->isEnabled());
  EXPECT_EQ(fx.frame->batchProgress(), nullptr);
  // The list shows the backups; the files worked on stay selected.
  const auto listed = fx.ListedEntries();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "A.BAK"), listed.end());
  // The new .BAK rows appear unselected between the old ones, so the selection has to follow the
  // entries and not the row numbers.
  EXPECT_EQ(SelectedTexts(fx), (std::vector<std::string>{"../", "A.V64", "B.V64", "C.V64",
                                                         "NOTES.TXT", "SUB/"}));
}

// Holds the rewrites of chosen images at their first step until the test lets them go.
class GateFiles : public FileSystem, public NameGate {
 public:
  explicit GateFiles(std::vector<std::string> held) : NameGate(std::move(held)) {}
  int MakeTemp(std::string* pattern, int suffixLength) override {
    // The gate comes before the real call, so a rewrite that is held has not made its temporary
    // file yet.
    Pass(*pattern);
    return FileSystem::MakeTemp(pattern, suffixLength);
  }
};

TEST(ManyFiles, CancelInTheMiddleStopsTheRunningFilesAndSkipsTheRest) {
  TempDir dir;
  std::vector<Bytes> images;
  const char* names[] = {"A.V64", "B.V64", "C.V64", "D.V64"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    images.push_back(MakeV64Image(kImageSize, {}, i + 1));
    dir.Write(names[i], images[i]);
  }
  FrameFixture fx(dir.str());
  // Two at a time: A runs through, B and then C (once A is done) wait at their first step.
  GateFiles gate({"CV.B.", "CV.C."});
  fx.frame->SetBatchJobs(2);
  fx.frame->SetBatchFiles(&gate);
  fx.ClickEntry("A.V64");
  ClickWith(fx, "D.V64", Qt::ShiftModifier);
  QString fileAtHand, count, percent;
  bool pressed = false;
  fx.frame->batchTick = [&](ui::BatchProgressDialog* d) {
    // With two jobs, B and C can both be waiting only when A has finished. That fixes the state at
    // the moment of the Cancel: one done, two running, D not started. The flag keeps later ticks
    // from pressing again.
    if (pressed || gate.Waiting() < 2) return;
    pressed = true;
    fileAtHand = d->fileLabel()->text();
    count = d->countLabel()->text();
    percent = d->percentLabel()->text();
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    // Release only after the Cancel: the other way round, B and C could run to their end before
    // the Cancel reached them.
    gate.Release();
  };
  ModalScript script;
  SummarySeen summary;
  script.Then(ReadSummary(&summary));
  // Compress looks at its Cancel between pieces (a flip runs to its end).
  fx.frame->action(kCmdCompress)->trigger();
  gate.Release();  // whatever happened, nothing stays held

  EXPECT_FALSE(gate.TimedOut()) << "the batch never had B and C running at once";
  ASSERT_TRUE(pressed);
  EXPECT_EQ(fileAtHand, "File: B.V64");
  // One file of four is 25%; the two held files add nothing to the percentage yet.
  EXPECT_EQ(count, "1 of 4 files done");
  EXPECT_EQ(percent, "25%");
  ASSERT_TRUE(summary.seen);
  // The two that were running end as cancelled with the command's own message. D never began, so
  // it is skipped and has no detail.
  EXPECT_EQ(summary.lines, (std::vector<std::string>{"A.V64|done|", "B.V64|cancelled|Compress File Aborted",
                                                     "C.V64|cancelled|Compress File Aborted",
                                                     "D.V64|skipped|"}));
  EXPECT_EQ(summary.totals, "1 done, 2 cancelled, 1 skipped");
  // A was finished before the Cancel and stays compressed: its result is A.Z64 and its original is
  // now A.BAK.
  EXPECT_TRUE(fs::exists(dir.path() / "A.Z64"));
  EXPECT_EQ(ReadFileBytes((dir.path() / "A.BAK").string()), images[0]);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(ReadFileBytes((dir.path() / names[i]).string()), images[i]) << names[i];
  // The exact listing also shows that the cancelled rewrites left no temporary files behind.
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"A.BAK", "A.Z64", "B.V64", "C.V64", "D.V64"}));
  EXPECT_TRUE(fx.frame->isEnabled());
}

TEST(ManyFiles, DeleteAsksOnceForAllWithNoAsDefault) {
  TempDir dir;
  dir.Write("A.TXT", std::string("a"));
  dir.Write("B.TXT", std::string("b"));
  dir.Write("C.TXT", std::string("c"));
  FrameFixture fx(dir.str());
  fx.ClickEntry("A.TXT");
  ClickWith(fx, "C.TXT", Qt::ControlModifier);
  ModalScript script;
  // The answer is queued first, because the question opens inside trigger().
  script.Press("No");
  fx.frame->action(kCmdDelete)->trigger();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text, "Deleting 2 Files\nAre You Sure ?");
  EXPECT_EQ(script.boxes[0].defaultButton, "No");
  EXPECT_TRUE(script.dialogs.empty());  // No: no batch, no summary
  EXPECT_TRUE(fs::exists(dir.path() / "A.TXT"));

  SummarySeen summary;
  script.Press("Yes");
  script.Then(ReadSummary(&summary));
  // The files are not selected again: answering No left A and C selected.
  fx.frame->action(kCmdDelete)->trigger();
  // The script collects boxes over its whole life: one from the run answered No and one from this
  // run.
  EXPECT_EQ(script.boxes.size(), 2u);  // one question, not one per file
  EXPECT_EQ(summary.lines, (std::vector<std::string>{"A.TXT|done|", "C.TXT|done|"}));
  EXPECT_EQ(summary.caption, "Deleting Files");
  EXPECT_FALSE(fs::exists(dir.path() / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir.path() / "C.TXT"));
  EXPECT_EQ(fx.ListedEntries(), (std::vector<std::string>{"../", "B.TXT"}));
  EXPECT_EQ(script.unhandled, 0);
}

TEST(ManyFiles, ChecksumsOfSeveralImagesAskOnceAndReportEachInTheSummary) {
  TempDir dir;
  dir.Write("A.V64", MakeV64Image(1052672));
  dir.Write("B.V64", MakeV64Image(1052672, {}, 2));
  FrameFixture fx(dir.str());
  fx.ClickEntry("A.V64");
  ClickWith(fx, "B.V64", Qt::ControlModifier);
  ModalScript script;
  SummarySeen summary;
  // This single No answers for both images.
  script.Press("No");
  script.Then(ReadSummary(&summary));
  fx.frame->action(kCmdChecksum)->trigger();
  // A fatal check, because the next lines read boxes[0].
  ASSERT_GE(script.boxes.size(), 1u);
  EXPECT_EQ(script.boxes[0].text,
            "Calculating the checksums of 2 images.\nCorrect each checksum that differs ?");
  EXPECT_EQ(script.boxes[0].defaultButton, "No");
  ASSERT_EQ(summary.lines.size(), 2u);
  // The fixtures carry no valid pair: each answered No with what the check found.
  for (const std::string& line : summary.lines)
    EXPECT_NE(line.find("|answered No|"), std::string::npos) << line;
  EXPECT_EQ(script.unhandled, 0);
}

TEST(ManyFiles, TheSummaryCopiesItsLinesAndTakesKeys) {
  // The window is built straight from made-up results, so no batch and no files are needed.
  std::vector<BatchResult> results = {
      {"A.V64", BatchStatus::Done, ""},
      {"B.V64", BatchStatus::Failed, "Error Opening File\nB.V64: permission denied"},
      {"C.V64", BatchStatus::Skipped, ""},
  };
  ui::BatchSummaryDialog d(QStringLiteral("Byte Flipping"), results, nullptr);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.totalsLabel()->text(), "1 done, 1 failed, 1 skipped");
  // The line break in the message becomes "; ", which keeps a result on one row here and on one
  // line in the copied text.
  EXPECT_EQ(d.table()->topLevelItem(1)->text(2), "Error Opening File; B.V64: permission denied");
  // Enter on Copy copies and leaves the window open; Enter elsewhere is OK.
  d.copyButton()->setFocus();
  QTest::keyClick(d.copyButton(), Qt::Key_Return);
  EXPECT_TRUE(d.isVisible());
  // Fields are separated by tabs and each line ends with a line break. An empty detail still gets
  // its tab, so every line has three fields.
  EXPECT_EQ(QApplication::clipboard()->text(),
            "A.V64\tdone\t\nB.V64\tfailed\tError Opening File; B.V64: permission denied\n"
            "C.V64\tskipped\t\n");
  // Tab reaches every control.
  d.table()->setFocus();
  QTest::keyClick(d.table(), Qt::Key_Tab);
  EXPECT_TRUE(d.copyButton()->hasFocus());
  QTest::keyClick(d.copyButton(), Qt::Key_Tab);
  EXPECT_TRUE(d.okButton()->hasFocus());
  QTest::keyClick(d.okButton(), Qt::Key_Return);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(ManyFiles, TheBatchProgressWindowTakesCancelFromEveryKeyAndItsCloseBox) {
  int cancels = 0;
  ui::BatchProgressDialog d(QStringLiteral("Compressing Files"), [&] { ++cancels; }, nullptr);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // The percentage is handed in next to the counts: 3 of 8 is 37.5, given here as the whole number
  // 37.
  d.Show(37, QStringLiteral("GAME.V64"), 3, 8);
  EXPECT_EQ(d.percentLabel()->text(), "37%");
  EXPECT_EQ(d.fileLabel()->text(), "File: GAME.V64");
  EXPECT_EQ(d.countLabel()->text(), "3 of 8 files done");
  EXPECT_EQ(d.bar()->value(), 37);
  QTest::keyClick(d.cancelButton(), Qt::Key_Return);
  QTest::keyClick(&d, Qt::Key_Escape);
  d.close();
  QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
  // Enter, Escape, the close box and the mouse count once each. The button still works after the
  // first press, so the callback has to bear being called repeatedly.
  EXPECT_EQ(cancels, 4);
  // It stays up until the batch has ended.
  EXPECT_TRUE(d.isVisible());
}

}  // namespace
}  // namespace corvane::test
