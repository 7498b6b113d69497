// The seam between the model and whatever shows it: the desktop window, the console or a test
// script. Everything the commands need of a window system goes through here.
#pragma once

#include <memory>
#include <string>

namespace corvane {

enum class MsgIcon { None, Error, Exclamation, Question, Information };
enum class MsgButtons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

// Caption of every message box.
inline constexpr const char* kCaption = "Corvane";

class ProgressWindow;

// The window side of one progress window (caption, bar, percentage label). The logic lives in
// ProgressWindow; a view only shows what it is told.
class ProgressView {
 public:
  virtual ~ProgressView() = default;  // destroys the window
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetBar(int lower, int upper, int pos) = 0;
  virtual std::string GetLabel() = 0;
  virtual void SetLabel(const std::string& text) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // A modal message box with the caption "Corvane". Returns the button pressed; a host without
  // a user to ask returns `defaultButton` (Ok for MsgButtons::Ok).
  virtual Answer MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                            Answer defaultButton) = 0;

  // Status-bar pane text (pane 0 is the message pane).
  virtual void SetStatusText(int pane, const std::string& text) = 0;
  virtual void SetBusyCursor(bool on) = 0;
  // Plays a WAV file on the default output: in the background, or to its end when `wait`.
  // A file that cannot be played is silent.
  virtual void PlaySound(const std::string& path, bool wait) = 0;

  // File choosers. Each returns false when the user cancels.
  // Open: an existing file (`title` is the chooser's caption).
  virtual bool AskOpenFile(const std::string& title, std::string* path) = 0;
  // Save: the full path and its file-name part; overwriting an existing file is confirmed.
  virtual bool AskSaveFile(std::string* path, std::string* fileName) = 0;
  // Folder, starting at `initial`.
  virtual bool AskFolder(const std::string& title, const std::string& initial,
                         std::string* path) = 0;

  // The size dialogs. Validation lives in the model (ResizeSizeError); a window host shows the
  // refusal and keeps its dialog open until the size passes or the user cancels.
  // Truncate or pad: false on cancel, else *mbit is a size that passed ResizeSizeError.
  virtual bool AskResizeSize(int* mbit) = 0;
  // Receive: false on cancel, else *mbit is 64, 128, 192 or 256.
  virtual bool AskReceiveSize(int* mbit) = 0;

  // Main window enabled state, for the progress window's owner rule.
  virtual bool IsMainWindowEnabled() = 0;
  virtual void EnableMainWindow(bool enabled) = 0;
  // Creates the window side of `logic`; nullptr when it cannot be created. The host reports a
  // press of the window's Cancel (button, Escape, Enter, close box, Ctrl+C) by calling
  // logic.OnCancel().
  virtual std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) = 0;
  // Lets pending window events run (repaint, Cancel presses); returns when none is left.
  virtual void DrainMessageQueue() = 0;
  // The user asked to stop (Ctrl+C on the console) while no progress window was there to take
  // it. Long steps without a progress window (a backup copy) poll it and stop as a Cancel
  // would. A window host never says so.
  virtual bool StopRequested() { return false; }
};

}  // namespace corvane
