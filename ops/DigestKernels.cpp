#include "ops/DigestKernels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zlib.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CORVANE_SHA_EXTENSIONS 1
#endif

namespace corvane {

namespace {

constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

struct Md5Lane {
  std::uint32_t a, b, c, d;
  std::uint32_t m[16];
};

template <int I>
inline void Md5Step(Md5Lane& l) {
  std::uint32_t f;
  int g;
  if constexpr (I < 16) {
    f = l.d ^ (l.b & (l.c ^ l.d));
    g = I;
  } else if constexpr (I < 32) {
    f = l.c ^ (l.d & (l.b ^ l.c));
    g = (5 * I + 1) & 15;
  } else if constexpr (I < 48) {
    f = l.b ^ l.c ^ l.d;
    g = (3 * I + 5) & 15;
  } else {
    f = l.c ^ (l.b | ~l.d);
    g = (7 * I) & 15;
  }
  f += l.a + kMd5K[I] + l.m[g];
  l.a = l.d;
  l.d = l.c;
  l.c = l.b;
  l.b += Rotl(f, kMd5S[I / 16][I % 4]);
}

// The two chains step by step in turn, so that the processor always has the other one's work
// while one waits.
template <int... I>
inline void Md5Steps(Md5Lane& x, Md5Lane& y, std::integer_sequence<int, I...>) {
  ((Md5Step<I>(x), Md5Step<I>(y)), ...);
}

void Md5Compress(std::array<std::uint32_t, 4>& sx, std::array<std::uint32_t, 4>& sy,
                 const std::uint8_t* px, const std::uint8_t* py) {
  Md5Lane x{sx[0], sx[1], sx[2], sx[3], {}};
  Md5Lane y{sy[0], sy[1], sy[2], sy[3], {}};
  for (int i = 0; i < 16; ++i) {
    x.m[i] = Le32(px + 4 * i);
    y.m[i] = Le32(py + 4 * i);
  }
  Md5Steps(x, y, std::make_integer_sequence<int, 64>{});
  sx[0] += x.a, sx[1] += x.b, sx[2] += x.c, sx[3] += x.d;
  sy[0] += y.a, sy[1] += y.b, sy[2] += y.c, sy[3] += y.d;
}

// Feeds whole blocks of both streams to `compress`, keeping a ragged end for the next call.
template <typename Compress>
void Feed(std::array<std::array<std::uint8_t, 64>, 2>& tail, std::size_t& tailBytes,
          std::uint64_t& length, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
          Compress compress) {
  length += n;
  if (tailBytes > 0) {
    const std::size_t take = std::min(n, 64 - tailBytes);
    std::memcpy(tail[0].data() + tailBytes, a, take);
    std::memcpy(tail[1].data() + tailBytes, b, take);
    tailBytes += take;
    a += take, b += take, n -= take;
    if (tailBytes < 64) return;
    compress(tail[0].data(), tail[1].data(), 1);
    tailBytes = 0;
  }
  if (n >= 64) {
    compress(a, b, n / 64);
    a += n / 64 * 64, b += n / 64 * 64, n %= 64;
  }
  std::memcpy(tail[0].data(), a, n);
  std::memcpy(tail[1].data(), b, n);
  tailBytes = n;
}

// The closing block(s): a 1 bit, zeros, and the length in bits in the last 8 bytes.
template <typename Compress>
void Pad(std::array<std::array<std::uint8_t, 64>, 2>& tail, std::size_t tailBytes,
         std::uint64_t length, bool bigEndian, Compress compress) {
  std::uint8_t block[2][128] = {};
  for (int s = 0; s < 2; ++s) {
    std::memcpy(block[s], tail[s].data(), tailBytes);
    block[s][tailBytes] = 0x80;
  }
  const std::size_t total = tailBytes + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = length * 8;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<std::uint8_t>(bits >> (8 * (bigEndian ? 7 - i : i)));
    block[0][total - 8 + i] = block[1][total - 8 + i] = byte;
  }
  compress(block[0], block[1], total / 64);
}

}  // namespace

Md5Pair::Md5Pair() {
  for (auto& s : state_) s = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
}

void Md5Pair::Update(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  Feed(tail_, tailBytes_, length_, a, b, n,
       [this](const std::uint8_t* x, const std::uint8_t* y, std::size_t blocks) {
         for (std::size_t i = 0; i < blocks; ++i) Md5Compress(state_[0], state_[1], x + 64 * i, y + 64 * i);
       });
}

void Md5Pair::Final(std::uint8_t* outA, std::uint8_t* outB) {
  Pad(tail_, tailBytes_, length_, false,
      [this](const std::uint8_t* x, const std::uint8_t* y, std::size_t blocks) {
        for (std::size_t i = 0; i < blocks; ++i) Md5Compress(state_[0], state_[1], x + 64 * i, y + 64 * i);
      });
  std::uint8_t* out[2] = {outA, outB};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 16; ++i) out[s][i] = static_cast<std::uint8_t>(state_[s][i / 4] >> (8 * (i % 4)));
}

#ifdef CORVANE_SHA_EXTENSIONS

namespace {

#define CORVANE_SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

struct Sha1Lane {
  __m128i abcd, e, prev;
  __m128i w[4];
};

// Rounds 4K to 4K+3. The message words come four to a register, the first in the high lane, as
// the instructions take them; each group's E is the A of two groups back turned by 30.
template <int K>
CORVANE_SHA_TARGET void Sha1Group(Sha1Lane& l) {
  __m128i& w = l.w[K % 4];
  if constexpr (K >= 4)
    w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, l.w[(K + 1) % 4]), l.w[(K + 2) % 4]),
                           l.w[(K + 3) % 4]);
  const __m128i in = K == 0 ? _mm_add_epi32(l.e, w) : _mm_sha1nexte_epu32(l.prev, w);
  l.prev = l.abcd;
  l.abcd = _mm_sha1rnds4_epu32(l.abcd, in, K / 5);
}

