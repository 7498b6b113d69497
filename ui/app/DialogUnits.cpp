#include "ui/app/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

namespace corvane::ui {

QFont DialogFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  // The platform's rule: the average width of the 52 Latin letters, rounded, and the font height.
  const int letters = fm.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = fm.height();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

void DialogUnits::Place(QWidget* w, int x, int y, int width, int height) const {
  w->setGeometry(Rect(x, y, width, height));
}

}  // namespace corvane::ui
