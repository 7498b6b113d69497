#include "ops/BootChecksum.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/FileIo.h"
#include "ops/Flip.h"
#include "core/Messages.h"
#include "ops/Rewrite.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane {

namespace {

constexpr std::int64_t kHeaderPairOffset = 16;
constexpr std::int64_t kRangeStart = 0x1000;
constexpr std::int64_t kRangeLength = 0x100000;
constexpr std::int64_t kMinimumLength = kRangeStart + kRangeLength;  // 1,052,672
constexpr std::size_t kBootCodeStart = 0x40;
constexpr std::size_t kBootCodeEnd = 0x1000;
constexpr std::size_t kLookup6105 = 0x750;  // the 6105 mixes in words of its own boot code
constexpr std::uint32_t kSeed = 0xF8CA4DDC;

constexpr const char* kShortLength = "Error : Short Length File";
constexpr const char* kValid = "Valid Checksum Found\n\nChecksum = 0x%08X:0x%08X";
constexpr const char* kInvalid =
    "Invalid Checksum Found\n\nOriginal\t\t0x%08X:0x%08X\nCalculated\t0x%08X:0x%08X\n\n"
    "Do You Want to Update the Checksum ?";

struct ChipRow {
  BootChip chip;
  const char* name;
  std::uint32_t bootCrc;
  std::uint32_t seed;
};
constexpr ChipRow kChips[] = {
    {BootChip::Cic6101, "6101", 0x6170A4A1, kSeed},
    {BootChip::Cic6102, "6102", 0x90BB6CB5, kSeed},  // by far the most common
    {BootChip::Cic6103, "6103", 0x0B050EE0, 0xA3886759},
    {BootChip::Cic6105, "6105", 0x98BC2C86, 0xDF26F436},
    {BootChip::Cic6106, "6106", 0xACC8580A, 0x1FEA617A},
    {BootChip::Cic7102, "7102", 0x009E9EA3, kSeed},  // the 6101's PAL twin
};

std::uint32_t SeedFor(BootChip chip) {
  for (const auto& row : kChips)
    if (row.chip == chip) return row.seed;
  return kSeed;
}

std::uint32_t V64Word(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[1]) << 24 | static_cast<std::uint32_t>(b[0]) << 16 |
         static_cast<std::uint32_t>(b[3]) << 8 | static_cast<std::uint32_t>(b[2]);
}

std::uint32_t RotateLeft(std::uint32_t v, unsigned n) {
  n &= 31;
  return n == 0 ? v : (v << n) | (v >> (32 - n));
}

}  // namespace

const char* BootChipName(BootChip chip) {
  for (const auto& row : kChips)
    if (row.chip == chip) return row.name;
  return "unknown";
}

BootChip BootChipForCrc(std::uint32_t crc) {
  for (const auto& row : kChips)
    if (row.bootCrc == crc) return row.chip;
  return BootChip::Unknown;
}

std::uint32_t BootCodeCrc(const unsigned char* header) {
  unsigned char code[kBootCodeEnd - kBootCodeStart];
  std::memcpy(code, header + kBootCodeStart, sizeof code);
  SwapBytePairs(code, sizeof code);  // the CRC is over the cartridge's own order
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), code, sizeof code));
}

BootChip IdentifyBootChip(const std::string& path) {
  ReadOnlyFile file;
  if (!file.Open(path)) return BootChip::Unknown;
  unsigned char header[kBootCodeEnd];
  if (file.ReadAt(0, header, sizeof header) != sizeof header) return BootChip::Unknown;
  return BootChipForCrc(BootCodeCrc(header));
}

