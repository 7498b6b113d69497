// The "Delete" command: deletes the selected file after a confirmation.
#pragma once

#include "core/CommandContext.h"

namespace corvane {

// Asks "Deleting File : NAME\nAre You Sure ?" (No is the default), deletes the selected file
// permanently whatever its kind or read-only state; the list is refreshed either way.
// Results:
//   Done        deleted.
//   Failed      nothing selected (silently), or the file could not be deleted: a message says
//               why and the file stays, with its permissions as they were.
//   AnsweredNo  not answered Yes; nothing changed.
Outcome DeleteCommand(CommandContext& ctx);

}  // namespace corvane
