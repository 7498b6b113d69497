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

#include "ops/DatFile.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace corvane {
class SettingsStore;
}

namespace corvane::ui {

// One image's result.
struct VerifyRow {
  std::string label;  // as listed: the entry, "SUB/GAME.V64", or "ARCHIVE:MEMBER"
  std::string path;   // the file on disk (the archive for a member)
  bool member = false;
  DatVerdict verdict = DatVerdict::NotInDatabase;
  std::string error;  // the file could not be read, or is not an image ("" otherwise)
  std::string romName, game;
  std::string order;  // the order the set keeps the image in, for a verified one
  std::string renamed;  // set after "Rename to DAT Names"

  // "verified", "bad dump", "not in the DAT", or the error.
  std::string Status() const;
};

// The rows of the file or folder at `path` listed as `label` (a folder: every file below it,
// symbolic links not followed), matched against `dat`. `stop` ends it early.
std::vector<VerifyRow> VerifyPath(const std::string& path, const std::string& label,
                                  const DatFile& dat, const std::atomic<bool>* stop);

// Called on the worker thread as each file's reading begins (tests hold a file here).
std::function<void(const std::string& path)>& VerifyFileStartHook();

// A report of the rows: CSV (a header line, then one line per image) or JSON (an array).
std::string VerifyReportCsv(const std::vector<VerifyRow>& rows);
std::string VerifyReportJson(const std::vector<VerifyRow>& rows);
// A Logiqx DAT of the games of `dat` that no row verified.
std::string FixDat(const DatFile& dat, const std::vector<VerifyRow>& rows,
                   const std::string& datName);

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
  bool Busy() const { return pending_ > 0; }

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
  void Finish();

  std::vector<std::pair<std::string, std::string>> targets_;
  SettingsStore& store_;
  DatFile dat_;
  std::string datName_;
  std::vector<VerifyRow> rows_;
  std::shared_ptr<std::vector<std::vector<VerifyRow>>> perTarget_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<QFutureWatcher<std::vector<VerifyRow>>*> watchers_;
  std::size_t pending_ = 0;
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
