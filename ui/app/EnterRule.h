// Enter and Escape as the dialog templates have them, for every dialog and the main form: a push
// button that has the focus takes Enter; with the focus on any other control Enter goes to the
// default button; Escape is Cancel.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QDialog;
class QPushButton;
class QWidget;

namespace corvane::ui {

class EnterRule : public QObject {
  Q_OBJECT
 public:
  // Watches `window` and every widget in it at the time of the call; lives as long as `window`.
  // `cancel` runs on Escape; without one Escape is left to the controls.
  EnterRule(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QPushButton> default_;
  std::function<void()> cancel_;
};

// A dialog's rule: Enter as above, Escape rejects.
EnterRule* ApplyEnterRule(QDialog* dialog, QPushButton* defaultButton);

}  // namespace corvane::ui
