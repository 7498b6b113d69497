#include "ui/app/EnterRule.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace corvane::ui {

namespace {

bool IsEnter(const QKeyEvent* key) {
  if (key->key() == Qt::Key_Return) return key->modifiers() == Qt::NoModifier;
  return key->key() == Qt::Key_Enter &&
         (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier);
}

}  // namespace

EnterRule::EnterRule(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel)
    : QObject(window), default_(defaultButton), cancel_(std::move(cancel)) {
  window->installEventFilter(this);
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool EnterRule::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (IsEnter(key)) {
    // The key goes to the widget that has the focus, so `watched` is the control Enter was
    // pressed on; a push button there is clicked itself, whatever its default flags say.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button && button->isEnabled() && button->isVisible())
      button->click();
    else if (default_ && default_->isEnabled())
      default_->click();  // the form's default button may be hidden; it still acts
    return true;
  }
  if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && cancel_) {
    cancel_();
    return true;
  }
  return false;
}

EnterRule* ApplyEnterRule(QDialog* dialog, QPushButton* defaultButton) {
  return new EnterRule(dialog, defaultButton, [dialog] { dialog->reject(); });
}

}  // namespace corvane::ui
