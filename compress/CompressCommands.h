// The Compress and Decompress commands of the main view: the selected image becomes NAME.Z64,
// a compressed one becomes NAME.V64. The file they started from ends as NAME.BAK (CreateBackups
// on) or is deleted (off); a cancel or a failure puts the directory back as it was.
#pragma once

#include "core/CommandContext.h"

namespace corvane {

// Command texts.
namespace msg {
inline constexpr const char* kCompressing = "Compressing...";
inline constexpr const char* kDecompressing = "Decompressing...";
inline constexpr const char* kCompressAborted = "Compress File Aborted";
inline constexpr const char* kDecompressAborted = "Decompress Operation Aborted";
}  // namespace msg

// Both run on ctx.path (a byte-swapped uncompressed image for Compress, a compressed one for
// Decompress; the enabled rules of the command table say when).
// Results:
//   Done       the result is written and forced to disk, the original is NAME.BAK or gone; the
//              list is to select the result (ListRefresh::SelectName).
//   Failed     refused (a .BAK file, nothing selected; a link, folder or other non-regular file
//              at the result's name; another file there that the user chose not to replace
//              when asked "NAME already exists. Replace it?", default No; an image of 4 GiB or
//              more to compress), or the codec failed (damaged compressed data, unreadable
//              source, full disk): the messages said why, the partial result is gone and the
//              original is as it was. Also when the result is in place but a later step failed
//              (the folder sync, the backup, the removal of the source): the message says what
//              is in place and where the original is.
//   Cancelled  cancelled in the progress window: as for a failure, with the Aborted message only.
Outcome CompressCommand(CommandContext& ctx);
class DeflatePool;
// Compress on `threads` cores (0: all of them), or on `pool` when given (shared with the other
// files compressed at the same time); the result is the same bytes either way.
Outcome CompressCommandOn(CommandContext& ctx, unsigned threads, DeflatePool* pool = nullptr);
Outcome DecompressCommand(CommandContext& ctx);

}  // namespace corvane
