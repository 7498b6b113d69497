// The two inflates of the codec must be one decoder to the user: the same bytes, the same
// verdict on a damaged or truncated stream. And the parallel deflate must be one standard
// stream, the same bytes for every thread count, about as small as a single zlib stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress/ParallelDeflate.h"
#include "compress/PxCodec.h"
#include "core/QuietHost.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;

// Code-like words from a small vocabulary, tables that recur, padding and noise.
Bytes RealisticImage(std::size_t size, std::uint32_t seed) {
  Bytes image = test::MakeV64Image(size, {}, seed);
  std::mt19937 gen(seed);
  std::vector<std::uint32_t> words(256);
  for (auto& w : words) w = gen();
  Bytes table(2048);
  for (auto& b : table) b = static_cast<std::uint8_t>(gen());
  std::size_t i = 64;
  while (i < size) {
    const std::size_t run = std::min<std::size_t>(size - i, 200 + gen() % 6000);
    const unsigned kind = gen() % 10;
    for (std::size_t k = 0; k < run; ++k) {
      std::uint8_t b;
      if (kind < 3) b = static_cast<std::uint8_t>(gen());
      else if (kind < 7) b = static_cast<std::uint8_t>(words[(gen() >> 4) % 48] >> (8 * (k % 4)));
      else if (kind < 9) b = table[(i + k) % table.size()];
      else b = 0xFF;
      image[i + k] = b;
    }
    i += run;
  }
  return image;
}

struct Decoded {
  PxResult result;
  PxFailure failure;
  Bytes data;
};

Decoded DecodeWith(PxDecoder decoder, const std::string& container) {
  QuietHost host;
  PxCodec codec(host);
  codec.Decoder = decoder;
  Decoded d{};
  d.result = codec.DecompressToSink(container, false, [&d](const std::uint8_t* p, std::size_t n) {
    d.data.insert(d.data.end(), p, p + n);
    return 0;
  });
  d.failure = codec.LastFailure();
  return d;
}

TEST(PxDecoder, TheBuildCarriesTheDecodersItPromises) {
#ifdef CORVANE_TEST_EXPECTS_ISAL
  EXPECT_EQ(AvailableDecoders(), (std::vector<PxDecoder>{PxDecoder::Isal, PxDecoder::Zlib}));
  EXPECT_EQ(DefaultDecoder(), PxDecoder::Isal);
  EXPECT_EQ(PxCodec(*std::make_unique<QuietHost>()).Decoder, PxDecoder::Isal);
#else
  EXPECT_EQ(AvailableDecoders(), std::vector<PxDecoder>{PxDecoder::Zlib});
  EXPECT_FALSE(DecoderAvailable(PxDecoder::Isal));
#endif
  EXPECT_TRUE(DecoderAvailable(PxDecoder::Zlib));
}

// Damaged, truncated and random streams: whatever zlib says, ISA-L says, and what each passed
// on before it stopped is the same decoding (one a start of the other).
// The zlib wrapper by RFC 1950 as zlib reads it, in every decoder of the build: a window above
// 32 KiB (CINFO 8 to 15), another method or a preset dictionary is damaged data, even with the
// check bits right.
TEST(PxDecoder, TheWrapperIsCheckedAlikeByEveryDecoder) {
  TempDir dir;
  const std::string src = dir.Write("a.v64", RealisticImage(100000, 22));
  const std::string px = (dir.path() / "a.Z64").string();
  QuietHost host;
  ASSERT_EQ(PxCodec(host).CompressFile(src, px, 6, false), PxResult::Done);
  const Bytes good = ReadFileBytes(px);
  struct Case {
    unsigned cmf, level;  // FLEVEL in the top bits of FLG
    bool dictionary;
    PxFailure failure;
  };
  std::vector<Case> cases;
  for (unsigned cinfo = 0; cinfo < 16; ++cinfo)
    cases.push_back({cinfo << 4 | 8, 0x80, false,
                     cinfo <= 7 ? PxFailure::None : PxFailure::DamagedData});
  cases.push_back({0x78, 0x80, true, PxFailure::DamagedData});   // a preset dictionary
  cases.push_back({0x7F, 0x80, false, PxFailure::DamagedData});  // method 15
  for (const Case& c : cases) {
    unsigned flg = c.level | (c.dictionary ? 0x20 : 0);
    flg += (31 - (c.cmf * 256 + flg) % 31) % 31;  // the check bits hold
    Bytes bytes = good;
    bytes[68] = static_cast<std::uint8_t>(c.cmf);
    bytes[69] = static_cast<std::uint8_t>(flg);
    const std::string in = dir.Write("case.Z64", bytes);
    for (PxDecoder decoder : AvailableDecoders()) {
      SCOPED_TRACE(std::string(DecoderName(decoder)) + " CMF " + std::to_string(c.cmf) + " FLG " +
                   std::to_string(flg));
      const Decoded d = DecodeWith(decoder, in);
      EXPECT_EQ(d.failure, c.failure);
      EXPECT_EQ(d.result, c.failure == PxFailure::None ? PxResult::Done : PxResult::Failed);
      if (c.failure != PxFailure::None) {
        EXPECT_EQ(d.data.size(), 64u) << "only the header";
      }
    }
  }
  // A stream of one byte after the length: cut short, not damaged.
  const std::string cut = dir.Write("cut.Z64", Bytes(good.begin(), good.begin() + 69));
  for (PxDecoder decoder : AvailableDecoders())
    EXPECT_EQ(DecodeWith(decoder, cut).failure, PxFailure::TruncatedData) << DecoderName(decoder);
}

