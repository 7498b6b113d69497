// The Properties dialog (form 130): edits a copy of the settings; OK applies them to the view
// and writes them to the store, Cancel discards them.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/Settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace corvane {
class ViewModel;
}

namespace corvane::ui {

class CCorvaneView;
class UpDown;

// The dialog's values, each tied to a control.
struct PropertiesValues {
  std::string portLabel;
  int port = 0;
  std::string bridgeDevice;  // the chosen USB bridge ("" for none); port stays as it was
  std::string defaultDir;
  std::string levelText;  // one character
  bool backups = false;
  bool onTheFly = false;
  bool playSound = false;
  std::string wavPath;
  std::array<bool, 4> bios{};  // radio k+1 on
  // The flashcart chosen ("sc64:/dev/ttyUSB0", "" for none) and what it is told.
  std::string cart;
  std::string cartSaveType;  // "" : the header's, then the database's
  std::string cartTv;        // "" : the console's own
};

PropertiesValues ValuesFromSettings(const Settings& s);
// The level a level field stands for: its leading digits (0 when there are none); anything
// below 0 or above 9 becomes 6.
int LevelFromText(const std::string& text);
// OK: the values into the view's settings, the browser moved to a changed default directory,
// and all settings written to the store.
void ApplyProperties(const PropertiesValues& values, ViewModel& model, CCorvaneView* view);

// The two choosers the dialog uses; the tests replace them.
struct PropertiesChoosers {
  // Folder browser, starting at `initial`; false when cancelled or no path came back.
  std::function<bool(QWidget* owner, const QString& initial, QString* chosen)> folder;
  // "Select WAV File": an existing file; false on cancel.
  std::function<bool(QWidget* owner, QString* chosen)> wavFile;
};
PropertiesChoosers& ActivePropertiesChoosers();

// A line of the port list: its text (label, tab, "Port 0x...") and the OutPort it sets, or for
// a USB bridge ("Bridge", tab, device) the device it chooses.
struct PortListLine {
  std::string text;
  int port;
  std::string bridge = {};
  std::string cart = {};  // a flashcart's port name ("sc64:/dev/ttyUSB0")
};
// The ports the list offers after LPT1 to LPT3: those the kernel knows at other addresses,
// then the bridges that answer. It runs on a worker thread while the dialog is open, so it
// may take its time (a bridge's hello); the list fills in when it is done.
// The tests replace it.
std::function<std::vector<PortListLine>()>& ActivePortFinder();
// The flashcarts the list offers after the ports (sysfs only: nothing is opened). The tests
// replace it.
std::function<std::vector<PortListLine>()>& ActiveCartFinder();
// "SummerCart64\t/dev/ttyUSB0": the line of a cart's port name.
std::string CartLineText(const std::string& cart);

// A flashcart's options: the save type and the TV type it is told.
class CartOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  CartOptionsDialog(const std::string& saveType, const std::string& tv, QWidget* parent);
  std::string saveType() const;
  std::string tv() const;
  QComboBox* saveTypeBox() const { return saveType_; }
  QComboBox* tvBox() const { return tv_; }
  QPushButton* okButton() const { return ok_; }

 private:
  QComboBox* saveType_;
  QComboBox* tv_;
  QPushButton* ok_;
};

class PropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  PropertiesDialog(const PropertiesValues& values, QWidget* parent = nullptr);

  const PropertiesValues& values() const { return values_; }

  // Exchange with the controls.
  void ReadControls();
  void WriteControls();

  void accept() override;

  QListWidget* portList() const { return ports_; }
  // Whether the port finder is still at work; portsFound() is emitted once it is done and its
  // lines are in the list.
  bool portsPending() const { return pending_; }
  QLineEdit* dirEdit() const { return dir_; }
  QPushButton* dirBrowse() const { return dirBrowse_; }
  QCheckBox* backupsBox() const { return backups_; }
  QCheckBox* onTheFlyBox() const { return onTheFly_; }
  QLineEdit* levelEdit() const { return level_; }
  UpDown* levelSpin() const { return spin_; }
  QCheckBox* soundBox() const { return sound_; }
  QLineEdit* wavEdit() const { return wav_; }
  QPushButton* wavBrowse() const { return wavBrowse_; }
  QRadioButton* radio(int k) const { return radios_[k - 1]; }  // k = 1..4
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Checks the selected port and shows the report (the port check of the console tool).
  QPushButton* testButton() const { return test_; }
  // A flashcart's save type and TV type; enabled while a cart is selected.
  QPushButton* cartButton() const { return cartOptions_; }
  QGroupBox* biosGroup() const { return biosGroup_; }

 signals:
  void portsFound();

 private:
  // The list from the fixed lines, the stored port and bridge, and what the finder found; the
  // chosen line stays chosen.
  void FillPortList(const std::vector<PortListLine>& found);
  void SelectPortLine(const std::string& label);
  void OnPortChosen(int row);
  void OnBrowseFolder();
  void OnBrowseWav();
  void OnSoundClicked();
  void OnRadioClicked(int k);
  void EnableSoundControls();
  void OnTest();
  void OnCartOptions();
  // The BIOS group applies to the backup unit, the cart's options to a cart.
  void EnableForTarget();

  PropertiesValues values_;
  std::vector<PortListLine> lines_;
  QListWidget* ports_;
  QLineEdit* dir_;
  QPushButton* dirBrowse_;
  QCheckBox* backups_;
  QCheckBox* onTheFly_;
  QLineEdit* level_;
  UpDown* spin_;
  QCheckBox* sound_;
  QLineEdit* wav_;
  QPushButton* wavBrowse_;
  std::array<QRadioButton*, 4> radios_{};
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* test_;
  QPushButton* cartOptions_;
  QGroupBox* biosGroup_;
  bool filling_ = false;
  bool pending_ = true;
  bool chosen_ = false;  // the user chose a line: a late fill keeps that choice
  QFutureWatcher<std::vector<PortListLine>>* finder_;
};

}  // namespace corvane::ui
