#include "ops/Bps.h"

#include "core/FileIo.h"

#include <zlib.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace corvane {

namespace {

constexpr unsigned char kMagic[4] = {'B', 'P', 'S', '1'};
constexpr std::size_t kFooter = 12;
enum Action : unsigned { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

// The format's numbers: seven bits a byte, least significant first, the last byte marked by
// its top bit, each continuation adding one so that every value has one spelling.
void PutNumber(ByteVec& out, std::uint64_t v) {
  for (;;) {
    const unsigned char x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --v;
  }
}

std::size_t NumberLength(std::uint64_t v) {
  std::size_t n = 1;
  while ((v >>= 7) != 0) {
    --v;
    ++n;
  }
  return n;
}

}  // namespace

void PutBpsNumber(ByteVec& out, std::uint64_t v) { PutNumber(out, v); }
std::size_t BpsNumberLength(std::uint64_t v) { return NumberLength(v); }

namespace {

// false when the number runs past `end` or does not fit in 63 bits.
bool GetNumber(const ByteVec& p, std::size_t* pos, std::size_t end, std::uint64_t* v) {
  std::uint64_t data = 0, shift = 1;
  for (int i = 0; i < 9; ++i) {
    if (*pos >= end) return false;
    const unsigned char x = p[(*pos)++];
    data += (x & 0x7Full) * shift;
    if (x & 0x80) {
      *v = data;
      return true;
    }
    shift <<= 7;
    data += shift;
  }
  return false;
}

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// true when the actions after the metadata, read up to the very end of the file, run out
// before they make `targetSize` bytes: the file was cut short rather than damaged.
bool ActionsEndEarly(const ByteVec& p, std::size_t pos, std::uint64_t targetSize) {
  std::uint64_t meta = 0, made = 0;
  if (!GetNumber(p, &pos, p.size(), &meta) || meta > p.size() - pos) return true;
  pos += meta;
  while (made < targetSize) {
    std::uint64_t data = 0, off = 0;
    if (!GetNumber(p, &pos, p.size(), &data)) return true;
    const std::uint64_t len = (data >> 2) + 1;
    if ((data & 3) == kTargetRead) {
      if (len > p.size() - pos) return true;
      pos += len;
    } else if ((data & 3) != kSourceRead && !GetNumber(p, &pos, p.size(), &off)) {
      return true;
    }
    made += len;
  }
  return p.size() - pos < kFooter;
}

}  // namespace

namespace {

std::uint32_t SerialCrc32(const unsigned char* data, std::size_t n, uLong c) {
  while (n > 0) {
    const uInt step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    c = crc32(c, data, step);
    data += step;
    n -= step;
  }
  return static_cast<std::uint32_t>(c);
}

constexpr std::size_t kMostPieces = 8;

// Runs `work(index, begin, count)` over `n` bytes cut into up to kMostPieces pieces of at least
// 4 MiB, the first on the calling thread and the others on threads of their own.
template <typename Work>
std::size_t OnPieces(std::size_t n, const Work& work) {
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t pieces =
      std::max<std::size_t>(1, std::min<std::size_t>({n / kPiece, cores, kMostPieces}));
  const std::size_t len = n / pieces;
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < pieces; ++i) {
    const std::size_t size = i + 1 == pieces ? n - i * len : len;
    workers.emplace_back([&work, i, len, size] { work(i, i * len, size); });
  }
  work(std::size_t{0}, std::size_t{0}, pieces == 1 ? n : len);
  for (auto& w : workers) w.join();
  return pieces;
}

}  // namespace

void SizeLargeBuffer(ByteVec& v, std::size_t n) {
  v.clear();
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n >= 2 * kHuge) {
    v.shrink_to_fit();
    v.reserve(n);  // allocated, not yet touched
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data()) + n) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // The pages in one call rather than a fault each as the zeros below reach them: on a
    // virtual machine that is several times faster. Older kernels refuse it; the faults remain.
    // Several threads at once: the faults of one region wait on each other, of several not.
    constexpr std::uintptr_t kPage = 4096;
    const auto base = reinterpret_cast<std::uintptr_t>(v.data());
    OnPieces(n, [base](std::size_t, std::size_t begin, std::size_t count) {
      const auto first = (base + begin + kPage - 1) & ~(kPage - 1);
      const auto last = (base + begin + count) & ~(kPage - 1);
      if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    });
#endif
  }
#endif
  v.resize(n);
}

std::uint32_t Crc32(const unsigned char* data, std::size_t n, std::uint32_t crc) {
  // A whole image is checked on all cores, the pieces joined with crc32_combine.
  std::uint32_t part[kMostPieces];
  std::size_t size[kMostPieces];
  const std::size_t pieces = OnPieces(n, [&](std::size_t i, std::size_t begin, std::size_t count) {
    part[i] = SerialCrc32(data + begin, count, i == 0 ? crc : 0);
    size[i] = count;
  });
  uLong c = part[0];
  for (std::size_t i = 1; i < pieces; ++i)
    c = crc32_combine(c, part[i], static_cast<z_off_t>(size[i]));  // pieces stay far below 2 GiB
  return static_cast<std::uint32_t>(c);
}

