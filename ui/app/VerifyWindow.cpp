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
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "core/ByteOrder.h"
#include "core/FileIo.h"
#include "core/Path.h"
#include "core/Settings.h"
#include "ops/Convert.h"
#include "ops/Hashes.h"
#include "ops/ImageSource.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

std::string StemOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A name from the database may be anything: only a plain file name is taken.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every regular file at or below `path`, sorted; links are not followed into.
std::vector<std::pair<std::string, std::string>> FilesOf(const std::string& path,
                                                         const std::string& label) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    out.emplace_back(path, label);
    return out;
  }
  const std::string base = label.empty() || label.back() == '/' ? label : label + "/";
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    out.emplace_back(it->path().string(),
                     base + fs::relative(it->path(), path, ec).generic_string());
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace

std::string VerifyRow::Status() const {
  if (!error.empty()) return error;
  switch (verdict) {
    case DatVerdict::Verified: return "verified";
    case DatVerdict::BadDump: return "bad dump";
    case DatVerdict::NotInDatabase: break;
  }
  return "not in the DAT";
}

std::function<void(const std::string& path)>& VerifyFileStartHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::vector<VerifyRow> VerifyPath(const std::string& path, const std::string& label,
                                  const DatFile& dat, const std::atomic<bool>* stop) {
  std::vector<VerifyRow> rows;
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::V64, ByteOrder::Z64, ByteOrder::N64};
  request.stop = stop;
  for (const auto& [file, shown] : FilesOf(path, label)) {
    if (stop && stop->load()) {
      VerifyRow row;  // a Cancel came before this file began
      row.path = file;
      row.label = shown;
      row.error = "skipped";
      rows.push_back(std::move(row));
      continue;
    }
    if (VerifyFileStartHook()) VerifyFileStartHook()(file);
    const std::vector<ScannedImage> images = ScanImages(file, request);
    for (const ScannedImage& image : images) {
      VerifyRow row;
      row.path = file;
      row.member = images.size() > 1 || image.label != file;
      row.label = shown + image.label.substr(std::min(image.label.size(), file.size()));
      if (!image.error.empty()) {
        row.error = stop && stop->load() ? "cancelled" : image.error;
      } else if (!image.IsImage() || !image.hashes) {
        row.error = "not a cartridge image";
      } else {
        const DatMatch match = MatchImage(dat, image.imageLength, [&](ByteOrder o) {
          return &image.hashes->InOrder(o);
        });
        row.verdict = match.verdict;
        if (match.rom) {
          row.romName = match.rom->name;
          row.game = match.rom->game;
        }
        if (match.verdict == DatVerdict::Verified)
          row.order = std::string(ByteOrderName(match.order));
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string VerifyReportCsv(const std::vector<VerifyRow>& rows) {
  std::string out = "path,status,name,game,order\n";
  for (const VerifyRow& r : rows)
    out += Csv(r.label) + ',' + Csv(r.Status()) + ',' + Csv(r.romName) + ',' + Csv(r.game) +
           ',' + Csv(r.order) + '\n';
  return out;
}

std::string VerifyReportJson(const std::vector<VerifyRow>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VerifyRow& r = rows[i];
    out += std::string(i ? ",\n " : "\n ") + "{\"path\": " + Json(r.label) +
           ", \"status\": " + Json(r.Status()) + ", \"name\": " + Json(r.romName) +
           ", \"game\": " + Json(r.game) + ", \"order\": " + Json(r.order) + "}";
  }
  return out + (rows.empty() ? "]\n" : "\n]\n");
}

std::string FixDat(const DatFile& dat, const std::vector<VerifyRow>& rows,
                   const std::string& datName) {
  std::set<std::string> found;
  for (const VerifyRow& r : rows)
    if (r.error.empty() && r.verdict == DatVerdict::Verified) found.insert(r.game);
  std::map<std::string, std::vector<const DatRom*>> missing;
  std::vector<std::string> order;
  for (const DatRom& rom : dat.roms) {
    if (found.count(rom.game)) continue;
    if (!missing.count(rom.game)) order.push_back(rom.game);
    missing[rom.game].push_back(&rom);
  }
  std::string out =
      "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>" + Xml("Fixdat of " + datName) +
      "</name>\n\t\t<description>" + Xml("The games of " + datName + " that no file matched") +
      "</description>\n\t</header>\n";
  for (const std::string& game : order) {
    out += "\t<game name=\"" + Xml(game) + "\">\n\t\t<description>" + Xml(game) +
           "</description>\n";
    for (const DatRom* rom : missing[game]) {
      out += "\t\t<rom name=\"" + Xml(rom->name) + "\"";
      if (rom->size) out += " size=\"" + std::to_string(*rom->size) + "\"";
      if (!rom->crc.empty()) out += " crc=\"" + rom->crc + "\"";
      if (!rom->md5.empty()) out += " md5=\"" + rom->md5 + "\"";
      if (!rom->sha1.empty()) out += " sha1=\"" + rom->sha1 + "\"";
      out += "/>\n";
    }
    out += "\t</game>\n";
  }
  return out + "</datafile>\n";
}

VerifyChoosers& ActiveVerifyChoosers() {
  static VerifyChoosers choosers{
      [](QWidget* owner, const QString& initial, QString* chosen) {
        *chosen = QFileDialog::getOpenFileName(owner, QStringLiteral("Choose a DAT File"), initial,
                                               QStringLiteral("DAT Files (*.dat *.xml);;All Files (*)"));
        return !chosen->isEmpty();
      },
      [](QWidget* owner, const QString& title, const QString& filters, QString* chosen) {
        *chosen = QFileDialog::getSaveFileName(owner, title, QString(), filters);
        return !chosen->isEmpty();
      }};
  return choosers;
}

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
  connect(cancel_, &QPushButton::clicked, this, [this] { stop_->store(true); });
  ApplyEnterRule(this, verify_);
  status_->setText(datEdit_->text().isEmpty()
                       ? QStringLiteral("Choose the DAT to verify %1 entries against.")
                             .arg(targets_.size())
                       : QStringLiteral("Press Verify to check %1 entries.").arg(targets_.size()));
  datEdit_->setFocus();
}

VerifyWindow::~VerifyWindow() {
  stop_->store(true);
  for (auto* w : watchers_) w->waitForFinished();
}

void VerifyWindow::ChooseDat() {
  QString chosen;
  if (!ActiveVerifyChoosers().dat(this, datEdit_->text(), &chosen)) return;
  datEdit_->setText(QDir::toNativeSeparators(chosen));
  StartVerify();
}

bool VerifyWindow::StartVerify() {
  if (pending_ > 0) return false;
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
  dat_ = std::move(dat);
  datName_ = FileNameOf(path);
  for (auto* w : watchers_) w->waitForFinished();
  qDeleteAll(watchers_);
  watchers_.clear();
  stop_ = std::make_shared<std::atomic<bool>>(false);
  rows_.clear();
  ShowRows();
  perTarget_ = std::make_shared<std::vector<std::vector<VerifyRow>>>(targets_.size());
  pending_ = targets_.size();
  for (QPushButton* b : {verify_, choose_, rename_, report_, fixdat_}) b->setEnabled(false);
  bar_->setRange(0, static_cast<int>(std::max<std::size_t>(targets_.size(), 1)));
  bar_->setValue(0);
  bar_->show();
  cancel_->show();
  status_->setText(QStringLiteral("Verifying %1 entries against %2...")
                       .arg(targets_.size())
                       .arg(ModelText(datName_)));
  // One task per selected entry on the pool of a thread per core.
  auto dat_shared = std::make_shared<DatFile>(dat_);
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    auto* watcher = new QFutureWatcher<std::vector<VerifyRow>>(this);
    watchers_.push_back(watcher);
    auto parts = perTarget_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, parts, i] {
      if (parts != perTarget_) return;
      (*parts)[i] = watcher->result();
      if (pending_ > 0) --pending_;
      rows_.clear();
      for (const auto& t : *parts) rows_.insert(rows_.end(), t.begin(), t.end());
      ShowRows();
      bar_->setValue(static_cast<int>(targets_.size() - pending_));
      if (pending_ == 0) Finish();
    });
    const std::string target = targets_[i].first;
    const std::string label = targets_[i].second;
    auto stop = stop_;
    watcher->setFuture(QtConcurrent::run([target, label, dat_shared, stop] {
      return VerifyPath(target, label, *dat_shared, stop.get());
    }));
  }
  if (targets_.empty()) Finish();
  return true;
}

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

void VerifyWindow::Finish() {
  bar_->hide();
  cancel_->hide();
  std::size_t good = 0;
  for (const VerifyRow& r : rows_)
    good += r.error.empty() && r.verdict == DatVerdict::Verified ? 1 : 0;
  status_->setText(QStringLiteral("%1 of %2 images verified against %3.")
                       .arg(good)
                       .arg(rows_.size())
                       .arg(ModelText(datName_)));
  verify_->setEnabled(true);
  choose_->setEnabled(true);
  rename_->setEnabled(good > 0);
  report_->setEnabled(!rows_.empty());
  fixdat_->setEnabled(true);
  if (table_->topLevelItemCount() > 0) table_->setCurrentItem(table_->topLevelItem(0));
  emit verified();
}

void VerifyWindow::RenameVerified() {
  int renamed = 0, refused = 0;
  for (VerifyRow& r : rows_) {
    if (!r.error.empty() || r.verdict != DatVerdict::Verified || !r.renamed.empty()) continue;
    const fs::path p(r.path);
    const std::string oldName = p.filename().string();
    // A member of an archive is not a file of its own to rename.
    if (r.member || !IsPlainName(r.romName)) {
      ++refused;
      continue;
    }
    const std::string newName = Lower(ExtensionOf(oldName)) == ".gz"
                                    ? r.romName + ExtensionOf(oldName)
                                    : StemOf(r.romName) + ExtensionOf(oldName);
    if (newName == oldName) continue;
    const std::string newPath = (p.parent_path() / newName).string();
    if (!RenameNoReplace(SystemFiles(), r.path, newPath)) {
      ++refused;  // an existing file of that name is never replaced
      continue;
    }
    r.renamed = newName;
    r.path = newPath;
    ++renamed;
  }
  ShowRows();
  status_->setText(QStringLiteral("%1 renamed to their DAT names, %2 not renamed (a file of "
                                  "that name exists, or the image is inside an archive).")
                       .arg(renamed)
                       .arg(refused));
  emit verified();
}

