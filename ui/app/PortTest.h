// The Properties dialog's port check: the port of the selected list line checked as
// `corvane-cli ports --check` does, on a worker thread, and its report in a window the user
// can copy from.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>
#include <string>

#include "link/PortSelect.h"

class QPlainTextEdit;
class QPushButton;

namespace corvane::ui {

struct PortListLine;

// The port a list line names, as --port takes it: "0x278", "bridge:/dev/ttyUSB0".
std::string PortNameOfLine(const PortListLine& line);

// Checks the port `given` for variant `biosCode`: the lines of the report, the first naming the
// port, how it was reached and the variant; a port that cannot be opened gives why. *ok: the
// port answers and so did the unit.
QStringList CheckPortReport(const std::string& given, int biosCode, const PortEnvironment& env,
                            bool* ok);

// Where the checks look for and open ports (tests replace it).
PortEnvironment& ActivePortCheckEnvironment();

// The report window: the check runs when it opens; Copy puts the report on the clipboard.
class PortReportWindow : public QDialog {
  Q_OBJECT
 public:
  PortReportWindow(const std::string& given, int biosCode, QWidget* parent);
  ~PortReportWindow() override;

  QPlainTextEdit* report() const { return text_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* closeButton() const { return close_; }
  bool Finished() const { return finished_; }

 signals:
  void checked();  // the report is complete

 private:
  QFutureWatcher<QStringList> watcher_;
  QPlainTextEdit* text_;
  QPushButton* copy_;
  QPushButton* close_;
  bool finished_ = false;
};

}  // namespace corvane::ui
