/*
 * Checks chosen files and folders against a DAT on a worker thread and lists what was found.
 * StartVerify loads the DAT, copies the targets and options and starts the worker; the watcher's
 * finished signal then brings the result to Finish on the GUI thread, which turns its entries into
 * table rows. The worker shares the stop flag, the progress tally and the database with the window
 * through shared pointers, and it touches no widget. Renaming, the report and the fixdat work on
 * what the last run left, so their buttons stay disabled until Finish has run.
 */
#include "ui/app/VerifyWindow.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "catalog/HashCache.h"
#include "catalog/Report.h"
#include "core/Batch.h"
#include "core/ByteOrder.h"
#include "core/FileIo.h"
#include "core/Path.h"
#include "core/Settings.h"
#include "ops/Convert.h"
#include "ops/ScanCommands.h"
#include "ops/Hashes.h"
#include "ops/ImageSource.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

namespace fs = std::filesystem;

namespace {





}  // namespace

// An unreadable file shows its own reason when there is one; with an empty reason it falls back to
// the general status name.
std::string VerifyRow::Status() const {
  if (status == catalog::Status::Unreadable && !error.empty()) return error;
  return catalog::StatusName(status);
}

// The choosers are built on the first call and handed out by reference, so an assignment through
// the result changes what later calls use.
VerifyChoosers& ActiveVerifyChoosers() {
  static VerifyChoosers choosers{
      [](QWidget* owner, const QString& initial, QString* chosen) {
        *chosen = QFileDialog::getOpenFileName(owner, QStringLiteral("Choose a DAT File"), initial,
                                               QStringLiteral("DAT Files (*.dat *.xml);;All Files (*)"));
        // A cancelled dialog gives an empty name, which is how the callers learn that nothing was
        // chosen.
        return !chosen->isEmpty();
      },
      [](QWidget* owner, const QString& title, const QString& filters, QString* chosen) {
        *chosen = QFileDialog::getSaveFileName(owner, title, QString(), filters);
        return !chosen->isEmpty();
      }};
  return choosers;
}

// stop_ is created here, although each run replaces it, because the destructor and the Cancel
// handler dereference it even when no run has started.
VerifyWindow::VerifyWindow(std::vector<std::pair<std::string, std::string>> targets,
                           SettingsStore& store, QWidget* parent)
    : QDialog(parent),
      targets_(std::move(targets)),
      store_(store),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
  setWindowTitle(QStringLiteral("Verify"));
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  auto* datRow = new QHBoxLayout;
  auto* datLabel = new QLabel(QStringLiteral("&DAT:"), this);
  datEdit_ = new QLineEdit(this);
  // The remembered path is only shown; the DAT is not loaded until a run starts.
  datEdit_->setText(PathToQt(store_.GetString(kSettingsSection, kVerifyDatKey, "")));
  datLabel->setBuddy(datEdit_);
  choose_ = new QPushButton(QStringLiteral("C&hoose..."), this);
  verify_ = new QPushButton(QStringLiteral("&Verify"), this);
  datRow->addWidget(datLabel);
  datRow->addWidget(datEdit_, 1);
  datRow->addWidget(choose_);
  datRow->addWidget(verify_);
  layout->addLayout(datRow);
  table_ = new QTreeWidget(this);
  table_->setRootIsDecorated(false);
  table_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Status"),
                           QStringLiteral("DAT Name"), QStringLiteral("Order")});
  table_->setMinimumSize(DialogUnits(font()).Size(360, 140));
  layout->addWidget(table_);
  status_ = new QLabel(this);
  // The status line carries file names and error texts, which a label left to detect the format
  // could take for markup.
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  auto* progressRow = new QHBoxLayout;
  bar_ = new QProgressBar(this);
  progressRow->addWidget(bar_, 1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setToolTip(QStringLiteral("Stop the files being verified and skip the rest"));
  progressRow->addWidget(cancel_);
  layout->addLayout(progressRow);
  bar_->hide();
  cancel_->hide();
  auto* buttons = new QHBoxLayout;
  rename_ = new QPushButton(QStringLiteral("&Rename to DAT Names"), this);
  report_ = new QPushButton(QStringLiteral("Save &Report..."), this);
  fixdat_ = new QPushButton(QStringLiteral("Save &Fixdat..."), this);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  // Push buttons in a dialog are auto-default, so a focused one would take Enter away from Verify.
  for (QPushButton* b : {choose_, close_, rename_, report_, fixdat_, cancel_})
    b->setAutoDefault(false);
  buttons->addWidget(rename_);
  buttons->addWidget(report_);
  buttons->addWidget(fixdat_);
  buttons->addStretch();
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  // Enter in the DAT field verifies against it; Escape closes.
  verify_->setDefault(true);
  for (QPushButton* b : {rename_, report_, fixdat_}) b->setEnabled(false);
  connect(choose_, &QPushButton::clicked, this, &VerifyWindow::ChooseDat);
  connect(verify_, &QPushButton::clicked, this, [this] { StartVerify(); });
  connect(rename_, &QPushButton::clicked, this, &VerifyWindow::RenameVerified);
  connect(report_, &QPushButton::clicked, this, &VerifyWindow::SaveReport);
  connect(fixdat_, &QPushButton::clicked, this, &VerifyWindow::SaveFixDat);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // The handler reads stop_ at the moment of the click, so it reaches the current run's flag and
  // not the one that existed when the signal was connected.
  connect(cancel_, &QPushButton::clicked, this, [this] { stop_->store(true); });
  ApplyEnterRule(this, verify_);
  // The count is of targets, so a folder is one entry however many files it holds.
  status_->setText(datEdit_->text().isEmpty()
                       ? QStringLiteral("Choose the DAT to verify %1 entries against.")
                             .arg(targets_.size())
                       : QStringLiteral("Press Verify to check %1 entries.").arg(targets_.size()));
  datEdit_->setFocus();
}

