// Truncate or pad: gives the selected image a new size in megabits, cutting it off or
// appending zero bytes; nothing inside the image changes.
#pragma once

namespace corvane {

class ViewModel;

// Asks for the size (Host::AskResizeSize), confirms the change (Yes is the default) and
// rewrites the image through a backup or temporary file under the "Truncating File" or
// "Padding File" progress window. The result is exactly mbit * 131,072 bytes. Ends with
// RefreshKeepingSelection.
// Results:
//   0  done.
//  -1  refused or failed after a message: a size the dialog rules refuse, a backup file, the
//      size unchanged ("New File Size is the Same as the Original"), the image cannot be
//      opened, or the rewrite failed (the image then holds its old contents).
//  -2  the size dialog was cancelled or the confirmation answered No; nothing changed.
int ResizeCommand(ViewModel& view);

}  // namespace corvane
