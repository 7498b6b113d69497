// An up-down control attached to a line edit: its arrows (and the Up/Down keys in the edit) step
// the number in the edit. The range may run backwards (minimum above maximum), and then the up
// arrow lowers the number, as the resize dialog wants.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvane::ui {

class UpDown : public QWidget {
  Q_OBJECT
 public:
  UpDown(QLineEdit* buddy, QWidget* parent);

  // `minimum` is where the down arrow leads, `maximum` where the up arrow leads.
  void SetRange(int minimum, int maximum);
  int Position() const { return pos_; }
  // Moves to `pos` (kept within the range) and writes it into the edit.
  void SetPosition(int pos);
  // One press of the up arrow (+1) or the down arrow (-1).
  void Step(int direction);

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Clamp(int v) const;

  QLineEdit* buddy_;
  QToolButton* up_;
  QToolButton* down_;
  int min_ = 0;
  int max_ = 100;
  int pos_ = 0;
};

}  // namespace corvane::ui
