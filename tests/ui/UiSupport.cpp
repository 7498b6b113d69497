#include "tests/ui/UiSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace corvane::test {

void NameGate::Pass(const std::string& name) {
  bool hold = false;
  for (const std::string& h : held_) hold = hold || name.find(h) != std::string::npos;
  if (!hold) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  if (!released_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; })) timedOut_ = true;
}

int NameGate::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void NameGate::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  released_.notify_all();
}

bool NameGate::TimedOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timedOut_;
}

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt's own per-user files (the file dialog's history in QtProject.conf, caches) go to a
    // folder of this run: nothing carries over from one run, or one test, to the next.
    ASSERT_TRUE(::mkdtemp(home_.data())) << "no temporary folder";
    for (const char* dir :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const std::string path = home_ + "/" + dir;
      std::filesystem::create_directory(path);
      ::setenv(dir, path.c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_ = "/tmp/corvane-ui-home-XXXXXX";
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QString Plain(QString s) { return s.remove('&'); }

}  // namespace

void ClickBoxButton(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (Plain(b->text()) == Plain(text)) {
      b->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString() << " on box " << box->text().toStdString();
  box->reject();
}

void Pump(int ms) { QTest::qWait(ms); }

bool WaitUntil(const std::function<bool()>& done, const std::string& what, int ms) {
  if (QTest::qWaitFor(done, ms)) return true;
  ADD_FAILURE() << what << " never came within " << ms << " ms; open windows: " << OpenWindows();
  return false;
}

ModalScript::ModalScript() {
  timer_.setInterval(15);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

ModalScript::~ModalScript() {
  timer_.stop();
  if (!steps_.empty() && !timedOut_)
    ADD_FAILURE() << StepName(stepsDone_ + 1, steps_.front().what)
                  << " never came: the command ended first; open windows: " << OpenWindows();
}

void ModalScript::Then(std::string what, Handler h) {
  steps_.push_back({std::move(what), std::move(h)});
}

std::string ModalScript::StepName(std::size_t number, const std::string& what) const {
  std::string name = "step " + std::to_string(number);
  if (!what.empty()) name += " (" + what + ")";
  return name;
}

// The window as a `T`; null, with a failure and the window closed, when it is something else.
template <typename T>
T* Expected(QWidget* w, const char* what) {
  if (auto* t = qobject_cast<T*>(w)) return t;
  ADD_FAILURE() << "expected " << what << ", got " << w->metaObject()->className() << " \""
                << w->windowTitle().toStdString() << "\"";
  if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
  return nullptr;
}

void ModalScript::Press(const QString& button) {
  Then("a message box answered " + Plain(button).toStdString(), [button](QWidget* w) {
    if (auto* box = Expected<QMessageBox>(w, "a message box")) ClickBoxButton(box, button);
  });
}

void ModalScript::ChooseFile(const std::string& path) {
  Then("a file chooser answered " + path, [path](QWidget* w) {
    if (auto* chooser = Expected<QFileDialog>(w, "a file chooser")) ChooseFileIn(chooser, path);
  });
}

void ChooseFileIn(QFileDialog* chooser, const std::string& path) {
  const QFileInfo file(QString::fromStdString(path));
  chooser->setDirectory(file.absolutePath());
  auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
  if (!name) {
    ADD_FAILURE() << "the file chooser has no name field";
    chooser->reject();
    return;
  }
  name->setText(file.fileName());
  QMetaObject::invokeMethod(chooser, "accept");  // protected in QFileDialog, a slot all the same
}

void ModalScript::CloseWindow(QWidget* w) {
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    if (box->defaultButton()) box->defaultButton()->click();
    else box->reject();
  } else if (auto* d = qobject_cast<QDialog*>(w)) {
    d->reject();
  } else {
    w->close();
  }
}

void ModalScript::Poll() {
  QWidget* w = QApplication::activeModalWidget();
  if (w && !w->isVisible()) w = nullptr;
  if (w && w == last_.data()) {
    // The window of the step before is still open: its step did not end it (or not yet).
    idleSince_.invalidate();
    if (!stepRunning_ && lastSince_.isValid() && lastSince_.elapsed() > boundMs_) {
      timedOut_ = true;
      ADD_FAILURE() << (lastStep_.empty() ? std::string("a window closed by the script")
                                          : lastStep_)
                    << " left its window open for " << boundMs_ << " ms: "
                    << w->metaObject()->className() << " \"" << w->windowTitle().toStdString()
                    << "\" is still open; open windows: " << OpenWindows();
      lastSince_.invalidate();
      CloseWindow(w);
    }
    return;
  }
  if (!w) {
    if (steps_.empty()) {
      idleSince_.invalidate();
      return;
    }
    if (!idleSince_.isValid()) idleSince_.start();
    if (idleSince_.elapsed() > boundMs_) {
      timedOut_ = true;
      ADD_FAILURE() << StepName(stepsDone_ + 1, steps_.front().what) << " never came within "
                    << boundMs_ << " ms; open windows: " << OpenWindows();
      // The rest cannot come in order either: later windows are closed as unhandled.
      steps_.clear();
      idleSince_.invalidate();
    }
    return;
  }
  idleSince_.invalidate();
  last_ = w;
  lastSince_.start();
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    SeenBox seen;
    seen.text = box->text();
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    seen.yesNo = box->button(QMessageBox::Yes) != nullptr;
    if (box->defaultButton()) seen.defaultButton = Plain(box->defaultButton()->text());
    boxes.push_back(seen);
  } else {
    dialogs.push_back(w->windowTitle());
  }
  if (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    ++stepsDone_;
    lastStep_ = StepName(stepsDone_, step.what);
    // Run from a timer of its own, not inside this timer's slot: a step that opens a window of
    // its own (an overwrite question after a chooser's Enter) would block the script. Not from a
    // posted call either: a step that waits for a worker's result (QFutureWatcher) then now and
    // again never saw it, as events posted meanwhile waited for that call to return.
    QPointer<QWidget> window(w);
    stepRunning_ = true;
    QTimer::singleShot(
        1, this,
        [this, window, handler = std::move(step.handler), name = lastStep_] {
          if (!window) {
            ADD_FAILURE() << name << ": its window was gone before the step ran";
          } else {
            handler(window.data());
          }
          // The window has its bound to close from the end of its step: a step may itself wait.
          stepRunning_ = false;
          lastSince_.start();
        });
    return;
  }
  ++unhandled;
  lastStep_.clear();
  CloseWindow(w);
}

std::string OpenWindows() {
  std::string out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (!out.empty()) out += ", ";
    out += "\"" + w->windowTitle().toStdString() + "\" (" + w->metaObject()->className() + ")";
  }
  return out.empty() ? "none" : out;
}