// The flag is set before the wait, or closing would last as long as the rest of the run. The wait
// is needed because the worker's options hold the plain files_ pointer. watcher_ is null when no
// run was ever started.
VerifyWindow::~VerifyWindow() {
  stop_->store(true);
  if (watcher_) watcher_->waitForFinished();
}

void VerifyWindow::ChooseDat() {
  QString chosen;
  if (!ActiveVerifyChoosers().dat(this, datEdit_->text(), &chosen)) return;
  datEdit_->setText(QDir::toNativeSeparators(chosen));
  StartVerify();
}

// Returns true once the run has started; the results come later, through Finish and the verified
// signal. Every check that can fail comes before the window's state is changed, so a DAT that
// cannot be read leaves the previous rows and result usable. A call during a run is refused.
bool VerifyWindow::StartVerify() {
  if (busy_) return false;
  const std::string path = PathFromQt(datEdit_->text());
  std::string why;
  DatFile dat;
  if (path.empty()) {
    status_->setText(QStringLiteral("Choose a DAT file first."));
    return false;
  }
  if (!DatFilesAvailable() || !HashesAvailable()) {
    status_->setText(QStringLiteral("Verify is not available in this build: it needs pugixml "
                                    "and OpenSSL."));
    return false;
  }
  if (!LoadDatFile(path, &dat, &why)) {
    status_->setText(ModelText(FileNameOf(path) + ": " + why));
    return false;
  }
  // The DAT is remembered once it could be read.
  store_.WriteString(kSettingsSection, kVerifyDatKey, path);
  // The old result's entries point into the old database, so result_ must be emptied along with
  // this replacement, before anything reads it again. The rows hold their own copies of the names.
  dat_ = std::make_shared<DatFile>(std::move(dat));
  datName_ = FileNameOf(path);
  rows_.clear();
  result_ = catalog::Result();
  ShowRows();
  busy_ = true;
  // Each run gets a fresh flag: one left true by an earlier Cancel would stop the new run at once.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  tally_ = std::make_shared<Tally>();
  for (QPushButton* b : {verify_, choose_, rename_, report_, fixdat_}) b->setEnabled(false);
  bar_->setRange(0, 0);  // until the walk has counted the files
  bar_->show();
  cancel_->show();
  status_->setText(QStringLiteral("Verifying %1 entries against %2...")
                       .arg(targets_.size())
                       .arg(ModelText(datName_)));
  // One run of the collection checker: folders walked to their depths, every file on a core
  // of its own, unchanged files taken from the hash cache.
  std::vector<std::string> paths;
  // Only the paths go to the checker; Finish finds the labels again by comparing path prefixes.
  for (const auto& t : targets_) paths.push_back(t.first);
  catalog::Options options;
  options.recursive = true;
  options.jobs = jobs_ ? jobs_ : BatchCores();
  options.cachePath = catalog::DefaultCachePath();
  options.files = files_;
  // The callbacks hold their own references to the flag and tally, so they need nothing from the
  // window while they run.
  auto stop = stop_;
  auto tally = tally_;
  options.stopRequested = [stop] { return stop->load(); };
  // The counts are atomics because they are written during the run and read by the GUI thread's
  // timer. Returning false asks the checker to stop.
  options.tick = [stop, tally](const catalog::Progress& p) {
    tally->files = p.files;
    tally->done = p.filesDone;
    return !stop->load();
  };
  // The watcher and timer are made once and reused; connecting them again for each run would call
  // Finish several times for one result.
  if (!watcher_) {
    watcher_ = new QFutureWatcher<catalog::Result>(this);
    connect(watcher_, &QFutureWatcherBase::finished, this,
            [this] { Finish(watcher_->result()); });
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    // Until the file count is known the bar stays in its moving, unmeasured state. With 200 files
    // counted and 50 done it then stands at a quarter.
    connect(progressTimer_, &QTimer::timeout, this, [this] {
      if (!tally_ || tally_->files == 0) return;
      bar_->setRange(0, static_cast<int>(tally_->files));
      bar_->setValue(static_cast<int>(tally_->done));
    });
  }
  progressTimer_->start();
  // The worker's own reference keeps the database alive for as long as it reads it. The finished
  // signal is connected before setFuture, so even a very short run is noticed.
  auto dat_shared = dat_;
  watcher_->setFuture(QtConcurrent::run([dat_shared, paths, options] {
    return catalog::CheckCollection(*dat_shared, paths, options);
  }));
  return true;
}

