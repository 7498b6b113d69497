// The model of the main view (CCorvaneView): the browser over the process's current directory,
// the identified selection, the settings, and the command table's enabled state. Windows and the
// console drive it the same way; it shows nothing itself except through the Host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/Batch.h"
#include "core/CommandContext.h"
#include "core/Commands.h"
#include "core/Host.h"
#include "core/ImageInfo.h"
#include "core/Settings.h"

namespace corvane {

// How the model finds the drives: on POSIX the mounted volumes a user can reach.
struct DriveLister {
  virtual ~DriveLister() = default;
  // Drive entries (mount points such as "/", "/home", "/media/usb"), in the order to list them.
  virtual std::vector<std::string> ListDrives() = 0;
};

// Reads /proc/self/mounts: "/", "/home" and the volumes under /media, /run/media and /mnt.
class MountDriveLister : public DriveLister {
 public:
  explicit MountDriveLister(std::string mountsFile = "/proc/self/mounts");
  std::vector<std::string> ListDrives() override;

 private:
  std::string mountsFile_;
};

class ViewModel {
 public:
  // `drives` may be null: the system's own lister is used.
  ViewModel(Host& host, SettingsStore& store, DriveLister* drives = nullptr);

  Host& host() { return host_; }
  SettingsStore& store() { return store_; }

  // --- state ---
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  ImageKind kind() const { return kind_; }
  const ImageInfo& info() const { return info_; }
  ImageInfo& info() { return info_; }  // the window writes the edited title back here
  bool IsDirectory() const { return isDirectory_; }
  bool RunningOnNT() const { return runningOnNT_; }
  void SetRunningOnNT(bool nt) { runningOnNT_ = nt; }
  bool UpdateEnabled() const { return updateEnabled_; }
  // An image named on the command line; while set it replaces the list selection.
  std::string& CommandLinePath() { return commandLinePath_; }

  // --- the browser ---
  std::string CurrentDirectory() const;
  const std::vector<std::string>& Entries() const { return entries_; }
  int Selection() const { return selection_; }  // -1: none
  std::string SelectedEntry() const;           // "" when nothing is selected
  const std::vector<std::string>& Drives() const { return drives_; }
  int DriveSelection() const { return driveSelection_; }

  // Selects entry `index` (-1 clears) without identifying it.
  void Select(int index);
  // Selects several entries at once (Ctrl+click, Shift+click, Ctrl+A); `current` is the one the
  // panel shows (Selection()). Each selected file is identified for the commands' rules; the
  // parent entry is never one of them. Fewer than two rows: as Select.
  void SelectRows(const std::vector<int>& rows, int current);
  // More than one entry is selected.
  bool MultipleSelection() const { return rows_.size() > 1; }
  // The selected rows, ascending ({Selection()} or none for a single selection).
  std::vector<int> SelectedRows() const {
    return MultipleSelection() ? rows_ : (selection_ >= 0 ? std::vector<int>{selection_} : std::vector<int>{});
  }
  // The files of a multiple selection, identified when they were selected (empty otherwise).
  const std::vector<BatchSubject>& SelectionSubjects() const { return subjects_; }
  // Selects the entry whose text equals `text` ignoring case; false (nothing selected) if none.
  bool SelectEntry(const std::string& text);
  // Selects the first entry whose text begins with `prefix` ignoring case, searching from the
  // second entry to the end and then the first; false (nothing selected) if none matches.
  bool SelectByPrefix(const std::string& prefix);

  // The full path of the selected entry (its trailing "/" removed); "" when nothing is selected.
  std::string SelectedPath() const;
  // Identifies CommandLinePath or the selection and stores kind, flags and texts. Returns 0 for
  // an Image or a BIOS file, -1 otherwise (patch, invalid, nothing selected, a directory, or an
  // open failure, which shows "Error Opening File\n" and refills the list).
  int IdentifySelection();
  // Lists the current directory ("NAME/" for directories, "../" except at a root), sorted
  // ignoring case. Clears the selection; leaves the list as it was when nothing can be read.
  void FillFileList();
  // Whether the last IdentifySelection failed to open its file (and said so).
  bool IdentifyOpenFailed() const { return identifyOpenFailed_; }
  // Refills the list, re-selects the previous entry by prefix and identifies it.
  void RefreshKeepingSelection();
  // Double-click or Enter: enters a directory, goes up for "../", sends a file (SendHandler).
  void OpenSelectedEntry();
  // Enters `dir`; false (directory unchanged, list refilled) when it cannot be entered.
  bool ChangeDirectory(const std::string& dir);
  // Makes drive `index` current: enters its root. A failure leaves the directory as it was; the
  // list is refilled, the first entry selected and the panel reset either way.
  void ChangeDrive(int index);
  // First show: load the settings, enter DefaultDir, list drives and files, reset the panel,
  // set RunningOnNT. The window does the layout; the shell handles CommandLinePath afterwards.
  void InitialUpdate();
  // The Invalid state: "Invalid Image", other texts empty, flags false, Update disabled.
  void ResetInfo();

  // --- commands ---
  CommandState State() const;
  // With several entries selected: a command that works on one file is disabled, the others
  // are enabled when the rule passes for at least one of the selected files.
  bool IsEnabled(CommandId id) const;

  // The context of a command on CommandLinePath or the selection: a copy of the settings, the
  // file's full path and entry, and the identification the last IdentifySelection left. Its
  // path is "" when nothing is selected.
  CommandContext ContextForSelection(FileSystem& files = SystemFiles()) const;
  // What a send starts from: CommandLinePath or the selection, identified again now. false
  // (silently, or after the open report) when there is nothing to send: on NT, nothing
  // selected, or a file that is neither an image nor a BIOS file.
  bool IdentifyForSend();
  // Shows what a command's outcome asks of the list (see ListRefresh).
  void ApplyOutcome(const Outcome& outcome);
  // Runs `command` on ContextForSelection and applies its outcome: what both shells do for a
  // menu command once its enabled rule has passed.
  Outcome RunCommand(const CommandFn& command, FileSystem& files = SystemFiles());

  // Sending lives in the link layer; the shells plug it in. Called by OpenSelectedEntry for a
  // file (never when RunningOnNT).
  std::function<void()> SendHandler;

 private:
  void SetInvalid(bool isDirectory);
  void SetSingle(int index);
  void FillDrives();
  void ResetAfterDirectoryChange();

  Host& host_;
  SettingsStore& store_;
  DriveLister* driveLister_;
  MountDriveLister systemDrives_;

  Settings settings_;
  ImageKind kind_ = ImageKind::Invalid;
  ImageInfo info_;
  bool isDirectory_ = false;
  bool runningOnNT_ = false;
  bool updateEnabled_ = false;
  bool identifyOpenFailed_ = false;
  std::string commandLinePath_;

  std::vector<std::string> entries_;
  int selection_ = -1;
  std::vector<int> rows_;  // a multiple selection, else empty
  std::vector<BatchSubject> subjects_;
  std::vector<std::string> drives_;
  int driveSelection_ = -1;
};

}  // namespace corvane