FrameFixture::FrameFixture(const std::string& dir, bool show, std::vector<std::string> driveList)
    : oldCwd(std::filesystem::current_path()) {
  drives.drives = std::move(driveList);
  store.WriteString(kSettingsSection, "DefaultDir", dir);
  model = std::make_unique<ViewModel>(host, store, &drives);
  frame = std::make_unique<ui::CMainFrame>(host, *model, store);
  host.SetMainWindow(frame.get());
  frame->view()->OnInitialUpdate();
  if (show) {
    frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
}

FrameFixture::~FrameFixture() {
  host.SetMainWindow(nullptr);
  frame.reset();
  std::error_code ec;
  std::filesystem::current_path(oldCwd, ec);
}

QListWidget* FrameFixture::list() const { return frame->view()->fileList(); }

std::vector<std::string> FrameFixture::ListedEntries() const {
  std::vector<std::string> out;
  for (int i = 0; i < list()->count(); ++i) out.push_back(list()->item(i)->text().toStdString());
  return out;
}

void FrameFixture::ClickEntry(const std::string& text) {
  const auto found = list()->findItems(QString::fromStdString(text), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text;
  list()->scrollToItem(found.front());
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                    list()->visualItemRect(found.front()).center());
}

void FrameFixture::DoubleClickEntry(const std::string& text) {
  const auto found = list()->findItems(QString::fromStdString(text), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text;
  list()->scrollToItem(found.front());
  const QPoint at = list()->visualItemRect(found.front()).center();
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace corvane::test
