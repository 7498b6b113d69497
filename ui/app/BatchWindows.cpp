/*
 * Builds the two windows of a batch and leaves running it to the caller. The progress window shows
 * what Show is told and passes each way of dismissing it to one callback, without closing itself.
 * The summary keeps its own copy of the results; its table, its totals and the copied text all
 * come from that copy and so agree. OneLine flattens messages for the table and the clipboard
 * alike.
 */
#include "ui/app/BatchWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

// "Error\n  \nGAME.V64: denied" becomes "Error; GAME.V64: denied".
QString OneLine(const std::string& text) {
  QStringList parts = ModelText(text).split('\n', Qt::SkipEmptyParts);
  for (QString& p : parts) p = p.trimmed();
  // A line of nothing but blanks gets past SkipEmptyParts and is empty only once trimmed, so it is
  // taken out here. A null QString equals an empty one, so both go.
  parts.removeAll(QString());
  return parts.join(QStringLiteral("; "));
}

// --- progress ---

BatchProgressDialog::BatchProgressDialog(const QString& caption, std::function<void()> onCancel,
                                         QWidget* owner)
    : QDialog(nullptr), onCancel_(std::move(onCancel)) {
  // No parent: the frame it belongs to is disabled while the batch runs, this window is not.
  setWindowTitle(caption);
  setFont(DialogFont());
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  percent_ = new QLabel(QStringLiteral("0%"), this);
  percent_->setAlignment(Qt::AlignCenter);
  layout->addWidget(percent_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  // Dialog units are measured from the font, so setFont has to come first.
  bar_->setMinimumWidth(DialogUnits(font()).X(200));
  layout->addWidget(bar_);
  file_ = new QLabel(this);
  // Plain text keeps a file name containing something like <b> from being shown as markup.
  file_->setTextFormat(Qt::PlainText);
  layout->addWidget(file_);
  count_ = new QLabel(this);
  layout->addWidget(count_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setDefault(true);
  row->addWidget(cancel_);
  row->addStretch();
  layout->addLayout(row);
  // onCancel_ is called without a check, and an empty std::function throws, so the caller must
  // supply one.
  connect(cancel_, &QPushButton::clicked, this, [this] { onCancel_(); });
  // Enter anywhere is the Cancel button's, as in every progress window.
  new EnterRule(this, cancel_, [this] { onCancel_(); });
  if (owner) {
    // Creates the native window early, as windowHandle() is null before that. The transient parent
    // then ties this window to its owner, which the missing QWidget parent does not do.
    winId();
    if (QWindow* w = windowHandle()) w->setTransientParent(owner->window()->windowHandle());
    // Fixes the size before rect() is used to centre the window on its owner.
    adjustSize();
    move(owner->window()->frameGeometry().center() - rect().center());
  }
}

void BatchProgressDialog::Show(int percent, const QString& fileAtHand, std::size_t ended,
                               std::size_t total) {
  // QProgressBar ignores a value outside its range, while the label would print it, so `percent`
  // should be 0 to 100.
  bar_->setValue(percent);
  const QString text = QStringLiteral("%1%").arg(percent);
  if (percent_->text() != text) percent_->setText(text);
  // With no file at hand the line is emptied, prefix included.
  const QString file = fileAtHand.isEmpty() ? QString() : QStringLiteral("File: ") + fileAtHand;
  if (file_->text() != file) file_->setText(file);
  const QString count = QStringLiteral("%1 of %2 files done").arg(ended).arg(total);
  if (count_->text() != count) count_->setText(count);
}

// Escape arrives here. The base class is not called, since it would hide the window while the
// batch still runs.
void BatchProgressDialog::reject() { onCancel_(); }

void BatchProgressDialog::closeEvent(QCloseEvent* event) {
  // A close() from code ends up here too, so the window's creator has to hide or delete it
  // instead.
  event->ignore();
  onCancel_();
}

// --- summary ---

BatchSummaryDialog::BatchSummaryDialog(const QString& caption,
                                       const std::vector<BatchResult>& results, QWidget* owner)
    : QDialog(owner), results_(results) {
  setWindowTitle(caption);
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  totals_ = new QLabel(this);
  layout->addWidget(totals_);
  table_ = new QTreeWidget(this);
  table_->setRootIsDecorated(false);
  table_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Result"),
                           QStringLiteral("Details")});
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const BatchResult& r : results_) {
    auto* item = new QTreeWidgetItem(table_);
    item->setText(0, ModelText(r.entry));
    item->setText(1, QString::fromLatin1(BatchStatusName(r.status)));
    item->setText(2, OneLine(r.detail));
    // The tooltip keeps the message with its own line breaks, which the cell has lost.
    item->setToolTip(2, ModelText(r.detail));
  }
  for (int c = 0; c < 2; ++c) table_->resizeColumnToContents(c);
  table_->setMinimumWidth(DialogUnits(font()).X(300));
  layout->addWidget(table_);
  auto* row = new QHBoxLayout;
  copy_ = new QPushButton(QStringLiteral("&Copy"), this);
  copy_->setToolTip(QStringLiteral("Copy every line to the clipboard"));
  row->addWidget(copy_);
  row->addStretch();
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  row->addWidget(ok_);
  layout->addLayout(row);
  totals_->setText(Totals());
  connect(copy_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(Text()); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  if (table_->topLevelItemCount() > 0) table_->setCurrentItem(table_->topLevelItem(0));
  table_->setFocus();
  ApplyEnterRule(this, ok_);
}

// The order is fixed and does not follow the results. Kinds that do not occur are left out, so an
// empty batch gives an empty text.
QString BatchSummaryDialog::Totals() const {
  const BatchStatus order[] = {BatchStatus::Done, BatchStatus::Failed, BatchStatus::AnsweredNo,
                               BatchStatus::Cancelled, BatchStatus::Skipped};
  QStringList parts;
  for (BatchStatus s : order) {
    const auto n = std::count_if(results_.begin(), results_.end(),
                                 [s](const BatchResult& r) { return r.status == s; });
    if (n > 0) parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(BatchStatusName(s)));
  }
  return parts.join(QStringLiteral(", "));
}

// OneLine matters here: a line break inside a detail would split one file's record in two when
// pasted. The last record ends in a line break as well.
QString BatchSummaryDialog::Text() const {
  QString out;
  for (const BatchResult& r : results_)
    out += ModelText(r.entry) + '\t' + QString::fromLatin1(BatchStatusName(r.status)) + '\t' +
           OneLine(r.detail) + '\n';
  return out;
}

}  // namespace corvane::ui
