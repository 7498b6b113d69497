#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "compress/PxCodec.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::ScriptedHost;
using test::TempDir;

// A V64 image whose body mixes runs, a repeated table and random stretches, like real code and
// data; small enough to compress at every level in a test.
Bytes StructuredImage(std::size_t size, std::uint32_t seed) {
  Bytes image = test::MakeV64Image(size, {}, seed);
  Bytes noise = test::RandomBytes(size, seed + 7);
  for (std::size_t i = 64; i < size; ++i) {
    std::size_t region = (i / 1500) % 3;
    if (region == 0) image[i] = 0;                                     // padding
    else if (region == 1) image[i] = static_cast<std::uint8_t>(i % 37);  // repeated structure
    else image[i] = noise[i];
  }
  return image;
}

// The container's header as the codec must write it for `image`.
Bytes ExpectedHead(const Bytes& image) {
  Bytes head(image.begin(), image.begin() + 64);
  head[3] = 0x13;
  std::uint32_t n = static_cast<std::uint32_t>(image.size());
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return head;
}

std::string RunInflateTool(const std::string& streamFile, const std::string& outFile) {
  std::string cmd = "zlib-flate -uncompress < '" + streamFile + "' > '" + outFile + "' 2>&1";
  int rc = std::system(cmd.c_str());
  return rc == 0 ? "" : "zlib-flate failed: " + std::to_string(rc);
}

struct SinkLog {
  Bytes data;
  std::vector<std::size_t> calls;
  int failAtCall = 0;  // 1-based; 0 never
  ByteSink Sink() {
    return [this](const std::uint8_t* p, std::size_t n) {
      calls.push_back(n);
      if (failAtCall != 0 && static_cast<int>(calls.size()) == failAtCall) return 1;
      data.insert(data.end(), p, p + n);
      return 0;
    };
  }
};

TEST(PxCodec, ContainerLayoutAndOutsideDecoderAgree) {
  TempDir dir;
  Bytes image = StructuredImage(100000, 3);
  std::string src = dir.Write("game.v64", image);
  std::string dst = (dir.path() / "game.Z64").string();
  ScriptedHost host;
  for (int level : {1, 6, 9}) {
    PxCodec codec(host);
    ASSERT_EQ(codec.CompressFile(src, dst, level, false), PxResult::Done) << level;
    Bytes px = ReadFileBytes(dst);
    ASSERT_GT(px.size(), 68u);
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 68), ExpectedHead(image));
    EXPECT_EQ(px[68], 0x78);  // zlib wrapper, 32 KiB window
    EXPECT_LT(px.size(), image.size());

    std::string stream = dir.Write("stream.zz", Bytes(px.begin() + 68, px.end()));
    std::string decoded = (dir.path() / "decoded.bin").string();
    ASSERT_EQ(RunInflateTool(stream, decoded), "");
    EXPECT_EQ(ReadFileBytes(decoded), Bytes(image.begin() + 64, image.end())) << level;
  }
  EXPECT_EQ(ReadFileBytes(src), image);  // the source is never changed
}