// Rebuilds the whole table from rows_, so any selection is lost. Each item is owned by the table
// it is created with, and clear() deletes it.
void VerifyWindow::ShowRows() {
  table_->clear();
  for (const VerifyRow& r : rows_) {
    auto* item = new QTreeWidgetItem(table_);
    item->setText(0, ModelText(r.label));
    item->setText(1, ModelText(r.renamed.empty() ? r.Status() : r.Status() + ", renamed"));
    item->setText(2, ModelText(r.romName));
    item->setText(3, QString::fromStdString(r.order));
  }
  for (int c = 0; c < 4; ++c) table_->resizeColumnToContents(c);
}

// Runs on the GUI thread after a full or a stopped run. The result is stored first because the
// rows are built from it and the report and fixdat read it later.
void VerifyWindow::Finish(catalog::Result result) {
  progressTimer_->stop();
  busy_ = false;
  result_ = std::move(result);
  bar_->hide();
  cancel_->hide();
  rows_.clear();
  for (const catalog::Entry& e : result_.entries) {
    VerifyRow row;
    row.path = e.file;
    row.member = !e.image.member.empty();
    // The label as the list names it: the selected entry, then the rest of the path.
    row.label = e.label;
    // For the target "/roms/SUB" labelled "SUB/", the base is "SUB"; the entry
    // "/roms/SUB/GAME.V64" loses its first 9 characters and becomes "SUB/GAME.V64". The first
    // matching target wins, and without a match the checker's label stays.
    for (const auto& [path, label] : targets_) {
      const std::string base = label.empty() || label.back() != '/' ? label : label.substr(0, label.size() - 1);
      // The prefix must end at the end of the label, at a folder separator or at the colon before
      // an archive member. Otherwise "/roms/SUB" would also claim "/roms/SUB2/A.V64".
      if (e.label.compare(0, path.size(), path) == 0 &&
          (e.label.size() == path.size() || e.label[path.size()] == '/' || e.label[path.size()] == ':')) {
        row.label = base + e.label.substr(path.size());
        break;
      }
    }
    row.status = e.status;
    row.error = e.image.error;
    // An entry without a matching DAT record leaves both names empty.
    if (e.rom) {
      row.romName = e.rom->name;
      row.game = e.rom->game;
    }
    // Other statuses leave the Order column blank.
    if (e.status == catalog::Status::Verified || e.status == catalog::Status::Duplicate)
      row.order = std::string(ByteOrderName(e.setOrder));
    rows_.push_back(std::move(row));
  }
  ShowRows();
  std::size_t good = 0;
  // Duplicates are not counted. The same number decides whether Rename is enabled, since renaming
  // handles only rows with the Verified status.
  for (const VerifyRow& r : rows_) good += r.status == catalog::Status::Verified ? 1 : 0;
  QString text = QStringLiteral("%1 of %2 images verified against %3.")
                     .arg(good)
                     .arg(rows_.size())
                     .arg(ModelText(datName_));
  // A stopped run still lists the entries it returned.
  if (!result_.complete) text = QStringLiteral("Stopped: ") + text;
  if (!result_.cacheNote.empty()) text += QStringLiteral(" ") + ModelText(result_.cacheNote);
  status_->setText(text);
  verify_->setEnabled(true);
  choose_->setEnabled(true);
  rename_->setEnabled(good > 0);
  report_->setEnabled(!rows_.empty());
  // After a stopped run, games whose files were skipped would look unmatched, so a fixdat needs a
  // complete result.
  fixdat_->setEnabled(result_.complete);
  if (table_->topLevelItemCount() > 0) table_->setCurrentItem(table_->topLevelItem(0));
  // Sent last, so listeners find the rows, buttons and status line already up to date.
  emit verified();
}

