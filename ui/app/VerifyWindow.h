// The Verify window: the selected files, and the folders among them walked to their depths,
// checked against a dump database (a No-Intro / clrmamepro DAT, remembered in the settings),
// with their results listed; verified files renamed to the DAT's names, a report saved as CSV
// or JSON, and a fixdat of the DAT's games that no file matched.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/Collection.h"
#include "ops/DatFile.h"

class QLabel;
class QTimer;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace corvane {
class SettingsStore;
}

namespace corvane::ui {

// One image's result, as the collection checker found it.
struct VerifyRow {
  std::string label;  // as listed: the entry, "SUB/GAME.V64", or "ARCHIVE:MEMBER"
  std::string path;   // the file on disk (the archive for a member)
  bool member = false;
  catalog::Status status = catalog::Status::NotInDat;
  std::string error;  // why an unreadable file could not be read
  std::string romName, game;
  std::string order;  // the order the set keeps the image in, for a verified one
  std::string renamed;  // set after "Rename to DAT Names"

  // "verified", "bad dump", "not in the database", "duplicate", "not an image", or why the
  // file could not be read.
  std::string Status() const;
};

// The choosers the window uses; the tests replace them.
struct VerifyChoosers {
  std::function<bool(QWidget* owner, const QString& initial, QString* chosen)> dat;
  // Save: the report (*.csv or *.json) and the fixdat.
  std::function<bool(QWidget* owner, const QString& title, const QString& filters,
                     QString* chosen)>
      save;
};
VerifyChoosers& ActiveVerifyChoosers();

// The settings key of the DAT last chosen.
inline constexpr const char* kVerifyDatKey = "VerifyDat";

class VerifyWindow : public QDialog {
  Q_OBJECT
 public:
  // `targets`: (path, label) of each selected file or folder.
  VerifyWindow(std::vector<std::pair<std::string, std::string>> targets, SettingsStore& store,
               QWidget* parent);
  ~VerifyWindow() override;

  QLineEdit* datEdit() const { return datEdit_; }
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* verifyButton() const { return verify_; }
  QTreeWidget* table() const { return table_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* renameButton() const { return rename_; }
  QPushButton* reportButton() const { return report_; }
  QPushButton* fixdatButton() const { return fixdat_; }
  QPushButton* closeButton() const { return close_; }
  // While verifying: entries done of all, and the Cancel that stops them.
  QProgressBar* progressBar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  const std::vector<VerifyRow>& rows() const { return rows_; }
  bool Busy() const { return busy_; }
  // Files read at once (0: one per core), and the file system they are read through; tests.
  void SetJobs(unsigned jobs) { jobs_ = jobs; }
  void SetFiles(FileSystem* files) { files_ = files; }

  // Loads the DAT in the field and verifies every target; false (after saying why in the
  // status line) when the DAT cannot be read.
  bool StartVerify();

 signals:
  void verified();  // every target has its results

 private:
  void ChooseDat();
  void RenameVerified();
  void SaveReport();
  void SaveFixDat();
  void ShowRows();
  void Finish(catalog::Result result);

  std::vector<std::pair<std::string, std::string>> targets_;
  SettingsStore& store_;
  // The database the result's entries point into; it lives as long as the result.
  std::shared_ptr<DatFile> dat_;
  std::string datName_;
  catalog::Result result_;
  std::vector<VerifyRow> rows_;
  std::shared_ptr<std::atomic<bool>> stop_;
  struct Tally {
    std::atomic<std::size_t> done{0}, files{0};
  };
  std::shared_ptr<Tally> tally_;
  QFutureWatcher<catalog::Result>* watcher_ = nullptr;
  QTimer* progressTimer_ = nullptr;
  bool busy_ = false;
  unsigned jobs_ = 0;
  FileSystem* files_ = nullptr;
  QLineEdit* datEdit_;
  QPushButton* choose_;
  QPushButton* verify_;
  QTreeWidget* table_;
  QLabel* status_;
  QPushButton* rename_;
  QPushButton* report_;
  QPushButton* fixdat_;
  QPushButton* close_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

}  // namespace corvane::ui
