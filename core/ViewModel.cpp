#include "core/ViewModel.h"
#include "core/FsPath.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Messages.h"
#include "core/Path.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

int CompareNoCase(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

bool IsRoot(const std::string& dir) {
#ifdef _WIN32
  // A drive's root, "C:\" (or "C:/").
  if (dir.size() == 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) return true;
#endif
  return dir == "/";
}

// /proc/self/mounts escapes blanks and backslashes as octal.
std::string UnescapeMountPath(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool UnderMountPoint(const std::string& dir, const std::string& mount) {
  if (mount == "/") return !dir.empty() && dir[0] == '/';
  return dir == mount || (dir.size() > mount.size() && dir.compare(0, mount.size(), mount) == 0 &&
                          dir[mount.size()] == '/');
}

}  // namespace

MountDriveLister::MountDriveLister(std::string mountsFile) : mountsFile_(std::move(mountsFile)) {}

std::vector<std::string> MountDriveLister::ListDrives() {
  std::vector<std::string> drives{"/"};
  std::ifstream in(mountsFile_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    mountPoint = UnescapeMountPath(mountPoint);
    bool wanted = mountPoint == "/home" || mountPoint.rfind("/media/", 0) == 0 ||
                  mountPoint.rfind("/run/media/", 0) == 0 || mountPoint.rfind("/mnt/", 0) == 0;
    if (!wanted || ::access(mountPoint.c_str(), R_OK | X_OK) != 0) continue;
    if (std::find(drives.begin(), drives.end(), mountPoint) == drives.end())
      drives.push_back(mountPoint);
  }
  std::sort(drives.begin() + 1, drives.end());
  return drives;
}

ViewModel::ViewModel(Host& host, SettingsStore& store, DriveLister* drives)
    : host_(host), store_(store), driveLister_(drives ? drives : &systemDrives_) {}

std::string ViewModel::CurrentDirectory() const {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

std::string ViewModel::SelectedEntry() const {
  return selection_ >= 0 && selection_ < static_cast<int>(entries_.size()) ? entries_[selection_]
                                                                           : std::string();
}

void ViewModel::Select(int index) {
  SetSingle((index >= 0 && index < static_cast<int>(entries_.size())) ? index : -1);
}

bool ViewModel::SelectEntry(const std::string& text) {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (CompareNoCase(entries_[i], text) == 0) {
      SetSingle(static_cast<int>(i));
      return true;
    }
  SetSingle(-1);
  return false;
}

bool ViewModel::SelectByPrefix(const std::string& prefix) {
  const int n = static_cast<int>(entries_.size());
  for (int k = 1; k <= n; ++k) {
    int i = k % n;  // from the second entry to the end, then the first
    if (StartsWithNoCase(entries_[i], prefix)) {
      SetSingle(i);
      return true;
    }
  }
  SetSingle(-1);
  return false;
}

std::string ViewModel::SelectedPath() const {
  if (selection_ < 0) return "";
  std::string name = entries_[selection_];
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::string dir = CurrentDirectory();
  return IsRoot(dir) ? dir + name : dir + "/" + name;
}

void ViewModel::SetInvalid(bool isDirectory) {
  kind_ = ImageKind::Invalid;
  info_ = InvalidImageInfo();
  isDirectory_ = isDirectory;
  updateEnabled_ = false;
}

void ViewModel::ResetInfo() { SetInvalid(false); }

int ViewModel::IdentifySelection() {
  isDirectory_ = false;
  identifyOpenFailed_ = false;
  std::string path;
  if (!commandLinePath_.empty()) {
    path = commandLinePath_;
  } else {
    if (selection_ < 0) {
      SetInvalid(false);
      return -1;
    }
    const std::string& entry = entries_[selection_];
    if (!entry.empty() && entry.back() == '/') {
      SetInvalid(true);
      return -1;
    }
    path = SelectedPath();
  }

  IdentifyResult r = IdentifyImage(path);
  if (!r.opened) {
    identifyOpenFailed_ = true;
    host_.MessageBox(msg::kErrorOpeningFile, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
    FillFileList();
    SetInvalid(false);
    return -1;
  }
  kind_ = r.kind;
  info_ = r.info;
  updateEnabled_ = r.kind == ImageKind::Image;
  return (r.kind == ImageKind::Image || r.kind == ImageKind::Bios) ? 0 : -1;
}

void ViewModel::FillFileList() {
  const std::string dir = CurrentDirectory();
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : FsPath(dir), ec);
  // A folder that cannot be read finds nothing, not even its parent.
  if (ec) return;
  std::vector<std::string> found;
  if (!dir.empty() && !IsRoot(dir)) found.push_back("../");
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    std::string name = it->path().filename().string();
    found.push_back(it->is_directory(typeError) ? name + "/" : name);
  }
  if (found.empty()) return;  // an empty root finds nothing either: keep the list as it was
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    int c = CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  entries_ = std::move(found);
  SetSingle(-1);
}

void ViewModel::RefreshKeepingSelection() {
  std::string noted = SelectedEntry();
  bool hadSelection = selection_ >= 0;
  FillFileList();
  if (hadSelection) SelectByPrefix(noted);
  IdentifySelection();
}

bool ViewModel::ChangeDirectory(const std::string& dir) {
  std::error_code ec;
  fs::current_path(FsPath(dir), ec);
  return !ec;
}

void ViewModel::ResetAfterDirectoryChange() {
  FillFileList();
  Select(0);
  ResetInfo();
}

void ViewModel::OpenSelectedEntry() {
  if (selection_ < 0) return;
  std::string name = entries_[selection_];
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::string path = SelectedPath();
  if (name == "..") {
    ChangeDirectory("..");
  } else {
    std::error_code ec;
    fs::file_status st = fs::status(FsPath(path), ec);
    if (ec || !fs::exists(st)) return;
    if (!fs::is_directory(st)) {
      if (!runningOnNT_ && SendHandler) SendHandler();
      return;
    }
    ChangeDirectory(path);
  }
  ResetAfterDirectoryChange();
}

void ViewModel::FillDrives() {
  drives_ = driveLister_->ListDrives();
  driveSelection_ = -1;
  const std::string dir = CurrentDirectory();
  std::size_t best = 0;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    if (UnderMountPoint(dir, drives_[i]) &&
        (driveSelection_ < 0 || drives_[i].size() > best)) {
      driveSelection_ = static_cast<int>(i);
      best = drives_[i].size();
    }
  }
}

