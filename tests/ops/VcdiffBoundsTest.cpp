// VCDIFF patches whose LZMA-compressed sections ask for more than their windows can use, built
// here with liblzma: each is refused before the memory is taken, with a message that says why.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ops/Ips.h"
#include "ops/Lzma.h"
#include "ops/Vcdiff.h"
#include "tests/ops/OpsFixture.h"

namespace corvane {
namespace {

using test::Bytes;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// RFC 3284's integers: seven bits a byte, most significant first.
void PutNumber(Bytes& out, std::uint64_t v) {
  unsigned char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 0) {
    --n;
    out.push_back(static_cast<unsigned char>(tmp[n] | (n > 0 ? 0x80 : 0)));
  }
}

// An xz stream of `n` copies of `fill` (what xdelta's LZMA secondary compression reads): whole,
// or flushed and left open as xdelta3 leaves it between sections.
Bytes Xz(std::size_t n, unsigned char fill = 0, lzma_action end = LZMA_FINISH) {
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_easy_encoder(&s, 6, LZMA_CHECK_NONE), LZMA_OK);
  const Bytes block(1 << 20, fill);
  Bytes out(1 << 16);
  Bytes xz;
  auto drain = [&](lzma_action action, std::size_t len) {
    s.next_in = block.data();
    s.avail_in = len;
    lzma_ret r = LZMA_OK;
    do {
      s.next_out = out.data();
      s.avail_out = out.size();
      r = lzma_code(&s, action);
      xz.insert(xz.end(), out.data(), out.data() + (out.size() - s.avail_out));
    } while (r == LZMA_OK && (s.avail_in > 0 || action != LZMA_RUN));
    EXPECT_TRUE(r == LZMA_OK || r == LZMA_STREAM_END);
  };
  for (std::size_t left = n; left > 0;) {
    const std::size_t take = std::min(left, block.size());
    drain(LZMA_RUN, take);
    left -= take;
  }
  drain(end, 0);
  lzma_end(&s);
  return xz;
}

// A compressed section as a patch holds it: the length it declares, then the stream.
Bytes Compressed(std::uint64_t declared, const Bytes& xz) {
  Bytes out;
  PutNumber(out, declared);
  out.insert(out.end(), xz.begin(), xz.end());
  return out;
}

struct Window {
  std::uint64_t targetLength;
  Bytes data, instructions, addresses;  // as stored
  unsigned compressed;                  // 1 data, 2 instructions, 4 addresses
};

// A patch that says it uses LZMA secondary compression, with windows that copy nothing.
Bytes Patch(const std::vector<Window>& windows) {
  Bytes p{0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x02};
  for (const Window& w : windows) {
    Bytes enc;
    PutNumber(enc, w.targetLength);
    enc.push_back(static_cast<unsigned char>(w.compressed));
    PutNumber(enc, w.data.size());
    PutNumber(enc, w.instructions.size());
    PutNumber(enc, w.addresses.size());
    for (const Bytes* s : {&w.data, &w.instructions, &w.addresses})
      enc.insert(enc.end(), s->begin(), s->end());
    p.push_back(0x00);  // no source segment, no checksum
    PutNumber(p, enc.size());
    p.insert(p.end(), enc.begin(), enc.end());
  }
  return p;
}

struct ReadResult {
  VcdiffRead result;
  std::string detail;
  VcdiffPatch patch;
};
ReadResult ReadIt(const Bytes& p, std::uint64_t limit = kGiB) {
  ReadResult r;
  r.result = ReadVcdiff(p, &r.patch, &r.detail, limit);
  return r;
}

class VcdiffBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LzmaAvailable()) GTEST_SKIP() << "built without liblzma";
  }
};

