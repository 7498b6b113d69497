// The modal-window script itself: a step whose window never comes, or whose window stays open,
// fails the test within the script's bound and says what it waited for and what was open; a
// file chooser is answered even while its name field has the focus.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "tests/support/Fixtures.h"
#include "tests/ui/UiSupport.h"

namespace corvane::test {
namespace {

using ::testing::TestPartResultArray;
using Reporter = ::testing::ScopedFakeTestPartResultReporter;

// Runs the event loop until `done` holds, or for at most `boundMs`; whether `done` came.
bool RunUntil(const std::function<bool()>& done, int boundMs) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(10);
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

// A failure's own text, without the "Failed" line that ADD_FAILURE puts first.
std::string Message(const TestPartResultArray& results, int i) {
  std::string text = results.GetTestPartResult(i).message();
  const std::string lead = "Failed\n";
  return text.rfind(lead, 0) == 0 ? text.substr(lead.size()) : text;
}

std::string Messages(const TestPartResultArray& results) {
  std::string all;
  for (int i = 0; i < results.size(); ++i) all += std::string(results.GetTestPartResult(i).message()) + "\n";
  return all;
}

TEST(ModalScript, AStepWhoseWindowNeverComesFailsWithinItsBound) {
  QWidget main;
  main.setWindowTitle("Main");
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  TestPartResultArray results;
  bool came = false;
  {
    Reporter reporter(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ModalScript script;
    script.SetBoundMs(300);
    script.Then("the size dialog", [](QWidget*) {});
    came = RunUntil([&] { return script.timedOut(); }, 5000);
  }
  EXPECT_TRUE(came) << "the script never reported the missing window within 5 s";
  ASSERT_EQ(results.size(), 1) << Messages(results);
  EXPECT_TRUE(results.GetTestPartResult(0).nonfatally_failed());
  EXPECT_EQ(Message(results, 0),
            "step 1 (the size dialog) never came within 300 ms; open windows: \"Main\" (QWidget)");
}

TEST(ModalScript, AWindowLeftOpenByItsStepFailsAndIsClosed) {
  TestPartResultArray results;
  int result = -1;
  bool hardBound = false;
  {
    Reporter reporter(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ModalScript script;
    script.SetBoundMs(300);
    script.Then("a step that does nothing", [](QWidget*) {});
    QDialog stubborn;
    stubborn.setWindowTitle("Stubborn");
    // The last net, so that a broken script fails this test instead of hanging it.
    QTimer::singleShot(5000, &stubborn, [&] {
      hardBound = true;
      stubborn.reject();
    });
    result = stubborn.exec();
  }
  EXPECT_FALSE(hardBound) << "the script never closed the window within 5 s";
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_EQ(results.size(), 1) << Messages(results);
  EXPECT_EQ(Message(results, 0),
            "step 1 (a step that does nothing) left its window open for 300 ms: QDialog "
            "\"Stubborn\" is still open; open windows: \"Stubborn\" (QDialog)");
}

TEST(ModalScript, AStepLeftWhenTheCommandEndsFails) {
  TestPartResultArray results;
  {
    Reporter reporter(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ModalScript script;
    script.Press("OK");
  }
  ASSERT_EQ(results.size(), 1) << Messages(results);
  EXPECT_EQ(Message(results, 0),
            "step 1 (a message box answered OK) never came: the command ended first; open "
            "windows: none");
}

// The chooser as the main window's commands open it; its name field takes the focus once the
// window is active, and then QFileDialog::selectFile no longer fills it in.
TEST(ModalScript, AFileChooserIsAnsweredWhileItsNameFieldHasTheFocus) {
  TempDir dir;
  const std::string target = (dir.path() / "NEW.V64").string();
  ModalScript script;
  bool focused = false;
  script.Then("the chooser with its name field focused", [&](QWidget* w) {
    auto* chooser = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
    auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    chooser->activateWindow();
    name->setFocus();
    focused = QTest::qWaitFor([&] { return name->hasFocus(); }, 5000);
    ChooseFileIn(chooser, target);
  });
  const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), dir.str().c_str());
  EXPECT_TRUE(focused) << "the name field never got the focus within 5 s";
  EXPECT_EQ(chosen.toStdString(), target);
  EXPECT_FALSE(script.timedOut());
}

}  // namespace
}  // namespace corvane::test
