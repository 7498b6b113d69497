// Dialog templates are laid out in dialog units; these turn them into pixels with the metrics of
// the dialog font, so controls sit where their templates put them whatever font the system has.
#pragma once

#include <QFont>
#include <QRect>

class QGroupBox;
class QWidget;

namespace corvane::ui {

// The templates ask for "MS Sans Serif" 8 point; the system substitutes what it has.
QFont DialogFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font = DialogFont());
  int X(int du) const { return (du * baseX_ + 2) / 4; }
  int Y(int du) const { return (du * baseY_ + 4) / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
  QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
  // Places `w` at its template rectangle.
  void Place(QWidget* w, int x, int y, int width, int height) const;
  // Places a captioned group box at its template rectangle so that its top line falls where the
  // template expects it, half the font height below the top, through the caption. Styles that
  // draw the caption above the line instead get the box moved up (and its bottom kept), or the
  // line would run through the controls placed just below it.
  void PlaceGroupBox(QGroupBox* box, int x, int y, int width, int height) const;
  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

}  // namespace corvane::ui
