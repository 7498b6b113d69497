// The "Update" button: writes the edited title into the selected image's header.
#pragma once

#include <string>

#include "core/CommandContext.h"

namespace corvane {

// The 20 header bytes for `title` (Latin-1; longer titles are cut at 20): the characters
// padded with spaces, each pair swapped unless the image is in Intel byte order.
std::string TitleHeaderBytes(const std::string& title, bool intelByteOrder);
// The same in any order (the title field is five whole words, so n64 order holds it whole).
std::string TitleHeaderBytes(const std::string& title, ByteOrder order);

// Writes ctx.info.Title (Latin-1, at most 20 characters; the window puts the edited text
// there first) at the header's title offset of ctx.path, in its byte order. No backup, no
// refusal of backup files, no refresh: the info panel keeps the edited text.
// Results:
//   Done    written.
//   Failed  nothing selected or a directory (silently), or the image cannot be opened for
//           update ("Error Creating Output File\n") or written (a message says why); the file
//           unchanged.
Outcome UpdateTitleCommand(CommandContext& ctx);

}  // namespace corvane
