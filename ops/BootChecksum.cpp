#include "ops/BootChecksum.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Layout.h"
#include "core/Messages.h"
#include "core/SafeRewrite.h"

namespace corvane {

namespace {

constexpr std::int64_t kMinimumLength =
    header::kChecksumRangeStart + header::kChecksumRangeLength;  // 1,052,672
constexpr std::size_t kLookup6105 = 0x750;  // the 6105 mixes in words of its own boot code
constexpr std::uint32_t kSeed = 0xF8CA4DDC;

struct ChipRow {
  BootChip chip;
  const char* name;
  std::uint32_t bootCrc;
  std::uint32_t seed;
};
constexpr ChipRow kChips[] = {
    {BootChip::Cic6101, "6101", 0x6170A4A1, kSeed},
    // The PAL chips of these four run the same boot code as their NTSC twins.
    {BootChip::Cic6102, "6102/7101", 0x90BB6CB5, kSeed},  // by far the most common
    {BootChip::Cic6103, "6103/7103", 0x0B050EE0, 0xA3886759},
    {BootChip::Cic6105, "6105/7105", 0x98BC2C86, 0xDF26F436},
    {BootChip::Cic6106, "6106/7106", 0xACC8580A, 0x1FEA617A},
    {BootChip::Cic7102, "7102", 0x009E9EA3, kSeed},  // the 6101's PAL twin
};

std::uint32_t SeedFor(BootChip chip) {
  for (const auto& row : kChips)
    if (row.chip == chip) return row.seed;
  return kSeed;
}

std::uint32_t RotateLeft(std::uint32_t v, unsigned n) {
  n &= 31;
  return n == 0 ? v : (v << n) | (v >> (32 - n));
}

// The check words of one chip over the words of the checked range, as they come.
struct Sums {
  explicit Sums(BootChip c) : chip(c) {
    const std::uint32_t seed = SeedFor(chip);
    a = c_ = x = r = m = s = seed;
  }
  // `n` bytes (a multiple of 4) in V64 word order, the first at image offset `base`; `head` is
  // the image's first 4096 bytes (the 6105 mixes in words of its boot code).
  void Add(const unsigned char* block, std::size_t n, std::int64_t base, const unsigned char* head) {
    for (std::size_t k = 0; k < n; k += 4) {
      const std::uint32_t d = ReadV64Word(&block[k]);
      if (a + d < a) ++c_;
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
        s += ReadV64Word(&head[kLookup6105 + (i & 0xFF)]) ^ d;
      } else {
        s += r ^ d;
      }
    }
  }
  void Finish(std::uint32_t out[2]) const {
    switch (chip) {
      case BootChip::Cic6103:
        out[0] = (a ^ c_) + x;
        out[1] = (r ^ m) + s;
        break;
      case BootChip::Cic6106:
        out[0] = a * c_ + x;
        out[1] = r * m + s;
        break;
      default:
        out[0] = a ^ c_ ^ x;
        out[1] = r ^ m ^ s;
    }
  }
  BootChip chip;
  std::uint32_t a, c_, x, r, m, s;
};

}  // namespace

bool BootChecksum::CalculateFromImage(const unsigned char* v64, std::size_t n) {
  if (n < static_cast<std::size_t>(kMinimumLength)) return false;
  chip = BootChipForCrc(BootCodeCrc(v64));
  Sums sums(chip);
  sums.Add(v64 + header::kChecksumRangeStart, header::kChecksumRangeLength,
           header::kChecksumRangeStart, v64);
  sums.Finish(calculated);
  stored[0] = ReadV64Word(v64 + header::kChecksumOffset);
  stored[1] = ReadV64Word(v64 + header::kChecksumOffset + 4);
  return true;
}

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

std::uint32_t BootCodeCrc(const unsigned char* headerBytes) {
  unsigned char code[header::kBootCodeEnd - header::kBootCodeStart];
  std::memcpy(code, headerBytes + header::kBootCodeStart, sizeof code);
  SwapBytePairs(code, sizeof code);  // the CRC is over the cartridge's own order
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), code, sizeof code));
}

BootChip IdentifyBootChip(const std::string& path, FileSystem& files) {
  ReadOnlyFile file(files);
  if (!file.Open(path)) return BootChip::Unknown;
  unsigned char head[header::kBootCodeEnd];
  if (file.ReadAt(0, head, sizeof head) != sizeof head) return BootChip::Unknown;
  return BootChipForCrc(BootCodeCrc(head));
}

