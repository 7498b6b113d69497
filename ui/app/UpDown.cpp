/*
 * Steps the number in a line edit from two arrow buttons or the Up and Down keys. Both routes end
 * in Step, which reads the edit, moves one unit and stores the result through SetPosition, so the
 * edit's text and pos_ are brought together again on each step. The edit must outlive the calls
 * made here, as it is held by plain pointer.
 */
#include "ui/app/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace corvane::ui {

UpDown::UpDown(QLineEdit* buddy, QWidget* parent)
    : QWidget(parent), buddy_(buddy), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  buddy_->installEventFilter(this);
}

void UpDown::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
}

int UpDown::Clamp(int v) const {
  // std::clamp needs its bounds in ascending order, so a backward range is sorted first.
  return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

void UpDown::SetPosition(int pos) {
  pos_ = Clamp(pos);
  buddy_->setText(QString::number(pos_));
}

void UpDown::Step(int direction) {
  // The edit's number is the starting point; text that is not a number leaves the last position.
  bool ok = false;
  const int typed = buddy_->text().trimmed().toInt(&ok);
  const int from = ok ? Clamp(typed) : Clamp(pos_);
  // With a range of 64 down to 4, an up step from 32 adds 1 * -1 and gives 31.
  const int towardMax = max_ >= min_ ? 1 : -1;
  SetPosition(from + direction * towardMax);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up) {
      Step(+1);
      // Returning true consumes the key, so the edit does not handle it as well.
      return true;
    }
    if (key->key() == Qt::Key_Down) {
      Step(-1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent*) {
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
  down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace corvane::ui