TEST(PxCodec, LevelZeroStoresAndGrowsSlightly) {
  TempDir dir;
  Bytes image = StructuredImage(50000, 4);
  std::string src = dir.Write("a.v64", image);
  std::string dst = (dir.path() / "a.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(src, dst, 0, false), PxResult::Done);
  auto size = std::filesystem::file_size(dst);
  EXPECT_GT(size, image.size());
  EXPECT_LT(size, image.size() + 200);
}

// Every level, sizes around the header and block edges, through both decoders.
TEST(PxCodec, RoundTripsAtEveryLevel) {
  TempDir dir;
  ScriptedHost host;
  // Also the edges of the compressor's 128 KiB chunks.
  const std::vector<std::size_t> sizes = {64,          65,          128,         129,
                                          4096,        4097,        4160,        4161,
                                          64 + 131071, 64 + 131072, 64 + 131073, 3 * 1048576 + 5};
  for (std::size_t size : sizes) {
    Bytes image = size > 100000 ? StructuredImage(size, 9) : test::MakeV64Image(size, {}, 11);
    std::string src = dir.Write("in.v64", image);
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
      std::string px = (dir.path() / "in.Z64").string();
      std::string back = (dir.path() / "back.V64").string();
      PxCodec codec(host);
      ASSERT_EQ(codec.CompressFile(src, px, level, false), PxResult::Done);
      for (PxDecoder decoder : AvailableDecoders()) {
      SCOPED_TRACE(DecoderName(decoder));
      codec.Decoder = decoder;
      ASSERT_EQ(codec.DecompressFile(px, back, false), PxResult::Done);
      EXPECT_EQ(ReadFileBytes(back), image);

      SinkLog log;
      ASSERT_EQ(codec.DecompressToSink(px, false, log.Sink()), PxResult::Done);
      ASSERT_FALSE(log.calls.empty());
      EXPECT_EQ(log.calls[0], 64u);
      for (std::size_t i = 1; i < log.calls.size(); ++i) {
        EXPECT_GE(log.calls[i], 1u);
        EXPECT_LE(log.calls[i], 4096u);
      }
      Bytes expected = image;
      expected[3] = 0x13;  // the sink gets the header as stored
      EXPECT_EQ(log.data, expected);
      }
    }
  }
  EXPECT_EQ(host.calls.size(), 0u);  // no progress asked for, nothing shown
}

