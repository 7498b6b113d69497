// Byte-order flip: swaps the bytes of every pair, turning a V64-order image into Intel byte
// order and back.
#pragma once

#include <cstddef>

namespace corvane {

class ViewModel;

// Flips the selected image in place through a backup or temporary file, under the
// "Byte Flipping" progress window. Every byte of the file is flipped; a final byte without a
// partner stays as it is. Ends with RefreshKeepingSelection.
// Results:
//   0  done.
//  -1  refused or failed after a message: a backup file ("Unable to Modify a Backup ROM"), the
//      image cannot be opened, or the rewrite failed (see ops::RewriteThroughMoveAside; the
//      image then holds its old contents).
int FlipCommand(ViewModel& view);

}  // namespace corvane
