#include "ui/app/Dialogs.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "core/DialogRules.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/Dib.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"
#include "ui/app/UpDown.h"

namespace corvane::ui {

Answer ShowMessage(QWidget* owner, const QString& text, MsgIcon icon, MsgButtons buttons,
                   Answer defaultButton);

void SetUpTemplate(QDialog* dialog, const QString& caption, int widthDu, int heightDu,
                   bool systemMenu) {
  dialog->setFont(DialogFont());
  const DialogUnits du(dialog->font());
  dialog->setWindowTitle(caption);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  dialog->setWindowFlags(flags);
  dialog->setFixedSize(du.Size(widthDu, heightDu));
}

namespace {

QLabel* AddLabel(QWidget* parent, const DialogUnits& du, const QString& text, int x, int y, int w,
                 int h) {
  auto* label = new QLabel(text, parent);
  du.Place(label, x, y, w, h);
  return label;
}

QPushButton* AddButton(QWidget* parent, const DialogUnits& du, const QString& text, int x, int y,
                       int w, int h) {
  auto* button = new QPushButton(text, parent);
  du.Place(button, x, y, w, h);
  return button;
}

}  // namespace

// --- ResizeDialog (template 133) ---

ResizeDialog::ResizeDialog(QWidget* parent) : QDialog(parent), size_(kResizeInitialMbit) {
  SetUpTemplate(this, QStringLiteral("Truncate or Pad Image"), 157, 98, true);
  const DialogUnits du(font());
  AddLabel(this, du, QStringLiteral("Enter New Size"), 53, 5, 50, 8);
  edit_ = new QLineEdit(this);
  du.Place(edit_, 59, 22, 38, 12);
  spin_ = new UpDown(edit_, this);
  du.Place(spin_, 97, 22, 11, 12);
  auto* group = new QGroupBox(QStringLiteral(" Common Sizes"), this);
  du.Place(group, 7, 38, 143, 30);
  group->lower();
  const int sizes[3] = {64, 96, 128};
  const int xs[3] = {13, 59, 105};
  for (int i = 0; i < 3; ++i) {
    common_[i] = AddButton(this, du, QStringLiteral("%1 MBit").arg(sizes[i]), xs[i], 49, 39, 12);
    common_[i]->setAutoDefault(false);
    const int mbit = sizes[i];
    connect(common_[i], &QPushButton::clicked, this, [this, mbit] { UseCommonSize(mbit); });
  }
  ok_ = AddButton(this, du, QStringLiteral("OK"), 7, 76, 35, 15);
  ok_->setDefault(true);
  auto* cancel = AddButton(this, du, QStringLiteral("Cancel"), 115, 76, 35, 15);
  cancel->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  edit_->setText(QString::number(size_));
  // Minimum 256, maximum 2: the up arrow walks toward 2.
  spin_->SetRange(256, 2);
  edit_->setFocus();
  edit_->selectAll();
  ApplyEnterRule(this, ok_);
}

void ResizeDialog::UseCommonSize(int mbit) {
  size_ = mbit;
  spin_->SetPosition(mbit);
  size_ = edit_->text().toInt();
}

void ResizeDialog::accept() {
  bool ok = false;
  const int value = edit_->text().trimmed().toInt(&ok);
  if (!ok) {
    ShowMessage(this, QStringLiteral("Please enter an integer."), MsgIcon::Exclamation,
                MsgButtons::Ok, Answer::Ok);
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  size_ = value;
  const std::string refusal = ResizeSizeError(size_);
  if (!refusal.empty()) {
    ShowMessage(this, QString::fromStdString(refusal), MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return;
  }
  QDialog::accept();
}

// --- ReceiveSizeDialog (template 149) ---

ReceiveSizeDialog::ReceiveSizeDialog(QWidget* parent) : QDialog(parent) {
  SetUpTemplate(this, QStringLiteral("Receive ROM Size"), 142, 55, true);
  const DialogUnits du(font());
  list_ = new QListWidget(this);
  du.Place(list_, 7, 7, 70, 41);
  for (const char* label : kReceiveSizeLabels) list_->addItem(QString::fromLatin1(label));
  list_->setCurrentRow(0);
  auto* ok = AddButton(this, du, QStringLiteral("OK"), 85, 5, 50, 14);
  ok->setDefault(true);
  auto* cancel = AddButton(this, du, QStringLiteral("Cancel"), 85, 35, 50, 14);
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  list_->setFocus();
  ApplyEnterRule(this, ok);
}

void ReceiveSizeDialog::accept() {
  const int row = list_->currentRow();
  // The list can be left without a selection (Ctrl+click); there is no size to take then.
  if (row < 0 || row >= 4 || !list_->item(row)->isSelected()) return;
  size_ = kReceiveSizes[row];
  QDialog::accept();
}

// --- AboutDialog (template 100) ---

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  SetUpTemplate(this, QStringLiteral("About Corvane"), 162, 81, false);
  const DialogUnits du(font());
  auto* ok = AddButton(this, du, QStringLiteral("OK"), 64, 60, 32, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  EnsureResources();
  auto* icon = new QLabel(this);
  du.Place(icon, 10, 20, 20, 20);
  icon->setPixmap(QIcon(QStringLiteral(":/corvane/corvane.png")).pixmap(du.Size(20, 20)));
  icon->setScaledContents(true);
  AddLabel(this, du, QStringLiteral("Corvane Version 1.3.6 Build 970708"), 40, 10, 115, 8)
      ->setTextFormat(Qt::PlainText);
  AddLabel(this, du, QStringLiteral("Written by Peltrix"), 40, 25, 84, 8);
  AddLabel(this, du, QStringLiteral("Copyright \u00a9 1997"), 40, 40, 74, 8);
  ApplyEnterRule(this, ok);
}

// --- GreetingsDialog (template 150) ---

GreetingsDialog::GreetingsDialog(QWidget* parent) : QDialog(parent) {
  SetUpTemplate(this, QStringLiteral("Peltrix's Greetings"), 186, 110, true);
  const DialogUnits du(font());
  auto* ok = AddButton(this, du, QStringLiteral("OK"), 67, 89, 50, 14);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* first = AddLabel(this, du,
                         QStringLiteral("Greetings and thanks go out to:\n"
                                        "\tMarrow, Quillon, Dax, Tenpin,\n"
                                        "\tOrbit, Sable, Hexa, Lumen,"),
                         7, 7, 175, 49);
  auto* second = AddLabel(this, du,
                          QStringLiteral("\tNoct, Fennel, Brask, Ivo,\n"
                                         "\tand everyone on the #n64dev channel."),
                          7, 55, 172, 37);
  for (QLabel* l : {first, second}) {
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(false);
  }
  ApplyEnterRule(this, ok);
}

}  // namespace corvane::ui