template <int... K>
CORVANE_SHA_TARGET void Sha1Groups(Sha1Lane& x, Sha1Lane& y, std::integer_sequence<int, K...>) {
  ((Sha1Group<K>(x), Sha1Group<K>(y)), ...);
}

__attribute__((target("sha,sse4.1"))) void Sha1Compress(std::array<std::uint32_t, 5>& sx,
                                                        std::array<std::uint32_t, 5>& sy,
                                                        const std::uint8_t* px, const std::uint8_t* py,
                                                        std::size_t blocks) {
  const __m128i big = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Sha1Lane x{}, y{};
  x.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sx.data())), 0x1B);
  y.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sy.data())), 0x1B);
  x.e = _mm_set_epi32(static_cast<int>(sx[4]), 0, 0, 0);
  y.e = _mm_set_epi32(static_cast<int>(sy[4]), 0, 0, 0);
  for (std::size_t b = 0; b < blocks; ++b, px += 64, py += 64) {
    const __m128i abcdX = x.abcd, eX = x.e, abcdY = y.abcd, eY = y.e;
    for (int i = 0; i < 4; ++i) {
      x.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * i)), big);
      y.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(py + 16 * i)), big);
    }
    Sha1Groups(x, y, std::make_integer_sequence<int, 20>{});
    x.e = _mm_sha1nexte_epu32(x.prev, eX);
    y.e = _mm_sha1nexte_epu32(y.prev, eY);
    x.abcd = _mm_add_epi32(x.abcd, abcdX);
    y.abcd = _mm_add_epi32(y.abcd, abcdY);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sx.data()), _mm_shuffle_epi32(x.abcd, 0x1B));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sy.data()), _mm_shuffle_epi32(y.abcd, 0x1B));
  sx[4] = static_cast<std::uint32_t>(_mm_extract_epi32(x.e, 3));
  sy[4] = static_cast<std::uint32_t>(_mm_extract_epi32(y.e, 3));
}

#define CORVANE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CORVANE_CLMUL_TARGET __attribute__((always_inline)) inline __m128i FoldInto(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The reflected CRC-32 register (no pre- or post-inversion) over n bytes, n >= 64 and a multiple
// of 16: four lanes folded 512 bits at a time, then into one, then the Barrett reduction.
CORVANE_CLMUL_TARGET std::uint32_t Crc32Fold(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  const __m128i by512 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i by128 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i by32 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);  // mu, P
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(16), x2 = load(32), x3 = load(48);
  std::size_t at = 64;
  for (; at + 64 <= n; at += 64) {
    x0 = FoldInto(x0, by512, load(at));
    x1 = FoldInto(x1, by512, load(at + 16));
    x2 = FoldInto(x2, by512, load(at + 32));
    x3 = FoldInto(x3, by512, load(at + 48));
  }
  x0 = FoldInto(FoldInto(FoldInto(x0, by128, x1), by128, x2), by128, x3);
  for (; at + 16 <= n; at += 16) x0 = FoldInto(x0, by128, load(at));
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x0, by128, 0x10), _mm_srli_si128(x0, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), by32, 0x00), _mm_srli_si128(x, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool Cpu(unsigned leaf, int reg, int bit) {
  unsigned r[4] = {};
  if (!__get_cpuid_count(leaf, 0, &r[0], &r[1], &r[2], &r[3])) return false;
  return (r[reg] & (1u << bit)) != 0;
}
constexpr int kEbx = 1, kEcx = 2;
bool HasSse41() { return Cpu(1, kEcx, 19) && Cpu(1, kEcx, 9); }  // with SSSE3

}  // namespace

bool Sha1PairAvailable() {
  static const bool available = HasSse41() && Cpu(7, kEbx, 29);
  return available;
}

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  static const bool clmul = HasSse41() && Cpu(1, kEcx, 1);
  if (!clmul || n < 64) return static_cast<std::uint32_t>(::crc32_z(crc, data, n));
  const std::size_t folded = n & ~std::size_t{15};
  crc = ~Crc32Fold(~crc, data, folded);
  return static_cast<std::uint32_t>(::crc32_z(crc, data + folded, n - folded));
}

#else

bool Sha1PairAvailable() { return false; }

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(crc, data, n));
}

namespace {
void Sha1Compress(std::array<std::uint32_t, 5>&, std::array<std::uint32_t, 5>&, const std::uint8_t*,
                  const std::uint8_t*, std::size_t) {}
}  // namespace

#endif

Sha1Pair::Sha1Pair() {
  for (auto& s : state_) s = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
}

void Sha1Pair::Update(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  Feed(tail_, tailBytes_, length_, a, b, n,
       [this](const std::uint8_t* x, const std::uint8_t* y, std::size_t blocks) {
         Sha1Compress(state_[0], state_[1], x, y, blocks);
       });
}

void Sha1Pair::Final(std::uint8_t* outA, std::uint8_t* outB) {
  Pad(tail_, tailBytes_, length_, true, [this](const std::uint8_t* x, const std::uint8_t* y, std::size_t blocks) {
    Sha1Compress(state_[0], state_[1], x, y, blocks);
  });
  std::uint8_t* out[2] = {outA, outB};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 20; ++i) out[s][i] = static_cast<std::uint8_t>(state_[s][i / 4] >> (8 * (3 - i % 4)));
}

}  // namespace corvane
