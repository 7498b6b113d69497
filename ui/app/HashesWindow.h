// The Hashes window: CRC32, MD5 and SHA-1 of each selected image, of the image in z64 order
// (the order dump databases use) and of the file as stored, computed in the background, with a
// Copy button per value and one that copies every image as a DAT a dump tool reads.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace corvane::ui {

// What the window shows of one image.
struct ImageHashes {
  std::string label;  // the entry, or "ARCHIVE:MEMBER"
  std::string error;  // why there are no hashes ("" when there are)
  std::string order;  // "v64", "z64", "n64": as stored
  std::uint64_t size = 0;
  std::string crc, md5, sha1;              // z64 order
  std::string fileCrc, fileMd5, fileSha1;  // as stored
};

// The images of the file at `path` listed as `entry`, hashed (one pass each); `stop` ends it.
std::vector<ImageHashes> HashFile(const std::string& path, const std::string& entry,
                                  const std::atomic<bool>* stop);

// Called on the worker thread as each file's hashing begins (tests hold a file here).
std::function<void(const std::string& path)>& HashFileStartHook();

// Every image with hashes as a No-Intro / clrmamepro XML DAT (z64-order hashes, the rom named
// after the file with the .z64 extension).
QString DatText(const std::vector<ImageHashes>& images);

class HashesWindow : public QDialog {
  Q_OBJECT
 public:
  // `files`: (path, entry) of each file to hash.
  HashesWindow(const std::vector<std::pair<std::string, std::string>>& files, QWidget* parent);
  ~HashesWindow() override;

  // The rows: 0 Byte order, 1 Size, 2 CRC32, 3 MD5, 4 SHA-1, 5 File CRC32, 6 File MD5,
  // 7 File SHA-1.
  static constexpr int kRows = 8;
  QComboBox* imageList() const { return images_; }
  QLineEdit* value(int row) const { return values_[row]; }
  QPushButton* copyButton(int row) const { return copies_[row]; }
  QPushButton* copyAllButton() const { return copyAll_; }
  QPushButton* closeButton() const { return close_; }
  QLabel* statusLabel() const { return status_; }
  // While the files are hashed: files done of all, and the Cancel that stops them.
  QProgressBar* progressBar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }
  bool Finished() const { return pending_ == 0; }
  const std::vector<ImageHashes>& results() const { return results_; }

 signals:
  void finished();  // every file is hashed

 private:
  void ShowImage(int index);
  void FileDone();

  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<QFutureWatcher<std::vector<ImageHashes>>*> watchers_;
  std::vector<ImageHashes> results_;
  std::size_t files_ = 0;
  std::size_t pending_ = 0;
  QComboBox* images_;
  std::array<QLineEdit*, kRows> values_{};
  std::array<QPushButton*, kRows> copies_{};
  QPushButton* copyAll_;
  QPushButton* close_;
  QLabel* status_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

}  // namespace corvane::ui
