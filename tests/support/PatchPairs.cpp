#include "tests/support/PatchPairs.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64-bit xorshift, step for step as make_pairs.py has it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed ? seed : 1) {}
  std::uint64_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  Bytes Take(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = Next();
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return out;
  }

 private:
  std::uint64_t s_;
};

Bytes RomLike(Rng& rng, std::size_t size, const char* title) {
  const Bytes code = rng.Take(4096);
  Bytes out;
  out.reserve(size + (256 << 10));
  while (out.size() < size) {
    const std::uint64_t kind = rng.Below(100);
    const std::size_t n = (16 + rng.Below(240)) * 1024;
    if (kind < 35) {
      const Bytes b = rng.Take(n);
      out.insert(out.end(), b.begin(), b.end());
    } else if (kind < 75) {
      Bytes blk(n);
      for (std::size_t i = 0; i < n; ++i) blk[i] = code[i % 4096];
      for (std::size_t k = 0; k < n / 64; ++k) {
        const auto value = static_cast<std::uint8_t>(rng.Below(256));  // Python: value first
        blk[rng.Below(n)] = value;
      }
      out.insert(out.end(), blk.begin(), blk.end());
    } else {
      const std::uint8_t fill = rng.Below(2) ? 0 : 0xFF;
      out.insert(out.end(), n, fill);
    }
  }
  out.resize(size);
  std::uint8_t hdr[64] = {0x80, 0x37, 0x12, 0x40};
  std::memset(hdr + 32, ' ', 20);
  std::memcpy(hdr + 32, title, std::strlen(title) < 20 ? std::strlen(title) : 20);
  std::memcpy(hdr + 59, "NHTE", 4);
  std::memcpy(out.data(), hdr, 64);
  return out;
}

Bytes Swab(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

Bytes Scattered(Rng& rng, Bytes a, int count) {
  for (int c = 0; c < count; ++c) {
    const std::size_t at = 64 + rng.Below(a.size() - 128);
    const std::size_t n = 1 + rng.Below(24);
    const Bytes r = rng.Take(n);
    for (std::size_t i = 0; i < n && at + i < a.size(); ++i) a[at + i] = r[i];
  }
  return a;
}

Bytes Moved(Rng& rng, const Bytes& b, std::size_t grow, int scattered) {
  Bytes a = b;
  for (int k = 0; k < 6; ++k) {
    const std::size_t n = 8192 + rng.Below(65536);
    const std::size_t src = rng.Below(b.size() - n);
    const std::size_t dst = rng.Below(a.size() - n);
    std::memcpy(a.data() + dst, b.data() + src, n);
  }
  const Bytes fresh = rng.Take(grow / 2);
  a.insert(a.end(), fresh.begin(), fresh.end());
  a.insert(a.end(), b.begin() + 4096, b.begin() + 4096 + (grow - grow / 2));
  return Scattered(rng, a, scattered);
}

}  // namespace

PatchPair MakeReferencePair(const std::string& name) {
  if (name == "small") {
    Rng r(0x5EED0001);
    const Bytes o = RomLike(r, 256 << 10, "SMALL PAIR");
    return {Swab(o), Swab(Scattered(r, o, 200))};
  }
  if (name == "moved") {
    Rng r(0x5EED0002);
    const Bytes o = RomLike(r, 4 << 20, "MOVED PAIR");
    return {Swab(o), Swab(Moved(r, o, 1 << 20, 40))};
  }
  if (name == "shrink") {
    Rng r(0x5EED0003);
    const Bytes o = RomLike(r, 2 << 20, "SHRINK PAIR");
    return {Swab(o), Swab(Scattered(r, Bytes(o.begin(), o.begin() + (3 << 19)), 100))};
  }
  Rng r(0x5EED0004);
  const Bytes o = RomLike(r, 4 << 20, "Z64 ORDER PAIR");
  return {o, Moved(r, o, 1 << 19, 40)};
}

PatchPair MakeLargePair(std::size_t size, std::uint64_t seed, int scattered) {
  Rng r(seed);
  const Bytes o = RomLike(r, size, "LARGE PAIR");
  return {Swab(o), Swab(Moved(r, o, size / 16, scattered))};
}