BootChip IdentifyBootChip(const std::string& path, ByteOrder order, FileSystem& files) {
  ReadOnlyFile file(files);
  if (!file.Open(path)) return BootChip::Unknown;
  unsigned char head[header::kBootCodeEnd];
  if (file.ReadAt(0, head, sizeof head) != sizeof head) return BootChip::Unknown;
  return BootChipOfHead(head, order);
}

BootChip BootChipOfHead(const unsigned char* head, ByteOrder order) {
  unsigned char v64[header::kBootCodeEnd];
  std::memcpy(v64, head, sizeof v64);
  ConvertByteOrder(v64, sizeof v64, order, ByteOrder::V64);
  return BootChipForCrc(BootCodeCrc(v64));
}

ChecksumResult BootChecksum::CalculateBootChecksum(const std::string& path, FileSystem& files) {
  ReadOnlyFile file(files);
  if (!file.Open(path)) return ChecksumResult::OpenFailed;
  if (file.Size() < kMinimumLength) return ChecksumResult::ShortFile;
  unsigned char head[header::kBootCodeEnd];
  if (file.ReadAt(0, head, sizeof head) != sizeof head) return ChecksumResult::ShortFile;
  chip = BootChipForCrc(BootCodeCrc(head));

  Sums sums(chip);
  std::vector<unsigned char> block(kRewriteBlockSize);
  const auto blockSize = static_cast<std::int64_t>(block.size());
  for (std::int64_t done = 0; done < header::kChecksumRangeLength; done += blockSize) {
    const std::int64_t base = header::kChecksumRangeStart + done;
    // The file may have shrunk since it was measured: a short read is a short file.
    if (file.ReadAt(base, block.data(), block.size()) != block.size())
      return ChecksumResult::ShortFile;
    sums.Add(block.data(), block.size(), base, head);
  }
  sums.Finish(calculated);
  return ChecksumResult::Computed;
}

StoredResult BootChecksum::ReadStoredChecksum(const std::string& path, FileSystem& files) {
  stored[0] = stored[1] = 0;
  ReadOnlyFile file(files);
  unsigned char bytes[header::kChecksumLength];
  if (!file.Open(path) ||
      file.ReadAt(header::kChecksumOffset, bytes, sizeof bytes) != sizeof bytes)
    return StoredResult::Unreadable;
  stored[0] = ReadV64Word(bytes);
  stored[1] = ReadV64Word(bytes + 4);
  return StoredResult::Read;
}

void BootChecksum::EncodeStoredBytes(unsigned char out[8]) const {
  WriteV64Word(out, calculated[0]);
  WriteV64Word(out + 4, calculated[1]);
}

Outcome ChecksumCommand(CommandContext& ctx) {
  Host& host = ctx.host;
  const std::string& path = ctx.path;
  if (path.empty()) return Outcome::Failed();

  // Locked before the computation: the pair written is the one computed from what is there.
  // A backup is never written, so it needs no lock to be checked.
  ImageLock lock;
  if (!IsBackupPath(path)) {
    if (Outcome locked = LockImage(ctx, lock, path); !locked.IsDone()) return locked;
  }
  BootChecksum sum;
  BusyCursor busy(host);
  ChecksumResult calc = sum.CalculateBootChecksum(path, ctx.files);
  if (calc == ChecksumResult::OpenFailed) {
    busy.Release();
    return ReportOpenFailure(ctx, path, errno);
  }
  if (calc != ChecksumResult::Computed) return ShowFailure(ctx, opsmsg::kShortLength);
  sum.ReadStoredChecksum(path, ctx.files);  // unreadable compares as 0:0
  busy.Release();

  char text[256];
  if (sum.stored[0] == sum.calculated[0] && sum.stored[1] == sum.calculated[1]) {
    std::snprintf(text, sizeof text, opsmsg::kValidChecksum, sum.calculated[0],
                  sum.calculated[1]);
    host.MessageBox(text, MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return Outcome::Done();
  }
  std::snprintf(text, sizeof text, opsmsg::kInvalidChecksum, sum.stored[0], sum.stored[1],
                sum.calculated[0], sum.calculated[1]);
  if (host.MessageBox(text, MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
    return Outcome::AnsweredNo();

  // Refused only now: the user may check a backup file, just not change it.
  if (IsBackupPath(path)) return ShowFailure(ctx, msg::kUnableToModifyBackup);
  if (ctx.settings.CreateBackups != 0) {
    if (Outcome backup = CopyToBackup(ctx, path); !backup.IsDone()) return backup;
  }

  unsigned char bytes[header::kChecksumLength];
  sum.EncodeStoredBytes(bytes);
  if (Outcome written = WriteInPlace(ctx, path, header::kChecksumOffset, bytes, sizeof bytes);
      !written.IsDone())
    return written;
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane
