// The console's Host: messages on standard error, questions on the terminal, a progress bar
// when standard error is a terminal, Ctrl+C as the Cancel button.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Host.h"

namespace corvane::cli {

// `text` with its control characters written out (\n, \r, \t, \x1b ...; C1 controls and the
// bidirectional marks, embeddings, overrides and isolates as \u0085, \u202e ...), so that a
// name cannot break a line, reach the terminal as an escape sequence or show reordered.
std::string EscapeControls(const std::string& text);

class ConsoleHost : public Host {
 public:
  ConsoleHost();
  ~ConsoleHost() override;

  // --yes / --no: the answer to every question. Unset: ask on a terminal, else the default.
  enum class Answers { Ask, Yes, No };
  Answers answers = Answers::Ask;

  // Values the command line gave for the choosers and dialogs; an unset value is a cancel.
  std::string openFile, saveFile, folder;
  int resizeMbit = 0;   // 0: not given
  int receiveMbit = 0;  // 0: not given

  // Print status-pane texts as progress lines ("Getting Sync...").
  bool showStatus = false;
  // Prefixed to every message ("GAME.V64: Error Opening File"); the file being worked on.
  std::string currentFile;
  // Prints one line to standard error with the current file's prefix.
  void Print(const std::string& text);
  // "FILE: " for the current file (its control characters escaped), "" without one.
  std::string Prefix() const;

  Answer MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                    Answer defaultButton) override;
  void SetStatusText(int pane, const std::string& text) override;
  void SetBusyCursor(bool on) override;
  void PlaySound(const std::string& path, bool wait) override;
  bool AskOpenFile(const std::string& title, std::string* path) override;
  bool AskSaveFile(std::string* path, std::string* fileName) override;
  bool AskFolder(const std::string& title, const std::string& initial, std::string* path) override;
  bool AskResizeSize(int* mbit) override;
  bool AskReceiveSize(int* mbit) override;
  bool IsMainWindowEnabled() override { return mainEnabled_; }
  void EnableMainWindow(bool enabled) override { mainEnabled_ = enabled; }
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) override;
  void DrainMessageQueue() override;
  // A Ctrl+C has come in this run (whatever took it: a progress window, a question, or none).
  bool StopRequested() override;

  // Batches on several cores. A file running beside others gets a host of its own whose lines
  // go into `sink` (printed whole once the file is done, in file order): no progress bar, no
  // question on the terminal (a question takes its default), and a Ctrl+C is the Cancel of
  // each of its progress windows. The options the command line gave are copied.
  std::unique_ptr<ConsoleHost> ForBatchFile(std::string* sink) const;
  // While set, this host's lines go into `sink` instead of standard error; nullptr ends it.
  void CaptureInto(std::string* sink) { capture_ = sink; }
  bool Capturing() const { return capture_ != nullptr; }

  // Sound: the shells plug in a player (the link layer's). Unset: silent.
  void (*soundPlayer)(const std::string& path, bool wait) = nullptr;

  // Ctrl+C handling. A press is the newest progress window's Cancel; at a question it is the
  // answer No; with neither it is recorded for StopRequested. A press nothing has taken yet,
  // or a further one with no window up, ends the process once no file is half-written.
  static void InstallInterruptHandler();
  // Whether a Ctrl+C has come in this run.
  static bool Interrupted();

 private:
  // `text` with the current file's name, where it occurs, as EscapeControls writes it.
  std::string Shown(std::string text) const;

  // The batch side (ForBatchFile): the lines of the file, and the windows a Ctrl+C reached.
  void Emit(const std::string& line);
  void DeliverInterruptToBatch();
  std::string* capture_ = nullptr;
  bool batch_ = false;
  std::vector<ProgressWindow*> cancelled_;

  bool mainEnabled_ = true;
  std::string lastStatus_;
  std::vector<ProgressWindow*> live_;  // open progress windows, newest last
  friend class ConsoleProgressView;
};

}  // namespace corvane::cli
