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

}  // namespace corvane::test