void ViewModel::ChangeDrive(int index) {
  if (index < 0 || index >= static_cast<int>(drives_.size())) return;
  driveSelection_ = index;
  ChangeDirectory(drives_[index]);  // a drive that cannot be entered leaves the directory as it was
  ResetAfterDirectoryChange();
}

void ViewModel::InitialUpdate() {
  settings_ = LoadSettings(store_);
  ChangeDirectory(settings_.DefaultDir);
  FillDrives();
  ResetAfterDirectoryChange();
#ifdef _WIN32
  runningOnNT_ = true;
#else
  runningOnNT_ = false;
#endif
}

CommandContext ViewModel::ContextForSelection(FileSystem& files) const {
  CommandContext ctx(host_, settings_, files);
  if (!commandLinePath_.empty()) {
    ctx.path = commandLinePath_;
    ctx.entry = FileNameOf(commandLinePath_);
    ctx.fromCommandLine = true;
  } else if (selection_ >= 0) {
    ctx.path = SelectedPath();
    ctx.entry = SelectedEntry();
    ctx.isDirectory = !ctx.entry.empty() && ctx.entry.back() == '/';
  }
  ctx.kind = kind_;
  ctx.info = info_;
  return ctx;
}

bool ViewModel::IdentifyForSend() {
  if (runningOnNT_) return false;
  if (commandLinePath_.empty() && selection_ < 0) return false;
  return IdentifySelection() == 0;
}

void ViewModel::ApplyOutcome(const Outcome& outcome) {
  switch (outcome.refresh) {
    case ListRefresh::None:
      return;
    case ListRefresh::KeepSelection:
      RefreshKeepingSelection();
      return;
    case ListRefresh::SelectName:
      FillFileList();
      SelectEntry(outcome.select);
      IdentifySelection();
      return;
    case ListRefresh::SelectPrefix:
      FillFileList();
      SelectByPrefix(outcome.select);
      IdentifySelection();
      return;
    case ListRefresh::ClearSelection:
      FillFileList();
      if (commandLinePath_.empty()) {
        IdentifySelection();
      } else {
        ResetInfo();  // identifying the same path again would only repeat the message
      }
      return;
  }
}

Outcome ViewModel::RunCommand(const CommandFn& command, FileSystem& files) {
  CommandContext ctx = ContextForSelection(files);
  Outcome outcome = command(ctx);
  ApplyOutcome(outcome);
  return outcome;
}

void ViewModel::SetSingle(int index) {
  selection_ = index;
  rows_.clear();
  subjects_.clear();
}

void ViewModel::SelectRows(const std::vector<int>& rows, int current) {
  std::vector<int> valid;
  for (int r : rows)
    if (r >= 0 && r < static_cast<int>(entries_.size())) valid.push_back(r);
  std::sort(valid.begin(), valid.end());
  valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
  if (valid.size() < 2) {
    SetSingle(valid.empty() ? -1 : valid.front());
    return;
  }
  selection_ = std::find(valid.begin(), valid.end(), current) != valid.end() ? current : valid.front();
  rows_ = valid;
  subjects_.clear();
  const std::string dir = CurrentDirectory();
  // The parent entry is a way out, not something to work on.
  for (int r : rows_)
    if (entries_[r] != "../") subjects_.push_back(IdentifySubject(dir, entries_[r]));
}

bool ViewModel::IsEnabled(CommandId id) const {
  if (!MultipleSelection()) return IsCommandEnabled(id, State());
  if (!CommandHasRule(id)) return true;
  if (WorksOnOneFile(id)) return false;
  for (const BatchSubject& s : subjects_)
    if (IsCommandEnabled(id, s.State(runningOnNT_))) return true;
  return false;
}

CommandState ViewModel::State() const {
  CommandState s;
  s.multipleSelection = MultipleSelection();
  s.kind = kind_;
  s.compressed = info_.Compressed;
  s.intelByteOrder = info_.IntelByteOrder;
  s.n64ByteOrder = kind_ == ImageKind::Image && info_.Order == ByteOrder::N64;
  s.isDirectory = isDirectory_;
  s.hasSelection = selection_ >= 0;
  s.runningOnNT = runningOnNT_;
  return s;
}

}  // namespace corvane
