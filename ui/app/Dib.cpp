#include "ui/app/Dib.h"

#include <QPainter>
#include <QResource>
#include <algorithm>
#include <cstring>
#include <mutex>

static void InitCorvaneResources() { Q_INIT_RESOURCE(corvane); }

namespace corvane::ui {

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kCoreHeaderSize = 12;

}  // namespace

void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, InitCorvaneResources);
}

int DibColourCount(const std::uint8_t* header, std::size_t available) {
  if (available < 4) return 0;
  const std::uint32_t headerSize = U32(header);
  const bool core = headerSize == kCoreHeaderSize;
  if (available < (core ? kCoreHeaderSize : kInfoHeaderSize)) return 0;
  const int bits = core ? U16(header + 10) : U16(header + 14);
  std::uint32_t count = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  if (!core) {
    const std::uint32_t used = U32(header + 32);
    if (used != 0) count = used;
  }
  if (bits == 1) count = std::min<std::uint32_t>(count, 2);
  if (bits == 4) count = std::min<std::uint32_t>(count, 16);
  return static_cast<int>(std::min<std::uint32_t>(count, 256));
}

CDIB::CDIB() {
  Put32(&info_[0], kInfoHeaderSize);
  Put32(&info_[4], 16);
  Put32(&info_[8], 16);
  Put16(&info_[12], 1);
  Put16(&info_[14], 8);
  for (int i = 0; i < 256; ++i) {
    std::uint8_t* e = &info_[kInfoHeaderSize + 4 * i];
    e[0] = e[1] = e[2] = std::uint8_t(i);
    e[3] = 0;
  }
  ownBits_.assign(16 * 16, 0);
  bits_ = ownBits_.data();
  bitsAvailable_ = ownBits_.size();
  hasPicture_ = BuildImage();
}

void CDIB::Clear() {
  info_.fill(0);
  bits_ = nullptr;
  bitsAvailable_ = 0;
  ownBits_.clear();
  hasPicture_ = false;
  image_ = QImage();
}

int CDIB::LoadFromResource(int id) {
  EnsureResources();
  QResource res(QStringLiteral(":/corvane/dib/%1").arg(id));
  if (!res.isValid() || res.size() <= 0) {
    Clear();
    return 0;
  }
  const auto* data = res.data();
  auto size = static_cast<std::size_t>(res.size());
  QByteArray unpacked;
  if (res.compressionAlgorithm() != QResource::NoCompression) {
    unpacked = res.uncompressedData();
    data = reinterpret_cast<const uchar*>(unpacked.constData());
    size = static_cast<std::size_t>(unpacked.size());
  }
  const int ok = LoadFromBytes(data, size);
  resourceCopy_ = ok ? unpacked : QByteArray();
  return ok;
}

int CDIB::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
  Clear();
  resourceCopy_.clear();
  if (!data || size < kBmpFileHeaderSize + kInfoHeaderSize) return 0;
  if (data[0] != 'B' || data[1] != 'M') return 0;
  const std::uint8_t* header = data + kBmpFileHeaderSize;
  const std::size_t headerRoom = size - kBmpFileHeaderSize;
  // Only info headers carry the layout the info block holds.
  const std::uint32_t headerSize = U32(header);
  if (headerSize < kInfoHeaderSize || headerSize > headerRoom) return 0;
  const std::size_t colours = static_cast<std::size_t>(DibColourCount(header, headerRoom));
  // The colour table follows the header, whatever its version; the block keeps 40 bytes of it.
  if (4 * colours > headerRoom - headerSize) return 0;
  std::memcpy(info_.data(), header, kInfoHeaderSize);
  std::memcpy(info_.data() + kInfoHeaderSize, header + headerSize, 4 * colours);
  Put32(&info_[0], kInfoHeaderSize);

  const std::uint32_t bitsOffset = U32(data + 10);
  if (bitsOffset >= size) {
    Clear();
    return 0;
  }
  bits_ = data + bitsOffset;
  bitsAvailable_ = size - bitsOffset;
  hasPicture_ = BuildImage();
  if (!hasPicture_) {
    Clear();
    return 0;
  }
  return 1;
}

bool CDIB::BuildImage() {
  const auto width = static_cast<std::int32_t>(U32(&info_[4]));
  const auto height = static_cast<std::int32_t>(U32(&info_[8]));
  const int bits = U16(&info_[14]);
  const std::uint32_t compression = U32(&info_[16]);
  if (width <= 0 || height == 0 || width > 32768 || height > 32768 || height < -32768) return false;
  if (compression != 0) return false;  // run-length pictures are not shown
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
  const std::int64_t rowBytes = ((std::int64_t(width) * bits + 31) / 32) * 4;
  if (rowBytes * rows > static_cast<std::int64_t>(bitsAvailable_)) return false;

  QImage image(width, static_cast<int>(rows), QImage::Format_RGB32);
  const int colours = DibColourCount(info_.data(), kInfoHeaderSize);
  auto paletteColour = [&](unsigned index) -> QRgb {
    if (index >= static_cast<unsigned>(colours)) return qRgb(0, 0, 0);
    const std::uint8_t* e = &info_[kInfoHeaderSize + 4 * index];
    return qRgb(e[2], e[1], e[0]);
  };
  for (std::int64_t r = 0; r < rows; ++r) {
    // Bottom row first unless the height says top-down.
    const std::uint8_t* src = bits_ + (height > 0 ? rows - 1 - r : r) * rowBytes;
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(r)));
    for (int x = 0; x < width; ++x) {
      switch (bits) {
        case 1: dst[x] = paletteColour((src[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: dst[x] = paletteColour((src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F); break;
        case 8: dst[x] = paletteColour(src[x]); break;
        case 24: dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
        case 32: dst[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]); break;
      }
    }
  }
  image_ = std::move(image);
  return true;
}

void CDIB::Draw(QPainter& painter, int x, int y) const {
  if (hasPicture_) painter.drawImage(x, y, image_);
}

int CDIB::Width() const { return static_cast<std::int32_t>(U32(&info_[4])); }
int CDIB::Height() const { return static_cast<std::int32_t>(U32(&info_[8])); }

int DibPalette::CreateFromDib(const CDIB& dib) {
  const auto& info = dib.InfoBlock();
  const int n = DibColourCount(info.data(), info.size());
  colours_.clear();
  if (n == 0) return 0;
  colours_.reserve(n);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* e = &info[kInfoHeaderSize + 4 * i];
    colours_.push_back(qRgb(e[2], e[1], e[0]));
  }
  return 1;
}

}  // namespace corvane::ui
