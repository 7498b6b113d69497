// The BPS encoder: what it makes must give the target back, and each kind of match it should
// find costs a few bytes of actions, not the bytes it covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PatchPairs.h"

namespace corvane {
namespace {

using Bytes = std::vector<unsigned char>;

// The values are those of the low two bits of an action number in the patch; Decode casts v & 3
// straight to a kind, so this order cannot change.
enum : unsigned { kSourceRead, kTargetRead, kSourceCopy, kTargetCopy };

struct Act {
  unsigned kind;
  std::size_t len;
  // Absolute start of the copy, resolved by Decode from the relative offset in the patch; it stays
  // 0 for the two kinds of read.
  std::size_t from;  // copies only
};

// A second reader of the actions, apart from ApplyBps, which also rebuilds the target.
struct Decoded {
  std::vector<Act> acts;
  Bytes target;
  std::size_t literal = 0;   // TargetRead bytes
  std::size_t overhead = 0;  // bytes of action headers and offsets
  // Set only at the end of Decode. After an early return it is still false, while acts and target
  // hold what was read up to the bad action.
  bool ok = false;
};

Decoded Decode(const Bytes& patch, const Bytes& source) {
  Decoded d;
  BpsHeader h;
  if (ReadBps(patch, &h) != BpsRead::Ok) return d;
  std::size_t pos = h.actionsBegin;
  // Seven bits a byte, lowest first; the high bit marks the last byte. Each byte that goes on also
  // adds the new shift, so no value has two spellings: FF gives 127, and 00 80 gives 0 + 128 + 0 =
  // 128.
  auto number = [&](std::uint64_t* v) {
    std::uint64_t data = 0, shift = 1;
    while (pos < h.actionsEnd) {
      const unsigned char x = patch[pos++];
      data += (x & 0x7Fu) * shift;
      if (x & 0x80) {
        *v = data;
        return true;
      }
      shift <<= 7;
      data += shift;
    }
    // The actions ended before a byte with the high bit: the number is cut off.
    return false;
  };
  // Each kind of copy has its own running position, which goes on from the end of the last copy of
  // that kind.
  std::int64_t srcRel = 0, tgtRel = 0;
  while (pos < h.actionsEnd) {
    const std::size_t at = pos;
    std::uint64_t v = 0, off = 0;
    if (!number(&v)) return d;
    // The length is stored less one, so an empty action cannot be written. With v = 22 the kind is
    // 22 & 3 = 2, a SourceCopy, and the length (22 >> 2) + 1 = 6.
    Act a{static_cast<unsigned>(v & 3), static_cast<std::size_t>(v >> 2) + 1, 0};
    const std::size_t out = d.target.size();
    if (a.kind == kSourceRead) {
      // A SourceRead takes the source at the offset the target has reached, so it carries no
      // offset of its own and must end within the source.
      if (out + a.len > source.size()) return d;
      d.target.insert(d.target.end(), source.begin() + out, source.begin() + out + a.len);
    } else if (a.kind == kTargetRead) {
      // pos never passes actionsEnd, so the subtraction cannot wrap; adding a huge length to pos
      // could.
      if (a.len > h.actionsEnd - pos) return d;
      d.target.insert(d.target.end(), patch.begin() + pos, patch.begin() + pos + a.len);
      pos += a.len;
      d.literal += a.len;
    } else {
      if (!number(&off)) return d;
      std::int64_t& rel = a.kind == kSourceCopy ? srcRel : tgtRel;
      // The low bit is the sign and the rest the distance: 6 moves forward by 3, 7 moves back by
      // 3.
      rel += (off & 1) ? -static_cast<std::int64_t>(off >> 1) : static_cast<std::int64_t>(off >> 1);
      // A negative position turns into a huge unsigned one here, and the range check below refuses
      // it at i = 0.
      a.from = static_cast<std::size_t>(rel);
      // Byte by byte on purpose: a TargetCopy may read bytes that it has itself just written.
      // Starting one byte behind the end, it repeats that byte for its whole length.
      for (std::size_t i = 0; i < a.len; ++i) {
        if (a.kind == kSourceCopy) {
          if (a.from + i >= source.size()) return d;
          d.target.push_back(source[a.from + i]);
        } else {
          if (a.from + i >= d.target.size()) return d;
          d.target.push_back(d.target[a.from + i]);
        }
      }
      rel += static_cast<std::int64_t>(a.len);
    }
    // What the action took from the patch, less its literal bytes: a TargetRead of 3 bytes moves
    // pos by 4 and counts 1.
    d.overhead += pos - at - (a.kind == kTargetRead ? a.len : 0);
    d.acts.push_back(a);
  }
  d.ok = d.target.size() == h.targetSize;
  return d;
}

// The patch applied by ApplyBps; empty (and a failure noted) when it does not apply.
Bytes Applied(const Bytes& source, const Bytes& patch) {
  BpsHeader h;
  EXPECT_EQ(ReadBps(patch, &h), BpsRead::Ok);
  Bytes out;
  std::size_t where = 0;
  std::uint32_t found = 0;
  EXPECT_EQ(ApplyBps(patch, h, source.data(), source.size(), &out, &where, &found), BpsApply::Ok);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The caller keeps from + n within b.
Bytes Part(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Code-like data: one 4 KiB piece repeated, a byte in about every 64 changed, so that most
// 16-byte windows occur many times over.
Bytes Repetitive(std::size_t size, std::uint32_t seed) {
  const Bytes piece = test::RandomBytes(4096, seed);
  // Three bytes for each change, size / 64 changes: 4096 of them for 256 KiB.
  const Bytes noise = test::RandomBytes(size / 64 * 3, seed + 1);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = piece[i % 4096];
  // Each triple makes a 24-bit number, reduced to a position in the data.
  for (std::size_t k = 0; k + 2 < noise.size(); k += 3)
    out[(noise[k] | noise[k + 1] << 8 | noise[k + 2] << 16) % size] ^= 0x5A;
  return out;
}

TEST(BpsEncoder, EveryEditKindGivesTheTargetBack) {
  for (test::EditKind kind : test::kEditKinds) {
    for (std::uint64_t seed : {1, 2}) {
      SCOPED_TRACE(std::string(test::EditKindName(kind)) + " seed " + std::to_string(seed));
      const test::PatchPair p = test::MakeEditedPair(kind, std::size_t{2} << 20, seed);
      // With equal images the size limit below would prove nothing.
      ASSERT_NE(p.original, p.modified);
      const Bytes patch = MakeBps(p.original.data(), p.original.size(), p.modified.data(), p.modified.size());
      EXPECT_TRUE(Applied(p.original, patch) == p.modified);
      const Decoded d = Decode(patch, p.original);
      ASSERT_TRUE(d.ok);
      EXPECT_TRUE(d.target == p.modified);
      // For a target of 2 MiB the limit is 128 KiB.
      EXPECT_LT(patch.size(), p.modified.size() / 16);
    }
  }
}

TEST(BpsEncoder, ImagesWithoutMatchesOrTooShortToIndex) {
  const Bytes a = test::RandomBytes(100000, 11), b = test::RandomBytes(100000, 12);
  // Fifteen bytes, one short of a 16-byte window.
  const Bytes tiny = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::pair<Bytes, Bytes> cases[] = {{a, b}, {tiny, a}, {a, tiny}, {tiny, Part(tiny, 3, 9)},
                                           {{}, tiny}, {tiny, {}}, {{}, {}}};
  for (const auto& [s, t] : cases) {
    SCOPED_TRACE(std::to_string(s.size()) + " -> " + std::to_string(t.size()));
    // An empty vector may give a null data(), so the pairs with an empty side also try a pointer
    // that must not be read.
    const Bytes patch = MakeBps(s.data(), s.size(), t.data(), t.size());
    EXPECT_TRUE(Applied(s, patch) == t);
    const Decoded d = Decode(patch, s);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.target == t);
  }
}

// The two limits are apart so that a missed match shows as literal bytes and a needless split as
// overhead. The target is made from the very source bytes that the encoder will see.
struct MatchCase {
  const char* what;
  std::function<Bytes()> source;
  std::function<Bytes(const Bytes&)> target;
  std::size_t literal;   // TargetRead bytes at most
  std::size_t overhead;  // action bytes at most
};

TEST(BpsEncoder, FindsEachKindOfMatch) {
  const Bytes fresh = test::RandomBytes(3000, 21);
  const auto random = [] { return test::RandomBytes(256 << 10, 20); };
  const MatchCase cases[] = {
      {"a block moved from the middle of the source", random,
       [](const Bytes& s) {
         Bytes t = s;
         // The limit of 0 literals asks for both edges of the block to the exact byte. After it
         // the offsets agree again, so a SourceRead can finish.
         std::copy(s.begin() + 100003, s.begin() + 100003 + 8192, t.begin() + 20001);
         return t;
       },
       0, 16},
      {"a block of repetitive data, found from anywhere in it", [] { return Repetitive(256 << 10, 30); },
       [](const Bytes& s) {
         Bytes t = s;
         std::copy(s.begin() + 150001, s.begin() + 150001 + 16384, t.begin() + 30001);
         return t;
       },
       0, 24},
      {"stretches deleted, long and short", random,
       [](const Bytes& s) {
         // Drops 1234 bytes at 50000 and 7 at 150000. After the first cut the offsets no longer
         // agree, so the rest has to come from SourceCopy.
         return Cat({Part(s, 0, 50000), Part(s, 51234, 98766), Part(s, 150007, s.size() - 150007)});
       },
       0, 14},
      {"new data repeated later in the target", random,
       [&](const Bytes& s) {
         // The first copy of fresh is nowhere in the source and must be sent, which uses up the
         // 3000 literals; the second has to be a TargetCopy.
         return Cat({Part(s, 0, 100000), fresh, Part(s, 100000, 100000), fresh, Part(s, 200000, s.size() - 200000)});
       },
       3000, 24},
      {"a run that the source does not have", random,
       [](const Bytes& s) {
         Bytes t = s;
         // Forty equal bytes: one literal, then a TargetCopy of 39 that starts one byte back.
         std::fill(t.begin() + 60005, t.begin() + 60045, 0x5A);
         return t;
       },
       1, 16},
      {"a match of 4 bytes between two changes, worth an action", random,
       [](const Bytes& s) {
         Bytes t = s;
         // Bytes 108 to 111 stay. Five actions, with headers of 2, 1, 1, 1 and 3 bytes, meet the
         // limit of 8: the SourceRead of 4 costs its own header and that of a second TargetRead,
         // and saves 4 literals.
         for (std::size_t i : {100, 101, 102, 103, 104, 105, 106, 107, 112, 113, 114, 115, 116, 117, 118, 119})
           t[i] ^= 0xFF;
         return t;
       },
       16, 8},
      {"a match of 2 bytes between two changes, not worth one", random,
       [](const Bytes& s) {
         Bytes t = s;
         // Only 108 and 109 stay. Sending them too makes one TargetRead of 18 and headers of 2 + 1
         // + 3 = 6; splitting would save 2 literals and add 2 headers.
         for (std::size_t i : {100, 101, 102, 103, 104, 105, 106, 107, 110, 111, 112, 113, 114, 115, 116, 117})
           t[i] ^= 0xFF;
         return t;
       },
       18, 6},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes s = c.source(), t = c.target(s);
    const Bytes patch = MakeBps(s.data(), s.size(), t.data(), t.size());
    const Decoded d = Decode(patch, s);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.target == t);
    EXPECT_TRUE(Applied(s, patch) == t);
    EXPECT_LE(d.literal, c.literal);
    EXPECT_LE(d.overhead, c.overhead) << d.acts.size() << " actions";
  }
}

// Changes of 1 to 3 bytes every 20 to 40 bytes leave matches shorter than the index can find;
// each change still costs only its new bytes and a few bytes of actions.
TEST(BpsEncoder, ShortMatchesBetweenSmallChanges) {
  const Bytes s = test::RandomBytes(64 << 10, 40);
  const Bytes r = test::RandomBytes(64 << 10, 41);
  Bytes t;
  std::size_t pos = 0, changes = 0, added = 0;
  // Until the source runs out each round takes at least 20 bytes of it, so k stays near 3300 at
  // most and the reads from r stay in range.
  for (std::size_t k = 0; pos < s.size(); ++k) {
    // 20 to 40 bytes, fewer at the end of the source. A change may push pos up to 3 past the end,
    // but then the loop stops before this subtraction.
    const std::size_t keep = std::min<std::size_t>(20 + r[k] % 21, s.size() - pos);
    t.insert(t.end(), s.begin() + pos, s.begin() + pos + keep);
    pos += keep;
    const std::size_t n = 1 + r[k + 1] % 3;
    switch (r[k + 2] % 3) {
      case 0: pos += n; [[fallthrough]];                  // replaced
      case 1: t.insert(t.end(), r.begin() + k, r.begin() + k + n); added += n; break;  // inserted
      default: pos += n; break;                          // deleted
    }
    ++changes;
  }
  const Bytes patch = MakeBps(s.data(), s.size(), t.data(), t.size());
  const Decoded d = Decode(patch, s);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.target == t);
  EXPECT_TRUE(Applied(s, patch) == t);
  EXPECT_LE(d.literal, added);
  // An insertion takes a TargetRead header of 1 byte, then a SourceCopy with a header of 1 byte,
  // or 2 above 32 bytes, and an offset of 1: 4 at most.
  EXPECT_LE(d.overhead, 4 * changes) << changes << " changes";
}

}  // namespace
}  // namespace corvane
