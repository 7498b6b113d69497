#include "tests/support/PatchPairs.h"

#include <cstring>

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

}  // namespace corvane::test
