#include "ops/BpsEncoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane {

namespace {

enum Action : unsigned { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

constexpr std::size_t kWindow = 16;        // bytes hashed to find a match
constexpr std::size_t kWays = 4;           // positions kept for one hash
constexpr std::size_t kSourceStride = 16;  // so a source match of 31 bytes is always found
constexpr std::size_t kTargetStride = 32;  // and a repeat of 47
constexpr std::size_t kSourceTables = std::size_t{64} << 20;
constexpr std::size_t kTargetTables = kBpsEncoderTables - kSourceTables;
constexpr std::int64_t kNear = 64;      // alignments tried either side of the last copy's...
constexpr std::size_t kNearFor = 64;    // ...for this many bytes after it ended
constexpr std::size_t kMeasure = 4096;  // bytes compared while candidates are weighed
constexpr std::size_t kTail = 256;      // actions a later match may still take back
constexpr std::size_t kBackMost = std::size_t{1} << 20;
constexpr std::size_t kDiagonals = 8;   // recent copies whose alignment is tried again
constexpr std::size_t kMostStep = 7;    // positions stepped over at most in long literals

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Equal bytes from a and b on, at most `most`.
std::size_t Forward(const unsigned char* a, const unsigned char* b, std::size_t most) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= most) {
      const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
      if (x != 0) return n + static_cast<std::size_t>(std::countr_zero(x)) / 8;
      n += 8;
    }
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// Equal bytes just before a and b, at most `most`.
std::size_t Backward(const unsigned char* a, const unsigned char* b, std::size_t most) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= most) {
      const std::uint64_t x = Load64(a - n - 8) ^ Load64(b - n - 8);
      if (x != 0) return n + static_cast<std::size_t>(std::countl_zero(x)) / 8;
      n += 8;
    }
  }
  while (n < most && *(a - n - 1) == *(b - n - 1)) ++n;
  return n;
}

std::uint64_t Zigzag(std::int64_t d) {
  return (static_cast<std::uint64_t>(d < 0 ? -d : d) << 1) | (d < 0 ? 1u : 0u);
}

// Positions of one image by the hash of the kWindow bytes there, kWays to a bucket.
class Index {
 public:
  // Every `stride`th position of `size` bytes, the stride doubled until the table fits `bytes`.
  Index(std::size_t size, std::size_t stride, std::size_t bytes) : stride_(stride) {
    while ((size / stride_) * sizeof(std::uint32_t) > bytes) stride_ *= 2;
    buckets_ = std::max<std::size_t>(1, (size / stride_ + kWays - 1) / kWays);
    slots_.assign(buckets_ * kWays, 0);
  }
  std::size_t Stride() const { return stride_; }
  static std::uint64_t Hash(const unsigned char* p) {
    return (Load64(p) * 0x9E3779B97F4A7C15ull) ^ (Load64(p + 8) * 0xC2B2AE3D27D4EB4Full);
  }
  // Entries are position + 1; 0 is empty.
  const std::uint32_t* Bucket(std::uint64_t hash) const { return &slots_[Which(hash) * kWays]; }
  // The first positions seen stay: for data that repeats, any copy is as good.
  void AddFirst(std::uint64_t hash, std::size_t pos) {
    std::uint32_t* b = &slots_[Which(hash) * kWays];
    for (std::size_t i = 0; i < kWays; ++i) {
      if (b[i] == 0) {
        b[i] = static_cast<std::uint32_t>(pos + 1);
        return;
      }
    }
  }
  // The latest first: in the target the nearest repeat has the cheapest offset.
  void AddLatest(std::uint64_t hash, std::size_t pos) {
    std::uint32_t* b = &slots_[Which(hash) * kWays];
    std::memmove(b + 1, b, (kWays - 1) * sizeof *b);
    b[0] = static_cast<std::uint32_t>(pos + 1);
  }

 private:
  std::size_t Which(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * buckets_) >> 32);
  }
  std::size_t stride_;
  std::size_t buckets_ = 1;
  std::vector<std::uint32_t> slots_;
};

struct Op {
  unsigned action = kTargetRead;
  std::size_t at = 0, len = 0;  // the target bytes it makes
  std::size_t from = 0;         // a copy's first byte, in the source or the target
  std::size_t cost = 0;         // bytes it takes in the patch
  std::int64_t srcRel = 0, tgtRel = 0;  // the relative offsets' bases after it
};

