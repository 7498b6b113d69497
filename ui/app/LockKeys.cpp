// Kept apart from the rest: the X11 headers define names (None, Status) that clash with ours.
#include "ui/app/LockKeys.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#ifdef CORVANE_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace corvane::ui {

namespace {

bool LedOn(const QString& suffix) {
  const QDir leds(QStringLiteral("/sys/class/leds"));
  const QStringList names =
      leds.entryList({QStringLiteral("*::") + suffix}, QDir::Dirs | QDir::System);
  for (const QString& name : names) {
    QFile f(leds.filePath(name + QStringLiteral("/brightness")));
    if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toInt() > 0) return true;
  }
  return false;
}

}  // namespace

LockKeys QueryLockKeys() {
  LockKeys keys;
#ifdef CORVANE_HAVE_X11
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    unsigned state = 0;
    if (x11->display() && XkbGetIndicatorState(x11->display(), XkbUseCoreKbd, &state) == Success) {
      keys.caps = state & 1u;
      keys.num = state & 2u;
      keys.scroll = state & 4u;
      return keys;
    }
  }
#endif
  keys.caps = LedOn(QStringLiteral("capslock"));
  keys.num = LedOn(QStringLiteral("numlock"));
  keys.scroll = LedOn(QStringLiteral("scrolllock"));
  return keys;
}

}  // namespace corvane::ui
