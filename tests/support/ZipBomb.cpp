/*
 * Builds zip and gzip files in memory by joining deflate pieces that were compressed separately.
 * ZipOf and GzipOf both get their data from Deflated, which strings pieces together and combines
 * their checksums to match. They then write the container fields by hand, little-endian, through
 * Le16 and Le32. Failures in zlib and values too large for 32 bits are thrown as
 * std::runtime_error.
 */
#include "tests/support/ZipBomb.h"

#include <zlib.h>

#include <stdexcept>

namespace corvane::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Raw deflate of `data`, ended by a full flush: byte-aligned and free of history, so such
// pieces can follow each other in one stream.
Bytes Piece(const Bytes& data) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, since zip and gzip bring
  // their own framing.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A completed flush returns Z_OK; Z_STREAM_END would come only with Z_FINISH. One call must take
  // the whole input, so leftover bytes count as a failure.
  if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct Stream {
  Bytes deflated;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

Stream Deflated(const Bytes& head, std::uint64_t zeros) {
  static const Bytes zeroMiB(kMiB, 0);
  static const Bytes zeroPiece = Piece(zeroMiB);
  static const uLong zeroCrc = crc32(0, zeroMiB.data(), static_cast<uInt>(kMiB));
  Stream s;
  s.crc = static_cast<std::uint32_t>(crc32(0, head.data(), static_cast<uInt>(head.size())));
  if (!head.empty()) s.deflated = Piece(head);
  // With 2.5 MiB of zeros, two copies of zeroPiece are appended and then a freshly compressed tail
  // of 524288 bytes.
  for (std::uint64_t left = zeros; left > 0;) {
    if (left >= kMiB) {
      s.deflated.insert(s.deflated.end(), zeroPiece.begin(), zeroPiece.end());
      // Combining needs only the two checksums and the length of the second part, so the zeros are
      // not read again.
      s.crc = static_cast<std::uint32_t>(crc32_combine(s.crc, zeroCrc, static_cast<z_off_t>(kMiB)));
      left -= kMiB;
    } else {
      const Bytes tail(left, 0);
      const Bytes piece = Piece(tail);
      s.deflated.insert(s.deflated.end(), piece.begin(), piece.end());
      s.crc = static_cast<std::uint32_t>(
          crc32_combine(s.crc, crc32(0, tail.data(), static_cast<uInt>(left)), static_cast<z_off_t>(left)));
      left = 0;
    }
  }
  // The last block: fixed codes, final, nothing but its end.
  s.deflated.push_back(0x03);
  // The block is 10 bits long (one final bit, two type bits, seven zero bits for the end code), so
  // it spills into a second byte.
  s.deflated.push_back(0x00);
  s.length = head.size() + zeros;
  return s;
}

void Le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Le32(Bytes& b, std::uint64_t v) {
  if (v > 0xFFFFFFFFu) throw std::runtime_error("no zip64 here");
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes ZipOf(const std::vector<ZipMember>& members) {
  Bytes zip, central;
  for (const ZipMember& m : members) {
    const Stream s = Deflated(m.head, m.zeros);
    // A declared size replaces only the uncompressed size, in both headers; the checksum and
    // compressed size stay true.
    const std::uint64_t size = m.declared >= 0 ? static_cast<std::uint64_t>(m.declared) : s.length;
    // Taken before the local header is appended, because the central entry must point at that
    // header's start.
    const std::uint64_t offset = zip.size();
    auto common = [&](Bytes& b) {
      Le16(b, 20);      // version needed
      Le16(b, 0);       // flags
      Le16(b, 8);       // deflate
      Le16(b, 0);       // time
      Le16(b, 0x21);    // 1980-01-01
      Le32(b, s.crc);
      Le32(b, s.deflated.size());
      Le32(b, size);
      Le16(b, static_cast<unsigned>(m.name.size()));
      Le16(b, 0);       // no extra field
    };
    Le32(zip, 0x04034b50);
    common(zip);
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    zip.insert(zip.end(), s.deflated.begin(), s.deflated.end());
    Le32(central, 0x02014b50);
    Le16(central, 0x031E);  // made on Unix
    common(central);
    Le16(central, 0);       // no comment
    Le16(central, 0);       // disk
    Le16(central, 0);       // internal attributes
    Le32(central, std::uint64_t{0100644} << 16);  // a regular file
    Le32(central, offset);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  const std::uint64_t centralAt = zip.size();
  zip.insert(zip.end(), central.begin(), central.end());
  Le32(zip, 0x06054b50);
  Le16(zip, 0);
  Le16(zip, 0);
  Le16(zip, static_cast<unsigned>(members.size()));
  Le16(zip, static_cast<unsigned>(members.size()));
  Le32(zip, central.size());
  Le32(zip, centralAt);
  Le16(zip, 0);
  return zip;
}

Bytes GzipOf(const Bytes& head, std::uint64_t zeros) {
  const Stream s = Deflated(head, zeros);
  Bytes gz{0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
  gz.insert(gz.end(), s.deflated.begin(), s.deflated.end());
  Le32(gz, s.crc);
  // Gzip stores the length modulo 2^32, so 5 GiB is written as 1 GiB. Without the mask Le32 would
  // throw.
  Le32(gz, s.length & 0xFFFFFFFFu);
  return gz;
}

}  // namespace corvane::test
