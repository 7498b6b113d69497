#include "compress/CompressCommands.h"

#include <sys/stat.h>

#include <cerrno>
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

Outcome Run(CommandContext& ctx, const Texts& t, unsigned threads = 0,
            DeflatePool* pool = nullptr) {
  Host& host = ctx.host;
  FileSystem& files = ctx.files;
  const std::string selected = ctx.path;
  if (selected.empty()) return Outcome::Failed();
  const std::string name = FileNameOf(selected);
  if (IsBackupPath(selected)) return ShowFailure(ctx, t.refusal);
  const std::string result = WithExtension(selected, t.extension);

  ImageLock lock, resultLock;
  if (Outcome locked = LockImage(ctx, lock, selected); !locked.IsDone()) return locked;
  if (result != selected) {
    if (Outcome locked = LockImage(ctx, resultLock, result); !locked.IsDone()) return locked;
  }
  // Checked first: neither a vanished source nor a folder in the result's place is worth a run
  // of the codec.
  if (ReadOnlyFile source(files); !source.Open(selected)) return ReportOpenFailure(ctx, selected, errno);
  // A file already at the result's name is one the user did not name: it is replaced only when
  // the user says so, and never through a link or into a folder, FIFO or device.
  struct stat there {};
  if (result != selected && files.Lstat(result, &there) == 0) {
    const int refusal = S_ISLNK(there.st_mode)   ? ELOOP
                        : S_ISDIR(there.st_mode) ? EISDIR
                        : !S_ISREG(there.st_mode) ? EINVAL
                                                  : 0;
    if (refusal != 0) {
      Outcome refused = ReportCreateFailure(ctx, result, refusal);
      ShowFailure(ctx, t.aborted);
      return refused.Refresh(ListRefresh::KeepSelection);
    }
    const std::string question = FileNameOf(result) + " already exists. Replace it?";
    if (host.MessageBox(question, MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
      return Outcome::Failed(question).Refresh(ListRefresh::KeepSelection);
  }
  // The codec writes beside the result, so that the original and a file already at the result
  // path survive a cancel or a failure; the result takes its place only once it is complete.
  Replacement next(ctx);
  if (Outcome made = next.Create(result); !made.IsDone()) return made;

  host.SetStatusText(0, t.running);
  PxCodec codec(host, files);
  codec.PumpMessages = 1;
  codec.Threads = threads;
  codec.Pool = pool;
  codec.ForceToDisk = true;  // the Replacement syncs it before it replaces anything
  const PxResult r =
      t.compress ? codec.CompressFile(selected, next.fd(), ctx.settings.CompressionLevel, true)
                 : codec.DecompressFile(selected, next.fd(), true);
  codec.PumpMessages = 0;
  if (r != PxResult::Done) {
    Outcome outcome = r == PxResult::Cancelled
                          ? Outcome::Cancelled(t.aborted)
                          : ReportCodecFailure(ctx, t, codec.LastFailure(), name);
    ShowFailure(ctx, t.aborted);
    host.SetStatusText(0, msg::kReady);
    return outcome.Refresh(ListRefresh::KeepSelection);
  }
  Outcome done = next.Commit(selected, ctx.settings.CreateBackups != 0);
  if (!done.IsDone() && !next.Committed()) ShowFailure(ctx, t.aborted);
  host.SetStatusText(0, msg::kReady);
  if (!done.IsDone() && !next.Committed()) return done.Refresh(ListRefresh::KeepSelection);
  return done.Refresh(ListRefresh::SelectName, FileNameOf(result));
}

}  // namespace

Outcome CompressCommand(CommandContext& ctx) { return Run(ctx, kCompress); }
Outcome CompressCommandOn(CommandContext& ctx, unsigned threads, DeflatePool* pool) {
  return Run(ctx, kCompress, threads, pool);
}
Outcome DecompressCommand(CommandContext& ctx) { return Run(ctx, kDecompress); }

}  // namespace corvane
