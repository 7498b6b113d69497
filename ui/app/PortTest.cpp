/*
 * Builds a text report on one port and shows it in a dialog. CheckPortReport picks the port, opens
 * it and runs the link check, ending early with the reason when the pick or the opening fails.
 * PortReportWindow runs it on a pool thread with copies of its inputs, so the worker touches no
 * widget, and the watcher's finished signal brings the lines back to the window's thread.
 */
#include "ui/app/PortTest.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <memory>

#include "link/PortCheck.h"
#include "link/UnitLink.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/PropertiesDialog.h"

namespace corvane::ui {

// The bridge is tested first because bridge lines carry port 0 and would otherwise come out as
// "0x0". A plain line with port 632 gives "0x278".
std::string PortNameOfLine(const PortListLine& line) {
  if (!line.bridge.empty()) return "bridge:" + line.bridge;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(line.port));
  return buf;
}

PortEnvironment& ActivePortCheckEnvironment() {
  static PortEnvironment env;
  return env;
}

QStringList CheckPortReport(const std::string& given, int biosCode, const PortEnvironment& env,
                            bool* ok) {
  *ok = false;
  QStringList out;
  PortChoice choice;
  std::string error;
  if (!ChoosePort(given, 0, &choice, &error, env.procRoot)) {
    out << QString::fromStdString(error);
    return out;
  }
  const std::string variant =
      "BIOS variant " + std::to_string(biosCode) + " (" + BiosVariantName(biosCode) + ")";
  PortReach how = PortReach::None;
  std::string device, why;
  std::unique_ptr<PortIo> port = OpenCheckPort(choice, biosCode, &how, &device, &why, env);
  if (!port) {
    out << QString::fromStdString("port " + PortChoiceText(choice) + ", " + variant);
    out << QString::fromStdString(why);
    return out;
  }
  // The opened device is added in parentheses unless the port was itself chosen as a device.
  const std::string mapped =
      device.empty() || choice.kind == PortChoice::Kind::Device ? "" : " (" + device + ")";
  out << QString::fromStdString("port " + PortChoiceText(choice) + " through " +
                                PortAccessName(how) + mapped + ", " + variant);
  LinkState state;  // a check of its own: the transfers' toggle pair is not touched
  const PortCheckReport report =
      CheckPort(*port, static_cast<std::uint16_t>(choice.base), biosCode, how, state);
  for (const std::string& line : report.lines) out << QString::fromStdString(line);
  *ok = report.portAnswers && report.unitAnswered;
  return out;
}

PortReportWindow::PortReportWindow(const std::string& given, int biosCode, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Port Check"));
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  // Read-only, but the keyboard can still move through it and select for copying.
  text_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  text_->setMinimumSize(DialogUnits(font()).Size(260, 90));
  text_->setPlainText(QStringLiteral("Checking %1...").arg(QString::fromStdString(given)));
  layout->addWidget(text_);
  auto* row = new QHBoxLayout;
  copy_ = new QPushButton(QStringLiteral("&Copy"), this);
  copy_->setAutoDefault(false);
  copy_->setEnabled(false);
  row->addWidget(copy_);
  row->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setDefault(true);
  row->addWidget(close_);
  layout->addLayout(row);
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(text_->toPlainText()); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // Connected before setFuture so that a check which ends at once is not missed. Copy stays off
  // until now, which keeps the "Checking" text off the clipboard, and finished_ is set before the
  // signal so that a slot already sees Finished() true.
  connect(&watcher_, &QFutureWatcherBase::finished, this, [this] {
    text_->setPlainText(watcher_.result().join('\n'));
    copy_->setEnabled(true);
    finished_ = true;
    emit checked();
  });
  ApplyEnterRule(this, close_);
  const PortEnvironment env = ActivePortCheckEnvironment();
  watcher_.setFuture(QtConcurrent::run([given, biosCode, env] {
    bool ok = false;
    QStringList lines = CheckPortReport(given, biosCode, env, &ok);
    lines << (ok ? QStringLiteral("Result: the port and the unit answered.")
                 : QStringLiteral("Result: not ready for a transfer."));
    return lines;
  }));
  text_->setFocus();
}

// Closing the window early blocks here until the check ends. CheckPortReport has then released its
// port, so the caller can go on to use it.
PortReportWindow::~PortReportWindow() { watcher_.waitForFinished(); }

}  // namespace corvane::ui
