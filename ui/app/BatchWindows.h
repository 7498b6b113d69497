// The windows of a command run on several files at once: one progress window for the whole
// batch (overall percentage, the file at hand, one Cancel) and one summary at its end.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "core/Batch.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace corvane::ui {

class BatchProgressDialog : public QDialog {
  Q_OBJECT
 public:
  // `caption` names the command ("Byte Flipping"); Cancel, Escape, Enter and the close box
  // all call `onCancel` and leave the window open until the batch has ended.
  BatchProgressDialog(const QString& caption, std::function<void()> onCancel, QWidget* owner);

  // Shows the batch as it is now: percentage, "File: NAME", "N of M done".
  void Show(int percent, const QString& fileAtHand, std::size_t ended, std::size_t total);

  QProgressBar* bar() const { return bar_; }
  QLabel* percentLabel() const { return percent_; }
  QLabel* fileLabel() const { return file_; }
  QLabel* countLabel() const { return count_; }
  QPushButton* cancelButton() const { return cancel_; }

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QProgressBar* bar_;
  QLabel* percent_;
  QLabel* file_;
  QLabel* count_;
  QPushButton* cancel_;
};

// One line per file: the file, its result, and the reason or what the command said.
class BatchSummaryDialog : public QDialog {
  Q_OBJECT
 public:
  BatchSummaryDialog(const QString& caption, const std::vector<BatchResult>& results,
                     QWidget* owner);

  // "N done, N failed, N cancelled, N skipped" (the kinds that occur).
  QString Totals() const;
  // The lines as text, one a line: "FILE<TAB>RESULT<TAB>DETAIL" (what Copy puts on the clipboard).
  QString Text() const;

  QTreeWidget* table() const { return table_; }
  QLabel* totalsLabel() const { return totals_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* okButton() const { return ok_; }

 private:
  std::vector<BatchResult> results_;
  QTreeWidget* table_;
  QLabel* totals_;
  QPushButton* copy_;
  QPushButton* ok_;
};

// A result's detail on one line: the lines of a message joined with "; ".
QString OneLine(const std::string& text);

}  // namespace corvane::ui