TEST_F(VcdiffBounds, SectionsMayDecodeToWhatTheirWindowCanUseAndNoMore) {
  // A window of 4096 bytes: at most 4096 bytes of data, and 8192 bytes of compressed sections
  // in all. The first section sits at byte 14 (6 bytes of header, 8 of the window's).
  const std::string data = "its LZMA-compressed section at byte 14 declares 4097 bytes of data, "
                           "more than its window of 4096 bytes can use";
  auto window = [](std::uint64_t dataLen, std::uint64_t instLen, std::uint64_t addrLen) {
    Window w{4096, {}, {}, {}, 0};
    const std::uint64_t lens[3] = {dataLen, instLen, addrLen};
    Bytes* into[3] = {&w.data, &w.instructions, &w.addresses};
    for (int i = 0; i < 3; ++i) {
      if (lens[i] == 0) continue;
      *into[i] = Compressed(lens[i], Xz(lens[i], static_cast<unsigned char>(0x41 + i)));
      w.compressed |= 1u << i;
    }
    return w;
  };
  struct Case {
    const char* what;
    std::uint64_t lens[3];
    VcdiffRead result;
    std::string detail;
  } cases[] = {
      {"data of the window's length", {4096, 0, 0}, VcdiffRead::Ok, ""},
      {"data of one byte more", {4097, 0, 0}, VcdiffRead::Malformed, data},
      {"instructions of twice it", {0, 8192, 0}, VcdiffRead::Ok, ""},
      {"instructions of one byte more", {0, 8193, 0}, VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 14 declares 8193 bytes: with the window's other "
       "sections, more than twice its 4096 bytes of target"},
      {"addresses of twice it", {0, 0, 8192}, VcdiffRead::Ok, ""},
      {"addresses of five times it", {0, 0, 20480}, VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 14 declares 20480 bytes: with the window's other "
       "sections, more than twice its 4096 bytes of target"},
      {"all three, twice it together", {4096, 2048, 2048}, VcdiffRead::Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = ReadIt(Patch({window(c.lens[0], c.lens[1], c.lens[2])}));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.detail, c.detail);
    if (c.result != VcdiffRead::Ok) {
      EXPECT_TRUE(r.patch.windows.empty());
      continue;
    }
    ASSERT_EQ(r.patch.windows.size(), 1u);
    const VcdiffWindow& got = r.patch.windows[0];
    EXPECT_EQ(got.data, Bytes(c.lens[0], 0x41));
    EXPECT_EQ(got.instructions, Bytes(c.lens[1], 0x42));
    EXPECT_EQ(got.addresses, Bytes(c.lens[2], 0x43));
  }
  // One byte past twice the window, over three sections: refused at the last (its byte is
  // behind the two others).
  const ReadResult r = ReadIt(Patch({window(4096, 2048, 2049)}));
  EXPECT_EQ(r.result, VcdiffRead::Malformed);
  EXPECT_NE(r.detail.find(" declares 2049 bytes: with the window's other sections, more than "
                          "twice its 4096 bytes of target"),
            std::string::npos)
      << r.detail;
}

