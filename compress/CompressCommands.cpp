#include "compress/CompressCommands.h"

#include <string>

#include "compress/PxCodec.h"
#include "core/FileIo.h"
#include "core/Messages.h"
#include "core/Path.h"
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

// The codec's reason for a failure, as the user is told it.
Outcome ReportCodecFailure(CommandContext& ctx, const Texts& t, PxFailure failure,
                           const std::string& name) {
  switch (failure) {
    case PxFailure::OpenSource:
      return ShowFailure(ctx, msg::kErrorOpeningFile);
    case PxFailure::CreateDestination:
      return ReportCreateFailure(ctx);
    default:
      return ShowFailure(ctx, std::string("Unable to ") + t.verb + " " + name + ": " +
                                  PxFailureText(failure) + ".\nThe file was left as it was.");
  }
}

Outcome Run(CommandContext& ctx, const Texts& t) {
  Host& host = ctx.host;
  FileSystem& files = ctx.files;
  const std::string selected = ctx.path;
  if (selected.empty()) return Outcome::Failed();
  const std::string name = FileNameOf(selected);
  if (IsBackupPath(selected)) return ShowFailure(ctx, t.refusal);
  const std::string result = WithExtension(selected, t.extension);
  const std::string backup = BackupPathFor(selected);

  RewriteInProgress guard;  // from here until the end the original may lie under a temporary name
  std::string why;
  const std::string moved = MoveToTemp(ctx, selected, &why);
  if (moved.empty()) {
    // The result path can be the selected file's own (NAME.Z64 holding a plain image): the
    // codec must not open it while the image is still there.
    return ReportMoveFailure(ctx, selected, why);
  }
  // The codec writes to a fresh name, so that a file already at the result path survives a
  // cancel or a failure; it takes the result's place only once it is complete.
  const std::string output = MakeTempName(ctx, ctx.Directory());
  // Temporary names are made private (0600); a result gets the mode a new file would get.
  if (!output.empty()) files.Chmod(output, NewFileMode());

  host.SetStatusText(0, t.running);
  PxCodec codec(host, files);
  codec.PumpMessages = 1;
  PxResult r = PxResult::Failed;
  PxFailure failure = PxFailure::CreateDestination;
  if (!output.empty()) {
    r = t.compress ? codec.CompressFile(moved, output, ctx.settings.CompressionLevel, true)
                   : codec.DecompressFile(moved, output, true);
    failure = codec.LastFailure();
  }
  // Forced to disk before the original it replaces is deleted.
  if (r == PxResult::Done && !SyncFile(files, output)) {
    r = PxResult::Failed;
    failure = PxFailure::WriteDestination;
  }
  if (r == PxResult::Done && files.Rename(output, result) != 0) {
    r = PxResult::Failed;
    failure = PxFailure::CreateDestination;
  }

  if (r != PxResult::Done) {
    Outcome outcome = r == PxResult::Cancelled ? Outcome::Cancelled(t.aborted)
                                               : ReportCodecFailure(ctx, t, failure, name);
    ShowFailure(ctx, t.aborted);
    if (!output.empty()) ForceRemove(files, output);
    if (files.Rename(moved, selected) != 0)
      ShowFailure(ctx, "Unable to put " + name + " back under its own name: it is kept as " +
                           FileNameOf(moved) + ".");
    codec.PumpMessages = 0;
    host.SetStatusText(0, msg::kReady);
    return outcome.Refresh(ListRefresh::KeepSelection);
  }

  codec.PumpMessages = 0;
  host.SetStatusText(0, msg::kReady);
  Outcome outcome = Outcome::Done();
  if (ctx.settings.CreateBackups) {
    ForceRemove(files, backup);
    if (files.Rename(moved, backup) != 0)
      outcome = ShowFailure(ctx, "Unable to keep the backup " + FileNameOf(backup) +
                                     ": the original is kept as " + FileNameOf(moved) + ".");
  } else {
    ForceRemove(files, moved);
  }
  return outcome.Refresh(ListRefresh::SelectName, FileNameOf(result));
}

}  // namespace

Outcome CompressCommand(CommandContext& ctx) { return Run(ctx, kCompress); }
Outcome DecompressCommand(CommandContext& ctx) { return Run(ctx, kDecompress); }

}  // namespace corvane
