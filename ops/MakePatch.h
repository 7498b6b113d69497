// Making patches: a BPS or an IPS patch that turns an original image into a modified one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Outcome.h"

namespace corvane {

namespace opsmsg {
inline constexpr const char* kSelectModifiedImage = "Select Modified Image";  // chooser caption
inline constexpr const char* kPatchCreated = "Patch Created";
}  // namespace opsmsg

enum class MadeFormat { Bps, Ips };

// An IPS patch from `original` to `modified` (byte for byte as stored): records for the bytes
// that differ (runs of one value as run records), a record that would start at 0x454F46 ("EOF")
// starting one byte earlier, and the truncation length after "EOF" for a shorter result.
// false with *why set when IPS cannot say it: a change at or past 16 MiB, or a shorter result
// of 16 MiB or more.
bool MakeIps(const unsigned char* original, std::size_t originalSize,
             const unsigned char* modified, std::size_t modifiedSize,
             std::vector<unsigned char>* patch, std::string* why);

struct MakePatchRequest {
  std::string original;  // full paths
  std::string modified;
  std::string patch;
  MadeFormat format = MadeFormat::Bps;
  bool force = false;    // replace an existing patch file
};

// Reads both images whole, makes the patch and writes it to request.patch: into a new file
// beside it, synced, then put in place; an existing file there is replaced only with `force`.
// Results:
//   Done    written; "Patch Created" with its name and size was shown.
//   Failed  after a message: an image cannot be opened or read, is larger than 1 GiB, the
//           patch exists (without force) or would replace one of the images, IPS cannot hold
//           the change, or the patch cannot be written. No file was changed.
Outcome MakePatchFiles(CommandContext& ctx, const MakePatchRequest& request);

// The "Make Patch..." command: the selected image is the original; asks for the modified image
// ("Select Modified Image") and for the patch file to write (a name ending in .ips makes an IPS
// patch, any other a BPS one; the chooser has confirmed a replacement). Cancelled when either
// chooser is cancelled; otherwise as MakePatchFiles. The list is refreshed to show a new patch.
Outcome MakePatchCommand(CommandContext& ctx);

}  // namespace corvane
