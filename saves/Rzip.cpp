/*
 * Unpacks and packs RZIP data wholly in memory. RzipUnpack checks the header, sizes the output
 * from it, then walks the length-prefixed chunks and has InflateChunk fill each one's share;
 * RzipPack builds the same layout in the other direction. SaveCommands.cpp runs the two against
 * each other to check a packed file before it is written.
 */
#include "saves/Rzip.h"

#include <zlib.h>

#include <cassert>

#include "core/Layout.h"

namespace corvane::saves {

namespace {
constexpr std::uint8_t kMagic[8] = {'#', 'R', 'Z', 'I', 'P', 'v', 1, '#'};
constexpr int kLevel = 6;

std::uint64_t ReadLe64(const std::uint8_t* p) {
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(ReadLe32(p)) |
         static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32;
}

// One chunk: a whole zlib stream of exactly `n` bytes, all of `in` consumed.
bool InflateChunk(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t n) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inLength);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(n);
  const int ret = inflate(&z, Z_FINISH);
  // All three tests are needed: the stream must end, leave no input over and fill the output. A
  // stream that unpacks to fewer than n bytes ends normally but leaves avail_out above 0.
  const bool ok = ret == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
  inflateEnd(&z);
  return ok;
}
}  // namespace

bool IsRzip(const std::uint8_t* p, std::size_t n) {
  if (n < sizeof kMagic) return false;
  for (std::size_t i = 0; i < sizeof kMagic; ++i)
    if (p[i] != kMagic[i]) return false;
  return true;
}

bool RzipUnpack(const SaveBytes& in, SaveBytes* out, std::string* why, std::size_t maxSize) {
  out->clear();
  auto fail = [&](std::string text) {
    out->clear();
    *why = std::move(text);
    return false;
  };
  if (in.size() < kRzipHeaderSize || !IsRzip(in.data(), in.size()))
    return fail("its RZIP header is cut short or damaged");
  const std::uint32_t chunk = ReadLe32(in.data() + 8);
  const std::uint64_t total = ReadLe64(in.data() + 12);
  if (chunk == 0) return fail("its RZIP header gives a chunk size of 0");
  if (total == 0) return fail("its RZIP header gives a size of 0");
  // Tested before the resize, so a damaged size cannot ask for a huge allocation.
  if (total > maxSize)
    return fail("its RZIP header gives a size of " + std::to_string(total) +
                " bytes, more than any save");
  out->resize(static_cast<std::size_t>(total));
  std::size_t at = kRzipHeaderSize;
  std::size_t done = 0;
  for (int n = 1; done < total; ++n) {
    const std::string which = "its chunk " + std::to_string(n);
    if (in.size() - at < 4) return fail(which + " is missing");
    const std::uint32_t packed = ReadLe32(in.data() + at);
    at += 4;
    if (packed == 0) return fail(which + " is empty");
    // Compared with what is left rather than as at + packed, which could wrap where size_t is 32
    // bits; `at` never passes in.size(), so the subtraction cannot.
    if (packed > in.size() - at) return fail(which + " is cut short");
    // For 296,960 bytes in chunks of 131,072 the shares are 131,072, 131,072 and 34,816.
    const std::size_t share = std::min<std::size_t>(chunk, static_cast<std::size_t>(total) - done);
    if (!InflateChunk(in.data() + at, packed, out->data() + done, share))
      return fail(which + " is damaged or does not unpack to " + std::to_string(share) + " bytes");
    at += packed;
    done += share;
  }
  return true;
}

SaveBytes RzipPack(const SaveBytes& data) {
  SaveBytes out(kMagic, kMagic + sizeof kMagic);
  // Empty data yields just this header with a total of 0, which RzipUnpack refuses.
  out.resize(kRzipHeaderSize);
  WriteLe32(out.data() + 8, static_cast<std::uint32_t>(kRzipChunkSize));
  const std::uint64_t total = data.size();
  WriteLe32(out.data() + 12, static_cast<std::uint32_t>(total));
  WriteLe32(out.data() + 16, static_cast<std::uint32_t>(total >> 32));
  for (std::size_t at = 0; at < data.size(); at += kRzipChunkSize) {
    const std::size_t n = std::min(kRzipChunkSize, data.size() - at);
    // Goes into compress2 as the room available and comes back as the length used.
    uLongf packed = compressBound(static_cast<uLong>(n));
    SaveBytes chunk(packed);
    const int ret = compress2(chunk.data(), &packed, data.data() + at, static_cast<uLong>(n), kLevel);
    // compressBound leaves room for any input, and the level is valid.
    assert(ret == Z_OK);
    (void)ret;
    // Kept as an offset because the resize may move the buffer.
    const std::size_t head = out.size();
    out.resize(head + 4);
    WriteLe32(out.data() + head, static_cast<std::uint32_t>(packed));
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(packed));
  }
  return out;
}

}  // namespace corvane::saves
