#include "ui/app/CorvaneView.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringDecoder>
#include <algorithm>

#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/HashTips.h"
#include "core/ImageInfo.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

QString OrderTip(ByteOrder order) {
  switch (order) {
    case ByteOrder::V64: return QStringLiteral("Byte order: v64 (pairs swapped, the unit's own)");
    case ByteOrder::Z64: return QStringLiteral("Byte order: z64 (the cartridge's own)");
    case ByteOrder::N64: return QStringLiteral("Byte order: n64 (32-bit words reversed)");
  }
  return QString();
}

int DriveOfDirectory(const std::vector<std::string>& drives, const std::string& dir) {
  int best = -1;
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const std::string& d = drives[i];
    const bool holds = d == "/" || dir == d ||
                       (dir.size() > d.size() && dir.compare(0, d.size(), d) == 0 &&
                        (d.back() == '/' || dir[d.size()] == '/'));
    if (holds && (best < 0 || d.size() > bestLength)) {
      best = static_cast<int>(i);
      bestLength = d.size();
    }
  }
  return best;
}

namespace {

QLineEdit* AddEdit(QWidget* parent, const DialogUnits& du, int x, int y, int w, int h,
                   bool readOnly, int maxLength) {
  auto* edit = new QLineEdit(parent);
  du.Place(edit, x, y, w, h);
  edit->setReadOnly(readOnly);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}

void AddLabel(QWidget* parent, const DialogUnits& du, const char* text, int x, int y, int w,
              int h) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  du.Place(label, x, y, w, h);
}

}  // namespace

CCorvaneView::CCorvaneView(ViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFont(DialogFont());
  const DialogUnits du(font());
  formSize_ = du.Size(315, 120);

  browserGroup_ = new QGroupBox(this);
  du.Place(browserGroup_, 5, 0, 130, 120);
  infoGroup_ = new QGroupBox(this);
  du.Place(infoGroup_, 140, 0, 175, 120);

  drives_ = new QComboBox(this);
  du.Place(drives_, 10, 10, 120, 12);  // a drop-down list's template height includes its list
  files_ = new QListWidget(this);
  du.Place(files_, 10, 25, 120, 90);
  files_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Ctrl+click, Shift+click and Ctrl+A select several files for the commands that run on many.
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);

  AddLabel(this, du, "V64 Image Name", 150, 10, 56, 8);
  title_ = AddEdit(this, du, 150, 20, 120, 12, false, 20);
  update_ = new QPushButton(QStringLiteral("Update"), this);
  du.Place(update_, 275, 20, 32, 12);
  AddLabel(this, du, "Manufacturer", 150, 40, 43, 8);
  maker_ = AddEdit(this, du, 150, 50, 135, 12, true, 50);
  AddLabel(this, du, "ID", 150, 70, 8, 8);
  id_ = AddEdit(this, du, 150, 80, 25, 12, true, 0);
  AddLabel(this, du, "V64 Size", 185, 70, 29, 8);
  size_ = AddEdit(this, du, 185, 80, 45, 12, true, 0);
  AddLabel(this, du, "Territory", 240, 70, 30, 10);
  territory_ = AddEdit(this, du, 240, 80, 45, 12, true, 10);
  compressed_ = new FlagBox(QStringLiteral("Compressed"), this);
  du.Place(compressed_, 240, 95, 55, 10);
  AddLabel(this, du, "File Size", 150, 102, 27, 8);
  fileSize_ = AddEdit(this, du, 185, 100, 45, 12, true, 0);
  intel_ = new FlagBox(QStringLiteral("Intel Byte Order"), this);
  du.Place(intel_, 240, 105, 65, 10);
  hiddenDefault_ = new QPushButton(QStringLiteral("Button2"), this);
  du.Place(hiddenDefault_, 290, 40, 15, 10);
  hiddenDefault_->hide();

  // Labels that do not fit their template width in a wider font still show whole.
  for (QLabel* label : findChildren<QLabel*>()) label->setMinimumWidth(label->sizeHint().width());
  for (QCheckBox* box : {static_cast<QCheckBox*>(compressed_), static_cast<QCheckBox*>(intel_)})
    box->resize(std::max(box->width(), box->sizeHint().width()), box->height());

  setTabOrder(drives_, files_);
  setTabOrder(files_, title_);
  setTabOrder(title_, update_);
  setTabOrder(update_, maker_);

  // The selection, not the current item: focusing a list with nothing selected selects nothing.
  connect(files_, &QListWidget::itemSelectionChanged, this, [this] {
    std::vector<int> rows;
    for (QListWidgetItem* item : files_->selectedItems()) rows.push_back(files_->row(item));
    std::sort(rows.begin(), rows.end());
    if (rows.size() > 1) {
      OnRowsSelected(rows);
      return;
    }
    OnSelectionChanged(rows.empty() ? -1 : rows.front());
  });
  connect(files_, &QListWidget::itemDoubleClicked, this, [this] { OpenSelectedEntry(); });
  connect(drives_, &QComboBox::activated, this, &CCorvaneView::OnDriveChosen);
  connect(hiddenDefault_, &QPushButton::clicked, this, [this] { OpenSelectedEntry(); });
  connect(update_, &QPushButton::clicked, this, [this] {
    if (runCommand) runCommand(kCmdUpdateTitle);
  });
  // Enter anywhere in the form goes to the hidden default button, except on Update, which takes
  // it itself. A form has no Cancel: Escape is left alone.
  new EnterRule(this, hiddenDefault_);
  hashTips_ = new HashTips(infoGroup_);
  resize(formSize_);
}

