// CDIB: a device-independent bitmap read from a BMP resource, and DibPalette, the colours of its
// colour table. Parsing is plain arithmetic on the bytes and never reads past them: a short or
// damaged BMP loads as no picture.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;

namespace corvane::ui {

inline constexpr std::size_t kDibInfoBlockSize = 1064;  // header (40) + 256 colour entries
inline constexpr std::size_t kBmpFileHeaderSize = 14;

// Colour count of the header at `header` (`available` bytes readable there): 2, 16 or 256 for
// 1, 4 or 8 bits per pixel, replaced by a non-zero colours-used field of an info header, and never
// more than 256 whatever the bit count (the info block has room for 256). 0 when the header's
// fields are not all readable.
// Makes the program's resources (pictures, icons) reachable; the library is linked statically, so
// its resource table is registered by hand. Safe to call any number of times.
void EnsureResources();

int DibColourCount(const std::uint8_t* header, std::size_t available);

class CDIB {
 public:
  // A blank 16 x 16 picture, 8 bits per pixel, with a grey ramp as its colours.
  CDIB();
  CDIB(const CDIB&) = delete;
  CDIB& operator=(const CDIB&) = delete;

  // Loads the program's picture resource `id` (type "DIB"). 1 on success; 0 when the resource is
  // missing or not a picture this class can show (the old picture is gone either way).
  int LoadFromResource(int id);
  // Loads a whole BMP file held in `data`, which must outlive this picture (its bits are used in
  // place). 1 on success, 0 otherwise.
  int LoadFromBytes(const std::uint8_t* data, std::size_t size);

  // Copies the whole picture, unscaled, with its top-left corner at (x, y).
  void Draw(QPainter& painter, int x, int y) const;
  int Width() const;
  int Height() const;
  bool HasPicture() const { return hasPicture_; }
  const std::array<std::uint8_t, kDibInfoBlockSize>& InfoBlock() const { return info_; }
  // The picture as Qt shows it (null without a picture).
  const QImage& Image() const { return image_; }

 private:
  void Clear();
  bool BuildImage();

  std::array<std::uint8_t, kDibInfoBlockSize> info_{};
  const std::uint8_t* bits_ = nullptr;
  std::size_t bitsAvailable_ = 0;
  std::vector<std::uint8_t> ownBits_;  // set when the bits are ours (the blank picture)
  QByteArray resourceCopy_;            // a compressed resource unpacked; empty otherwise
  bool hasPicture_ = false;
  QImage image_;
};

// The logical palette of a picture: one colour per entry of its colour table.
class DibPalette {
 public:
  // Non-zero when a palette was made (the picture has a colour count above 0).
  int CreateFromDib(const CDIB& dib);
  const QList<QRgb>& Colours() const { return colours_; }

 private:
  QList<QRgb> colours_;
};

}  // namespace corvane::ui
