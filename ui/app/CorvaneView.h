// CCorvaneView: form 101, the browser (drive selector over the directory list) and the info
// panel, a thin window over the ViewModel.
#pragma once

#include <QCheckBox>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/Commands.h"
#include "core/ViewModel.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corvane::ui {
class HashTips;
}

namespace corvane::ui {

// A check box that shows a flag; a click does not change it.
class FlagBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
};

class CCorvaneView : public QWidget {
  Q_OBJECT
 public:
  explicit CCorvaneView(ViewModel& model, QWidget* parent = nullptr);

  // First show: the model's initial update, then the controls.
  void OnInitialUpdate();
  // Writes the model's state to every control (list, drives, info panel, Update button).
  void Sync();
  // Reads the edited title back into the model (Latin-1, as the header holds it).
  void ReadTitle();
  // Enter in the form (on any control but Update), or a double-click: the hidden default
  // button's action.
  void OpenSelectedEntry();

  // Runs a command by id (the frame plugs its command router in).
  std::function<void(CommandId)> runCommand;

  ViewModel& model() { return model_; }
  QComboBox* driveList() const { return drives_; }
  QListWidget* fileList() const { return files_; }
  QLineEdit* titleEdit() const { return title_; }
  QLineEdit* makerEdit() const { return maker_; }
  QLineEdit* idEdit() const { return id_; }
  QLineEdit* sizeEdit() const { return size_; }
  QLineEdit* territoryEdit() const { return territory_; }
  QLineEdit* fileSizeEdit() const { return fileSize_; }
  QCheckBox* compressedBox() const { return compressed_; }
  QCheckBox* intelBox() const { return intel_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* defaultButton() const { return hiddenDefault_; }
  QGroupBox* browserGroup() const { return browserGroup_; }
  QGroupBox* infoGroup() const { return infoGroup_; }
  // The info panel's tool tip with the selected image's hashes, computed in the background.
  HashTips* hashTips() const { return hashTips_; }
  // Form 101's size in pixels.
  QSize FormSize() const { return formSize_; }

 signals:
  // The model's state may have changed: the frame re-evaluates its commands.
  void stateChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnSelectionChanged(int row);
  void OnRowsSelected(const std::vector<int>& rows);
  void OnDriveChosen(int index);
  void SyncDrives();

  ViewModel& model_;
  bool syncing_ = false;
  std::vector<std::string> shownEntries_;
  std::vector<std::string> shownDrives_;
  QSize formSize_;

  QComboBox* drives_;
  QListWidget* files_;
  QGroupBox* browserGroup_;
  QGroupBox* infoGroup_;
  QLineEdit* title_;
  QPushButton* update_;
  QLineEdit* maker_;
  QLineEdit* id_;
  QLineEdit* size_;
  QLineEdit* territory_;
  FlagBox* compressed_;
  QLineEdit* fileSize_;
  FlagBox* intel_;
  QPushButton* hiddenDefault_;
  HashTips* hashTips_;
};

// The Intel Byte Order box's tool tip for an image of `order`.
QString OrderTip(ByteOrder order);

// The drive entry whose mount point holds the current directory (longest match), or -1.
int DriveOfDirectory(const std::vector<std::string>& drives, const std::string& dir);

}  // namespace corvane::ui