struct Candidate {
  unsigned action = kTargetRead;
  std::size_t from = 0;  // the byte that matches the current position
  std::int64_t gain = 0; // bytes saved against what is pending, the actions' costs counted
};

class Encoder {
 public:
  Encoder(const unsigned char* s, std::size_t sn, const unsigned char* t, std::size_t tn, ByteVec* out)
      : s_(s), t_(t), sn_(sn), tn_(tn), out_(*out),
        indexed_(sn < 0xFFFFFFFFu && tn < 0xFFFFFFFFu),
        sIndex_(indexed_ ? sn : 0, kSourceStride, kSourceTables),
        tIndex_(indexed_ ? tn : 0, kTargetStride, kTargetTables) {}

  void Run() {
    if (indexed_ && sn_ >= kWindow)
      for (std::size_t p = 0; p + kWindow <= sn_; p += sIndex_.Stride())
        sIndex_.AddFirst(Index::Hash(s_ + p), p);
    while (at_ < tn_) {
      if (indexed_)
        for (; tIndexed_ < at_ && tIndexed_ + kWindow <= tn_; tIndexed_ += tIndex_.Stride())
          tIndex_.AddLatest(Index::Hash(t_ + tIndexed_), tIndexed_);
      if (Search()) {
        Take();
      } else {
        // Deep in new data, look less often: a match found late still reaches back to its
        // start. An odd step meets every alignment of the index within as many steps as the
        // index's stride, so a match of kWindow + 16 * kMostStep bytes is still always found
        // (a longer one in images past 256 MiB).
        at_ = std::min(tn_, at_ + 1 + 2 * std::min<std::size_t>(kMostStep / 2, (at_ - lit_) / 1024));
      }
    }
    if (tn_ > lit_) Push(kTargetRead, lit_, tn_ - lit_, 0);
    Flush(tail_.size());
  }

 private:
  // The best match at the current position, into best_; false when none saves anything.
  bool Search() {
    best_ = Candidate{};
    bestFwd_ = 0;
    if (at_ < sn_) Try(kSourceRead, at_);
    for (std::size_t i = 0; i < diagonals_; ++i) {
      const std::int64_t q = static_cast<std::int64_t>(at_) + diagonal_[i];
      if (q >= 0 && static_cast<std::size_t>(q) < sn_ && static_cast<std::size_t>(q) != at_)
        Try(kSourceCopy, static_cast<std::size_t>(q));
    }
    // A small insertion, deletion or replacement shifts the alignment by a little.
    // (Not when a match as long as can be weighed is at hand: in a fill every alignment is.)
    if (diagonals_ > 0 && at_ - lastEnd_ <= kNearFor && bestFwd_ < kMeasure) {
      const std::int64_t base = static_cast<std::int64_t>(at_) + diagonal_[0];
      for (std::int64_t k = -kNear; k <= kNear && bestFwd_ < kMeasure; ++k) {
        const std::int64_t q = base + k;
        if (k != 0 && q >= 0 && static_cast<std::size_t>(q) < sn_) Try(kSourceCopy, static_cast<std::size_t>(q));
      }
    }
    if (at_ >= 1) Try(kTargetCopy, at_ - 1);  // a run
    for (std::size_t i = 0; i < distances_; ++i)
      if (distance_[i] > 1 && distance_[i] <= at_) Try(kTargetCopy, at_ - distance_[i]);
    if (indexed_ && tn_ - at_ >= kWindow) {
      const std::uint64_t h = Index::Hash(t_ + at_);
      const std::uint32_t* b = sIndex_.Bucket(h);
      for (std::size_t i = 0; i < kWays && b[i] != 0; ++i)
        if (b[i] - 1 != at_) Try(kSourceCopy, b[i] - 1);
      b = tIndex_.Bucket(h);
      for (std::size_t i = 0; i < kWays && b[i] != 0; ++i)
        if (b[i] - 1 < at_) Try(kTargetCopy, b[i] - 1);
    }
    return best_.gain > 0;
  }

