// The "Delete" command: deletes the selected file after a confirmation.
#pragma once

namespace corvane {

class ViewModel;

// Asks "Deleting File : NAME\nAre You Sure ?" (No is the default), deletes the selected file
// permanently whatever its kind or read-only state, and refreshes the list.
// Results:
//   0  deleted.
//  -1  nothing selected (silently), or the file could not be deleted: a message says why and
//      the file stays, with its permissions as they were.
//  -2  not answered Yes; nothing changed.
int DeleteCommand(ViewModel& view);

}  // namespace corvane