TEST_F(VcdiffBounds, ASectionWhoseStreamGoesOnPastWhatItDeclaresIsRefused) {
  // 4096 bytes declared, 16 MiB in the stream: only the declared bytes are ever made. The
  // section is at byte 16 behind the longer lengths of the long stream, else at byte 14.
  struct Case {
    const char* what;
    Bytes stream;
    VcdiffRead result;
    std::string detail;
  } cases[] = {
      {"the stream makes 16 MiB", Xz(16 << 20), VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 16 holds more than the 4096 bytes it declares"},
      {"the stream makes one byte more", Xz(4097), VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 14 holds more than the 4096 bytes it declares"},
      // All of it taken in before the last bytes come out: the decoder holds the rest.
      {"a flushed stream makes three bytes more", Xz(4099, 0, LZMA_SYNC_FLUSH),
       VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 14 holds more than the 4096 bytes it declares"},
      {"a flushed stream makes exactly that", Xz(4096, 0, LZMA_SYNC_FLUSH), VcdiffRead::Ok, ""},
      {"the stream makes one byte less", Xz(4095), VcdiffRead::Malformed,
       "its LZMA-compressed section at byte 14 is damaged"},
      {"the stream makes exactly that", Xz(4096), VcdiffRead::Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = ReadIt(Patch({{4096, Compressed(4096, c.stream), {}, {}, 1}}));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.detail, c.detail);
  }
}

// One xz stream going on from section to section, flushed after each, as xdelta3 writes them.
class XzSections {
 public:
  XzSections() { EXPECT_EQ(lzma_easy_encoder(&s_, 0, LZMA_CHECK_NONE), LZMA_OK); }
  ~XzSections() { lzma_end(&s_); }
  Bytes Next(const Bytes& plain) {
    Bytes out;
    unsigned char buf[4096];
    s_.next_in = plain.data();
    s_.avail_in = plain.size();
    lzma_ret r = LZMA_OK;
    do {
      s_.next_out = buf;
      s_.avail_out = sizeof buf;
      r = lzma_code(&s_, LZMA_SYNC_FLUSH);
      out.insert(out.end(), buf, buf + (sizeof buf - s_.avail_out));
    } while (r == LZMA_OK);
    EXPECT_EQ(r, LZMA_STREAM_END);
    return Compressed(plain.size(), out);
  }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
};

TEST_F(VcdiffBounds, OneStreamGoesOnAcrossWindowsEmptySectionsIncluded) {
  XzSections data, addresses;
  const Bytes a(100, 'a'), b(50, 'b');
  std::vector<Window> windows;
  windows.push_back({100, data.Next(a), {}, addresses.Next({}), 5});
  windows.push_back({50, data.Next(b), {}, addresses.Next({}), 5});  // the second adds nothing
  windows.push_back({8, data.Next({}), {}, addresses.Next(Bytes(8, 'c')), 5});
  const ReadResult r = ReadIt(Patch(windows));
  ASSERT_EQ(r.result, VcdiffRead::Ok) << r.detail;
  ASSERT_EQ(r.patch.windows.size(), 3u);
  EXPECT_EQ(r.patch.windows[0].data, a);
  EXPECT_EQ(r.patch.windows[1].data, b);
  EXPECT_EQ(r.patch.windows[1].addresses, Bytes());
  EXPECT_EQ(r.patch.windows[2].data, Bytes());
  EXPECT_EQ(r.patch.windows[2].addresses, Bytes(8, 'c'));
}

TEST_F(VcdiffBounds, TheWindowsAndTheirDecodedSectionsTogetherStayWithinTheLimit) {
  const Bytes k32 = Compressed(32768, Xz(32768));
  struct Case {
    const char* what;
    std::vector<Window> windows;
    std::uint64_t limit;
    VcdiffRead result;
    std::string detail;
  } cases[] = {
      {"two windows of 600 MiB", {{600 << 20, {}, {}, {}, 0}, {600 << 20, {}, {}, {}, 0}}, kGiB,
       VcdiffRead::TooLarge, "would make an image of more than 1 GiB"},
      {"one window past the limit", {{kGiB + 1, {}, {}, {}, 0}}, kGiB, VcdiffRead::TooLarge,
       "would make an image of more than 1 GiB"},
      // Within what a window of 1 GiB may use, past the limit: refused before it is decoded.
      {"instructions of 2 GiB for 1 GiB", {{kGiB, {}, Compressed(2 * kGiB, Xz(1)), {}, 2}}, kGiB,
       VcdiffRead::TooLarge, "decodes its LZMA-compressed sections to more than 1 GiB"},
      {"two windows that decode to the limit", {{32768, k32, {}, {}, 1}, {32768, k32, {}, {}, 1}},
       65536, VcdiffRead::Ok, ""},
      {"two windows that decode past it",
       {{32768, k32, {}, {}, 1}, {32768, k32, Compressed(1, Xz(1)), {}, 3}}, 65536,
       VcdiffRead::TooLarge, "decodes its LZMA-compressed sections to more than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = ReadIt(Patch(c.windows), c.limit);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST_F(VcdiffBounds, AnEmptyWindowMakesAnEmptyTargetWhateverItsEmptyInstructions) {
  // A window of no bytes whose RUN and ADD make nothing: the target has no buffer to write to.
  const Bytes instructions{0x00, 0x00, 0x01, 0x00};  // RUN of size 0, ADD of size 0
  const ReadResult r = ReadIt(Patch({{0, {7}, instructions, {}, 0}}));
  ASSERT_EQ(r.result, VcdiffRead::Ok) << r.detail;
  ByteVec target;  // no buffer at all
  std::size_t window = 9;
  std::string detail;
  EXPECT_EQ(ApplyVcdiff(r.patch, nullptr, 0, &target, &window, &detail), VcdiffApply::Ok)
      << detail;
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(window, 0u);
}

class VcdiffBombTest : public test::OpsTest {
 protected:
  void SetUp() override {
    if (!LzmaAvailable()) GTEST_SKIP() << "built without liblzma";
    SetBackups(true);
  }
};

TEST_F(VcdiffBombTest, ThePatchCommandRefusesPatchesMadeToExpandAndChangesNothing) {
  const Bytes image = test::MakeV64Image(64);
  struct Case {
    const char* what;
    Bytes patch;
    std::string message;
  } cases[] = {
      {"a 4 KiB window whose data says 2 GiB",
       Patch({{4096, Compressed((2 * kGiB) - 1, Xz(16 << 20)), {}, {}, 1}}),
       "Invalid xdelta File Selected\n\nThe patch cannot be read: its LZMA-compressed section at "
       "byte 16 declares 2147483647 bytes of data, more than its window of 4096 bytes can use.\n"
       "Nothing was changed."},
      {"a 4 KiB window whose data stream makes 16 MiB",
       Patch({{4096, Compressed(4096, Xz(16 << 20)), {}, {}, 1}}),
       "Invalid xdelta File Selected\n\nThe patch cannot be read: its LZMA-compressed section at "
       "byte 16 holds more than the 4096 bytes it declares.\nNothing was changed."},
      {"sections of 2 GiB for a window of 1 GiB",
       Patch({{kGiB, {}, Compressed(2 * kGiB, Xz(1)), {}, 2}}),
       "The patch decodes its LZMA-compressed sections to more than 1 GiB; at most 1 GiB is "
       "supported.\nNothing was changed."},
      {"windows of more than 1 GiB together",
       Patch({{kGiB, {}, {}, {}, 0}, {1, {}, {}, {}, 0}}),
       "The patch would make an image of more than 1 GiB; at most 1 GiB is supported.\nNothing "
       "was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("GAME.V64", image);
    Put("fix.xdelta", c.patch);
    Select("GAME.V64");
    host.calls.clear();
    host.openFiles = {Path("fix.xdelta")};
    EXPECT_EQ(view.RunCommand(IpsPatchCommand).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(Read("GAME.V64"), image);
    EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.xdelta"}));
  }
}

}  // namespace
}  // namespace corvane
