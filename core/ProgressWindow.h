// The progress window of every long operation: caption, bar, percentage label and a Cancel
// flag the operation polls. Its window side goes through the Host.
#pragma once

#include <memory>
#include <string>

#include "core/Host.h"

namespace corvane {

// Caption string ids.
enum ProgressCaption : int {
  kCaptionSending = 103,
  kCaptionTruncating = 104,
  kCaptionPadding = 105,
  kCaptionReceiving = 106,
  kCaptionCompressing = 107,
  kCaptionDecompressing = 108,
  kCaptionFlipping = 109,
  kCaptionSendingCompressed = 110,
};

// The caption text of a string id ("Sending File" for 103 and for unknown ids).
const char* ProgressCaptionText(int id);

class ProgressWindow {
 public:
  // `titleId` 0 selects 103 ("Sending File").
  ProgressWindow(Host& host, int titleId = 0);
  ~ProgressWindow();  // DestroyWindow() if the window still exists
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Disables the main window when it is enabled (and remembers that it did), creates the window,
  // sets range, step, position and caption. false when the window cannot be created: the main
  // window is then as it was found. The other calls work without a window all the same.
  bool Create();
  // Stores both bounds and passes them to the bar; the label is not touched.
  void SetRange(int lower, int upper);
  // Returns the previous step (low 16 bits).
  int SetStep(int step);
  // Drains the queue, moves the bar, updates the label; returns the previous position (low 16 bits).
  int SetPos(int pos);
  // Drains the queue, advances the bar by step (back to lower past upper), updates the label for
  // the previous position plus step; returns the previous position (low 16 bits).
  int StepIt();
  // Drains the queue, then returns and clears the cancel flag: a press is reported once.
  bool CheckCancelButton();
  // Enables the main window again if this window disabled it, then destroys the window.
  void DestroyWindow();

  // The Cancel command (button, Escape, Enter, close box): only sets the flag.
  void OnCancel() { cancelRequested_ = true; }
  // A press not yet read by CheckCancelButton.
  bool CancelPending() const { return cancelRequested_; }
  // Lets pending events run and says whether Cancel was pressed, leaving the press for
  // CheckCancelButton.
  bool PollCancel();

  // For views and tests.
  int TitleId() const { return titleId_; }
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  int Step() const { return step_; }
  int Pos() const { return pos_; }
  bool HasWindow() const { return view_ != nullptr; }
  bool OwnerDisabled() const { return ownerDisabled_; }

  // The percentage text for `pos` with the current range: "37%"; 101..199 wrap to 1%..99%.
  // An empty range (upper equal to lower) reads 0%.
  std::string PercentText(int pos) const;

 private:
  void UpdatePercent(int pos);

  Host& host_;
  int titleId_;
  int lower_ = 0;
  int upper_ = 100;
  int step_ = 10;
  bool cancelRequested_ = false;
  bool ownerDisabled_ = false;
  int pos_ = 0;  // the bar's position
  std::unique_ptr<ProgressView> view_;
};

}  // namespace corvane