bool ReadLargeFile(const ReadOnlyFile& file, ByteVec* out) {
  const auto n = static_cast<std::size_t>(file.Size());
  SizeLargeBuffer(*out, n);
  // In pieces on several threads: copying from the system's cache runs on each core alike.
  bool whole[kMostPieces] = {};
  int errors[kMostPieces] = {};
  const std::size_t pieces = OnPieces(n, [&](std::size_t i, std::size_t begin, std::size_t count) {
    whole[i] = file.ReadAt(static_cast<std::int64_t>(begin), out->data() + begin, count) == count;
    errors[i] = whole[i] ? 0 : errno;
  });
  for (std::size_t i = 0; i < pieces; ++i) {
    if (!whole[i]) {
      errno = errors[i];
      return false;
    }
  }
  return true;
}

BpsRead ReadBps(const ByteVec& patch, BpsHeader* h) {
  *h = BpsHeader{};
  if (patch.size() < 4 || std::memcmp(patch.data(), kMagic, 4) != 0) return BpsRead::NotBps;
  if (patch.size() < 4 + 3 + kFooter) return BpsRead::CutShort;
  const std::size_t end = patch.size() - kFooter;
  std::size_t pos = 4;
  std::uint64_t metaSize = 0;
  if (!GetNumber(patch, &pos, end, &h->sourceSize) || !GetNumber(patch, &pos, end, &h->targetSize))
    return BpsRead::CutShort;
  const std::size_t metaAt = pos;
  if (!GetNumber(patch, &pos, end, &metaSize)) return BpsRead::CutShort;
  h->sourceCrc = Le32(&patch[end]);
  h->targetCrc = Le32(&patch[end + 4]);
  h->patchCrc = Le32(&patch[end + 8]);
  h->patchCrcFound = Crc32(patch.data(), patch.size() - 4);
  // The checksum first: a damaged patch says so rather than whatever its damage looks like.
  if (h->patchCrc != h->patchCrcFound)
    return ActionsEndEarly(patch, metaAt, h->targetSize) ? BpsRead::CutShort : BpsRead::Damaged;
  if (metaSize > end - pos) return BpsRead::Malformed;
  h->metadata.assign(reinterpret_cast<const char*>(&patch[pos]), metaSize);
  h->actionsBegin = pos + metaSize;
  h->actionsEnd = end;
  return BpsRead::Ok;
}

BpsApply ApplyBps(const ByteVec& patch, const BpsHeader& h, const unsigned char* source,
                  std::size_t sourceSize, ByteVec* target, std::size_t* where,
                  std::uint32_t* found, const BpsProduced& produced) {
  const std::uint64_t tn = h.targetSize;
  SizeLargeBuffer(*target, tn);
  unsigned char* out = target->data();
  std::size_t pos = h.actionsBegin;
  const std::size_t end = h.actionsEnd;
  std::uint64_t at = 0;
  std::int64_t srcRel = 0, tgtRel = 0;
  std::uint64_t told = 0;  // what `produced` has been told is final
  auto bad = [&](std::size_t p) {
    *where = p;
    return BpsApply::Malformed;
  };
  while (pos < end) {
    const std::size_t actionAt = pos;
    std::uint64_t data = 0;
    if (!GetNumber(patch, &pos, end, &data)) return bad(actionAt);
    const unsigned cmd = data & 3;
    const std::uint64_t len = (data >> 2) + 1;
    if (len > tn - at) return bad(actionAt);
    switch (cmd) {
      case kSourceRead:
        if (at + len > sourceSize) return bad(actionAt);
        std::memcpy(out + at, source + at, len);
        break;
      case kTargetRead:
        if (len > end - pos) return bad(actionAt);
        std::memcpy(out + at, &patch[pos], len);
        pos += len;
        break;
      default: {
        std::uint64_t off = 0;
        if (!GetNumber(patch, &pos, end, &off)) return bad(actionAt);
        const std::int64_t delta = static_cast<std::int64_t>(off >> 1);
        std::int64_t& rel = cmd == kSourceCopy ? srcRel : tgtRel;
        rel += (off & 1) ? -delta : delta;
        if (rel < 0) return bad(actionAt);
        const auto from = static_cast<std::uint64_t>(rel);
        if (cmd == kSourceCopy) {
          if (from > sourceSize || len > sourceSize - from) return bad(actionAt);
          std::memcpy(out + at, source + from, len);
        } else {
          if (from >= at) return bad(actionAt);
          // Byte by byte where the copy overlaps what it writes: that makes runs.
          if (at - from >= len) {
            std::memcpy(out + at, out + from, len);
          } else {
            for (std::uint64_t i = 0; i < len; ++i) out[at + i] = out[from + i];
          }
        }
        rel += static_cast<std::int64_t>(len);
        break;
      }
    }
    at += len;
    if (produced && at - told >= kBpsProducedStep) {
      told = at - at % kBpsProducedStep;
      if (!produced(told)) return BpsApply::Stopped;
    }
  }
  if (at != tn) return bad(end);
  *found = Crc32(out, tn);
  return *found == h.targetCrc ? BpsApply::Ok : BpsApply::TargetCrc;
}

}  // namespace corvane
