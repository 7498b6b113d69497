#include "ui/app/DialogUnits.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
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

namespace {

// The first row the style paints in the right half of the box, away from the caption: its top
// line. -1 when nothing is painted there.
int TopLineRow(QGroupBox* box) {
  QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  const int column = box->width() * 3 / 4;
  for (int row = 0; row < image.height(); ++row)
    if (qAlpha(image.pixel(column, row)) != 0) return row;
  return -1;
}

}  // namespace

void DialogUnits::PlaceGroupBox(QGroupBox* box, int x, int y, int width, int height) const {
  const QRect r = Rect(x, y, width, height);
  box->setGeometry(r);
  const int shift = TopLineRow(box) - baseY_ / 2;
  if (shift > 0 && shift < r.height() / 2)
    box->setGeometry(r.adjusted(0, -shift, 0, 0));
}

}  // namespace corvane::ui
