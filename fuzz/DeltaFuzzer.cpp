// The input is a BPS or VCDIFF patch (told apart by its first bytes), a recipe for a VCDIFF
// patch with LZMA sections (first byte 'L', below), or anything else as two images to make a
// BPS patch between. Patches are read and applied in memory over a fixed source; a made patch
// must give its target back, and a recipe's patch must be read as the bounds say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if CORVANE_WITH_LZMA
#include <lzma.h>
#endif

#include <string>

#include "fuzz/FuzzSupport.h"
#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
#include "ops/Lzma.h"
#include "ops/Vcdiff.h"

namespace {

constexpr std::uint64_t kMaxTarget = 1 << 20;

#define CHECK(cond) ((cond) ? (void)0 : corvane::fuzz::CheckFailed(#cond, __FILE__, __LINE__))

std::vector<unsigned char> Source(std::size_t n) {
  std::vector<unsigned char> s(n);
  std::uint32_t x = 0x12345678;
  for (auto& b : s) {
    x = x * 1103515245 + 12345;
    b = static_cast<unsigned char>(x >> 24 & 0x0F);  // few values: matches happen
  }
  return s;
}

void Bps(corvane::ByteVec patch) {
  // The fuzzer cannot make the patch's own CRC32 hold: seal it here, so that the actions are
  // what gets explored.
  if (patch.size() >= 16) {
    const std::uint32_t crc = corvane::Crc32(patch.data(), patch.size() - 4);
    for (int i = 0; i < 4; ++i) patch[patch.size() - 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  corvane::BpsHeader h;
  if (corvane::ReadBps(patch, &h) != corvane::BpsRead::Ok) return;
  if (h.targetSize > kMaxTarget || h.sourceSize > kMaxTarget) return;
  const auto source = Source(h.sourceSize);
  corvane::ByteVec target;
  std::size_t where = 0;
  std::uint32_t found = 0;
  const auto r = corvane::ApplyBps(patch, h, source.data(), source.size(), &target, &where, &found);
  if (r != corvane::BpsApply::Malformed) CHECK(target.size() == h.targetSize);
  if (r == corvane::BpsApply::Ok) CHECK(corvane::Crc32(target.data(), target.size()) == h.targetCrc);
  if (r == corvane::BpsApply::Malformed) CHECK(where <= patch.size());
}

void Vcdiff(const corvane::ByteVec& patch) {
  corvane::VcdiffPatch v;
  std::string detail;
  if (corvane::ReadVcdiff(patch, &v, &detail, kMaxTarget) != corvane::VcdiffRead::Ok) return;
  if (v.targetSize > kMaxTarget || v.sourceNeeded > kMaxTarget) return;
  const auto source = Source(4096);
  corvane::ByteVec target;
  std::size_t window = 0;
  const auto r = corvane::ApplyVcdiff(v, source.data(), source.size(), &target, &window, &detail);
  if (r == corvane::VcdiffApply::Ok) CHECK(target.size() == v.targetSize);
  if (r != corvane::VcdiffApply::Ok) CHECK(window < v.windows.size());
}

#if CORVANE_WITH_LZMA
void PutNumber(corvane::ByteVec& out, std::uint64_t v) {
  unsigned char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 0) out.push_back(static_cast<unsigned char>(tmp[n] | (n > 0 ? 0x80 : 0)));
}

// One xz stream for each kind of section, going on across the windows and flushed at the end
// of every section, as xdelta3 writes them; a small dictionary keeps each run fast.
class Encoder {
 public:
  Encoder() {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 0);
    opt.dict_size = LZMA_DICT_SIZE_MIN;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    CHECK(lzma_stream_encoder(&s_, filters, LZMA_CHECK_NONE) == LZMA_OK);
  }
  ~Encoder() { lzma_end(&s_); }
  corvane::ByteVec Section(const corvane::ByteVec& plain) {
    corvane::ByteVec out;
    unsigned char buf[4096];
    s_.next_in = plain.data();
    s_.avail_in = plain.size();
    lzma_ret r = LZMA_OK;
    do {
      s_.next_out = buf;
      s_.avail_out = sizeof buf;
      r = lzma_code(&s_, LZMA_SYNC_FLUSH);
      out.insert(out.end(), buf, buf + (sizeof buf - s_.avail_out));
    } while (r == LZMA_OK);
    CHECK(r == LZMA_STREAM_END);  // the flush is done
    return out;
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

// The recipe after 'L': the limit in KiB, then windows of [target length, 2 bytes LE]
// [flags: bits 0-2 which sections are compressed, bits 3-4 which one declares a length off by
// the next byte (3: none)][off, signed][three section lengths][the sections' plain bytes].
void LzmaRecipe(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::uint64_t limit = 1 + std::uint64_t{data[1]} * 1024;
  std::size_t at = 2;
  Encoder streams[3];
  corvane::ByteVec patch{0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x02};
  struct Expected {
    corvane::VcdiffRead result = corvane::VcdiffRead::Ok;
    std::string detailStart;  // what the detail begins with ("" when Ok)
  } expected;
  std::vector<corvane::ByteVec> plains;  // every section as it must decode
  std::uint64_t targets = 0, decodedTotal = 0;
  bool decided = false;
  for (int w = 0; w < 8 && at + 7 <= size; ++w) {
    const std::uint64_t tLen = data[at] | data[at + 1] << 8;
    const unsigned flags = data[at + 2];
    const int off = static_cast<std::int8_t>(data[at + 3]);
    std::size_t lens[3] = {data[at + 4], data[at + 5], data[at + 6]};
    at += 7;
    corvane::ByteVec sections[3], stored[3];
    for (int i = 0; i < 3; ++i) {
      lens[i] = std::min(lens[i], size - at);
      sections[i].assign(data + at, data + at + lens[i]);
      at += lens[i];
    }
    if (!decided && targets + tLen > limit) {
      expected = {corvane::VcdiffRead::TooLarge, "would make an image of more than "};
      decided = true;
    }
    targets += tLen;
    std::uint64_t windowDecoded = 0;
    for (int i = 0; i < 3; ++i) {
      if (!(flags & (1u << i))) {
        stored[i] = sections[i];
        if (!decided) plains.push_back(sections[i]);
        continue;
      }
      std::int64_t declared = static_cast<std::int64_t>(sections[i].size());
      if (((flags >> 3) & 3) == static_cast<unsigned>(i)) declared = std::max<std::int64_t>(0, declared + off);
      PutNumber(stored[i], static_cast<std::uint64_t>(declared));
      const corvane::ByteVec xz = streams[i].Section(sections[i]);
      stored[i].insert(stored[i].end(), xz.begin(), xz.end());
      if (decided) continue;
      const auto d = static_cast<std::uint64_t>(declared);
      if ((i == 0 && d > tLen) || d > 2 * tLen - windowDecoded) {
        expected = {corvane::VcdiffRead::Malformed, "its LZMA-compressed section at byte "};
        decided = true;
      } else if (d > limit - decodedTotal) {
        expected = {corvane::VcdiffRead::TooLarge, "decodes its LZMA-compressed sections to "};
        decided = true;
      } else if (d != sections[i].size()) {
        expected = {corvane::VcdiffRead::Malformed, "its LZMA-compressed section at byte "};
        decided = true;
      } else {
        windowDecoded += d;
        decodedTotal += d;
        plains.push_back(sections[i]);
      }
    }
    corvane::ByteVec enc;
    PutNumber(enc, tLen);
    enc.push_back(static_cast<unsigned char>(flags & 7));
    for (const auto& st : stored) PutNumber(enc, st.size());
    for (const auto& st : stored) enc.insert(enc.end(), st.begin(), st.end());
    patch.push_back(0x00);
    PutNumber(patch, enc.size());
    patch.insert(patch.end(), enc.begin(), enc.end());
  }
  corvane::VcdiffPatch v;
  std::string detail;
  const corvane::VcdiffRead r = corvane::ReadVcdiff(patch, &v, &detail, limit);
  CHECK(r == expected.result);
  CHECK(detail.rfind(expected.detailStart, 0) == 0);
  if (r != corvane::VcdiffRead::Ok) return;
  std::size_t k = 0;
  for (const corvane::VcdiffWindow& w : v.windows)
    for (const corvane::ByteVec* got : {&w.data, &w.instructions, &w.addresses}) CHECK(*got == plains[k++]);
  CHECK(k == plains.size());
  const auto source = Source(4096);
  corvane::ByteVec target;
  std::size_t window = 0;
  if (corvane::ApplyVcdiff(v, source.data(), source.size(), &target, &window, &detail) ==
      corvane::VcdiffApply::Ok)
    CHECK(target.size() == v.targetSize);
}
#endif

void RoundTrip(const std::uint8_t* data, std::size_t size) {
  const std::size_t half = size / 2;
  const corvane::ByteVec patch = corvane::MakeBps(data, half, data + half, size - half);
  corvane::BpsHeader h;
  CHECK(corvane::ReadBps(patch, &h) == corvane::BpsRead::Ok);
  corvane::ByteVec target;
  std::size_t where = 0;
  std::uint32_t found = 0;
  CHECK(corvane::ApplyBps(patch, h, data, half, &target, &where, &found) == corvane::BpsApply::Ok);
  CHECK(target == corvane::ByteVec(data + half, data + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const corvane::ByteVec input(data, data + size);
  if (size >= 4 && data[0] == 'B' && data[1] == 'P' && data[2] == 'S' && data[3] == '1') {
    Bps(input);
  } else if (size >= 3 && data[0] == 0xD6 && data[1] == 0xC3 && data[2] == 0xC4) {
    Vcdiff(input);
#if CORVANE_WITH_LZMA
  } else if (size >= 1 && data[0] == 'L') {
    LzmaRecipe(data, size);
#endif
  } else {
    RoundTrip(data, size);
  }
  return 0;
}