namespace {
bool WriteText(const QString& path, const std::string& text, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !f.flush()) {
    *why = f.errorString();
    return false;
  }
  f.close();
  return true;
}
}  // namespace

void VerifyWindow::SaveReport() {
  QString chosen;
  if (!ActiveVerifyChoosers().save(this, QStringLiteral("Save Report"),
                                   QStringLiteral("CSV Files (*.csv);;JSON Files (*.json)"),
                                   &chosen))
    return;
  const bool json = chosen.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
  QString why;
  if (WriteText(chosen, json ? VerifyReportJson(rows_) : VerifyReportCsv(rows_), &why))
    status_->setText(QStringLiteral("Report saved to %1.").arg(chosen));
  else
    status_->setText(QStringLiteral("The report could not be saved to %1: %2").arg(chosen, why));
}

void VerifyWindow::SaveFixDat() {
  QString chosen;
  if (!ActiveVerifyChoosers().save(this, QStringLiteral("Save Fixdat"),
                                   QStringLiteral("DAT Files (*.dat);;All Files (*)"), &chosen))
    return;
  QString why;
  if (WriteText(chosen, FixDat(dat_, rows_, datName_), &why))
    status_->setText(QStringLiteral("Fixdat saved to %1.").arg(chosen));
  else
    status_->setText(QStringLiteral("The fixdat could not be saved to %1: %2").arg(chosen, why));
}

}  // namespace corvane::ui
