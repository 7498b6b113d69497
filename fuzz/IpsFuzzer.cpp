// The input is an IPS patch. StudyIpsRecords reads it; ApplyIpsRecords writes it into a fresh
// 256-byte image each run. Both are checked against a plain in-memory reading of the format.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileIo.h"
#include "fuzz/FuzzSupport.h"
#include "ops/Ips.h"

namespace {

using corvane::IpsResult;
using corvane::IpsSummary;

constexpr std::size_t kImageSize = 256;

std::uint32_t Be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// What the patch should do: records from offset 5 until the end or "EOF", then an optional
// three-byte length. A record that is cut short makes the whole patch invalid.
struct Expected {
  IpsResult result = IpsResult::Whole;
  IpsSummary summary;
  std::vector<std::uint8_t> image;
};

Expected Model(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> image) {
  Expected e;
  std::size_t pos = 5;
  auto left = [&] { return size > pos ? size - pos : 0; };
  auto cutShort = [&](std::size_t at) {
    e.result = IpsResult::CutShort;
    e.summary.truncated = true;
    e.summary.truncatedAt = static_cast<std::int64_t>(at);
    return e;
  };
  // A record of no bytes writes nothing, so it does not extend the image either.
  auto put = [&](std::uint32_t offset, std::size_t n, const std::uint8_t* bytes, int fill) {
    if (n > 0 && offset + n > image.size()) image.resize(offset + n, 0);
    for (std::size_t i = 0; i < n; ++i) image[offset + i] = bytes ? bytes[i] : std::uint8_t(fill);
  };
  for (;;) {
    const std::size_t at = pos;
    if (left() == 0) {
      e.image = std::move(image);
      return e;
    }
    if (left() < 3) return cutShort(at);
    const std::uint32_t offset = Be(data + pos, 3);
    pos += 3;
    if (offset == 0x454F46) break;  // "EOF"
    if (left() < 2) return cutShort(at);
    const std::size_t n = Be(data + pos, 2);
    pos += 2;
    if (n > 0) {
      if (left() < n) return cutShort(at);
      put(offset, n, data + pos, 0);
      pos += n;
    } else {
      if (left() < 3) return cutShort(at);
      put(offset, Be(data + pos, 2), nullptr, data[pos + 2]);
      pos += 3;
    }
    ++e.summary.records;
  }
  if (left() > 0) {
    if (left() < 3) return cutShort(pos);
    e.summary.hasNewLength = true;
    e.summary.newLength = Be(data + pos, 3);
    image.resize(e.summary.newLength, 0);
  }
  e.image = std::move(image);
  return e;
}

bool SameSummary(const IpsSummary& a, const IpsSummary& b) {
  return a.records == b.records && a.truncated == b.truncated &&
         a.truncatedAt == b.truncatedAt && a.hasNewLength == b.hasNewLength &&
         a.newLength == b.newLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::fuzz::ScratchPath;
  static const std::string patchPath = ScratchPath("patch.ips");
  static const std::string imagePath = ScratchPath("image.v64");
  corvane::fuzz::WriteWholeFile(patchPath, data, size);
  std::vector<std::uint8_t> original(kImageSize);
  for (std::size_t i = 0; i < kImageSize; ++i) original[i] = std::uint8_t(i * 7 + 1);
  corvane::fuzz::WriteWholeFile(imagePath, original.data(), original.size());

  const Expected expected = Model(data, size, original);

  corvane::ReadOnlyFile patch;
  FUZZ_CHECK(patch.Open(patchPath));
  IpsSummary studied;
  const IpsResult study = corvane::StudyIpsRecords(patch, &studied);
  FUZZ_CHECK(study == expected.result);
  FUZZ_CHECK(SameSummary(studied, expected.summary));

  corvane::FileSystem& fs = corvane::SystemFiles();
  const int fd = corvane::OpenForUpdate(fs, imagePath);
  FUZZ_CHECK(fd >= 0);
  IpsSummary applied;
  const IpsResult apply = corvane::ApplyIpsRecords(fs, fd, patch, &applied);
  FUZZ_CHECK(fs.Close(fd) == 0);
  FUZZ_CHECK(apply == expected.result);
  FUZZ_CHECK(SameSummary(applied, expected.summary));

  const std::vector<std::uint8_t> image = corvane::fuzz::ReadWholeFile(imagePath);
  // A patch cut short writes nothing at all.
  FUZZ_CHECK(image == (apply == IpsResult::Whole ? expected.image : original));
  return 0;
}
