// The boot checksum: the pair of check words over the first mebibyte of code behind the
// header, computed the way the console's boot chip computes it.
#pragma once

#include <cstdint>
#include <string>

#include "core/ByteOrder.h"
#include "core/CommandContext.h"
#include "core/FileIo.h"

namespace corvane {

// The command's texts; the two reports are printf formats for the pairs.
namespace opsmsg {
inline constexpr const char* kShortLength = "Error : Short Length File";
inline constexpr const char* kValidChecksum = "Valid Checksum Found\n\nChecksum = 0x%08X:0x%08X";
inline constexpr const char* kInvalidChecksum =
    "Invalid Checksum Found\n\nOriginal\t\t0x%08X:0x%08X\nCalculated\t0x%08X:0x%08X\n\n"
    "Do You Want to Update the Checksum ?";
}  // namespace opsmsg

// Boot chips, told apart by the CRC-32 of the boot code (bytes 0x40 to 0xFFF in the
// cartridge's own byte order). Unknown boot code is checked like the 6102.
enum class BootChip { Unknown, Cic6101, Cic6102, Cic6103, Cic6105, Cic6106, Cic7102 };

// "6101", "6102/7101", "6103/7103", "6105/7105", "6106/7106", "7102", or "unknown": a PAL chip
// that runs its NTSC twin's boot code is named with it.
const char* BootChipName(BootChip chip);
// The chip whose boot code has this CRC-32; Unknown for any other value.
BootChip BootChipForCrc(std::uint32_t crc);
// CRC-32 (zlib) of the boot code of a V64-order file whose first 4096 bytes are `header`.
std::uint32_t BootCodeCrc(const unsigned char* header);
// The boot chip of the V64-order image at `path`; Unknown when it cannot be read or is shorter
// than 4096 bytes.
BootChip IdentifyBootChip(const std::string& path, FileSystem& files = SystemFiles());

// The same for an image in any order; `head` is the file's first 4096 bytes.
BootChip IdentifyBootChip(const std::string& path, ByteOrder order, FileSystem& files = SystemFiles());
BootChip BootChipOfHead(const unsigned char* head, ByteOrder order);

enum class ChecksumResult { Computed, ShortFile, OpenFailed };
enum class StoredResult { Read, Unreadable };

// Every word is read and written in V64 word order: bytes b0 b1 b2 b3 are the word
// b1 << 24 | b0 << 16 | b3 << 8 | b2.
class BootChecksum {
 public:
  virtual ~BootChecksum() = default;

  // Computes the pair of the V64-order image at `path` into `calculated`, following the boot
  // chip the image was made for (`chip` tells which).
  // Results:
  //   Computed    `calculated` and `chip` are set.
  //   ShortFile   the file holds fewer than 1,052,672 bytes (or held fewer by the time they
  //               were read); nothing computed. The caller says "Error : Short Length File".
  //   OpenFailed  the file cannot be opened as a regular file; nothing computed. The caller
  //               shows the open report.
  ChecksumResult CalculateBootChecksum(const std::string& path,
                                       FileSystem& files = SystemFiles());

  // The same for an image whose first `n` bytes, in V64 order, are in memory at `v64`; the
  // header pair is read from them into `stored` too. false (nothing computed) when `n` is
  // below 1,052,672.
  bool CalculateFromImage(const unsigned char* v64, std::size_t n);
  // Reads the header pair (file bytes 16 to 23) into `stored`.
  // Results:
  //   Read        `stored` holds the pair.
  //   Unreadable  the file cannot be opened or is shorter than 24 bytes; `stored` is 0:0 and
  //               the caller compares against that.
  StoredResult ReadStoredChecksum(const std::string& path, FileSystem& files = SystemFiles());

  // The calculated pair as the eight header bytes in V64 order.
  void EncodeStoredBytes(unsigned char out[8]) const;

  std::uint32_t stored[2] = {0, 0};
  std::uint32_t calculated[2] = {0, 0};
  BootChip chip = BootChip::Unknown;
};

// The "Calculate Checksum" command on the selected V64-order image: reports a valid pair, or
// asks whether to write the calculated one (No is the default), then writes it in place
// (after a backup copy when CreateBackups is on) and refreshes the list.
// Results:
//   Done        the pair was valid, or the calculated pair was written (the list is then to be
//               refreshed keeping the selection).
//   Failed      failed or refused after a message: the image cannot be opened, is too short
//               ("Error : Short Length File"), is a backup file, the backup copy failed, or the
//               image cannot be opened for update or written.
//   AnsweredNo  the pair differs and the user did not answer Yes; nothing written.
Outcome ChecksumCommand(CommandContext& ctx);

}  // namespace corvane
