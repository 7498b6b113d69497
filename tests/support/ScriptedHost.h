// A Host for tests: records every call in order and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/ProgressWindow.h"

namespace corvane::test {

struct HostCall {
  std::string what;  // "MessageBox", "Status", "Busy", "Sound", "AskOpenFile", "AskSaveFile",
                     // "AskFolder", "AskResizeSize", "AskReceiveSize", "EnableMain",
                     // "CreateProgress", "DestroyProgress"
  std::string text;  // message text, status text, sound path, chooser title, progress caption
  MsgIcon icon = MsgIcon::None;
  MsgButtons buttons = MsgButtons::Ok;
  Answer defaultButton = Answer::Ok;
  Answer answer = Answer::Ok;
  int pane = 0;       // Status
  bool flag = false;  // Busy on, EnableMain enabled, Sound wait
};

// One progress window as the script saw it.
struct ProgressRecord {
  std::string caption;
  int lower = 0, upper = 0, pos = 0;
  std::string label = " 0 %";
  std::vector<std::string> labels;  // every label text set, in order
  bool destroyed = false;
  ProgressWindow* logic = nullptr;
};

class ScriptedHost : public Host {
 public:
  // Answers for Yes/No boxes, in order. When empty the default button answers and
  // unscriptedQuestions counts it. OK boxes never consume an answer.
  std::deque<Answer> answers;
  int unscriptedQuestions = 0;
  // Chooser and dialog results, in order; nullopt (or an empty queue) is a cancel.
  std::deque<std::optional<std::string>> openFiles;
  std::deque<std::optional<std::string>> saveFiles;  // full path; the file-name part is derived
  std::deque<std::optional<std::string>> folders;
  std::deque<std::optional<int>> resizeSizes;
  std::deque<std::optional<int>> receiveSizes;

  // Window behaviour.
  bool mainEnabled = true;
  bool failProgressCreate = false;
  // Called at every DrainMessageQueue with its 1-based count; may press Cancel via PressCancel().
  std::function<void(int)> onDrain;
  // Presses Cancel on the newest live progress window at these drain counts.
  std::vector<int> cancelAtDrains;

  std::vector<HostCall> calls;
  std::vector<std::shared_ptr<ProgressRecord>> progress;
  int drains = 0;
  bool busy = false;

  // The texts of all message boxes, in order.
  std::vector<std::string> Messages() const;
  // The texts of all status-pane-0 updates, in order.
  std::vector<std::string> StatusTexts() const;
  // The last MessageBox call (fails the test when there is none).
  const HostCall& LastMessage() const;
  // Presses Cancel on the newest progress window that is still open; false when none is open.
  bool PressCancel();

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
  bool IsMainWindowEnabled() override { return mainEnabled; }
  void EnableMainWindow(bool enabled) override;
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) override;
  void DrainMessageQueue() override;
  bool StopRequested() override { return stopRequested; }
  // What StopRequested answers (a Ctrl+C outside a progress window).
  bool stopRequested = false;
};

}  // namespace corvane::test
