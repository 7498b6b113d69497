// Making a BPS patch from two images held in memory.
#pragma once

#include <cstddef>

#include "ops/Bps.h"

namespace corvane {

// The encoder's own tables never take more than this, whatever the images' size: past about
// 256 MiB of source (or of target) they index fewer positions instead of growing.
inline constexpr std::size_t kBpsEncoderTables = std::size_t{96} << 20;

// A BPS patch that turns `source` into `target`. Every action BPS has is used where it is the
// cheapest: SourceRead where the images agree in place, SourceCopy from anywhere in the source
// (a moved block, a stretch after an insertion or a deletion), TargetCopy from earlier in the
// target (a repeat, a run), TargetRead for the rest. Matches are found through a hash index of
// the source (every 16th position, several per slot) and of the target made so far, and by
// trying the alignments near the last copies after a change; a later match may take back the
// bytes of the last few actions when that is cheaper. Costs are counted in the format's own
// numbers, relative offsets included.
// Memory: the caller's two images, the patch, and tables of a quarter of the source and an
// eighth of the target, at most kBpsEncoderTables. Always succeeds; empty images are fine.
ByteVec MakeBps(const unsigned char* source, std::size_t sourceSize, const unsigned char* target,
                std::size_t targetSize);

}  // namespace corvane
