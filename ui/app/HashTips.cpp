#include "ui/app/HashTips.h"

#include <QFutureWatcher>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>

#include "ops/Hashes.h"
#include "ops/ImageSource.h"

namespace corvane::ui {

namespace {
// The file as it is now: a rewrite under the same name must be hashed again.
std::string KeyOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return path;
  const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
  return path + '\n' + std::to_string(size) + '\n' + std::to_string(time);
}
}  // namespace

HashTips::HashTips(QWidget* target) : QObject(target), target_(target) {}

HashTips::~HashTips() {
  if (stop_) stop_->store(true);
  for (QFuture<QString>& f : running_) f.waitForFinished();
}

QString HashTips::TipFor(const std::string& path, const std::atomic<bool>* stop) {
  if (!HashesAvailable()) return QStringLiteral("Hashes: not available in this build: needs OpenSSL");
  ScanRequest request;
  request.hash = true;
  request.orders = {ByteOrder::Z64};
  request.stop = stop;
  const std::vector<ScannedImage> images = ScanImages(path, request);
  if (images.size() != 1 || !images[0].hashes) return QString();
  const Digests& d = images[0].hashes->InOrder(ByteOrder::Z64);
  return QStringLiteral("CRC32: %1\nMD5: %2\nSHA-1: %3\n(of the image in z64 order)")
      .arg(QString::fromStdString(d.Crc32Hex()), QString::fromStdString(d.Md5Hex()),
           QString::fromStdString(d.Sha1Hex()));
}

void HashTips::Show(const std::string& path, bool isImage) {
  const std::string key = isImage && !path.empty() ? KeyOf(path) : std::string();
  if (key == key_) return;
  key_ = key;
  if (stop_) stop_->store(true);
  stop_.reset();
  // Finished work is dropped from the list; what still runs is stopped and waited for at the end.
  std::erase_if(running_, [](const QFuture<QString>& f) { return f.isFinished(); });
  if (key.empty()) {
    target_->setToolTip(QString());
    return;
  }
  target_->setToolTip(QStringLiteral("CRC32, MD5, SHA-1: being computed..."));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stop_ = stop;
  QFuture<QString> future = QtConcurrent::run([path, stop] { return TipFor(path, stop.get()); });
  running_.push_back(future);
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, stop] {
    watcher->deleteLater();
    if (stop->load() || stop != stop_) return;  // a newer selection took over
    target_->setToolTip(watcher->result());
    emit shown();
  });
  watcher->setFuture(future);
}

void HashTips::WaitForIdle() {
  for (QFuture<QString>& f : running_) f.waitForFinished();
}

}  // namespace corvane::ui