TEST(PxCodec, DecodeSetsByte3AndIgnoresTrailingBytes) {
  TempDir dir;
  Bytes image = StructuredImage(20000, 5);
  image[3] = 0x55;  // not a V64 signature: decoding writes 0x12 whatever was there
  std::string src = dir.Write("odd.v64", image);
  std::string px = (dir.path() / "odd.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Done);
  Bytes container = ReadFileBytes(px);
  for (int i = 0; i < 100; ++i) container.push_back(static_cast<std::uint8_t>(i));
  dir.Write("odd.Z64", container);
  std::string back = (dir.path() / "odd.V64").string();
  ASSERT_EQ(codec.DecompressFile(px, back, false), PxResult::Done);
  Bytes expected = image;
  expected[3] = 0x12;
  EXPECT_EQ(ReadFileBytes(back), expected);
}

TEST(PxCodec, ProgressShowsPercentagesAndEndsAt100) {
  TempDir dir;
  Bytes image = StructuredImage(40000, 6);
  std::string src = dir.Write("p.v64", image);
  std::string px = (dir.path() / "p.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  codec.PumpMessages = 1;
  ASSERT_EQ(codec.CompressFile(src, px, 6, true), PxResult::Done);
  ASSERT_EQ(host.progress.size(), 1u);
  EXPECT_EQ(host.progress[0]->caption, "Compressing File");
  EXPECT_TRUE(host.progress[0]->destroyed);
  ASSERT_FALSE(host.progress[0]->labels.empty());
  EXPECT_EQ(host.progress[0]->labels.back(), "100%");
  EXPECT_TRUE(host.mainEnabled);

  std::string back = (dir.path() / "p.V64").string();
  ASSERT_EQ(codec.DecompressFile(px, back, true), PxResult::Done);
  ASSERT_EQ(host.progress.size(), 2u);
  EXPECT_EQ(host.progress[1]->caption, "Decompressing File");
  EXPECT_TRUE(host.progress[1]->destroyed);
  // The header is not counted: 39936 of 40000 bytes reads 99%.
  EXPECT_EQ(host.progress[1]->labels.back(), "99%");

  SinkLog log;
  ASSERT_EQ(codec.DecompressToSink(px, true, log.Sink()), PxResult::Done);
  ASSERT_EQ(host.progress.size(), 3u);
  EXPECT_EQ(host.progress[2]->caption, "Sending Compressed File");
  EXPECT_TRUE(host.mainEnabled);
}

TEST(PxCodec, StoredLengthZeroOrTooSmallDoesNotBreakThePercentage) {
  TempDir dir;
  Bytes image = StructuredImage(30000, 8);
  std::string src = dir.Write("z.v64", image);
  std::string px = (dir.path() / "z.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Done);
  for (std::uint8_t low : {0, 1}) {
    Bytes container = ReadFileBytes(px);
    container[64] = low;
    container[65] = container[66] = container[67] = 0;
    std::string bad = dir.Write("len.Z64", container);
    std::string back = (dir.path() / "len.V64").string();
    ASSERT_EQ(codec.DecompressFile(bad, back, true), PxResult::Done);
    EXPECT_EQ(ReadFileBytes(back), image);  // the stored length only feeds the percentage
    for (const auto& label : host.progress.back()->labels) EXPECT_EQ(label, "100%");
  }
}

// The compressor drains at least three times per chunk it writes: a Cancel at drain 10 of a
// run of eight chunks comes while most of them are still to be written, however fast the cores.
TEST(PxCodec, CancelEndsTheOperationAtTheNextPass) {
  TempDir dir;
  Bytes image = StructuredImage(8 * 128 * 1024, 12);
  std::string src = dir.Write("c.v64", image);
  std::string px = (dir.path() / "c.Z64").string();
  {
    ScriptedHost host;
    host.cancelAtDrains = {10};
    PxCodec codec(host);
    codec.PumpMessages = 1;
    EXPECT_EQ(codec.CompressFile(src, px, 6, true), PxResult::Cancelled);
    EXPECT_EQ(codec.LastFailure(), PxFailure::None);
    EXPECT_TRUE(host.progress.at(0)->destroyed);
    EXPECT_TRUE(host.mainEnabled);
    Bytes partial = ReadFileBytes(px);
    EXPECT_GE(partial.size(), 68u);  // closed with what was written so far
    EXPECT_LT(partial.size(), image.size() / 2);
  }
}

TEST(PxCodec, CancelWhileDecoding) {
  TempDir dir;
  Bytes image = StructuredImage(300000, 13);
  std::string src = dir.Write("d.v64", image);
  std::string px = (dir.path() / "d.Z64").string();
  ScriptedHost quiet;
  ASSERT_EQ(PxCodec(quiet).CompressFile(src, px, 6, false), PxResult::Done);

  for (PxDecoder decoder : AvailableDecoders()) {
    SCOPED_TRACE(DecoderName(decoder));
    ScriptedHost host;
    host.cancelAtDrains = {7};
    PxCodec codec(host);
    codec.Decoder = decoder;
    std::string back = (dir.path() / "d.V64").string();
    EXPECT_EQ(codec.DecompressFile(px, back, true), PxResult::Cancelled);
    EXPECT_TRUE(host.progress.at(0)->destroyed);
    auto partial = std::filesystem::file_size(back);
    EXPECT_GT(partial, 64u);
    EXPECT_LT(partial, image.size());

    ScriptedHost host2;
    host2.cancelAtDrains = {4};
    SinkLog log;
    PxCodec sender(host2);
    sender.Decoder = decoder;
    EXPECT_EQ(sender.DecompressToSink(px, true, log.Sink()), PxResult::Cancelled);
    EXPECT_EQ(log.calls.at(0), 64u);
    EXPECT_LT(log.data.size(), image.size());
    EXPECT_TRUE(host2.mainEnabled);
  }
}

// Bad containers and bad files: always Failed with the reason, never Done.
TEST(PxCodec, FaultsGiveFailureAndReason) {
  TempDir dir;
  Bytes image = StructuredImage(120000, 14);
  std::string src = dir.Write("f.v64", image);
  std::string px = (dir.path() / "f.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Done);
  Bytes good = ReadFileBytes(px);

  Bytes damaged = good;
  for (std::size_t i = 2000; i < 2064; ++i) damaged[i] ^= 0xA5;
  Bytes badCheck = good;
  badCheck[badCheck.size() - 1] ^= 0xFF;  // Adler-32 trailer
  Bytes noDeflate = good;
  noDeflate[68] = 0x12;  // not a zlib header
  struct Case {
    const char* name;
    Bytes container;
    PxFailure failure;
  };
  std::vector<Case> cases = {
      {"damaged", damaged, PxFailure::DamagedData},
      {"bad checksum", badCheck, PxFailure::DamagedData},
      {"not zlib", noDeflate, PxFailure::DamagedData},
      {"cut in the middle", Bytes(good.begin(), good.begin() + good.size() / 2),
       PxFailure::TruncatedData},
      {"trailer missing", Bytes(good.begin(), good.end() - 4), PxFailure::TruncatedData},
      {"header and length only", Bytes(good.begin(), good.begin() + 68), PxFailure::TruncatedData},
      {"67 bytes", Bytes(good.begin(), good.begin() + 67), PxFailure::SourceTooShort},
      {"empty", Bytes(), PxFailure::SourceTooShort},
  };
  for (const Case& c : cases) for (PxDecoder decoder : AvailableDecoders()) {
    SCOPED_TRACE(std::string(c.name) + " by " + DecoderName(decoder));
    codec.Decoder = decoder;
    std::string in = dir.Write("bad.Z64", c.container);
    std::string out = (dir.path() / "bad.V64").string();
    std::filesystem::remove(out);
    EXPECT_EQ(codec.DecompressFile(in, out, true), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), c.failure);
    // A refused source leaves no output behind.
    EXPECT_EQ(std::filesystem::exists(out), c.failure != PxFailure::SourceTooShort);
    SinkLog log;
    EXPECT_EQ(codec.DecompressToSink(in, true, log.Sink()), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), c.failure);
    if (c.failure == PxFailure::SourceTooShort) {
      EXPECT_TRUE(log.calls.empty());
    }
  }
  for (const auto& p : host.progress) EXPECT_TRUE(p->destroyed);
  EXPECT_TRUE(host.mainEnabled);
}

TEST(PxCodec, FileFaults) {
  TempDir dir;
  Bytes image = StructuredImage(70000, 15);
  std::string src = dir.Write("g.v64", image);
  std::string px = (dir.path() / "g.Z64").string();
  std::string nowhere = (dir.path() / "missing" / "x").string();
  ScriptedHost host;
  PxCodec codec(host);

  EXPECT_EQ(codec.CompressFile((dir.path() / "none.v64").string(), px, 6, false),
            PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::OpenSource);
  // A directory is no source.
  EXPECT_EQ(codec.CompressFile(dir.str(), px, 6, false), PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::OpenSource);
  EXPECT_FALSE(std::filesystem::exists(px));

  EXPECT_EQ(codec.CompressFile(dir.Write("short.v64", Bytes(63, 0x37)), px, 6, false),
            PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::SourceTooShort);
  EXPECT_FALSE(std::filesystem::exists(px));

  EXPECT_EQ(codec.CompressFile(src, nowhere, 6, false), PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::CreateDestination);
  EXPECT_EQ(codec.CompressFile(src, px, 10, false), PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::StreamSetup);
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(codec.CompressFile(src, "/dev/full", 6, false), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), PxFailure::WriteDestination);
  }

  ASSERT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Done);
  EXPECT_EQ(codec.LastFailure(), PxFailure::None);
  EXPECT_EQ(codec.DecompressFile(px, nowhere, false), PxResult::Failed);
  EXPECT_EQ(codec.LastFailure(), PxFailure::CreateDestination);
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(codec.DecompressFile(px, "/dev/full", false), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), PxFailure::WriteDestination);
  }
  ::chmod(px.c_str(), 0);
  test::OpenToEveryone(dir.path());
  test::RunWithoutPrivileges([&] {
    EXPECT_EQ(codec.DecompressFile(px, (dir.path() / "g.V64").string(), false), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), PxFailure::OpenSource);
  });
  ::chmod(px.c_str(), 0644);
}

