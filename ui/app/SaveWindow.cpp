/*
 * Lets the user pick a save file, read what it is in a read-only pane, and convert it to another
 * layout. The path field is the shared input: the chooser merely fills it, and both ShowInfo and
 * Convert read it afresh on each run, so a typed path works as well. The image given at
 * construction reaches either command only while the game box is checked. Showing runs over a
 * temporary host whose messages can end up in the pane; converting runs over the window's own
 * host, so its questions reach the user.
 */
#include "ui/app/SaveWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Batch.h"
#include "core/Path.h"
#include "core/Settings.h"
#include "saves/SaveCommands.h"
#include "saves/SaveTypes.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

// The chooser is a function-local static returned by reference, so assigning to the result
// replaces it for all later calls.
std::function<bool(QWidget* owner, QString* chosen)>& ActiveSaveChooser() {
  static std::function<bool(QWidget*, QString*)> chooser = [](QWidget* owner, QString* chosen) {
    *chosen = QFileDialog::getOpenFileName(
        owner, QStringLiteral("Open a Save"), QString(),
        QStringLiteral("Saves (*.eep *.sra *.fla *.mpk *.srm *.sav);;All Files (*)"));
    // A cancelled dialog yields an empty string, which becomes false; by then *chosen has already
    // been overwritten.
    return !chosen->isEmpty();
  };
  return chooser;
}

SaveWindow::SaveWindow(const std::string& image, QtHost& host, QWidget* parent)
    : QDialog(parent), image_(image), host_(host) {
  setWindowTitle(QStringLiteral("Save Data"));
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  auto* fileRow = new QHBoxLayout;
  auto* fileLabel = new QLabel(QStringLiteral("&Save:"), this);
  file_ = new QLineEdit(this);
  fileLabel->setBuddy(file_);
  open_ = new QPushButton(QStringLiteral("&Open..."), this);
  // Buttons in a QDialog are auto-default unless told otherwise and would take Enter when focused;
  // it is switched off so that Enter stays with the Show button.
  open_->setAutoDefault(false);
  fileRow->addWidget(fileLabel);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(open_);
  layout->addLayout(fileRow);
  game_ = new QCheckBox(image_.empty() ? QStringLiteral("&Game: no image is selected")
                                       : QStringLiteral("&Game: ") + ModelText(FileNameOf(image_)),
                        this);
  // Without an image the box is both unchecked and disabled, so the commands can test the check
  // mark alone.
  game_->setEnabled(!image_.empty());
  game_->setChecked(!image_.empty());
  game_->setToolTip(QStringLiteral("Take the save type and the output's name from the selected image"));
  layout->addWidget(game_);
  info_ = new QPlainTextEdit(this);
  info_->setReadOnly(true);
  info_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  // The size is converted from dialog units using this dialog's font, so setFont has to come
  // before it.
  info_->setMinimumSize(DialogUnits(font()).Size(260, 100));
  layout->addWidget(info_);
  auto* convertRow = new QHBoxLayout;
  auto* layoutLabel = new QLabel(QStringLiteral("Convert &to:"), this);
  layout_ = new QComboBox(this);
  // Items go in the order of kAllLayouts because Convert uses the combo index as an index into
  // that array; sorting the box would select the wrong layout.
  for (saves::SaveLayout l : saves::kAllLayouts)
    layout_->addItem(QString::fromLatin1(saves::LayoutName(l)));
  layoutLabel->setBuddy(layout_);
  convert_ = new QPushButton(QStringLiteral("&Convert"), this);
  convert_->setAutoDefault(false);
  convertRow->addWidget(layoutLabel);
  convertRow->addWidget(layout_);
  convertRow->addWidget(convert_);
  convertRow->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setAutoDefault(false);
  convertRow->addWidget(close_);
  layout->addLayout(convertRow);
  connect(open_, &QPushButton::clicked, this, &SaveWindow::OpenSave);
  connect(convert_, &QPushButton::clicked, this, [this] { Convert(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // Toggling changes which image the command gets, so a shown result is recomputed. Connecting
  // after setChecked keeps the initial state from triggering it.
  connect(game_, &QCheckBox::toggled, this, [this] {
    if (!file_->text().isEmpty()) ShowInfo();
  });
  // Enter in the field (or on the list of layouts) tells what the save is.
  auto* show = new QPushButton(QStringLiteral("S&how"), this);
  show->setAutoDefault(false);
  show->setDefault(true);
  // Index 2 puts the button after the label (0) and the field (1), pushing Open to 3.
  fileRow->insertWidget(2, show);
  connect(show, &QPushButton::clicked, this, [this] { ShowInfo(); });
  ApplyEnterRule(this, show);
  info_->setPlainText(QStringLiteral("Open a save file to see what it is."));
  file_->setFocus();
}

void SaveWindow::OpenSave() {
  QString chosen;
  // Cancelling leaves the previous path and report as they were.
  if (!ActiveSaveChooser()(this, &chosen)) return;
  file_->setText(QDir::toNativeSeparators(chosen));
  ShowInfo();
}

bool SaveWindow::ShowInfo() {
  const std::string path = PathFromQt(file_->text());
  if (path.empty()) {
    info_->setPlainText(QStringLiteral("Open a save file to see what it is."));
    return false;
  }
  // What the command says goes into the window, not into message boxes.
  BatchProgress progress(1);
  BatchFileHost quiet(progress, 0);
  CommandContext ctx(quiet, Settings{});
  ctx.path = path;
  ctx.entry = FileNameOf(path);
  saves::SaveOptions options;
  if (game_->isChecked()) options.image = image_;
  std::vector<std::string> lines;
  const Outcome out = saves::SaveInfoCommand(ctx, options, &lines);
  QStringList text;
  for (const std::string& l : lines) text << ModelText(l);
  // A failure adds a closing line: the outcome's reason, or, if that is empty, the host's last
  // message. With no reason and messages "a", "b", the line is "b".
  if (!out.IsDone()) text << ModelText(out.reason.empty() && !quiet.Messages().empty()
                                           ? quiet.Messages().back()
                                           : out.reason);
  info_->setPlainText(text.join('\n'));
  return out.IsDone();
}

bool SaveWindow::Convert() {
  const std::string path = PathFromQt(file_->text());
  if (path.empty()) {
    info_->setPlainText(QStringLiteral("Open a save file first."));
    return false;
  }
  // The window's own host: a file that is there is replaced only after the question.
  CommandContext ctx(host_, Settings{});
  ctx.path = path;
  ctx.entry = FileNameOf(path);
  saves::SaveConvertOptions options;
  // currentIndex() is -1 when nothing is selected; max turns that into 0, the first layout.
  options.to = saves::kAllLayouts[std::max(0, layout_->currentIndex())];
  if (game_->isChecked()) options.image = image_;
  std::vector<std::string> report;
  const Outcome out = saves::SaveConvertCommand(ctx, {path}, options, &report);
  QStringList text;
  text << (out.IsDone() ? QStringLiteral("Converted to %1:").arg(layout_->currentText())
                        : QStringLiteral("Not converted to %1.").arg(layout_->currentText()));
  // Report lines are shown on failure too, between the heading and the reason.
  for (const std::string& l : report) text << ModelText(l);
  if (!out.IsDone() && !out.reason.empty()) text << ModelText(out.reason);
  info_->setPlainText(text.join('\n'));
  return out.IsDone();
}

}  // namespace corvane::ui
