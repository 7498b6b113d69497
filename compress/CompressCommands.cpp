#include "compress/CompressCommands.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/Messages.h"
#include "compress/PxCodec.h"
#include "core/SafeRewrite.h"

namespace corvane {

namespace {

struct Texts {
  bool compress;
  const char* refusal;
  const char* running;
  const char* aborted;
  const char* extension;
  const char* verb;  // for our own failure messages
};

constexpr Texts kCompress{true, msg::kUnableToCompressBackup, msg::kCompressing,
                          msg::kCompressAborted, "Z64", "compress"};
constexpr Texts kDecompress{false, msg::kUnableToDecompressBackup, msg::kDecompressing,
                            msg::kDecompressAborted, "V64", "decompress"};

// Forces a finished result to disk before the original it replaces is deleted.
bool SyncToDisk(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  bool ok = FlushToDisk(f);
  return std::fclose(f) == 0 && ok;
}

// Temporary names are made private (0600); a result gets the mode a new file would get.
void GiveNewFileMode(const std::string& path) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(path.c_str(), 0666 & ~mask);
}

void ShowError(Host& host, const std::string& text) {
  host.MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
}

// The codec's reason for a failure, as the user is told it.
void ReportCodecFailure(ViewModel& view, const Texts& t, PxFailure failure,
                        const std::string& name) {
  switch (failure) {
    case PxFailure::OpenSource:
      ShowError(view.host(), msg::kErrorOpeningFile);
      break;
    case PxFailure::CreateDestination:
      ReportCreateFailure(view);
      break;
    default:
      ShowError(view.host(), std::string("Unable to ") + t.verb + " " + name + ": " +
                                 PxFailureText(failure) + ".\nThe file was left as it was.");
      break;
  }
}

int Run(ViewModel& view, const Texts& t) {
  Host& host = view.host();
  const std::string selected = view.SelectedPath();
  if (selected.empty()) return -1;
  const std::string name = FileNameOf(selected);
  if (IsBackupPath(selected)) {
    ShowError(host, t.refusal);
    return -1;
  }
  const std::string result = WithExtension(selected, t.extension);
  const std::string backup = BackupPathFor(selected);

  RewriteInProgress guard;  // from here until the end the original may lie under a temporary name
  std::string why;
  const std::string moved = MoveToTemp(view, selected, &why);
  if (moved.empty()) {
    // The result path can be the selected file's own (NAME.Z64 holding a plain image): the
    // codec must not open it while the image is still there.
    ReportMoveFailure(view, selected, why);
    return -1;
  }
  // The codec writes to a fresh name, so that a file already at the result path survives a
  // cancel or a failure; it takes the result's place only once it is complete.
  const std::string output = MakeTempName(view, view.CurrentDirectory());
  if (!output.empty()) GiveNewFileMode(output);

  host.SetStatusText(0, t.running);
  PxCodec codec(host);
  codec.PumpMessages = 1;
  int r = -1;
  PxFailure failure = PxFailure::CreateDestination;
  if (!output.empty()) {
    r = t.compress ? codec.CompressFile(moved, output, view.settings().CompressionLevel, true)
                   : codec.DecompressFile(moved, output, true);
    failure = codec.LastFailure();
  }
  if (r == 0 && !SyncToDisk(output)) {
    r = -1;
    failure = PxFailure::WriteDestination;
  }
  if (r == 0 && std::rename(output.c_str(), result.c_str()) != 0) {
    r = -1;
    failure = PxFailure::CreateDestination;
  }

  if (r != 0) {
    if (r != -2) ReportCodecFailure(view, t, failure, name);
    ShowError(host, t.aborted);
    if (!output.empty()) ForceRemove(output);
    if (std::rename(moved.c_str(), selected.c_str()) != 0)
      ShowError(host, "Unable to put " + name + " back under its own name: it is kept as " +
                          FileNameOf(moved) + ".");
    view.RefreshKeepingSelection();
    codec.PumpMessages = 0;
    host.SetStatusText(0, msg::kReady);
    return r == -2 ? -2 : -1;
  }

  codec.PumpMessages = 0;
  host.SetStatusText(0, msg::kReady);
  if (view.settings().CreateBackups) {
    ForceRemove(backup);
    if (std::rename(moved.c_str(), backup.c_str()) != 0)
      ShowError(host, "Unable to keep the backup " + FileNameOf(backup) + ": the original is kept as " +
                          FileNameOf(moved) + ".");
  } else {
    ForceRemove(moved);
  }

  view.FillFileList();
  view.SelectEntry(FileNameOf(result));
  view.IdentifySelection();
  return 0;
}

}  // namespace

int CompressCommand(ViewModel& view) { return Run(view, kCompress); }
int DecompressCommand(ViewModel& view) { return Run(view, kDecompress); }

}  // namespace corvane
