#include "core/ImageInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "core/FileIo.h"
#include "core/Messages.h"

namespace corvane {

namespace {

constexpr std::size_t kHeaderBytes = px::kStreamOffset;  // the header and a PX length field

struct Territory {
  unsigned char code;
  const char* name;
};
constexpr Territory kTerritories[] = {
    {'D', "Germany"},
    {'E', "USA"},
    {'J', "Japan"},
    {'P', "Europe"},
};

const char* TerritoryName(unsigned char code) {
  for (const auto& t : kTerritories)
    if (t.code == code) return t.name;
  return "Unknown";
}

bool IsTrailingSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}


std::string SizeText(long long megabits) { return std::to_string(megabits) + " MBit"; }

std::string FileSizeText(std::int64_t length) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f Mb", static_cast<double>(length) / 1024 / 1024);
  return text;
}

void ReadHeaderFields(const unsigned char* h, std::size_t have, ByteOrder order,
                      ImageInfo* info) {
  // Each field's bytes are checked one by one: in n64 order a field's file bytes run backwards.
  const auto at = [&](std::size_t offset) -> int {
    const std::size_t i = FileOffset(offset, order);
    return i < have ? h[i] : -1;
  };
  info->Title.clear();
  if (have >= header::kTitleOffset + header::kTitleLength) {
    for (std::size_t i = 0; i < header::kTitleLength; ++i) {
      const int c = at(header::kTitleOffset + i);
      if (c <= 0) break;
      info->Title.push_back(static_cast<char>(c));
    }
    while (!info->Title.empty() && IsTrailingSpace(static_cast<unsigned char>(info->Title.back())))
      info->Title.pop_back();
  }
  if (const int maker = at(header::kMakerOffset); maker >= 0)
    info->Maker = maker == 'N' ? "Nintendo" : "Unknown";
  const int id0 = at(header::kCartridgeIdOffset), id1 = at(header::kCartridgeIdOffset + 1);
  if (id0 >= 0 && id1 >= 0) {
    for (int c : {id0, id1}) {
      if (c == 0) break;
      info->CartridgeId.push_back(static_cast<char>(c));
    }
  }
  if (const int territory = at(header::kTerritoryOffset); territory >= 0)
    info->Territory = TerritoryName(static_cast<unsigned char>(territory));
}

}  // namespace

const char* ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Image: return "Image";
    case ImageKind::IpsPatch: return "IpsPatch";
    case ImageKind::Bios: return "Bios";
    default: return "Invalid";
  }
}

ImageInfo InvalidImageInfo() { return ImageInfo{}; }

namespace {
// Reads `n` bytes at `offset` of the file being classified; the count read.
using ReadAtFn = std::size_t (*)(const void* source, std::int64_t offset, void* buf,
                                 std::size_t n);

IdentifyResult Classify(const void* source, ReadAtFn readAt, std::int64_t length) {
  IdentifyResult result;
  result.opened = true;
  unsigned char h[kHeaderBytes] = {};
  const std::size_t have = readAt(source, 0, h, sizeof h);

  const bool compressed = have >= 4 && h[0] == header::kV64Signature[0] &&
                          h[1] == header::kV64Signature[1] && h[2] == header::kV64Signature[2] &&
                          h[3] == header::kPxSignatureByte;
  const std::optional<ByteOrder> order =
      compressed ? std::optional<ByteOrder>(ByteOrder::V64) : ByteOrderOfSignature(h, have);
  if (order) {
    ImageInfo& info = result.info;
    result.kind = ImageKind::Image;
    info = ImageInfo{};
    info.Compressed = compressed;
    info.Order = *order;
    info.IntelByteOrder = *order == ByteOrder::Z64;
    ReadHeaderFields(h, have, *order, &info);
    info.FileSize = FileSizeText(length);
    if (info.IntelByteOrder) {
      info.SizeMbit = SizeText(length / 1024 / 1024 * 8);  // only whole mebibytes count
    } else if (!info.Compressed) {
      info.SizeMbit = SizeText(static_cast<long long>(static_cast<double>(length) / 1024 / 1024 * 8));
    } else if (have >= kHeaderBytes) {
      // The stored length is a signed 32-bit little-endian field.
      auto n = static_cast<std::int32_t>(ReadLe32(h + px::kLengthOffset));
      info.SizeMbit = SizeText(static_cast<long long>(static_cast<double>(n) / 1024 / 1024 * 8));
    }
    return result;
  }

  if (have >= 5 && h[0] == 'P' && h[1] == 'A' && h[2] == 'T' && h[3] == 'C' && h[4] == 'H') {
    result.kind = ImageKind::IpsPatch;
    result.info = ImageInfo{};
    result.info.Title = msg::kIpsPatchFile;
    return result;
  }

  if (length == bios::kLength) {
    unsigned char mark[3] = {};
    if (readAt(source, bios::kMarkOffset, mark, 3) == 3 && mark[0] == bios::kMark[0] &&
        mark[1] == bios::kMark[1] && mark[2] == bios::kMark[2]) {
      result.kind = ImageKind::Bios;
      result.info = ImageInfo{};
      result.info.Title = msg::kBiosFile;
      result.info.Maker = "Bung Enterprises, HK";
      return result;
    }
  }

  result.kind = ImageKind::Invalid;
  result.info = InvalidImageInfo();
  return result;
}

struct HeldBytes {
  const unsigned char* data;
  std::size_t have;
};
}  // namespace

IdentifyResult IdentifyImage(const std::string& path) {
  ReadOnlyFile file;
  if (!file.Open(path)) return IdentifyResult{};
  return Classify(
      &file,
      [](const void* source, std::int64_t offset, void* buf, std::size_t n) {
        return static_cast<const ReadOnlyFile*>(source)->ReadAt(offset, buf, n);
      },
      file.Size());
}

IdentifyResult IdentifyImageBytes(const unsigned char* head, std::size_t have,
                                  std::int64_t length) {
  const HeldBytes held{head, have};
  return Classify(
      &held,
      [](const void* source, std::int64_t offset, void* buf, std::size_t n) -> std::size_t {
        const auto* b = static_cast<const HeldBytes*>(source);
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= b->have) return 0;
        const std::size_t take = std::min(n, b->have - static_cast<std::size_t>(offset));
        std::memcpy(buf, b->data + offset, take);
        return take;
      },
      length);
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : 0;
    std::uint32_t cp = c & (0x3F >> extra);
    std::size_t j = i + 1;
    for (int k = 0; k < extra && j < utf8.size() &&
                    (static_cast<unsigned char>(utf8[j]) & 0xC0) == 0x80;
         ++k, ++j)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[j]) & 0x3F);
    if (extra == 0 || j - i != static_cast<std::size_t>(extra) + 1 || cp > 0xFF) {
      out.push_back('?');
    } else {
      out.push_back(static_cast<char>(cp));
    }
    i = j;
  }
  return out;
}

}  // namespace corvane
