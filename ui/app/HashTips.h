// The hashes of the selected image as the info panel's tool tip, computed on a worker thread so
// that selecting an entry stays instant; a newer selection stops the older work.
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace corvane::ui {

class HashTips : public QObject {
  Q_OBJECT
 public:
  explicit HashTips(QWidget* target);
  ~HashTips() override;

  // The selection is now `path` (empty, or not an image: no hashes). Starts the work when the
  // file changed since the last call; the tool tip says the hashes are being computed meanwhile.
  void Show(const std::string& path, bool isImage);
  // Waits for the work in progress (tests).
  void WaitForIdle();

  // The tool tip text for an image's hashes, "" when it cannot be read.
  static QString TipFor(const std::string& path, const std::atomic<bool>* stop);

 signals:
  void shown();  // the tool tip now holds the hashes of the selection

 private:
  QWidget* target_;
  std::string key_;  // path, size and time of the file whose hashes are shown or coming
  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<QFuture<QString>> running_;
};

}  // namespace corvane::ui
