/*
 * Tests RzipUnpack and RzipPack against a second writer of the format built on zlib alone, so that
 * an error shared by the two functions under test cannot hide itself. Undamaged files must unpack
 * to the original data, and damaged ones must be refused with a precise reason and an empty
 * output.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "saves/Rzip.h"
#include "tests/support/Fixtures.h"

namespace corvane {
namespace {

using namespace corvane::saves;

using test::Bytes;

// Appends the lowest byte first: 131072, or 0x00020000, is stored as 00 00 02 00.
void Le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An RZIP file as RetroArch writes it, built here with zlib alone: the header, then each chunk
// as its compressed size and one zlib stream.
Bytes MakeRzip(const Bytes& data, std::uint32_t chunk) {
  Bytes f = {'#', 'R', 'Z', 'I', 'P', 'v', 1, '#'};
  Le32(f, chunk);
  // The size field has eight bytes; the second call writes its upper half as zero. That brings the
  // header to 20 bytes.
  Le32(f, static_cast<std::uint32_t>(data.size()));
  Le32(f, 0);
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    // The last chunk holds what is left: 300000 bytes in chunks of 131072 give two full ones and
    // one of 37856.
    const std::size_t n = std::min<std::size_t>(chunk, data.size() - at);
    // compressBound gives the largest size needed; compress2 then puts the real length in size,
    // and only that much is stored.
    uLongf size = compressBound(n);
    Bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, data.data() + at, n, 6), Z_OK);
    Le32(f, static_cast<std::uint32_t>(size));
    f.insert(f.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return f;
}

TEST(Rzip, ReadsWhatRetroArchWritesAndWritesWhatItReads) {
  const Bytes data = test::RandomBytes(0x48800, 9);
  // Covers several full chunks, many small ones with a short last one, exactly one chunk, and a
  // chunk size larger than the data.
  for (std::uint32_t chunk : {131072u, 4096u, 0x48800u, 1000000u}) {
    Bytes out;
    std::string why;
    ASSERT_TRUE(RzipUnpack(MakeRzip(data, chunk), &out, &why)) << why;
    EXPECT_TRUE(out == data);
  }
  const Bytes packed = RzipPack(data);
  EXPECT_TRUE(packed == MakeRzip(data, 131072));  // level 6, 128 KiB chunks: the same bytes
  EXPECT_TRUE(IsRzip(packed.data(), packed.size()));
  EXPECT_FALSE(IsRzip(data.data(), data.size()));
}

TEST(Rzip, DamagedFilesAreRefusedWithTheReason) {
  const Bytes data = test::RandomBytes(300000, 2);
  const Bytes good = MakeRzip(data, 131072);
  // Each call damages its own copy, so the rows do not affect one another.
  auto with = [&](std::function<void(Bytes&)> change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Row {
    Bytes file;
    const char* why;
  };
  // Offsets 8 to 11 hold the chunk size and 12 to 19 the total size. Setting byte 19 to 1 adds 2
  // to the power 56 to 300000; byte 30 lies within the first zlib stream, which starts at 24.
  const Row rows[] = {
      {Bytes(good.begin(), good.begin() + 19), "its RZIP header is cut short or damaged"},
      {with([](Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0; }), "its RZIP header gives a chunk size of 0"},
      {with([](Bytes& b) { std::fill(b.begin() + 12, b.begin() + 20, 0); }), "its RZIP header gives a size of 0"},
      {with([](Bytes& b) { b[19] = 1; }),
       "its RZIP header gives a size of 72057594038227936 bytes, more than any save"},
      {Bytes(good.begin(), good.end() - 10), "its chunk 3 is cut short"},
      {Bytes(good.begin(), good.begin() + 20), "its chunk 1 is missing"},
      {with([](Bytes& b) { b[30] ^= 0x55; }), "its chunk 1 is damaged or does not unpack to 131072 bytes"},
      {with([](Bytes& b) { b[14] = 0x05; }),  // says 365,536 bytes: chunk 3 unpacks to fewer
       "its chunk 3 is damaged or does not unpack to 103392 bytes"},
  };
  for (const Row& r : rows) {
    // Starts with a byte in it so that the last check proves a failed unpack clears the output.
    Bytes out = {1};
    std::string why;
    EXPECT_FALSE(RzipUnpack(r.file, &out, &why));
    EXPECT_EQ(why, r.why);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace corvane
