// Truncate or pad: gives the selected image a new size in megabits, cutting it off or
// appending zero bytes; nothing inside the image changes.
#pragma once

#include "core/CommandContext.h"

namespace corvane {

// The command's texts.
namespace opsmsg {
inline constexpr const char* kSameSize = "New File Size is the Same as the Original";
inline constexpr const char* kIncreaseSize = "About to Increase File Size\nAre You Sure ?";
inline constexpr const char* kDecreaseSize = "About to Decrease File Size\nAre You Sure ?";
}  // namespace opsmsg

// Asks for the size (Host::AskResizeSize), confirms the change (Yes is the default) and
// rewrites the image through a backup or temporary file under the "Truncating File" or
// "Padding File" progress window. The result is exactly mbit * 131,072 bytes. Ends with
// a refresh of the list keeping the selection.
// Results:
//   Done        resized.
//   Failed      refused or failed after a message: a size the dialog rules refuse, a backup
//               file, the size unchanged ("New File Size is the Same as the Original"), the
//               image cannot be opened, or the rewrite failed (the image then holds its old
//               contents).
//   Cancelled   the size dialog was cancelled; nothing changed.
//   AnsweredNo  the confirmation was not answered Yes; nothing changed.
Outcome ResizeCommand(CommandContext& ctx);

}  // namespace corvane
