// The "Update" button: writes the edited title into the selected image's header.
#pragma once

#include <string>

namespace corvane {

class ViewModel;

// The 20 header bytes for `title` (Latin-1; longer titles are cut at 20): the characters
// padded with spaces, each pair swapped unless the image is in Intel byte order.
std::string TitleHeaderBytes(const std::string& title, bool intelByteOrder);

// Writes view.info().Title (Latin-1, at most 20 characters; the window puts the edited text
// there first) at offset 32 of the selected image, in its byte order. No backup, no refusal
// of backup files, no refresh: the info panel keeps the edited text.
// Results:
//   0  written.
//  -1  nothing selected or a directory (silently), or the image cannot be opened for update
//      ("Error Creating Output File\n") or written (a message says why); the file unchanged.
int UpdateTitleCommand(ViewModel& view);

}  // namespace corvane