// Every input of the fuzzer's seed corpus, the streams on which it once found the decoders
// disagreeing among them: one verdict, and what was passed on is one decoding as far as it goes.
TEST(PxDecoder, TheFuzzCorpusGetsOneVerdictFromEveryDecoder) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORVANE_PX_CORPUS)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const Decoded z = DecodeWith(PxDecoder::Zlib, entry.path().string());
    for (PxDecoder decoder : AvailableDecoders()) {
      const Decoded d = DecodeWith(decoder, entry.path().string());
      EXPECT_EQ(d.result, z.result) << DecoderName(decoder);
      EXPECT_EQ(d.failure, z.failure) << DecoderName(decoder);
      const std::size_t common = std::min(d.data.size(), z.data.size());
      EXPECT_TRUE(std::equal(d.data.begin(), d.data.begin() + common, z.data.begin()));
    }
  }
  EXPECT_GE(files, 12);
}

TEST(PxDecoder, BothDecodersGiveTheSameVerdict) {
  if (AvailableDecoders().size() < 2) GTEST_SKIP() << "one decoder in this build";
  TempDir dir;
  const Bytes image = RealisticImage(400000, 21);
  const std::string src = dir.Write("a.v64", image);
  const std::string px = (dir.path() / "a.Z64").string();
  QuietHost host;
  ASSERT_EQ(PxCodec(host).CompressFile(src, px, 6, false), PxResult::Done);
  const Bytes good = ReadFileBytes(px);

  std::mt19937 gen(5);
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.push_back({"good", good});
  for (int i = 0; i < 120; ++i) {  // a few bytes changed
    Bytes c = good;
    const int flips = 1 + static_cast<int>(gen() % 6);
    for (int f = 0; f < flips; ++f) c[68 + gen() % (c.size() - 68)] ^= static_cast<std::uint8_t>(1 + gen() % 255);
    cases.push_back({"flipped " + std::to_string(i), c});
  }
  for (int i = 0; i < 40; ++i) {  // cut anywhere, also inside the trailer
    const std::size_t cut = i < 6 ? good.size() - 1 - i : 68 + gen() % (good.size() - 68);
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  }
  for (int i = 0; i < 120; ++i) {  // random data behind a valid or a random zlib header
    Bytes c(good.begin(), good.begin() + 68);
    const std::size_t n = gen() % 3000;
    if (i % 2 == 0) {
      c.push_back(0x78);
      c.push_back(0x9C);
    }
    for (std::size_t k = 0; k < n; ++k) c.push_back(static_cast<std::uint8_t>(gen()));
    cases.push_back({"random " + std::to_string(i), c});
  }
  // The wrapper itself: window sizes, a preset dictionary, a bad check, another method.
  for (std::uint8_t cmf : {0x08, 0x18, 0x68, 0x78, 0x88, 0x79}) {
    for (std::uint8_t flg : {0x01, 0x9C, 0xBB, 0x20, 0x00}) {
      Bytes c = good;
      c[68] = cmf;
      c[69] = flg;
      cases.push_back({"header " + std::to_string(cmf) + " " + std::to_string(flg), c});
    }
  }

  int damaged = 0, truncated = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string in = dir.Write("case.Z64", bytes);
    const Decoded z = DecodeWith(PxDecoder::Zlib, in);
    const Decoded i = DecodeWith(PxDecoder::Isal, in);
    ASSERT_EQ(i.result, z.result);
    ASSERT_EQ(i.failure, z.failure);
    if (z.result == PxResult::Done) {
      EXPECT_EQ(i.data, z.data);
    } else {
      const std::size_t common = std::min(i.data.size(), z.data.size());
      EXPECT_TRUE(std::equal(i.data.begin(), i.data.begin() + common, z.data.begin()));
    }
    damaged += z.failure == PxFailure::DamagedData;
    truncated += z.failure == PxFailure::TruncatedData;
  }
  // The cases reach both verdicts, not just one.
  EXPECT_GT(damaged, 100);
  EXPECT_GT(truncated, 30);
}

