// Byte-order flip: swaps the bytes of every pair, turning a V64-order image into Intel byte
// order and back; a word-swapped (n64) image becomes V64 order.
#pragma once

#include "core/CommandContext.h"

namespace corvane {

// Flips the image ctx.path in place through a backup or temporary file, under the
// "Byte Flipping" progress window. Every byte of the file is flipped; a final byte without a
// partner stays as it is (in n64 order: the one to three bytes after the last whole word).
// Results:
//   Done    flipped; the list is to be refreshed keeping the selection.
//   Failed  refused or failed after a message: a backup file ("Unable to Modify a Backup ROM"),
//           the image cannot be opened, or the rewrite failed (see RewriteThroughMoveAside; the
//           image then holds its old contents).
Outcome FlipCommand(CommandContext& ctx);

}  // namespace corvane
