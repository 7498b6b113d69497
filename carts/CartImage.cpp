/*
 * Reads cartridge images for a flashcart in two passes and maps save types between enum, short
 * name, display text and header code. StudyCartImage comes first: it fills a CartImage with path,
 * length, byte order and a 4096-byte head in Z64 order. StreamCartImage then relies on that record
 * to deliver the whole image in Z64 order, chunk by chunk. Compressed images go through PxCodec in
 * both passes, with a sink callback that can stop the codec.
 */
#include "carts/CartImage.h"

#include <cstring>
#include <vector>

#include "compress/PxCodec.h"
#include "core/ByteOrder.h"
#include "core/FileIo.h"
#include "core/Layout.h"

namespace corvane {

namespace {

// The name is what SaveTypeFromName matches, so changing one changes the accepted input; the text
// is only ever handed out.
struct SaveTypeRow {
  SaveType type;
  const char* name;
  const char* text;
};

constexpr SaveTypeRow kSaveTypes[] = {
    {SaveType::None, "none", "none"},
    {SaveType::Eeprom4k, "eeprom4k", "EEPROM 4 Kbit"},
    {SaveType::Eeprom16k, "eeprom16k", "EEPROM 16 Kbit"},
    {SaveType::Sram256k, "sram", "SRAM 256 Kbit"},
    {SaveType::FlashRam, "flashram", "FlashRAM 1 Mbit"},
    {SaveType::Sram768k, "sram768k", "SRAM 768 Kbit (banked)"},
    {SaveType::Sram1m, "sram1m", "SRAM 1 Mbit"},
};

// The header marker's numbering differs from the cart's.
constexpr SaveType kHeaderSaveTypes[] = {
    SaveType::None,     SaveType::Eeprom4k, SaveType::Eeprom16k, SaveType::Sram256k,
    SaveType::Sram768k, SaveType::FlashRam, SaveType::Sram1m,
};

}  // namespace

const char* SaveTypeName(SaveType type) {
  for (const auto& row : kSaveTypes)
    if (row.type == type) return row.name;
  return "?";
}

const char* SaveTypeText(SaveType type) {
  for (const auto& row : kSaveTypes)
    if (row.type == type) return row.text;
  return "?";
}

// The match is exact and case-sensitive: "sram" gives Sram256k, "SRAM" gives nullopt.
std::optional<SaveType> SaveTypeFromName(std::string_view name) {
  for (const auto& row : kSaveTypes)
    if (name == row.name) return row.type;
  return std::nullopt;
}

// Needs at least 64 bytes already in Z64 order, or the marker letters sit in swapped places. The
// save type is the high nibble of byte 0x3F: 0x51 gives 5, FlashRam, while 0x70 gives 7, past the
// table, so nullopt. A marker with code 0 yields SaveType::None, which is distinct from having no
// marker.
std::optional<SaveType> SaveTypeFromHeader(const std::uint8_t* head) {
  if (head[0x3C] != 'E' || head[0x3D] != 'D') return std::nullopt;
  const unsigned code = head[0x3F] >> 4;
  if (code >= std::size(kHeaderSaveTypes)) return std::nullopt;
  return kHeaderSaveTypes[code];
}

// On false, why holds the message and image may be partly filled, so its fields count only after
// true.
bool StudyCartImage(CommandContext& ctx, CartImage* image, std::string* why) {
  if (ctx.kind != ImageKind::Image) {
    *why = ctx.kind == ImageKind::Bios
               ? "A BIOS file is for the backup unit: a flashcart takes cartridge images only."
               : "This file is no cartridge image: nothing was sent.";
    return false;
  }
  image->path = ctx.path;
  image->compressed = ctx.info.Compressed;
  image->order = ctx.info.Compressed ? ByteOrder::V64 : ctx.info.Order;
  ReadOnlyFile file(ctx.files);
  if (!file.Open(ctx.path)) {
    *why = "Cannot open " + ctx.path + ": " + std::strerror(errno);
    return false;
  }
  if (!image->compressed) {
    image->length = static_cast<std::uint64_t>(file.Size());
    if (image->length < kCartHeadSize) {
      *why = ctx.path + " holds " + std::to_string(image->length) +
             " bytes: too short for a cartridge image (4096 bytes at least).";
      return false;
    }
    if (file.ReadAt(0, image->head, kCartHeadSize) != kCartHeadSize) {
      *why = "Cannot read " + ctx.path + ": " + std::strerror(errno);
      return false;
    }
    ConvertByteOrder(image->head, kCartHeadSize, image->order, ByteOrder::Z64);
    return true;
  }
  std::uint8_t stored[4];
  if (file.ReadAt(px::kLengthOffset, stored, 4) != 4) {
    *why = ctx.path + " is too short for a compressed image.";
    return false;
  }
  file.Close();
  // This is the unpacked length claimed by the file; StreamCartImage later holds the real output
  // to it.
  image->length = ReadLe32(stored);
  if (image->length < kCartHeadSize) {
    *why = ctx.path + " unpacks to " + std::to_string(image->length) +
           " bytes: too short for a cartridge image (4096 bytes at least).";
    return false;
  }
  // Only the first 4096 bytes are unpacked now; the sink stops the codec there.
  std::size_t have = 0;
  PxCodec codec(ctx.host, ctx.files);
  const PxResult r = codec.DecompressToSink(ctx.path, false, [&](const std::uint8_t* p, std::size_t n) {
    const std::size_t take = std::min(n, kCartHeadSize - have);
    std::memcpy(image->head + have, p, take);
    have += take;
    return have == kCartHeadSize ? 1 : 0;
  });
  // The test is on the bytes gathered, not on r, because the sink itself cuts the codec short once
  // the head is full.
  if (have < kCartHeadSize) {
    *why = std::string("The compressed image cannot be unpacked: ") +
           (r == PxResult::Failed ? PxFailureText(codec.LastFailure()) : "it ended early") + ".";
    return false;
  }
  image->head[3] = 0x12;  // the PX mark back to the V64 signature
  ConvertByteOrder(image->head, kCartHeadSize, ByteOrder::V64, ByteOrder::Z64);
  return true;
}

// Returns 0 when all was delivered, -1 when deliver refused a chunk (why is left alone), -2 on a
// read or unpack failure with why set. Each chunk is converted on its own, so chunk must be a
// nonzero multiple of the byte order's swap unit. The buffer is reused and keeps its full size:
// only the count passed along tells deliver how much is valid.
int StreamCartImage(CommandContext& ctx, const CartImage& image, std::size_t chunk,
                    const ImageChunkSink& deliver, std::string* why) {
  std::vector<std::uint8_t> buffer(chunk);
  std::uint64_t offset = 0;
  if (!image.compressed) {
    ReadOnlyFile file(ctx.files);
    if (!file.Open(image.path)) {
      *why = "Cannot open " + image.path + ": " + std::strerror(errno);
      return -2;
    }
    while (offset < image.length) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, image.length - offset));
      const std::size_t got = file.ReadAt(static_cast<std::int64_t>(offset), buffer.data(), want);
      if (got != want) {
        *why = "Cannot read " + image.path + " at byte " + std::to_string(offset + got) +
               (errno ? std::string(": ") + std::strerror(errno) : ": it is shorter than it was");
        return -2;
      }
      ConvertByteOrder(buffer.data(), got, image.order, ByteOrder::Z64);
      if (!deliver(offset, buffer, got)) return -1;
      offset += got;
    }
    return 0;
  }

  std::size_t fill = 0;
  bool stopped = false;
  bool first = true;
  // Converts, delivers and empties the buffer; offset moves only after deliver accepts, so offset
  // + fill is always the total unpacked so far.
  auto flush = [&] {
    ConvertByteOrder(buffer.data(), fill, ByteOrder::V64, ByteOrder::Z64);
    if (!deliver(offset, buffer, fill)) {
      stopped = true;
      return false;
    }
    offset += fill;
    fill = 0;
    return true;
  };
  PxCodec codec(ctx.host, ctx.files);
  const PxResult r = codec.DecompressToSink(image.path, false, [&](const std::uint8_t* p, std::size_t n) {
    // A codec piece may straddle chunks: with chunk 1000, fill 900 and n 250, 100 bytes complete
    // and flush the buffer, then 150 start the next one.
    while (n > 0) {
      if (offset + fill + n > image.length) return 1;  // more than the header says
      const std::size_t take = std::min(n, chunk - fill);
      std::memcpy(buffer.data() + fill, p, take);
      if (first) {
        buffer[3] = 0x12;
        first = false;
      }
      fill += take;
      p += take;
      n -= take;
      if (fill == chunk && !flush()) return 1;
    }
    return 0;
  });
  // Must precede the check of r: a refused chunk also ends the codec through the sink, and would
  // otherwise be reported as an oversized image.
  if (stopped) return -1;
  if (r != PxResult::Done) {
    *why = std::string("The compressed image cannot be unpacked: ") +
           (codec.LastFailure() == PxFailure::SinkFailed
                ? "it holds more than its header says"
                : PxFailureText(codec.LastFailure())) + ".";
    return -2;
  }
  if (offset + fill != image.length) {
    *why = "The compressed image unpacks to " + std::to_string(offset + fill) +
           " bytes, not the " + std::to_string(image.length) + " its header says.";
    return -2;
  }
  // The short last chunk goes out only once the total matches, though full chunks before it were
  // already delivered. An exact multiple of chunk leaves fill at 0, and no empty chunk is sent.
  if (fill > 0 && !flush()) return -1;
  return 0;
}

}  // namespace corvane