void CCorvaneView::OnInitialUpdate() {
  model_.InitialUpdate();
  Sync();
}

void CCorvaneView::SyncDrives() {
  if (model_.Drives() != shownDrives_) {
    shownDrives_ = model_.Drives();
    drives_->clear();
    for (const std::string& d : shownDrives_) drives_->addItem(ModelText(d));
    drives_->setCurrentIndex(model_.DriveSelection());
  }
}

void CCorvaneView::Sync() {
  syncing_ = true;
  SyncDrives();
  if (model_.Entries() != shownEntries_) {
    shownEntries_ = model_.Entries();
    files_->clear();
    for (const std::string& e : shownEntries_) files_->addItem(ModelText(e));
  }
  const int sel = model_.Selection();
  if (model_.MultipleSelection()) {
    files_->setCurrentRow(sel, QItemSelectionModel::NoUpdate);
    QItemSelection want;
    for (int r : model_.SelectedRows())
      want.select(files_->model()->index(r, 0), files_->model()->index(r, 0));
    files_->selectionModel()->select(want, QItemSelectionModel::ClearAndSelect);
  } else if (sel >= 0 && sel < files_->count()) {
    files_->setCurrentRow(sel);
    files_->scrollToItem(files_->item(sel));
  } else {
    files_->setCurrentRow(-1);
    files_->clearSelection();
  }
  const ImageInfo& info = model_.info();
  title_->setText(ModelText(info.Title));
  maker_->setText(ModelText(info.Maker));
  id_->setText(ModelText(info.CartridgeId));
  size_->setText(ModelText(info.SizeMbit));
  territory_->setText(ModelText(info.Territory));
  fileSize_->setText(ModelText(info.FileSize));
  compressed_->setChecked(info.Compressed);
  intel_->setChecked(info.IntelByteOrder);
  // The panel keeps its template; the order and the hashes show as tool tips.
  const bool image = model_.kind() == ImageKind::Image;
  intel_->setToolTip(image ? OrderTip(info.Order) : QString());
  hashTips_->Show(model_.SelectedPath(), image);
  const bool many = model_.MultipleSelection();
  update_->setEnabled(model_.UpdateEnabled() && !many);
  update_->setToolTip(many ? QStringLiteral("Update works on one file at a time; %1 entries are "
                                            "selected")
                                 .arg(model_.SelectedRows().size())
                           : QString());
  syncing_ = false;
  emit stateChanged();
}

void CCorvaneView::ReadTitle() {
  // The header holds Latin-1; characters outside it become '?'.
  model_.info().Title = Utf8ToLatin1(title_->text().toStdString());
}

void CCorvaneView::OnRowsSelected(const std::vector<int>& rows) {
  if (syncing_) return;
  // The panel shows the entry the user reached last.
  const int current = files_->currentRow();
  const int before = model_.Selection();
  model_.SelectRows(rows, current);
  if (model_.Selection() != before) model_.IdentifySelection();
  Sync();
}

void CCorvaneView::OnSelectionChanged(int row) {
  if (syncing_ || (row == model_.Selection() && !model_.MultipleSelection())) return;
  model_.Select(row);
  model_.IdentifySelection();
  Sync();
}

void CCorvaneView::OnDriveChosen(int index) {
  if (syncing_) return;
  model_.ChangeDrive(index);
  Sync();
  // The combo keeps the drive that was chosen even when it could not be entered.
  drives_->setCurrentIndex(index);
}

void CCorvaneView::OpenSelectedEntry() {
  // Entering, going up and sending are for one entry.
  if (model_.MultipleSelection()) return;
  model_.OpenSelectedEntry();
  Sync();
}

void CCorvaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = height();
  auto setBottom = [](QWidget* w, int bottom) {
    QRect r = w->geometry();
    r.setBottom(std::max(r.top(), bottom - 1));
    w->setGeometry(r);
  };
  setBottom(files_, h - 14);
  setBottom(browserGroup_, h - 6);
  setBottom(infoGroup_, h - 6);
}

}  // namespace corvane::ui
