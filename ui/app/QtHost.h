// The desktop program's Host: Qt message boxes, the status bar, choosers, the small dialogs and
// a modeless progress dialog over the model's ProgressWindow logic.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "core/Host.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvane::ui {

// Plays a WAV file (in the background, or to its end when `wait`). The link's player is plugged
// in here when that library is part of the build; without one, finishing sounds are silent.
using SoundPlayer = void (*)(const std::string& path, bool wait);

// Window side of one ProgressWindow (template 102): caption, bar, percentage label, Cancel.
// Cancel, Escape, Enter and the close box all call `onCancel` and leave the window open.
class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  ProgressDialog(std::function<void()> onCancel, QWidget* owner);

  QProgressBar* bar() const { return bar_; }
  QLabel* label() const { return label_; }
  QPushButton* cancelButton() const { return cancel_; }

  void reject() override;  // Escape

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QProgressBar* bar_;
  QLabel* label_;
  QPushButton* cancel_;
};

class QtHost : public Host {
 public:
  QtHost();
  ~QtHost() override;

  // The main frame (null in command-line mode, when no frame is ever shown): owner of message
  // boxes and dialogs, and the window the progress rule disables.
  void SetMainWindow(QWidget* w) { main_ = w; }
  QWidget* mainWindow() const { return main_; }
  // Where status texts go; unset, they are dropped.
  void SetStatusSink(std::function<void(int pane, const QString& text)> sink) {
    status_ = std::move(sink);
  }
  void SetSoundPlayer(SoundPlayer player) { sound_ = player; }
  // The progress dialogs that are open now, newest last (for tests and nesting).
  const std::vector<QPointer<ProgressDialog>>& progressDialogs() const { return dialogs_; }

  Answer MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                    Answer defaultButton) override;
  void SetStatusText(int pane, const std::string& text) override;
  void SetBusyCursor(bool on) override;
  void PlaySound(const std::string& path, bool wait) override;
  bool AskOpenFile(const std::string& title, std::string* path) override;
  bool AskSaveFile(std::string* path, std::string* fileName) override;
  bool AskFolder(const std::string& title, const std::string& initial,
                 std::string* path) override;
  bool AskResizeSize(int* mbit) override;
  bool AskReceiveSize(int* mbit) override;
  bool IsMainWindowEnabled() override;
  void EnableMainWindow(bool enabled) override;
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) override;
  void DrainMessageQueue() override;

 private:
  QPointer<QWidget> main_;
  std::function<void(int, const QString&)> status_;
  SoundPlayer sound_ = nullptr;
  int busyDepth_ = 0;
  std::vector<QPointer<ProgressDialog>> dialogs_;
};

// Model text (file names in UTF-8, header texts in Latin-1) for display: UTF-8 when it is valid,
// Latin-1 otherwise.
QString ModelText(const std::string& text);

// Paths cross into the model as the file system's own bytes.
QString PathToQt(const std::string& path);
std::string PathFromQt(const QString& path);

}  // namespace corvane::ui
