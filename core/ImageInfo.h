// What a file is and what its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteOrder.h"
#include "core/Layout.h"

namespace corvane {

// Numeric values matter: Send is enabled for every kind greater than zero.
enum class ImageKind : int {
  Invalid = 0,
  Image = 1,
  IpsPatch = -1,
  Bios = 2,
};

const char* ImageKindName(ImageKind kind);  // "Invalid", "Image", "IpsPatch", "Bios"

// Header fields as the info panel shows them. Texts hold the header's raw bytes (Latin-1);
// shells convert with Latin1ToUtf8 for display.
struct ImageInfo {
  std::string Title = "Invalid Image";
  std::string Maker;
  std::string CartridgeId;
  std::string SizeMbit;
  std::string Territory;
  std::string FileSize;
  bool Compressed = false;
  bool IntelByteOrder = false;  // z64 order only
  // The order of an Image (a compressed image is V64); V64 for any other kind.
  ByteOrder Order = ByteOrder::V64;

  bool operator==(const ImageInfo&) const = default;
};

struct IdentifyResult {
  bool opened = false;  // false: the file could not be opened (nothing else is set)
  ImageKind kind = ImageKind::Invalid;
  ImageInfo info;
};

// Classifies the file at `path` and reads its header fields. Pure: shows nothing.
// Result: opened=false when the path cannot be opened for reading as a regular file
// (missing, unreadable, a directory, a device or a pipe); the caller reports it.
// Otherwise the kind and fields; a field whose bytes lie beyond the end of the file is empty.
// Never reads beyond the data the file holds.
IdentifyResult IdentifyImage(const std::string& path);

// The same classification from bytes already at hand (an archive member): `head` holds the
// first `have` bytes of a file of `length` bytes; the BIOS mark needs the first 4099 bytes.
IdentifyResult IdentifyImageBytes(const unsigned char* head, std::size_t have,
                                  std::int64_t length);

// The info panel's state for nothing selected, a directory, an open failure or an unknown file.
ImageInfo InvalidImageInfo();

// Text conversions for showing header bytes and taking typed titles back.
std::string Latin1ToUtf8(const std::string& latin1);
// Characters outside Latin-1 become '?'.
std::string Utf8ToLatin1(const std::string& utf8);

}  // namespace corvane
