#include "core/SafeRewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Host.h"
#include "core/Messages.h"
#include "core/ViewModel.h"

namespace corvane {

namespace {

constexpr std::size_t kBlock = 32768;

// Splits "dir/name" at the last separator; the directory part keeps its trailing "/".
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

std::string Extension(const std::string& path) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

void AddOwnerWrite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

std::atomic<int> g_rewrites{0};

}  // namespace

void (*RewriteInProgress::onLastEnded)() = nullptr;

RewriteInProgress::RewriteInProgress() { ++g_rewrites; }
RewriteInProgress::~RewriteInProgress() {
  if (--g_rewrites == 0 && onLastEnded) onLastEnded();
}
bool RewriteInProgress::Any() { return g_rewrites.load() > 0; }

std::string FileNameOf(const std::string& path) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  return name;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return dir + name + "." + extension;
}

std::string BackupPathFor(const std::string& imagePath) { return WithExtension(imagePath, "BAK"); }

bool IsBackupPath(const std::string& path) { return strcasecmp(Extension(path).c_str(), ".BAK") == 0; }

std::string MakeTempName(ViewModel& view, const std::string& directory) {
  std::string base = directory.empty() ? "." : directory;
  if (base.back() != '/') base += '/';
  std::string pattern = base + "CVXXXXXX.TMP";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) return "";
  ::close(fd);
  std::string path(buf.data());
  view.TempName() = FileNameOf(path);
  return path;
}

std::string MoveToTemp(ViewModel& view, const std::string& imagePath, std::string* why) {
  std::string temp = MakeTempName(view, view.CurrentDirectory());
  if (temp.empty()) {
    if (why) *why = std::string("no temporary file can be made here: ") + std::strerror(errno);
    return "";
  }
  // Renaming over the empty placeholder keeps the name ours the whole time.
  if (std::rename(imagePath.c_str(), temp.c_str()) != 0) {
    int err = errno;
    std::remove(temp.c_str());
    if (why) *why = std::strerror(err);
    return "";
  }
  AddOwnerWrite(temp);
  return temp;
}

std::string MoveAside(ViewModel& view, const std::string& imagePath, bool createBackups,
                      std::string* why) {
  if (!createBackups) return MoveToTemp(view, imagePath, why);
  std::string backup = BackupPathFor(imagePath);
  std::remove(backup.c_str());  // a missing backup is normal
  if (std::rename(imagePath.c_str(), backup.c_str()) != 0) {
    if (why) *why = std::strerror(errno);
    return "";
  }
  return backup;
}

void FinishRewrite(const std::string& movedPath, bool createBackups) {
  if (!createBackups) ForceRemove(movedPath);
}

bool CopyToBackup(ViewModel& view, const std::string& imagePath) {
  Host& host = view.host();
  host.SetBusyCursor(true);
  std::FILE* in = std::fopen(imagePath.c_str(), "rb");
  if (!in) {
    ReportOpenFailure(view);
    host.SetBusyCursor(false);
    return false;
  }
  const std::string backup = BackupPathFor(imagePath);
  std::FILE* out = std::fopen(backup.c_str(), "wb");
  if (!out) {
    ReportCreateFailure(view);
    std::fclose(in);
    host.SetBusyCursor(false);
    return false;
  }
  std::vector<unsigned char> block(kBlock);
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) {
      ok = !std::ferror(in);
      break;
    }
    if (std::fwrite(block.data(), 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  ok = FlushToDisk(out) && ok;
  ok = std::fclose(out) == 0 && ok;
  std::fclose(in);
  if (!ok) {
    // A short backup is no backup: say so and leave the image alone.
    std::remove(backup.c_str());
    ReportCreateFailure(view);
  }
  host.SetBusyCursor(false);
  return ok;
}

int ReportOpenFailure(ViewModel& view) {
  view.host().MessageBox(msg::kErrorOpeningFile, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
  view.FillFileList();
  if (view.CommandLinePath().empty()) {
    view.IdentifySelection();
  } else {
    view.ResetInfo();  // identifying the same path again would only repeat the message
  }
  return -1;
}

void ReportCreateFailure(ViewModel& view) {
  view.host().MessageBox(msg::kErrorCreatingOutput, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}

void ReportMoveFailure(ViewModel& view, const std::string& imagePath, const std::string& why) {
  view.host().MessageBox("Unable to move " + FileNameOf(imagePath) + " out of the way:\n" + why +
                             "\nNothing was changed.",
                         MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}

bool FlushToDisk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
  return ::fsync(::fileno(f)) == 0;
}

void ForceRemove(const std::string& path) {
  AddOwnerWrite(path);
  std::remove(path.c_str());
}

}  // namespace corvane