namespace {
// What the shared rename says of one file.
class RenameSink : public VerifySink {
 public:
  void Matched(const std::string&, const ScannedImage&, const DatMatch&) override {}
  void Renamed(const std::string& newName) override { renamed = newName; }
  void NotRenamed(const std::string& text) override { why = text; }
  void Problem(const std::string&, const std::string& text) override { why = text; }
  // Both stay empty when the rename reports neither a new name nor a reason.
  std::string renamed, why;
};
}  // namespace

// Renames what it can and carries on past refusals, keeping only the last reason for the summary.
// Rows renamed by an earlier press are skipped, so pressing again retries just the remaining ones.
void VerifyWindow::RenameVerified() {
  int renamed = 0, refused = 0;
  std::string lastWhy;
  for (VerifyRow& r : rows_) {
    if (r.status != catalog::Status::Verified || !r.renamed.empty()) continue;
    // A member of an archive is not a file of its own to rename.
    if (r.member) {
      ++refused;
      lastWhy = "the image is inside an archive";
      continue;
    }
    // Under the image's lock, never over an existing file, only to a plain file name.
    RenameSink sink;
    // The qualified name selects the shared function; unqualified, it would mean this method.
    const Outcome out = corvane::RenameVerified(SystemFiles(), r.path, r.romName, sink);
    if (!out.IsDone()) {
      ++refused;
      lastWhy = sink.why;
      continue;
    }
    if (sink.renamed.empty()) continue;  // the name was right already
    r.renamed = sink.renamed;
    // The folder is kept and the name replaced, so "/roms/a.v64" renamed to "b.z64" becomes
    // "/roms/b.z64" and the row still leads to its file.
    r.path = (fs::path(r.path).parent_path() / sink.renamed).string();
    ++renamed;
  }
  ShowRows();
  // Files whose name was already right are in neither count. Three renames and one archive member
  // give "3 renamed to their DAT names, 1 not renamed (the last: the image is inside an archive)."
  QString text = QStringLiteral("%1 renamed to their DAT names, %2 not renamed").arg(renamed).arg(refused);
  text += lastWhy.empty() ? QStringLiteral(".") : QStringLiteral(" (the last: ") + ModelText(lastWhy) + ')';
  status_->setText(text);
  // The signal also follows a rename, so its listeners must expect it more than once per run.
  emit verified();
}

// Relies on dat_ being set, which holds because the button is first enabled in Finish, after
// StartVerify has stored the database.
void VerifyWindow::SaveReport() {
  QString chosen;
  if (!ActiveVerifyChoosers().save(this, QStringLiteral("Save Report"),
                                   QStringLiteral("CSV Files (*.csv);;JSON Files (*.json)"),
                                   &chosen))
    return;
  const std::string path = PathFromQt(chosen);
  std::string why;
  // The format is derived from the chosen path, not from the filter picked in the dialog.
  if (catalog::WriteTextFile(SystemFiles(), path,
                             catalog::ReportText(result_, *dat_, catalog::ReportFormatFor(path)),
                             &why))
    status_->setText(QStringLiteral("Report saved to %1.").arg(chosen));
  else
    status_->setText(QStringLiteral("The report could not be saved to %1: %2")
                         .arg(chosen, ModelText(why)));
}

void VerifyWindow::SaveFixDat() {
  QString chosen;
  if (!ActiveVerifyChoosers().save(this, QStringLiteral("Save Fixdat"),
                                   QStringLiteral("DAT Files (*.dat);;All Files (*)"), &chosen))
    return;
  std::string why;
  // On failure both values are filled in by a single arg call, so a "%2" within the chosen path is
  // not mistaken for the second placeholder.
  if (catalog::WriteTextFile(SystemFiles(), PathFromQt(chosen),
                             catalog::FixdatText(result_, *dat_), &why))
    status_->setText(QStringLiteral("Fixdat saved to %1.").arg(chosen));
  else
    status_->setText(QStringLiteral("The fixdat could not be saved to %1: %2")
                         .arg(chosen, ModelText(why)));
}

}  // namespace corvane::ui
