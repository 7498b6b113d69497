// The small modal dialogs: truncate-or-pad size (133), receive size (149), About (100) and
// Greetings (150).
#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace corvane::ui {

class UpDown;

// "Truncate or Pad Image": a size in megabits, refused (and the dialog kept open) until it is
// even and between 2 and 256.
class ResizeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ResizeDialog(QWidget* parent = nullptr);
  int size() const { return size_; }

  QLineEdit* sizeEdit() const { return edit_; }
  UpDown* upDown() const { return spin_; }
  QPushButton* commonButton(int index) const { return common_[index]; }
  QPushButton* okButton() const { return ok_; }

  void accept() override;

 private:
  void UseCommonSize(int mbit);

  int size_;
  QLineEdit* edit_;
  UpDown* spin_;
  QPushButton* common_[3];
  QPushButton* ok_;
};

// "Receive ROM Size": one of 64, 128, 192 or 256 megabits.
class ReceiveSizeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ReceiveSizeDialog(QWidget* parent = nullptr);
  int size() const { return size_; }
  QListWidget* list() const { return list_; }

  void accept() override;

 private:
  int size_ = 0;
  QListWidget* list_;
};

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

class GreetingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit GreetingsDialog(QWidget* parent = nullptr);
};

// A dialog laid out from its template: fixed client size in dialog units, the dialog font.
void SetUpTemplate(QDialog* dialog, const QString& caption, int widthDu, int heightDu,
                   bool systemMenu);

}  // namespace corvane::ui
