// Caps Lock, Num Lock and Scroll Lock, for the status bar's indicators.
#pragma once

namespace corvane::ui {

struct LockKeys {
  bool caps = false, num = false, scroll = false;
};
// The X server's keyboard indicators when there is one, else the keyboard LEDs the kernel shows
// in /sys/class/leds; all off when neither can be read.
LockKeys QueryLockKeys();

}  // namespace corvane::ui
