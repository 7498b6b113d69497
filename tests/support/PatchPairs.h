// The reference pairs of tests/data/patches (the same bytes as its make_pairs.py), and larger
// pairs made the same way for the patch benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct PatchPair {
  std::vector<std::uint8_t> original, modified;
};

// "small", "moved", "shrink" (V64 order) or "z64" (z64 order).
PatchPair MakeReferencePair(const std::string& name);

// A V64-order pair of `size` bytes grown by size / 16: blocks copied elsewhere, new data and a
// repeat of old data appended, and `scattered` small changes.
PatchPair MakeLargePair(std::size_t size, std::uint64_t seed, int scattered);

// One kind of edit alone, or all of them mixed, over a z64-order image of `size` bytes:
//   Scattered  1 to 24 bytes replaced, inserted or dropped after stretches of 0.5 to 64 KiB
//   Moved      blocks of 256 bytes to 64 KiB taken from anywhere in the original
//   Inserted   new data of 1 byte to 4 KiB
//   Deleted    stretches of 1 byte to 64 KiB left out
//   Repeated   stretches of 16 bytes to 64 KiB of the result repeated from earlier in it (often
//              of new data, which only the result holds)
//   Mixed      all of the above, the scattered changes the most common
// Outside Scattered and Mixed the edits come after stretches of 16 to 512 KiB.
enum class EditKind { Scattered, Moved, Inserted, Deleted, Repeated, Mixed };
inline constexpr EditKind kEditKinds[] = {EditKind::Scattered, EditKind::Moved,
                                          EditKind::Inserted,  EditKind::Deleted,
                                          EditKind::Repeated,  EditKind::Mixed};
const char* EditKindName(EditKind kind);  // "scattered", "moved", ...
PatchPair MakeEditedPair(EditKind kind, std::size_t size, std::uint64_t seed);

}  // namespace corvane::test