  const unsigned char* Base(unsigned action) const { return action == kTargetCopy ? t_ : s_; }
  std::size_t Room(unsigned action, std::size_t from) const {
    return std::min(tn_ - at_, (action == kTargetCopy ? tn_ : sn_) - from);
  }
  // Bytes before the current position the match may also take, and how far back it may go.
  std::size_t BackRoom(std::size_t from, std::size_t most) const {
    return std::min({from, at_ - tailStart_, most});
  }

  void Try(unsigned action, std::size_t from) {
    const std::size_t room = Room(action, from);
    if (room < 4) return;
    const unsigned char* a = Base(action) + from;
    const unsigned char* b = t_ + at_;
    if (Load32(a) != Load32(b)) return;  // a match of 4 bytes in place already pays
    const std::size_t fwd = Forward(a, b, std::min(room, kMeasure));
    const std::size_t back = Backward(a, b, BackRoom(from, kMeasure));
    const std::int64_t gain = Gain(action, from, fwd, back);
    if (gain > best_.gain) {
      best_ = Candidate{action, from, gain};
      bestFwd_ = fwd;
    }
  }

  // Where a match reaching `back` bytes before the current position would start: over
  // pending and already chosen literal bytes, and over whole copies, never into part of one.
  // *cut is the number of actions of the tail it replaces.
  std::size_t Start(std::size_t back, std::size_t* cut) const {
    std::size_t start = at_ - back;
    std::size_t i = tail_.size();
    if (start < lit_) {
      while (i > 0 && tail_[i - 1].at >= start) --i;
      if (i > 0 && tail_[i - 1].action != kTargetRead && tail_[i - 1].at + tail_[i - 1].len > start)
        start = tail_[i - 1].at + tail_[i - 1].len;
    }
    *cut = tail_.size() - i;
    return start;
  }

  std::int64_t Gain(unsigned action, std::size_t from, std::size_t fwd, std::size_t back) const {
    std::size_t cut = 0;
    const std::size_t start = Start(back, &cut);
    std::int64_t saved = static_cast<std::int64_t>(fwd);
    std::int64_t srcRel = srcEnd_, tgtRel = tgtEnd_;
    if (start >= lit_) {
      saved += static_cast<std::int64_t>(at_ - start);
    } else {
      saved += static_cast<std::int64_t>(at_ - lit_) + (at_ > lit_ ? 1 : 0);
      const std::size_t keep = tail_.size() - cut;
      for (std::size_t i = keep; i < tail_.size(); ++i) saved += static_cast<std::int64_t>(tail_[i].cost);
      if (keep > 0) {
        const Op& last = tail_[keep - 1];
        srcRel = last.srcRel;
        tgtRel = last.tgtRel;
        if (last.at + last.len > start) saved += static_cast<std::int64_t>(last.at + last.len - start);
      } else {
        srcRel = srcRel_;
        tgtRel = tgtRel_;
      }
    }
    const std::size_t len = at_ + fwd - start;
    const std::size_t first = from - (at_ - start);
    std::size_t cost = BpsNumberLength(std::uint64_t{len - 1} << 2);
    if (action != kSourceRead)
      cost += BpsNumberLength(Zigzag(static_cast<std::int64_t>(first) - (action == kSourceCopy ? srcRel : tgtRel)));
    // The literal that may follow needs a header of its own.
    return saved - static_cast<std::int64_t>(cost) - 1;
  }

  void Take() {
    const unsigned action = best_.action;
    const std::size_t from = best_.from;
    const std::size_t len = Forward(Base(action) + from, t_ + at_, Room(action, from));
    const std::size_t back = Backward(Base(action) + from, t_ + at_, BackRoom(from, kBackMost));
    std::size_t cut = 0;
    const std::size_t start = Start(back, &cut);
    if (start < lit_) {
      tail_.resize(tail_.size() - cut);
      if (!tail_.empty() && tail_.back().at + tail_.back().len > start) {
        Op& last = tail_.back();  // a literal, cut short
        last.len = start - last.at;
        last.cost = last.len + BpsNumberLength(std::uint64_t{last.len - 1} << 2);
      }
      srcEnd_ = tail_.empty() ? srcRel_ : tail_.back().srcRel;
      tgtEnd_ = tail_.empty() ? tgtRel_ : tail_.back().tgtRel;
    } else if (start > lit_) {
      Push(kTargetRead, lit_, start - lit_, 0);
    }
    const std::size_t first = from - (at_ - start);
    Push(action, start, at_ + len - start, first);
    if (action == kTargetCopy)
      Remember(distance_, &distances_, static_cast<std::int64_t>(start - first));
    else
      Remember(diagonal_, &diagonals_, static_cast<std::int64_t>(first) - static_cast<std::int64_t>(start));
    at_ += len;
    lit_ = lastEnd_ = at_;
    if (tail_.size() > kTail) Flush(kTail / 2);
  }

