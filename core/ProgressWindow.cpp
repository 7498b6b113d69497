#include "core/ProgressWindow.h"

#include <cstdint>
#include <cstdio>

namespace corvane {

const char* ProgressCaptionText(int id) {
  switch (id) {
    case kCaptionTruncating: return "Truncating File";
    case kCaptionPadding: return "Padding File";
    case kCaptionReceiving: return "Receiving File";
    case kCaptionCompressing: return "Compressing File";
    case kCaptionDecompressing: return "Decompressing File";
    case kCaptionFlipping: return "Byte Flipping";
    case kCaptionSendingCompressed: return "Sending Compressed File";
    default: return "Sending File";
  }
}

ProgressWindow::ProgressWindow(Host& host, int titleId)
    : host_(host), titleId_(titleId == 0 ? kCaptionSending : titleId) {}

ProgressWindow::~ProgressWindow() {
  if (view_ || ownerDisabled_) DestroyWindow();
}

bool ProgressWindow::Create() {
  if (host_.IsMainWindowEnabled()) {
    host_.EnableMainWindow(false);
    ownerDisabled_ = true;
  }
  view_ = host_.CreateProgressView(*this);
  if (!view_) {
    if (ownerDisabled_) host_.EnableMainWindow(true);
    ownerDisabled_ = false;
    return false;
  }
  pos_ = lower_;
  view_->SetBar(lower_, upper_, pos_);
  view_->SetCaption(ProgressCaptionText(titleId_));
  return true;
}

void ProgressWindow::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // The bar clamps its position into the new range, as the common control does.
  if (pos_ < lower_) pos_ = lower_;
  if (pos_ > upper_) pos_ = upper_;
  if (view_) view_->SetBar(lower_, upper_, pos_);
}

int ProgressWindow::SetStep(int step) {
  int previous = step_;
  step_ = step;
  return previous & 0xFFFF;
}

int ProgressWindow::SetPos(int pos) {
  host_.DrainMessageQueue();
  int previous = pos_;
  pos_ = pos < lower_ ? lower_ : (pos > upper_ ? upper_ : pos);
  if (view_) view_->SetBar(lower_, upper_, pos_);
  UpdatePercent(pos);
  return previous & 0xFFFF;
}

int ProgressWindow::StepIt() {
  host_.DrainMessageQueue();
  int previous = pos_;
  int next = pos_ + step_;
  if (next > upper_) next = lower_ + (next - upper_);  // the bar starts again past the end
  if (next > upper_ || next < lower_) next = lower_;
  pos_ = next;
  if (view_) view_->SetBar(lower_, upper_, pos_);
  UpdatePercent(previous + step_);
  return previous & 0xFFFF;
}

bool ProgressWindow::PollCancel() {
  host_.DrainMessageQueue();
  return cancelRequested_;
}

bool ProgressWindow::CheckCancelButton() {
  host_.DrainMessageQueue();
  bool pressed = cancelRequested_;
  cancelRequested_ = false;
  return pressed;
}

void ProgressWindow::DestroyWindow() {
  if (ownerDisabled_) {
    host_.EnableMainWindow(true);
    ownerDisabled_ = false;
  }
  view_.reset();
}

std::string ProgressWindow::PercentText(int pos) const {
  // Signed 32-bit arithmetic, truncating toward zero; 64-bit intermediates keep the product
  // from overflowing before the wrap below.
  std::int64_t span = static_cast<std::int64_t>(upper_) - lower_;
  std::int64_t p = 0;
  if (span != 0) p = (static_cast<std::int64_t>(pos) - lower_) * 100 / span;
  if (p != 100) p %= 100;
  char text[16];
  std::snprintf(text, sizeof text, "%d%c", static_cast<int>(p), '%');
  return text;
}

void ProgressWindow::UpdatePercent(int pos) {
  if (!view_) return;
  std::string text = PercentText(pos);
  if (view_->GetLabel() != text) view_->SetLabel(text);
}

}  // namespace corvane