TEST(ParallelDeflate, OneStandardStreamTheSameForEveryThreadCount) {
  TempDir dir;
  const Bytes image = RealisticImage(2 * 1024 * 1024 + 777, 22);
  const std::string src = dir.Write("p.v64", image);
  const Bytes payload(image.begin() + 64, image.end());
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Bytes first;
    for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      QuietHost host;
      PxCodec codec(host);
      codec.Threads = threads;
      const std::string px = (dir.path() / "p.Z64").string();
      ASSERT_EQ(codec.CompressFile(src, px, level, false), PxResult::Done);
      const Bytes container = ReadFileBytes(px);
      if (first.empty()) first = container;
      EXPECT_TRUE(container == first) << "the stream differs from the one on one thread";
    }
    // zlib's own one-shot inflate reads it, checksum and all.
    uLongf size = static_cast<uLongf>(payload.size());
    Bytes back(payload.size());
    ASSERT_EQ(uncompress(back.data(), &size, first.data() + 68, static_cast<uLong>(first.size() - 68)),
              Z_OK);
    EXPECT_EQ(back, payload);
    // Within half a per cent of one zlib stream at the same level.
    uLongf single = compressBound(static_cast<uLong>(payload.size()));
    Bytes one(single);
    ASSERT_EQ(compress2(one.data(), &single, payload.data(), static_cast<uLong>(payload.size()), level),
              Z_OK);
    const double ours = static_cast<double>(first.size() - 68);
    EXPECT_LE(ours, static_cast<double>(single) * 1.005) << ours << " against " << single;
    EXPECT_EQ(first[68], one[0]);  // the same wrapper
    EXPECT_EQ(first[69], one[1]);
  }
}

// Files compressed side by side on one pool: each stream is the one it is alone, and a stream
// cancelled halfway leaves the others to finish.
TEST(ParallelDeflate, StreamsSharingAPoolAreTheirOwn) {
  TempDir dir;
  const std::vector<Bytes> images = {RealisticImage(1500000, 31), RealisticImage(900000, 32),
                                     RealisticImage(4 * 1024 * 1024, 33)};
  std::vector<std::string> sources;
  std::vector<Bytes> alone;
  for (std::size_t i = 0; i < images.size(); ++i) {
    sources.push_back(dir.Write("s" + std::to_string(i) + ".v64", images[i]));
    QuietHost host;
    PxCodec codec(host);
    codec.Threads = 1;
    const std::string px = (dir.path() / ("alone" + std::to_string(i) + ".Z64")).string();
    ASSERT_EQ(codec.CompressFile(sources[i], px, 6, false), PxResult::Done);
    alone.push_back(ReadFileBytes(px));
  }
  DeflatePool pool(3);
  std::vector<PxResult> results(images.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < images.size(); ++i) {
    threads.emplace_back([&, i] {
      // The largest is cancelled a few passes in.
      test::ScriptedHost host;
      if (i == 2) host.cancelAtDrains = {12};
      PxCodec codec(host);
      codec.Pool = &pool;
      codec.PumpMessages = 1;
      results[i] = codec.CompressFile(sources[i], (dir.path() / ("p" + std::to_string(i) + ".Z64")).string(),
                                      6, i == 2);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], PxResult::Done);
  EXPECT_EQ(results[1], PxResult::Done);
  EXPECT_EQ(results[2], PxResult::Cancelled);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(ReadFileBytes((dir.path() / ("p" + std::to_string(i) + ".Z64")).string()) == alone[i])
        << i;
  // The pool is still good for a stream after the cancelled one.
  QuietHost host;
  PxCodec codec(host);
  codec.Pool = &pool;
  const std::string px = (dir.path() / "again.Z64").string();
  ASSERT_EQ(codec.CompressFile(sources[2], px, 6, false), PxResult::Done);
  EXPECT_TRUE(ReadFileBytes(px) == alone[2]);
}

}  // namespace
}  // namespace corvane
