// The input is a BPS or VCDIFF patch (told apart by its first bytes), or anything else as two
// images to make a BPS patch between. Patches are read and applied in memory over a fixed
// source; a made patch must give its target back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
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
  if (corvane::ReadVcdiff(patch, &v, &detail) != corvane::VcdiffRead::Ok) return;
  if (v.targetSize > kMaxTarget || v.sourceNeeded > kMaxTarget) return;
  const auto source = Source(4096);
  corvane::ByteVec target;
  std::size_t window = 0;
  const auto r = corvane::ApplyVcdiff(v, source.data(), source.size(), &target, &window, &detail);
  if (r == corvane::VcdiffApply::Ok) CHECK(target.size() == v.targetSize);
  if (r != corvane::VcdiffApply::Ok) CHECK(window < v.windows.size());
}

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
  } else {
    RoundTrip(data, size);
  }
  return 0;
}
