// The patch formats the patch command takes, told apart by their first bytes (never by the
// file's extension), and the application of the delta formats (BPS, VCDIFF) to an image.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Outcome.h"

namespace corvane {

enum class PatchFormat { Unknown, Ips, Bps, Vcdiff };

// "PATCH" is IPS, "BPS1" is BPS, D6 C3 C4 is VCDIFF (xdelta); anything else is Unknown.
PatchFormat PatchFormatOf(const unsigned char* first, std::size_t have);

namespace opsmsg {
inline constexpr const char* kInvalidBpsFile = "Invalid BPS File Selected";
inline constexpr const char* kInvalidXdeltaFile = "Invalid xdelta File Selected";
inline constexpr const char* kBpsPatched = "BPS Patching Successful";
inline constexpr const char* kXdeltaPatched = "xdelta Patching Successful";
inline constexpr const char* kNothingChanged = "\nNothing was changed.";
}  // namespace opsmsg

// The largest patch, source or result the delta formats handle: all three are held in memory.
inline constexpr std::int64_t kMaxPatchedSize = std::int64_t{1} << 30;

// Applies the BPS or VCDIFF patch at `patchPath` (already open as `patch`) to the image
// ctx.path. The patch is read whole and checked, the image read whole and matched against the
// patch's source in its own byte order, then in the others; the result is checked against the
// patch's target, put back in the image's own order and replaces the image through the safe
// rewrite (a backup with CreateBackups). Messages say what was wrong, or which order was used.
// Results:
//   Done    patched; the list is to keep its selection.
//   Failed  after a message: the patch is invalid, cut short, damaged or unsupported, the
//           image is a backup or not the patch's base, the result's CRC32 is wrong, or a read,
//           write or the rename failed. The image and an earlier backup are as they were.
Outcome ApplyDeltaPatch(CommandContext& ctx, const std::string& patchPath,
                        const ReadOnlyFile& patch, PatchFormat format);

}  // namespace corvane
