// VCDIFF patches (RFC 3284) as xdelta3 writes them: its application header, windows that copy
// from the source file, the adler32 checksum it adds to each window, and its LZMA secondary
// compression. Read and checked in full in memory, then applied to a source in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

using ByteVec = std::vector<unsigned char>;

struct VcdiffWindow {
  bool fromSource = false;       // the segment lies in the source file
  bool fromTarget = false;       // ... or in the target made so far
  std::uint64_t segmentLength = 0;
  std::uint64_t segmentPosition = 0;
  std::uint64_t targetLength = 0;
  bool hasChecksum = false;      // xdelta3's adler32 of the window's target bytes
  std::uint32_t checksum = 0;
  ByteVec data, instructions, addresses;  // sections, secondary compression undone
  std::size_t offset = 0;        // where the window starts in the patch
};

struct VcdiffPatch {
  std::vector<VcdiffWindow> windows;
  std::uint64_t targetSize = 0;
  std::uint64_t sourceNeeded = 0;  // the end of the furthest source segment
  bool checked = false;            // every window has a checksum
};

enum class VcdiffRead {
  Ok,
  NotVcdiff,    // no VCDIFF signature
  CutShort,     // the patch ends inside a header or a section (*detail: "ends at byte N")
  Malformed,    // a field cannot be right; *detail says which
  Unsupported,  // it needs what is not built in; *detail names it ("xdelta3's DJW secondary
                // compression", "liblzma")
  TooLarge,     // its target, or its compressed sections decoded, would pass the limit; *detail
                // says which ("would make an image of more than 1 GiB", "decodes its
                // LZMA-compressed sections to more than 1 GiB")
};

// Reads every window of `patch`, undoing secondary compression. Never reads past the end, and
// never allocates for a compressed section more than its window can use: the data at most the
// window's target length (each byte added or run makes at least one), its compressed sections
// together at most twice it (no encoder needs more). The windows' target lengths together, and
// the decoded sections together, stay within `limit` bytes (at most 2^40). Each bound is
// checked before the section is decoded.
VcdiffRead ReadVcdiff(const ByteVec& patch, VcdiffPatch* out, std::string* detail,
                      std::uint64_t limit);

enum class VcdiffApply {
  Ok,
  Malformed,     // an instruction reads or writes outside its window; *detail says where
  SourceShort,   // a segment lies past the end of the source
  Checksum,      // window *window's adler32 does not hold: the source is not the patch's base
};

// Runs the windows over `source` into *target (targetSize bytes), checking each window's
// checksum as soon as it is made.
VcdiffApply ApplyVcdiff(const VcdiffPatch& patch, const unsigned char* source,
                        std::size_t sourceSize, ByteVec* target, std::size_t* window,
                        std::string* detail);

}  // namespace corvane