TEST(PxCodec, SinkFailureStopsTheStream) {
  TempDir dir;
  Bytes image = StructuredImage(100000, 16);
  std::string src = dir.Write("s.v64", image);
  std::string px = (dir.path() / "s.Z64").string();
  ScriptedHost host;
  PxCodec codec(host);
  ASSERT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Done);
  for (int failAt : {1, 3}) {
    SCOPED_TRACE(failAt);
    SinkLog log;
    log.failAtCall = failAt;
    EXPECT_EQ(codec.DecompressToSink(px, true, log.Sink()), PxResult::Failed);
    EXPECT_EQ(codec.LastFailure(), PxFailure::SinkFailed);
    EXPECT_EQ(log.calls.size(), static_cast<std::size_t>(failAt));  // nothing after the failure
    EXPECT_TRUE(host.progress.empty() || host.progress.back()->destroyed);
  }
  // The header goes out before the progress window appears.
  EXPECT_EQ(host.progress.size(), 1u);
  EXPECT_TRUE(host.mainEnabled);
}

// The destination is emptied only once the first chunks are read: a source that fails to read
// early leaves an old file of that name as it was.
TEST(PxCodec, ASourceThatFailsToReadLeavesTheOldDestination) {
  TempDir dir;
  std::string src = dir.Write("r.v64", StructuredImage(4 * 128 * 1024, 3));
  std::string px = dir.Write("r.Z64", std::string("keep me"));
  for (int nth : {2, 3}) {  // the first chunk's read, the second's (the header is the first)
    ScriptedHost host;
    test::RecordingFileSystem files;
    files.FailOn("readat", nth);
    PxCodec codec(host, files);
    EXPECT_EQ(codec.CompressFile(src, px, 6, false), PxResult::Failed) << nth;
    EXPECT_EQ(codec.LastFailure(), PxFailure::ReadSource) << nth;
    Bytes kept = ReadFileBytes(px);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me") << nth;
  }
}

