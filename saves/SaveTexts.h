// Texts the save commands share; the others are built beside the rule they report.
#pragma once

namespace corvane::saves::savemsg {

// Follows every refusal and failure that left the disk as it was.
inline constexpr const char* kNothingWritten = "\nNothing was written.";
// The question before an existing file is replaced: "NAME" + this.
inline constexpr const char* kReplaceQuestion = " already exists.\nDo you want to replace it?";
// A Controller Pak given to a cart: "a Controller Pak" + this.
inline constexpr const char* kPakNotOnCart = " lives in the controller, not in the cart";

}  // namespace corvane::saves::savemsg
