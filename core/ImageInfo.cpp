#include "core/ImageInfo.h"

#include <cstdio>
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

void ReadHeaderFields(const unsigned char* h, std::size_t have, bool v64, ImageInfo* info) {
  using header::FileOffset;
  info->Title.clear();
  if (have >= header::kTitleOffset + header::kTitleLength) {
    for (std::size_t i = 0; i < header::kTitleLength; ++i) {
      unsigned char c = h[FileOffset(header::kTitleOffset + i, v64)];
      if (c == 0) break;
      info->Title.push_back(static_cast<char>(c));
    }
    while (!info->Title.empty() && IsTrailingSpace(static_cast<unsigned char>(info->Title.back())))
      info->Title.pop_back();
  }
  const std::size_t maker = FileOffset(header::kMakerOffset, v64);
  if (have > maker) info->Maker = h[maker] == 'N' ? "Nintendo" : "Unknown";
  if (have >= header::kCartridgeIdOffset + 2) {
    for (std::size_t i = 0; i < 2; ++i) {
      const unsigned char c = h[FileOffset(header::kCartridgeIdOffset + i, v64)];
      if (c == 0) break;
      info->CartridgeId.push_back(static_cast<char>(c));
    }
  }
  const std::size_t territory = FileOffset(header::kTerritoryOffset, v64);
  if (have > territory) info->Territory = TerritoryName(h[territory]);
}

bool HasSignature(const unsigned char* h, std::size_t have, const std::uint8_t (&sig)[4]) {
  return have >= 4 && h[0] == sig[0] && h[1] == sig[1] && h[2] == sig[2] && h[3] == sig[3];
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

IdentifyResult IdentifyImage(const std::string& path) {
  IdentifyResult result;
  ReadOnlyFile file;
  if (!file.Open(path)) return result;
  result.opened = true;

  unsigned char h[kHeaderBytes] = {};
  const std::size_t have = file.ReadAt(0, h, sizeof h);
  const std::int64_t length = file.Size();

  const bool compressed = have >= 4 && h[0] == header::kV64Signature[0] &&
                          h[1] == header::kV64Signature[1] && h[2] == header::kV64Signature[2] &&
                          h[3] == header::kPxSignatureByte;
  const bool v64 = compressed || HasSignature(h, have, header::kV64Signature);
  const bool intel = HasSignature(h, have, header::kIntelSignature);
  if (v64 || intel) {
    ImageInfo& info = result.info;
    result.kind = ImageKind::Image;
    info = ImageInfo{};
    info.Compressed = compressed;
    info.IntelByteOrder = intel;
    ReadHeaderFields(h, have, v64, &info);
    info.FileSize = FileSizeText(length);
    if (intel) {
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
    if (file.ReadAt(bios::kMarkOffset, mark, 3) == 3 && mark[0] == bios::kMark[0] &&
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
