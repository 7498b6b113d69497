// The console's Host: messages on standard error, questions on the terminal, a progress bar
// when standard error is a terminal, Ctrl+C as the Cancel button.
#pragma once

#include <string>
#include <vector>

#include "core/Host.h"

namespace corvane::cli {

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

  // Sound: the shells plug in a player (the link layer's). Unset: silent.
  void (*soundPlayer)(const std::string& path, bool wait) = nullptr;

  // Ctrl+C handling. The first press asks the newest progress window to cancel; a second press
  // while no operation polls ends the process once no file is half-moved.
  static void InstallInterruptHandler();

 private:
  bool mainEnabled_ = true;
  std::string lastStatus_;
  std::vector<ProgressWindow*> live_;  // open progress windows, newest last
  friend class ConsoleProgressView;
};

}  // namespace corvane::cli
