// BPS patches (the public "BPS1" format): reading, checking and applying one held in memory.
// Making one is ops/BpsEncoder.h.
//
// Layout: "BPS1", source size, target size, metadata size (variable-length numbers), the
// metadata, the actions up to the last 12 bytes, then the CRC32s of the source, the target and
// the patch (everything before its own four bytes), each least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

class ReadOnlyFile;

using ByteVec = std::vector<unsigned char>;

// Sizes `v` for `n` bytes (zero), backing a large buffer with huge pages where the system
// offers them: an image-sized buffer then costs a few hundred page faults instead of tens of
// thousands.
void SizeLargeBuffer(ByteVec& v, std::size_t n);

// The whole of `file` into *out (sized by SizeLargeBuffer). false with errno set when it could
// not all be read.
bool ReadLargeFile(const ReadOnlyFile& file, ByteVec* out);

// CRC32 (the zlib polynomial) of `n` bytes, continuing from `crc` (0 to start).
std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc = 0);

// What the header and the footer of a BPS patch say, as found by ReadBps.
struct BpsHeader {
  std::uint64_t sourceSize = 0;
  std::uint64_t targetSize = 0;
  std::string metadata;
  std::uint32_t sourceCrc = 0;
  std::uint32_t targetCrc = 0;
  std::uint32_t patchCrc = 0;      // as stored
  std::uint32_t patchCrcFound = 0; // as computed over the patch
  std::size_t actionsBegin = 0;    // offsets in the patch
  std::size_t actionsEnd = 0;
};

enum class BpsRead {
  Ok,
  NotBps,     // no "BPS1" signature
  CutShort,   // the patch ends inside its header, or has no room for the three checksums
  Damaged,    // the patch's own CRC32 does not hold
  Malformed,  // a number does not fit, or the sizes cannot be right
};

// Reads the header and footer of `patch` and checks the patch's own CRC32. Never reads past
// the end. *header is filled as far as it was read (sizes and CRCs for the messages).
BpsRead ReadBps(const ByteVec& patch, BpsHeader* header);

enum class BpsApply {
  Ok,
  Malformed,    // an action reads outside the source, the target or the patch, or the actions
                // do not make exactly targetSize bytes; *where is the patch offset
  TargetCrc,    // the result's CRC32 is not the patch's target CRC32; *found has it
  Stopped,      // `produced` returned false
};

// Told how far the target is final while the actions run (a multiple of kBpsProducedStep, in
// order); false stops the patching.
using BpsProduced = std::function<bool(std::size_t finalTo)>;
inline constexpr std::size_t kBpsProducedStep = std::size_t{4} << 20;

// Runs the actions of a patch that ReadBps accepted over `source` (of header.sourceSize bytes)
// into *target (resized to header.targetSize). `source` is not checked here: the caller
// compares its size and CRC32 first. The result is only usable with Ok. Bytes before the
// position an action writes at never change again, so `produced` (when set) may write them out.
BpsApply ApplyBps(const ByteVec& patch, const BpsHeader& header, const unsigned char* source,
                  std::size_t sourceSize, ByteVec* target, std::size_t* where,
                  std::uint32_t* found, const BpsProduced& produced = nullptr);

// The format's numbers (seven bits a byte, least significant first, the last byte marked by
// its top bit), for the encoder in ops/BpsEncoder.h.
void PutBpsNumber(ByteVec& out, std::uint64_t v);
std::size_t BpsNumberLength(std::uint64_t v);  // bytes PutBpsNumber writes for v

}  // namespace corvane