int BootChecksum::CalculateBootChecksum(const std::string& path) {
  ReadOnlyFile file;
  if (!file.Open(path)) return -3;
  if (file.Size() < kMinimumLength) return -1;
  unsigned char header[kBootCodeEnd];
  if (file.ReadAt(0, header, sizeof header) != sizeof header) return -1;
  chip = BootChipForCrc(BootCodeCrc(header));

  const std::uint32_t seed = SeedFor(chip);
  std::uint32_t a = seed, c = seed, x = seed, r = seed, m = seed, s = seed;
  std::vector<unsigned char> block(ops::kBlockSize);
  for (std::int64_t done = 0; done < kRangeLength; done += ops::kBlockSize) {
    const std::int64_t base = kRangeStart + done;
    // The file may have shrunk since it was measured: a short read is a short file.
    if (file.ReadAt(base, block.data(), block.size()) != block.size()) return -1;
    for (std::size_t k = 0; k < block.size(); k += 4) {
      const std::uint32_t d = V64Word(&block[k]);
      if (a + d < a) ++c;
      a += d;
      x ^= d;
      const std::uint32_t rot = RotateLeft(d, d & 31);
      r += rot;
      if (d < m) {
        m ^= rot;
      } else {
        m ^= a ^ d;
      }
      if (chip == BootChip::Cic6105) {
        const std::size_t i = static_cast<std::size_t>(base) + k;
        s += V64Word(&header[kLookup6105 + (i & 0xFF)]) ^ d;
      } else {
        s += r ^ d;
      }
    }
  }
  switch (chip) {
    case BootChip::Cic6103:
      calculated[0] = (a ^ c) + x;
      calculated[1] = (r ^ m) + s;
      break;
    case BootChip::Cic6106:
      calculated[0] = a * c + x;
      calculated[1] = r * m + s;
      break;
    default:
      calculated[0] = a ^ c ^ x;
      calculated[1] = r ^ m ^ s;
  }
  return 0;
}

int BootChecksum::ReadStoredChecksum(const std::string& path) {
  stored[0] = stored[1] = 0;
  ReadOnlyFile file;
  unsigned char bytes[8];
  if (!file.Open(path) || file.ReadAt(kHeaderPairOffset, bytes, sizeof bytes) != sizeof bytes)
    return -1;
  stored[0] = V64Word(bytes);
  stored[1] = V64Word(bytes + 4);
  return 0;
}

void BootChecksum::EncodeStoredBytes(unsigned char out[8]) const {
  for (int w = 0; w < 2; ++w) {
    const std::uint32_t v = calculated[w];
    out[4 * w + 0] = static_cast<unsigned char>(v >> 16);
    out[4 * w + 1] = static_cast<unsigned char>(v >> 24);
    out[4 * w + 2] = static_cast<unsigned char>(v);
    out[4 * w + 3] = static_cast<unsigned char>(v >> 8);
  }
}

int ChecksumCommand(ViewModel& view) {
  Host& host = view.host();
  std::string path = view.SelectedPath();
  if (path.empty()) return -1;

  BootChecksum sum;
  ops::BusyCursor busy(host);
  int calc = sum.CalculateBootChecksum(path);
  if (calc == -3) {
    busy.Release();
    return ReportOpenFailure(view);
  }
  if (calc != 0) {
    ops::ShowError(view, kShortLength);
    return -1;
  }
  sum.ReadStoredChecksum(path);
  busy.Release();

  char text[256];
  if (sum.stored[0] == sum.calculated[0] && sum.stored[1] == sum.calculated[1]) {
    std::snprintf(text, sizeof text, kValid, sum.calculated[0], sum.calculated[1]);
    host.MessageBox(text, MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return 0;
  }
  std::snprintf(text, sizeof text, kInvalid, sum.stored[0], sum.stored[1], sum.calculated[0],
                sum.calculated[1]);
  if (host.MessageBox(text, MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
    return -2;

  path = view.SelectedPath();
  if (IsBackupPath(path)) {
    ops::ShowError(view, msg::kUnableToModifyBackup);
    return -1;
  }
  if (view.settings().CreateBackups != 0 && !CopyToBackup(view, path)) return -1;

  unsigned char bytes[8];
  sum.EncodeStoredBytes(bytes);
  if (ops::WriteInPlace(view, path, kHeaderPairOffset, bytes, sizeof bytes) != 0) return -1;
  view.RefreshKeepingSelection();
  return 0;
}

}  // namespace corvane
