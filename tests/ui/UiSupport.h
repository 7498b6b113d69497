// Shared pieces of the widget tests: the QApplication, a script for modal windows, and a main
// frame over a fixture directory.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/CorvaneView.h"
#include "tests/support/Fixtures.h"
#include "ui/app/MainFrame.h"
#include "ui/app/QtHost.h"
#include "core/Settings.h"
#include "core/ViewModel.h"

class QListWidget;

namespace corvane::test {

// A message box as the test saw it.
struct SeenBox {
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool yesNo = false;
  QString defaultButton;  // "Yes", "No", "OK"
};

// Answers modal windows as they appear. Each handler gets the next modal window; message boxes
// are recorded first. A modal window with no handler left is closed (Escape for dialogs, the
// default button for boxes) so a test fails on its assertions instead of hanging.
class ModalScript : public QObject {
 public:
  ModalScript();
  ~ModalScript() override;

  using Handler = std::function<void(QWidget*)>;
  void Then(Handler h) { handlers_.push_back(std::move(h)); }
  // Presses the button with this text (`"&Yes"`, `"&No"`, `"OK"`) on the next message box.
  void Press(const QString& button);

  std::vector<SeenBox> boxes;
  std::vector<QString> dialogs;  // captions of the other modal windows, in order
  int unhandled = 0;
  bool pending() const { return !handlers_.empty(); }

 private:
  void Poll();
  std::deque<Handler> handlers_;
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Clicks `button` of `box` by its text, ignoring '&'.
void ClickBoxButton(QMessageBox* box, const QString& text);

// Lets events run for `ms` milliseconds.
void Pump(int ms = 50);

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