// The workers read the chunks themselves: a read that fails deep in the source, after the
// destination is open, is still a read failure, on one thread or many, and every file the
// codec opened is closed.
TEST(PxCodec, AReadFailingLateIsAReadFailureOnAnyThreadCount) {
  TempDir dir;
  const Bytes image = StructuredImage(24 * 128 * 1024 + 1000, 5);
  std::string src = dir.Write("late.v64", image);
  std::string px = (dir.path() / "late.Z64").string();
  for (unsigned threads : {1u, 8u}) {
    for (int nth : {12, 25}) {  // a chunk in the middle, the last one
      SCOPED_TRACE(std::to_string(threads) + " threads, read " + std::to_string(nth));
      ScriptedHost host;
      test::RecordingFileSystem files;
      files.FailOn("readat", nth);
      PxCodec codec(host, files);
      codec.Threads = threads;
      EXPECT_EQ(codec.CompressFile(src, px, 1, false), PxResult::Failed);
      EXPECT_EQ(codec.LastFailure(), PxFailure::ReadSource);
      EXPECT_TRUE(std::filesystem::exists(px)) << "opened before the failing read";
      int opened = 0, closed = 0, reads = 0;
      for (const auto& call : files.calls) {
        opened += call.op == "open";
        closed += call.op == "close";
        reads += call.op == "readat";
      }
      EXPECT_EQ(closed, opened) << files.Trace();
      EXPECT_GE(reads, nth);
    }
  }
  EXPECT_TRUE(ReadFileBytes(src) == image);
  // The same codec goes on with a source that reads.
  ScriptedHost host;
  PxCodec codec(host);
  codec.Threads = 8;
  ASSERT_EQ(codec.CompressFile(src, px, 1, false), PxResult::Done);
  const std::string back = (dir.path() / "back.V64").string();
  ASSERT_EQ(codec.DecompressFile(px, back, false), PxResult::Done);
  EXPECT_TRUE(ReadFileBytes(back) == image);
}

}  // namespace
}  // namespace corvane
