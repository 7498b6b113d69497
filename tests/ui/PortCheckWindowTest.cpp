// The Properties dialog's Test button: the selected port checked as the console's port check
// does, its report in a window that can be copied from.
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/UiSupport.h"
#include "ui/app/PortTest.h"
#include "ui/app/PropertiesDialog.h"

namespace corvane::test {
namespace {

struct CheckEnvironment {
  CheckEnvironment() : saved(ui::ActivePortCheckEnvironment()), finder(ui::ActivePortFinder()) {
    proc.Write("parport1/base-addr", std::string("632\t0\n"));
    PortEnvironment& env = ui::ActivePortCheckEnvironment();
    env.tryRaw = false;  // no port I/O from a test, whoever runs it
    env.procRoot = proc.str();
    env.devRoot = dev.str();
    env.sysRoot = dev.str();
    ui::ActivePortFinder() = [] { return std::vector<ui::PortListLine>{}; };
  }
  ~CheckEnvironment() {
    ui::ActivePortCheckEnvironment() = saved;
    ui::ActivePortFinder() = finder;
  }
  TempDir proc, dev;
  PortEnvironment saved;
  std::function<std::vector<ui::PortListLine>()> finder;
};

TEST(PortCheckWindow, TestChecksTheSelectedPortAndShowsACopyableReport) {
  CheckEnvironment env;
  Settings s;
  s.PortLabel = "LPT2";
  s.OutPort = 632;
  s.BIOSCODE = 3;
  ui::PropertiesDialog dialog(ui::ValuesFromSettings(s));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_EQ(dialog.portList()->currentRow(), 1);
  EXPECT_TRUE(dialog.testButton()->isEnabled());
  EXPECT_EQ(dialog.testButton()->text(), "&Test");
  // The keyboard reaches it from the list.
  dialog.portList()->setFocus();
  QTest::keyClick(dialog.portList(), Qt::Key_Tab);
  ASSERT_TRUE(dialog.testButton()->hasFocus());

  ModalScript script;
  QString report, caption;
  bool checked = false;
  script.Then([&](QWidget* w) {
    auto* window = qobject_cast<ui::PortReportWindow*>(w);
    ASSERT_NE(window, nullptr) << w->metaObject()->className();
    caption = window->windowTitle();
    QSignalSpy done(window, &ui::PortReportWindow::checked);
    checked = window->Finished() || done.wait(20000);
    report = window->report()->toPlainText();
    QTest::mouseClick(window->copyButton(), Qt::LeftButton);
    // Enter in the report is Close's.
    QTest::keyClick(window->report(), Qt::Key_Return);
  });
  // Enter on the focused Test button runs the check, not OK.
  QTest::keyClick(dialog.testButton(), Qt::Key_Return);
  ASSERT_TRUE(checked) << "the check never ended";
  EXPECT_EQ(caption, "Port Check");
  const QStringList lines = report.split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.front(), "port 0x278, BIOS variant 3 (Vellum)");
  EXPECT_TRUE(lines[1].contains("0x278")) << report.toStdString();
  EXPECT_EQ(lines.back(), "Result: not ready for a transfer.");
  EXPECT_EQ(QApplication::clipboard()->text(), report);
  EXPECT_EQ(script.unhandled, 0);
  // The dialog is still open, nothing applied.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);

  // The variant chosen in the dialog, applied or not, is the one checked.
  script.Then([&](QWidget* w) {
    auto* window = qobject_cast<ui::PortReportWindow*>(w);
    ASSERT_NE(window, nullptr);
    QSignalSpy done(window, &ui::PortReportWindow::checked);
    checked = window->Finished() || done.wait(20000);
    report = window->report()->toPlainText();
    QTest::keyClick(window->closeButton(), Qt::Key_Escape);
  });
  QTest::mouseClick(dialog.radio(2), Qt::LeftButton);
  QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(report.startsWith("port 0x278, BIOS variant 2 (Bung > 1.30)")) << report.toStdString();
}

TEST(PortCheckWindow, TestIsOffWithNoPortSelected) {
  CheckEnvironment env;
  Settings s;
  s.PortLabel = "";
  s.OutPort = 0;
  ui::PropertiesDialog dialog(ui::ValuesFromSettings(s));
  EXPECT_EQ(dialog.portList()->selectedItems().size(), 0);
  EXPECT_FALSE(dialog.testButton()->isEnabled());
  dialog.portList()->setCurrentRow(2);
  EXPECT_TRUE(dialog.testButton()->isEnabled());
  EXPECT_EQ(ui::PortNameOfLine({"LPT3\tPort 0x3BC", 956}), "0x3BC");
  EXPECT_EQ(ui::PortNameOfLine({"Bridge\t/dev/ttyUSB0", 0, "/dev/ttyUSB0"}), "bridge:/dev/ttyUSB0");
}

}  // namespace
}  // namespace corvane::test
