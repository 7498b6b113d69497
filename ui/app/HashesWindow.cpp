#include "ui/app/HashesWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <QtConcurrent/QtConcurrentRun>

#include "core/ByteOrder.h"
#include "ops/Archive.h"
#include "ops/Hashes.h"
#include "ops/ImageSource.h"
#include "ui/app/DialogUnits.h"
#include "ui/app/EnterRule.h"
#include "ui/app/QtHost.h"

namespace corvane::ui {

namespace {

constexpr const char* kRowNames[HashesWindow::kRows] = {
    "Byte order", "Size", "CRC32", "MD5", "SHA-1", "File CRC32", "File MD5", "File SHA-1"};

QString Escaped(const std::string& text) { return ModelText(text).toHtmlEscaped(); }

std::string StemOf(const std::string& name) {
  const std::size_t slash = name.find_last_of("/:");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

std::function<void(const std::string& path)>& HashFileStartHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::vector<ImageHashes> HashFile(const std::string& path, const std::string& entry,
                                  const std::atomic<bool>* stop) {
  std::vector<ImageHashes> out;
  if (!HashesAvailable()) {
    ImageHashes h;
    h.label = entry;
    h.error = "not available in this build: needs OpenSSL";
    out.push_back(h);
    return out;
  }
  if (stop && stop->load()) {
    ImageHashes h;
    h.label = entry;
    h.error = "skipped";  // a Cancel came before this file began
    out.push_back(h);
    return out;
  }
  if (HashFileStartHook()) HashFileStartHook()(path);
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::Z64};
  request.stop = stop;
  const std::vector<ScannedImage> images = ScanImages(path, request);
  if (images.empty()) {
    ImageHashes h;
    h.label = entry;
    h.error = "the archive holds no file";
    out.push_back(h);
  }
  for (const ScannedImage& image : images) {
    ImageHashes h;
    // The entry as listed, with the archive's member after it.
    h.label = entry + image.label.substr(std::min(image.label.size(), path.size()));
    if (!image.error.empty()) {
      h.error = stop && stop->load() ? "cancelled" : image.error;
    } else if (!image.IsImage() || !image.hashes) {
      h.error = LooksLikeArchive(path) && !ArchivesAvailable()
                    ? "not available in this build: needs libarchive"
                    : "not a cartridge image";
    } else {
      const Digests& z64 = image.hashes->InOrder(ByteOrder::Z64);
      const Digests& stored = image.hashes->AsStored();
      h.order = std::string(ByteOrderName(image.order));
      h.size = image.imageLength;
      h.crc = z64.Crc32Hex();
      h.md5 = z64.Md5Hex();
      h.sha1 = z64.Sha1Hex();
      h.fileCrc = stored.Crc32Hex();
      h.fileMd5 = stored.Md5Hex();
      h.fileSha1 = stored.Sha1Hex();
    }
    out.push_back(std::move(h));
  }
  return out;
}

QString DatText(const std::vector<ImageHashes>& images) {
  QString out = QStringLiteral("<?xml version=\"1.0\"?>\n<datafile>\n");
  for (const ImageHashes& h : images) {
    if (!h.error.empty()) continue;
    const std::string stem = StemOf(h.label);
    out += QStringLiteral("\t<game name=\"%1\">\n").arg(Escaped(stem));
    out += QStringLiteral("\t\t<rom name=\"%1\" size=\"%2\" crc=\"%3\" md5=\"%4\" sha1=\"%5\"/>\n")
               .arg(Escaped(stem + ".z64"))
               .arg(h.size)
               .arg(QString::fromStdString(h.crc), QString::fromStdString(h.md5),
                    QString::fromStdString(h.sha1));
    out += QStringLiteral("\t</game>\n");
  }
  return out + QStringLiteral("</datafile>\n");
}

HashesWindow::HashesWindow(const std::vector<std::pair<std::string, std::string>>& files,
                           QWidget* parent)
    : QDialog(parent), stop_(std::make_shared<std::atomic<bool>>(false)), files_(files.size()) {
  setWindowTitle(QStringLiteral("Hashes"));
  setFont(DialogFont());
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* imageLabel = new QLabel(QStringLiteral("&Image:"), this);
  images_ = new QComboBox(this);
  images_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  imageLabel->setBuddy(images_);
  top->addWidget(imageLabel);
  top->addWidget(images_, 1);
  layout->addLayout(top);
  auto* grid = new QGridLayout;
  const DialogUnits du(font());
  for (int r = 0; r < kRows; ++r) {
    auto* name = new QLabel(QString::fromLatin1(kRowNames[r]), this);
    values_[r] = new QLineEdit(this);
    values_[r]->setReadOnly(true);
    values_[r]->setMinimumWidth(du.X(170));
    values_[r]->setAccessibleName(QString::fromLatin1(kRowNames[r]));
    copies_[r] = new QPushButton(QStringLiteral("Copy"), this);
    copies_[r]->setAutoDefault(false);
    copies_[r]->setToolTip(QStringLiteral("Copy the %1").arg(QString::fromLatin1(kRowNames[r])));
    name->setBuddy(values_[r]);
    grid->addWidget(name, r, 0);
    grid->addWidget(values_[r], r, 1);
    grid->addWidget(copies_[r], r, 2);
    QLineEdit* edit = values_[r];
    connect(copies_[r], &QPushButton::clicked, this,
            [edit] { QApplication::clipboard()->setText(edit->text()); });
  }
  layout->addLayout(grid);
  auto* note = new QLabel(
      QStringLiteral("CRC32, MD5 and SHA-1 are of the image in z64 order, as dump databases "
                     "list them; the File values are of the file as stored."),
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  status_ = new QLabel(this);
  layout->addWidget(status_);
  auto* progressRow = new QHBoxLayout;
  bar_ = new QProgressBar(this);
  bar_->setRange(0, static_cast<int>(std::max<std::size_t>(files.size(), 1)));
  bar_->setValue(0);
  progressRow->addWidget(bar_, 1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAutoDefault(false);
  cancel_->setToolTip(QStringLiteral("Stop the files being hashed and skip the rest"));
  progressRow->addWidget(cancel_);
  layout->addLayout(progressRow);
  auto* buttons = new QHBoxLayout;
  copyAll_ = new QPushButton(QStringLiteral("Copy &All as DAT"), this);
  copyAll_->setAutoDefault(false);
  copyAll_->setToolTip(QStringLiteral("Copy every image's hashes as a DAT that dump tools read"));
  buttons->addWidget(copyAll_);
  buttons->addStretch();
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setDefault(true);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  connect(copyAll_, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(DatText(results_)); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, [this] { stop_->store(true); });
  connect(images_, &QComboBox::currentIndexChanged, this, &HashesWindow::ShowImage);
  ApplyEnterRule(this, close_);

  status_->setText(QStringLiteral("Computing the hashes of %1 files...").arg(files.size()));
  copyAll_->setEnabled(false);
  pending_ = files.size();
  // One task per file on the pool of a thread per core; each file's own pass spreads its
  // digests over threads of its own.
  auto perFile = std::make_shared<std::vector<std::vector<ImageHashes>>>(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto* watcher = new QFutureWatcher<std::vector<ImageHashes>>(this);
    watchers_.push_back(watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, perFile, i] {
      (*perFile)[i] = watcher->result();
      results_.clear();
      for (const auto& f : *perFile)
        results_.insert(results_.end(), f.begin(), f.end());
      FileDone();
    });
    const std::string path = files[i].first;
    const std::string entry = files[i].second;
    std::shared_ptr<std::atomic<bool>> stop = stop_;
    watcher->setFuture(QtConcurrent::run([path, entry, stop] {
      return HashFile(path, entry, stop.get());
    }));
  }
  if (files.empty()) FileDone();
  images_->setFocus();
}

HashesWindow::~HashesWindow() {
  stop_->store(true);
  for (auto* w : watchers_) w->waitForFinished();
}

void HashesWindow::FileDone() {
  if (pending_ > 0) --pending_;
  const int keep = images_->currentIndex();
  images_->blockSignals(true);
  images_->clear();
  for (const ImageHashes& h : results_) images_->addItem(ModelText(h.label));
  images_->setCurrentIndex(keep >= 0 && keep < images_->count() ? keep : 0);
  images_->blockSignals(false);
  ShowImage(images_->currentIndex());
  bar_->setValue(static_cast<int>(files_ - pending_));
  if (pending_ > 0) {
    status_->setText(QStringLiteral("Computing the hashes: %1 of %2 files done...")
                         .arg(files_ - pending_)
                         .arg(files_));
    return;
  }
  bar_->hide();
  cancel_->hide();
  int hashed = 0;
  for (const ImageHashes& h : results_) hashed += h.error.empty() ? 1 : 0;
  status_->setText(QStringLiteral("%1 of %2 images hashed.").arg(hashed).arg(results_.size()));
  copyAll_->setEnabled(hashed > 0);
  emit finished();
}

void HashesWindow::ShowImage(int index) {
  const ImageHashes* h =
      index >= 0 && index < static_cast<int>(results_.size()) ? &results_[index] : nullptr;
  const bool have = h && h->error.empty();
  const std::string texts[kRows] = {
      have ? h->order : "", have ? std::to_string(h->size) : "", have ? h->crc : "",
      have ? h->md5 : "", have ? h->sha1 : "", have ? h->fileCrc : "",
      have ? h->fileMd5 : "", have ? h->fileSha1 : ""};
  for (int r = 0; r < kRows; ++r) {
    values_[r]->setText(QString::fromStdString(texts[r]));
    copies_[r]->setEnabled(have);
  }
  if (h && !h->error.empty()) values_[0]->setText(ModelText(h->error));
}

}  // namespace corvane::ui
