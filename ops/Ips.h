// IPS patching: applies the records of an IPS patch file to the selected image in place; the
// command also takes BPS and VCDIFF patches (ops/PatchFormat.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/CommandContext.h"
#include "core/FileIo.h"
#include "core/ImageLock.h"

namespace corvane {

// The command's texts.
namespace opsmsg {
inline constexpr const char* kSelectIpsFile = "Select IPS File";  // the chooser's caption
inline constexpr const char* kInvalidIpsFile = "Invalid IPS File Selected";
inline constexpr const char* kIpsPatched = "IPS Patching Successfull";
}  // namespace opsmsg

// What a patch holds, as found by reading it through once.
struct IpsSummary {
  std::int64_t records = 0;      // data and run records
  bool truncated = false;        // the patch ends inside a record
  std::int64_t truncatedAt = 0;  // offset in the patch of the record that is cut short
  bool hasNewLength = false;     // three bytes after "EOF" give the image's new length
  std::uint32_t newLength = 0;
};

enum class IpsResult { Whole, CutShort, WriteFailed };

class BusyCursor;

// What every patch format checks of the image before a byte of it changes: it is no backup,
// its backup would not land on the patch itself, no other run is changing it (`lock` holds
// that until the caller is done) and this user may write it. A refusal has been shown; the
// busy cursor, when given, is off before an open failure is reported.
Outcome TakeImageToPatch(CommandContext& ctx, const std::string& patchPath, ImageLock& lock,
                         BusyCursor* busy = nullptr);

// Reads the records of `patch` from offset 5 (behind "PATCH") without writing anything.
// Never reads past the end of the patch.
// Results:
//   Whole     the patch is whole; the caller may apply it.
//   CutShort  it ends inside a record (summary->truncated and truncatedAt say where); the
//             caller refuses it as an invalid patch.
IpsResult StudyIpsRecords(const ReadOnlyFile& patch, IpsSummary* summary);

// Validates the whole patch, then writes its records through `files` into the image open for
// reading and writing on `imageFd`, in file order; a record past the end extends the image
// (the gap is zero bytes), and a new length after "EOF" cuts or extends it.
// Results:
//   Whole        applied; the caller forces the image to disk.
//   CutShort     the patch ends inside a record (it changed since it was studied): nothing
//                was written.
//   WriteFailed  a write failed (errno tells why): the records before it are written; the
//                caller says where the unpatched image is, if anywhere.
IpsResult ApplyIpsRecords(FileSystem& files, int imageFd, const ReadOnlyFile& patch,
                          IpsSummary* summary = nullptr);

// The "IPS Patch" command: asks for the patch file ("Select IPS File"), checks its signature
// and that it is whole, keeps a backup when CreateBackups is on, applies it, refreshes the list
// and reports "IPS Patching Successfull". A BPS or VCDIFF patch (by its first bytes) goes to
// ApplyDeltaPatch (ops/PatchFormat.h) instead, with that function's results.
// Results:
//   Done       patched.
//   Failed     refused or failed after a message (patch cannot be opened, "Invalid IPS File
//              Selected", a cut-short patch, a backup file, the backup could not be made, the
//              image cannot be opened, a write failed); also, silently, nothing selected or a
//              directory.
//   Cancelled  the file chooser was cancelled; nothing changed.
Outcome IpsPatchCommand(CommandContext& ctx);

}  // namespace corvane