  template <typename T>
  static void Remember(T* list, std::size_t* count, std::int64_t value) {
    std::size_t i = 0;
    while (i < *count && static_cast<std::int64_t>(list[i]) != value) ++i;
    if (i == *count && *count < kDiagonals) ++*count;
    if (i == kDiagonals) i = kDiagonals - 1;
    for (; i > 0; --i) list[i] = list[i - 1];
    list[0] = static_cast<T>(value);
  }

  void Push(unsigned action, std::size_t at, std::size_t len, std::size_t from) {
    Op op{action, at, len, from, BpsNumberLength(std::uint64_t{len - 1} << 2), srcEnd_, tgtEnd_};
    if (action == kTargetRead) {
      op.cost += len;
    } else if (action != kSourceRead) {
      std::int64_t& rel = action == kSourceCopy ? op.srcRel : op.tgtRel;
      op.cost += BpsNumberLength(Zigzag(static_cast<std::int64_t>(from) - rel));
      rel = static_cast<std::int64_t>(from + len);
    }
    srcEnd_ = op.srcRel;
    tgtEnd_ = op.tgtRel;
    tail_.push_back(op);
  }

  // Writes out the first n actions of the tail.
  void Flush(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const Op& op = tail_[i];
      PutBpsNumber(out_, (std::uint64_t{op.len - 1} << 2) | op.action);
      if (op.action == kTargetRead) {
        out_.insert(out_.end(), t_ + op.at, t_ + op.at + op.len);
      } else if (op.action != kSourceRead) {
        std::int64_t& rel = op.action == kSourceCopy ? srcRel_ : tgtRel_;
        PutBpsNumber(out_, Zigzag(static_cast<std::int64_t>(op.from) - rel));
        rel = static_cast<std::int64_t>(op.from + op.len);
      }
    }
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(n));
    tailStart_ = tail_.empty() ? lit_ : tail_.front().at;
  }

  const unsigned char* s_;
  const unsigned char* t_;
  std::size_t sn_, tn_;
  ByteVec& out_;
  bool indexed_;
  Index sIndex_, tIndex_;
  std::size_t tIndexed_ = 0;

  std::size_t at_ = 0;        // the position being matched
  std::size_t lit_ = 0;       // the pending literal runs from here to at_
  std::size_t lastEnd_ = 0;   // where the last match ended
  std::size_t tailStart_ = 0; // bytes before this are written out
  std::vector<Op> tail_;
  std::int64_t srcRel_ = 0, tgtRel_ = 0;  // after the actions written
  std::int64_t srcEnd_ = 0, tgtEnd_ = 0;  // after the tail
  Candidate best_;
  std::size_t bestFwd_ = 0;  // bytes best_ matches from the current position, at most kMeasure
  std::int64_t diagonal_[kDiagonals] = {};  // source copies' source minus target position
  std::size_t diagonals_ = 0;
  std::size_t distance_[kDiagonals] = {};   // target copies' distance back
  std::size_t distances_ = 0;
};

void PutLe32(ByteVec& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

ByteVec MakeBps(const unsigned char* s, std::size_t sn, const unsigned char* t, std::size_t tn) {
  ByteVec out{'B', 'P', 'S', '1'};
  PutBpsNumber(out, sn);
  PutBpsNumber(out, tn);
  PutBpsNumber(out, 0);  // no metadata
  Encoder(s, sn, t, tn, &out).Run();
  PutLe32(out, Crc32(s, sn));
  PutLe32(out, Crc32(t, tn));
  PutLe32(out, Crc32(out.data(), out.size()));
  return out;
}

}  // namespace corvane
