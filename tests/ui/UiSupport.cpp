#include "tests/ui/UiSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace corvane::test {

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

ModalScript::ModalScript() {
  timer_.setInterval(15);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

ModalScript::~ModalScript() { timer_.stop(); }

void ModalScript::Press(const QString& button) {
  Then([button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) {
      ADD_FAILURE() << "expected a message box, got " << w->windowTitle().toStdString();
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    ClickBoxButton(box, button);
  });
}

void ModalScript::Poll() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w || w == last_.data() || !w->isVisible()) return;
  last_ = w;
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
  if (!handlers_.empty()) {
    Handler h = std::move(handlers_.front());
    handlers_.pop_front();
    h(w);
    return;
  }
  ++unhandled;
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    if (box->defaultButton()) box->defaultButton()->click();
    else box->reject();
  } else if (auto* d = qobject_cast<QDialog*>(w)) {
    d->reject();
  }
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
