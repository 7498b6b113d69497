// IPS patching: applies the records of an IPS patch file to the selected image in place.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

class ViewModel;
class ReadOnlyFile;

// What a patch holds, as found by reading it through once.
struct IpsSummary {
  std::int64_t records = 0;      // data and run records
  bool truncated = false;        // the patch ends inside a record
  std::int64_t truncatedAt = 0;  // offset in the patch of the record that is cut short
  bool hasNewLength = false;     // three bytes after "EOF" give the image's new length
  std::uint32_t newLength = 0;
};

// Reads the records of `patch` from offset 5 (behind "PATCH") without writing anything.
// Never reads past the end of the patch.
// Results: 0 the patch is whole; -3 it ends inside a record (summary->truncated is set).
int StudyIpsRecords(const ReadOnlyFile& patch, IpsSummary* summary);

// Validates the whole patch, then writes its records into the image open for reading and
// writing on `imageFd`, in file order; a record past the end extends the image (the gap is
// zero bytes), and a new length after "EOF" cuts or extends it.
// Results:
//   0  applied.
//  -3  the patch ends inside a record: nothing was written.
//  -1  a write failed (errno tells why): the records before it are written.
int ApplyIpsRecords(int imageFd, const ReadOnlyFile& patch, IpsSummary* summary = nullptr);

// The "IPS Patch" command: asks for the patch file ("Select IPS File"), checks its signature
// and that it is whole, keeps a backup when CreateBackups is on, applies it, refreshes the list
// and reports "IPS Patching Successfull".
// Results:
//   0  patched.
//  -1  refused or failed after a message (patch cannot be opened, "Invalid IPS File Selected",
//      a cut-short patch, a backup file, the backup could not be made, the image cannot be
//      opened, a write failed); also, silently, nothing selected or a directory.
//  -2  the file chooser was cancelled; nothing changed.
int IpsPatchCommand(ViewModel& view);

}  // namespace corvane
