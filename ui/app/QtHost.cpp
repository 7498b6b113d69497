#include "ui/app/QtHost.h"

#include "ops/Ips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QWindow>

#include "ui/app/DialogUnits.h"
#include "ui/app/Dialogs.h"
#include "core/ProgressWindow.h"

namespace corvane::ui {

QString ModelText(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString PathToQt(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string PathFromQt(const QString& path) { return QFile::encodeName(path).toStdString(); }

Answer ShowMessage(QWidget* owner, const QString& text, MsgIcon icon, MsgButtons buttons,
                   Answer defaultButton) {
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromLatin1(kCaption));
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  switch (icon) {
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultButton == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  if (buttons == MsgButtons::Ok) return Answer::Ok;
  return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

// --- ProgressDialog (template 102) ---

ProgressDialog::ProgressDialog(std::function<void()> onCancel, QWidget* owner)
    : QDialog(nullptr), onCancel_(std::move(onCancel)) {
  // No parent: disabling the main frame must not disable its own progress window. The frame
  // stays the transient owner so the window manager keeps this one above it.
  SetUpTemplate(this, QString(), 186, 63, true);
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  const DialogUnits du(font());
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  du.Place(cancel_, 67, 42, 50, 14);
  cancel_->setDefault(true);
  bar_ = new QProgressBar(this);
  du.Place(bar_, 15, 18, 154, 13);
  bar_->setTextVisible(false);
  label_ = new QLabel(QStringLiteral(" 0 %"), this);
  du.Place(label_, 83, 7, 18, 8);
  label_->setMinimumWidth(label_->width());
  label_->resize(du.X(24), label_->height());  // room for "100%" in wide fonts
  connect(cancel_, &QPushButton::clicked, this, [this] { onCancel_(); });
  if (owner) {
    winId();
    if (QWindow* w = windowHandle()) w->setTransientParent(owner->window()->windowHandle());
    const QRect area = owner->window()->frameGeometry();
    move(area.center() - rect().center());
  }
}

void ProgressDialog::reject() { onCancel_(); }

void ProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  onCancel_();
}

namespace {

class QtProgressView : public ProgressView {
 public:
  QtProgressView(ProgressWindow& logic, QWidget* owner,
                 std::vector<QPointer<ProgressDialog>>& registry)
      : dialog_(new ProgressDialog([&logic] { logic.OnCancel(); }, owner)), registry_(registry) {
    registry_.push_back(dialog_);
    dialog_->show();
  }
  ~QtProgressView() override {
    std::erase_if(registry_, [this](const QPointer<ProgressDialog>& p) {
      return p.isNull() || p.data() == dialog_;
    });
    delete dialog_;
  }
  void SetCaption(const std::string& text) override {
    dialog_->setWindowTitle(QString::fromStdString(text));
  }
  void SetBar(int lower, int upper, int pos) override {
    dialog_->bar()->setRange(lower, upper);
    dialog_->bar()->setValue(pos);
  }
  std::string GetLabel() override { return dialog_->label()->text().toStdString(); }
  void SetLabel(const std::string& text) override {
    dialog_->label()->setText(QString::fromStdString(text));
  }

 private:
  ProgressDialog* dialog_;
  std::vector<QPointer<ProgressDialog>>& registry_;
};

}  // namespace

// --- QtHost ---

QtHost::QtHost() = default;

QtHost::~QtHost() {
  while (busyDepth_ > 0) SetBusyCursor(false);
}

Answer QtHost::MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                          Answer defaultButton) {
  // Texts may carry file names (UTF-8) or header titles (Latin-1).
  return ShowMessage(main_, ModelText(text), icon, buttons, defaultButton);
}

void QtHost::SetStatusText(int pane, const std::string& text) {
  if (status_) status_(pane, ModelText(text));
}

void QtHost::SetBusyCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busyDepth_;
  } else if (busyDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    --busyDepth_;
  }
}

void QtHost::PlaySound(const std::string& path, bool wait) {
  if (sound_) sound_(path, wait);
}

bool QtHost::AskOpenFile(const std::string& title, std::string* path) {
  // The patch chooser shows the patch files first; every chooser can show all files.
  const QString filters = title == opsmsg::kSelectIpsFile
                              ? QStringLiteral("Patch Files (*.ips *.bps *.xdelta *.vcdiff *.delta);;"
                                               "All Files (*)")
                              : QStringLiteral("All Files (*)");
  const QString chosen = QFileDialog::getOpenFileName(main_, QString::fromStdString(title),
                                                      QDir::currentPath(), filters);
  if (chosen.isEmpty()) return false;
  *path = PathFromQt(QDir::toNativeSeparators(chosen));
  return true;
}

bool QtHost::AskSaveFile(std::string* path, std::string* fileName) {
  const QString chosen = QFileDialog::getSaveFileName(main_, QString(), QDir::currentPath());
  if (chosen.isEmpty()) return false;
  *path = PathFromQt(QDir::toNativeSeparators(chosen));
  *fileName = PathFromQt(QFileInfo(chosen).fileName());
  return true;
}

bool QtHost::AskFolder(const std::string& title, const std::string& initial, std::string* path) {
  const QString chosen = QFileDialog::getExistingDirectory(
      main_, QString::fromStdString(title), PathToQt(initial), QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  *path = PathFromQt(QDir::toNativeSeparators(chosen));
  return true;
}

bool QtHost::AskResizeSize(int* mbit) {
  ResizeDialog dialog(main_);
  if (dialog.exec() != QDialog::Accepted) return false;
  *mbit = dialog.size();
  return true;
}

bool QtHost::AskReceiveSize(int* mbit) {
  ReceiveSizeDialog dialog(main_);
  if (dialog.exec() != QDialog::Accepted) return false;
  *mbit = dialog.size();
  return true;
}

bool QtHost::IsMainWindowEnabled() { return main_ && main_->isEnabled(); }

void QtHost::EnableMainWindow(bool enabled) {
  if (main_) main_->setEnabled(enabled);
}

std::unique_ptr<ProgressView> QtHost::CreateProgressView(ProgressWindow& logic) {
  return std::make_unique<QtProgressView>(logic, main_, dialogs_);
}

void QtHost::DrainMessageQueue() { QCoreApplication::processEvents(); }

}  // namespace corvane::ui
