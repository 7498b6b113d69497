// The Save data window: a save file opened, what it is (the console's `save info`, with the
// game taken from the selected image), and converted into a chosen layout.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvane::ui {

class QtHost;

// The chooser the window opens a save with; the tests replace it.
std::function<bool(QWidget* owner, QString* chosen)>& ActiveSaveChooser();

class SaveWindow : public QDialog {
  Q_OBJECT
 public:
  // `image`: the selected image's full path ("" when none is selected); `host` asks before a
  // file is replaced.
  SaveWindow(const std::string& image, QtHost& host, QWidget* parent);

  QLineEdit* fileEdit() const { return file_; }
  QPushButton* openButton() const { return open_; }
  QCheckBox* gameBox() const { return game_; }
  QPlainTextEdit* infoText() const { return info_; }
  QComboBox* layoutBox() const { return layout_; }
  QPushButton* convertButton() const { return convert_; }
  QPushButton* closeButton() const { return close_; }

  // Shows what the save in the field is; false when it could not be told (the text says why).
  bool ShowInfo();
  // Converts the save in the field to the chosen layout; the text lists what was written.
  bool Convert();

 private:
  void OpenSave();

  std::string image_;
  QtHost& host_;
  QLineEdit* file_;
  QPushButton* open_;
  QCheckBox* game_;
  QPlainTextEdit* info_;
  QComboBox* layout_;
  QPushButton* convert_;
  QPushButton* close_;
};

}  // namespace corvane::ui
