// Shared pieces of the widget tests: the QApplication, a script for modal windows, and a main
// frame over a fixture directory.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/app/CorvaneView.h"
#include "tests/support/Fixtures.h"
#include "ui/app/MainFrame.h"
#include "ui/app/QtHost.h"
#include "core/Settings.h"
#include "core/ViewModel.h"

class QFileDialog;
class QListWidget;

namespace corvane::test {

// Holds the workers that reach it with a name holding one of `held` until the test lets them
// go, so that a test sees files running at once on any machine. Bounded: a worker held 10 s
// goes on and TimedOut() says so, so that a test that never lets go fails instead of hanging.
class NameGate {
 public:
  explicit NameGate(std::vector<std::string> held) : held_(std::move(held)) {}
  ~NameGate() { Release(); }
  // Called by the worker; returns at once for a name not held.
  void Pass(const std::string& name);
  int Waiting();
  void Release();
  bool TimedOut();

 private:
  std::vector<std::string> held_;
  std::mutex mutex_;
  std::condition_variable released_;
  int waiting_ = 0;
  bool open_ = false;
  bool timedOut_ = false;
};

// A message box as the test saw it.
struct SeenBox {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool yesNo = false;
  QString defaultButton;  // "Yes", "No", "OK"
};

// Answers modal windows as they appear. Each step gets the next modal window; message boxes
// are recorded first. A modal window with no step left is closed (Escape for dialogs, the
// default button for boxes) so a test fails on its assertions instead of hanging. Nothing waits
// without bound: a step whose window never comes, or whose window stays open after the step,
// fails the test once the bound has run out, naming the step and the windows that were open,
// and the script closes what it can so that the command under test returns.
class ModalScript : public QObject {
 public:
  // A step's window has this long to appear, and then to close after its step. A window comes
  // tens of milliseconds after the one before; the margin is for a loaded two-core machine.
  static constexpr int kDefaultBoundMs = 5000;

  ModalScript();
  ~ModalScript() override;

  using Handler = std::function<void(QWidget*)>;
  void Then(Handler h) { Then(std::string(), std::move(h)); }
  // `what` names the step in a failure ("the size dialog"); "" names it by its number.
  void Then(std::string what, Handler h);
  // Presses the button with this text (`"&Yes"`, `"&No"`, `"OK"`) on the next message box.
  void Press(const QString& button);
  // Chooses `path` in the next window, a file chooser, as a user does: the name typed into its
  // name field, then Enter. (QFileDialog::selectFile leaves a focused name field alone.)
  void ChooseFile(const std::string& path);
  void SetBoundMs(int ms) { boundMs_ = ms; }

  std::vector<SeenBox> boxes;
  std::vector<QString> dialogs;  // captions of the other modal windows, in order
  int unhandled = 0;
  bool pending() const { return !steps_.empty(); }
  // Whether a bound ran out (the failure is already reported).
  bool timedOut() const { return timedOut_; }

 private:
  struct Step {
    std::string what;
    Handler handler;
  };
  void Poll();
  std::string StepName(std::size_t number, const std::string& what) const;
  void CloseWindow(QWidget* w);
  std::deque<Step> steps_;
  std::size_t stepsDone_ = 0;
  QTimer timer_;
  QPointer<QWidget> last_;
  std::string lastStep_;  // the step that `last_` was given to ("" when none was)
  QElapsedTimer lastSince_;  // since `last_` was handed over
  QElapsedTimer idleSince_;  // since a step began waiting with no new window
  int boundMs_ = kDefaultBoundMs;
  bool timedOut_ = false;
  bool stepRunning_ = false;  // a step is at work on its window
};

// "Corvane" (corvane::ui::CMainFrame), "Receive" (QFileDialog): every visible top-level window.
std::string OpenWindows();

// Chooses `path` in an open file chooser as a user does: the name typed into its name field,
// then Enter. (QFileDialog::selectFile leaves a name field that has the focus as it is.)
void ChooseFileIn(QFileDialog* chooser, const std::string& path);

// Clicks `button` of `box` by its text, ignoring '&'.
void ClickBoxButton(QMessageBox* box, const QString& text);

// Lets events run for `ms` milliseconds: for checks that something does NOT happen. To wait for
// something, use WaitUntil.
void Pump(int ms = 50);

// Lets events run until `done` holds, for at most `ms`; when it never does, fails the test with
// "`what` never came within MS ms" and returns false.
bool WaitUntil(const std::function<bool()>& done, const std::string& what,
               int ms = ModalScript::kDefaultBoundMs);

class DriveFake : public DriveLister {
 public:
  std::vector<std::string> drives = {"/"};
  std::vector<std::string> ListDrives() override { return drives; }
};

// A main frame over `dir` (the stored DefaultDir), with its own store, host and model.
struct FrameFixture {
  explicit FrameFixture(const std::string& dir, bool show = true,
                        std::vector<std::string> driveList = {"/"});
  ~FrameFixture();

  // Selects the entry with this text by a mouse click in the list.
  void ClickEntry(const std::string& text);
  void DoubleClickEntry(const std::string& text);
  std::vector<std::string> ListedEntries() const;
  QListWidget* list() const;

  MemorySettingsStore store;
  DriveFake drives;
  ui::QtHost host;
  std::unique_ptr<ViewModel> model;
  std::unique_ptr<ui::CMainFrame> frame;
  std::filesystem::path oldCwd;
};

}  // namespace corvane::test