namespace {

// The result of edits walked along the original, front to back.
class Editor {
 public:
  Editor(Rng& rng, const Bytes& original) : r_(rng), s_(original) { t_.reserve(s_.size() + s_.size() / 8); }

  Bytes Run(EditKind kind) {
    while (pos_ < s_.size()) {
      const std::size_t keep = kind == EditKind::Scattered || kind == EditKind::Mixed
                                   ? 512 + r_.Below((64 << 10) - 512)
                                   : (16 << 10) + r_.Below((512 - 16) << 10);
      Keep(keep);
      if (pos_ >= s_.size()) break;
      EditKind now = kind;
      if (kind == EditKind::Mixed) {
        const std::uint64_t k = r_.Below(10);
        now = k < 6 ? EditKind::Scattered : static_cast<EditKind>(k - 5);
      }
      switch (now) {
        case EditKind::Scattered: Small(); break;
        case EditKind::Moved: Move(); break;
        case EditKind::Inserted: Fresh(1 + r_.Below(4096)); break;
        case EditKind::Deleted: pos_ += 1 + r_.Below(64 << 10); break;
        default:
          // New data now and then, so that some repeats are of what only the result holds.
          if (fresh_.empty() || r_.Below(4) == 0) Fresh(256 + r_.Below(4096));
          Repeat();
          break;
      }
    }
    return std::move(t_);
  }

 private:
  void Keep(std::size_t n) {
    n = std::min(n, s_.size() - pos_);
    t_.insert(t_.end(), s_.begin() + pos_, s_.begin() + pos_ + n);
    pos_ += n;
  }
  void Fresh(std::size_t n) {
    const Bytes b = r_.Take(n);
    fresh_.push_back({t_.size(), n});
    t_.insert(t_.end(), b.begin(), b.end());
  }
  void Small() {
    const std::size_t n = 1 + r_.Below(24);
    const std::uint64_t how = r_.Below(10);
    const Bytes b = r_.Take(n);
    if (how <= 7) t_.insert(t_.end(), b.begin(), b.end());  // replaced (0-6) or inserted (7)
    if (how != 7) pos_ += n;                               // replaced or dropped (8, 9)
  }
  void Move() {
    const std::size_t n = 256 + r_.Below((64 << 10) - 256);
    if (n >= s_.size()) return;
    const std::size_t from = r_.Below(s_.size() - n);
    t_.insert(t_.end(), s_.begin() + from, s_.begin() + from + n);
    if (r_.Below(2)) pos_ += n;  // over the old data, or put in between
  }
  void Repeat() {
    if (t_.size() < 64) return;
    std::size_t from, n = 16 + r_.Below((64 << 10) - 16);
    if (r_.Below(2)) {
      const auto& [at, len] = fresh_[r_.Below(fresh_.size())];
      from = at;
      n = std::min(n, len + r_.Below(1024));
    } else {
      from = r_.Below(t_.size() - 16);
    }
    n = std::min(n, t_.size() - from);
    for (std::size_t i = 0; i < n; ++i) t_.push_back(t_[from + i]);
  }

  Rng& r_;
  const Bytes& s_;
  Bytes t_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> fresh_;
};

}  // namespace

const char* EditKindName(EditKind kind) {
  switch (kind) {
    case EditKind::Scattered: return "scattered";
    case EditKind::Moved: return "moved";
    case EditKind::Inserted: return "inserted";
    case EditKind::Deleted: return "deleted";
    case EditKind::Repeated: return "repeated";
    case EditKind::Mixed: return "mixed";
  }
  return "?";
}

PatchPair MakeEditedPair(EditKind kind, std::size_t size, std::uint64_t seed) {
  Rng r(seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(kind) + 1);
  const Bytes o = RomLike(r, size, "EDITED PAIR");
  Editor e(r, o);
  Bytes m = e.Run(kind);
  std::copy(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, m.size())),
            m.begin());  // the same header, so both read as images
  return {o, std::move(m)};  // z64 order: a byte swap would garble data shifted by an odd count
}

}  // namespace corvane::test
