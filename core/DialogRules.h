// Validation rules of the small dialogs, shared by every host.
#pragma once

#include <string>

namespace corvane {

// Truncate or pad: the size field starts at 64; the common-size buttons give 64, 96 and 128.
inline constexpr int kResizeInitialMbit = 64;
inline constexpr const char* kResizeSizeMessage = "New Size MUST be a Multiple of 2\nand between 2 - 256";
// "" when `mbit` is accepted (even, 2 to 256); otherwise the message shown (no icon, OK) while
// the dialog stays open.
inline std::string ResizeSizeError(int mbit) {
  return (mbit % 2 != 0 || mbit < 2 || mbit > 256) ? kResizeSizeMessage : "";
}

// Receive: the list's entries and the size each position stands for.
inline constexpr const char* kReceiveSizeLabels[4] = {"64 MBit", "128 MBit", "192 MBit", "256 MBit"};
inline constexpr int kReceiveSizes[4] = {64, 128, 192, 256};

}  // namespace corvane
