// BPS and xdelta patches through the patch command, patch making, and the IPS maker's limits,
// against patches made by other tools (tests/data/patches) and by xdelta3 at run time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/ByteOrder.h"
#include "core/ImageLock.h"
#include "ops/Bps.h"
#include "ops/BpsEncoder.h"
#include "ops/Ips.h"
#include "ops/MakePatch.h"
#include "ops/Vcdiff.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/PatchPairs.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::OpsTest;
using test::PatchPair;

std::string DataFile(const std::string& name) {
  return std::string(CORVANE_TEST_DATA) + "/patches/" + name;
}
Bytes DataBytes(const std::string& name) { return test::ReadFileBytes(DataFile(name)); }

const PatchPair& Pair(const std::string& name) {
  static std::map<std::string, PatchPair> pairs;
  auto it = pairs.find(name);
  if (it == pairs.end()) it = pairs.emplace(name, test::MakeReferencePair(name)).first;
  return it->second;
}

std::uint32_t Crc(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}
std::string Hex(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}
// z64 <-> v64 is a swap of pairs; v64 -> n64 swaps the halves of every word.
Bytes Swab(const Bytes& b) { return test::SwapPairs(b); }
Bytes V64ToN64(Bytes b) {
  for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
    std::swap(b[i], b[i + 2]);
    std::swap(b[i + 1], b[i + 3]);
  }
  return b;
}
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A BPS patch with its own CRC32 made right again after a change.
Bytes Resealed(Bytes p) {
  PutLe32(p, p.size() - 4, static_cast<std::uint32_t>(crc32(0, p.data(), static_cast<uInt>(p.size() - 4))));
  return p;
}

// xdelta3 from the PATH ("" when it is not installed).
std::string Xdelta3Path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/xdelta3";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}
bool HaveXdelta3() { return !Xdelta3Path().empty(); }

class PatchTest : public OpsTest {
 protected:
  void SetUp() override { SetBackups(false); }
  // Puts `image` as `name`, the patch beside it, and runs the patch command on the image.
  OutcomeKind Apply(const std::string& name, const Bytes& image, const Bytes& patch,
                    const std::string& patchName = "fix.bps") {
    Put(name, image);
    Put(patchName, patch);
    Select(name);
    host.calls.clear();
    host.openFiles = {Path(patchName)};
    return view.RunCommand(IpsPatchCommand).kind;
  }
  Bytes Xdelta3(const Bytes& original, const Bytes& modified, std::vector<std::string> options) {
    Put("x.orig", original);
    Put("x.mod", modified);
    std::vector<std::string> argv{Xdelta3Path(), "-e", "-f"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-s", Path("x.orig"), Path("x.mod"), Path("x.out")});
    const auto r = test::RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes out = Read("x.out");
    for (const char* f : {"x.orig", "x.mod", "x.out"}) std::filesystem::remove(Path(f));
    return out;
  }
};

TEST(PatchPairs, AreTheBytesOfTheReferencePairs) {
  struct Case {
    const char* name;
    std::size_t origSize;
    std::uint32_t origCrc;
    std::size_t modSize;
    std::uint32_t modCrc;
  };
  const Case cases[] = {{"small", 262144, 0x671e1b8a, 262144, 0xb6143b56},
                        {"moved", 4194304, 0x0540fac2, 5242880, 0x9bb1c63b},
                        {"shrink", 2097152, 0x711df36d, 1572864, 0x3e1886dc},
                        {"z64", 4194304, 0xef4710eb, 4718592, 0x2bbd7084}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pair(c.name).original.size(), c.origSize);
    EXPECT_EQ(Crc(Pair(c.name).original), c.origCrc);
    EXPECT_EQ(Pair(c.name).modified.size(), c.modSize);
    EXPECT_EQ(Crc(Pair(c.name).modified), c.modCrc);
  }
}

TEST_F(PatchTest, EveryReferencePatchGivesTheModifiedImage) {
  struct Case {
    const char* pair;
    const char* patch;
    const char* message;
  };
  const Case cases[] = {
      {"small", "small.bps", "BPS Patching Successful"},
      {"small", "small.ips", "IPS Patching Successfull"},
      {"small", "small.xdelta", "xdelta Patching Successful"},
      {"moved", "moved.bps", "BPS Patching Successful"},
      {"moved", "moved.xdelta", "xdelta Patching Successful"},
      {"moved", "moved-plain.xdelta", "xdelta Patching Successful"},
      {"shrink", "shrink.bps", "BPS Patching Successful"},
      {"shrink", "shrink.ips", "IPS Patching Successfull"},
      {"shrink", "shrink.xdelta", "xdelta Patching Successful"},
      {"z64", "z64.bps", "BPS Patching Successful"},
  };
  SetBackups(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    const std::string image = std::string(c.pair) == "z64" ? "GAME.Z64" : "GAME.V64";
    // Named .dat: the format comes from the contents, not from the name.
    ASSERT_EQ(Apply(image, Pair(c.pair).original, DataBytes(c.patch), "patch.dat"),
              OutcomeKind::Done)
        << host.LastMessage().text;
    EXPECT_EQ(Read(image), Pair(c.pair).modified);
    EXPECT_EQ(Read("GAME.BAK"), Pair(c.pair).original) << "the backup is the unpatched image";
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Information);
    EXPECT_FALSE(host.busy);
    for (const auto& f : Files()) EXPECT_NE(f.rfind("CV", 0), 0u) << f << " left behind";
    std::filesystem::remove(Path(image));
    std::filesystem::remove(Path("GAME.BAK"));
  }
}

TEST_F(PatchTest, APatchForAnotherByteOrderIsAppliedInItAndTheResultKeepsTheImagesOrder) {
  const PatchPair& z = Pair("z64");
  const PatchPair& s = Pair("small");
  struct Case {
    const char* what;
    const char* image;
    Bytes original, patch, expected;
    const char* message;
  };
  const Case cases[] = {
      {"z64 BPS patch on a V64 image", "GAME.V64", Swab(z.original), DataBytes("z64.bps"),
       Swab(z.modified),
       "BPS Patching Successful\n\nThe patch was made for the z64 byte order: it was applied in "
       "that order and the result converted back to v64."},
      {"V64 BPS patch on a z64 image", "GAME.Z64", Swab(s.original), DataBytes("small.bps"),
       Swab(s.modified),
       "BPS Patching Successful\n\nThe patch was made for the v64 byte order: it was applied in "
       "that order and the result converted back to z64."},
      {"V64 BPS patch on an n64 image", "GAME.N64", V64ToN64(s.original), DataBytes("small.bps"),
       V64ToN64(s.modified),
       "BPS Patching Successful\n\nThe patch was made for the v64 byte order: it was applied in "
       "that order and the result converted back to n64."},
      {"V64 xdelta patch on a z64 image", "GAME.Z64", Swab(s.original), DataBytes("small.xdelta"),
       Swab(s.modified),
       "xdelta Patching Successful\n\nThe patch was made for the v64 byte order: it was applied "
       "in that order and the result converted back to z64."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Apply(c.image, c.original, c.patch), OutcomeKind::Done) << host.LastMessage().text;
    EXPECT_EQ(Read(c.image), c.expected);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
    std::filesystem::remove(Path(c.image));
  }
}

TEST_F(PatchTest, Xdelta3PatchesMadeNowApplyInEitherOrder) {
  if (!HaveXdelta3()) GTEST_SKIP() << "xdelta3 is not installed";
  const PatchPair& m = Pair("moved");
  struct Case {
    std::vector<std::string> options;
    bool madeOnZ64;
  };
  const Case cases[] = {{{}, false}, {{"-S", "none"}, false}, {{"-9"}, true}, {{}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + (c.madeOnZ64 ? " z64" : " v64"));
    const Bytes patch = c.madeOnZ64 ? Xdelta3(Swab(m.original), Swab(m.modified), c.options)
                                    : Xdelta3(m.original, m.modified, c.options);
    ASSERT_EQ(Apply("GAME.V64", m.original, patch, "fix.xdelta"), OutcomeKind::Done)
        << host.LastMessage().text;
    EXPECT_EQ(Read("GAME.V64"), m.modified);
    EXPECT_EQ(host.LastMessage().text,
              c.madeOnZ64 ? "xdelta Patching Successful\n\nThe patch was made for the z64 byte "
                            "order: it was applied in that order and the result converted back "
                            "to v64."
                          : "xdelta Patching Successful");
  }
}

TEST_F(PatchTest, APatchThatDoesNotFitOrIsDamagedChangesNothingAndSaysWhy) {
  const PatchPair& s = Pair("small");
  const Bytes bps = DataBytes("small.bps");
  const Bytes xdelta = DataBytes("small.xdelta");
  Bytes wrongTarget = bps;
  PutLe32(wrongTarget, wrongTarget.size() - 8, 0x12345678);
  wrongTarget = Resealed(wrongTarget);
  Bytes damaged = bps;
  damaged[1000] ^= 0x40;
  Bytes damagedXdelta = xdelta;
  damagedXdelta[68] ^= 0x01;  // inside the LZMA stream's header, which has its own CRC32
  const std::string crcsOfModified = "in z64 order " + Hex(Crc(Swab(s.modified))) +
                                     ", in n64 order " + Hex(Crc(V64ToN64(s.modified)));
  struct Case {
    const char* what;
    Bytes image;
    Bytes patch;
    std::string message;
  };
  std::vector<Case> cases = {
      {"BPS for an image of another size", Pair("shrink").original, bps,
       "This BPS patch is not for this image.\n\nThe patch expects an image of 262144 bytes with "
       "CRC32 671e1b8a;\nthis image has 2097152 bytes with CRC32 711df36d.\nNothing was changed."},
      {"BPS for another image of the same size", s.modified, bps,
       "This BPS patch is not for this image.\n\nThe patch expects an image of 262144 bytes with "
       "CRC32 671e1b8a;\nthis image has 262144 bytes with CRC32 b6143b56 (" + crcsOfModified +
           ").\nNothing was changed."},
      {"BPS whose result has another CRC32", s.original, wrongTarget,
       "The patched image's CRC32 is b6143b56, but the patch expects 12345678.\nNothing was "
       "written."},
      {"BPS cut short in its actions", s.original, Bytes(bps.begin(), bps.begin() + 2000),
       "Invalid BPS File Selected\n\nThe patch ends before its last checksum: it is "
       "incomplete.\nNothing was changed."},
      {"BPS cut short in its checksums", s.original, Bytes(bps.begin(), bps.end() - 3),
       "Invalid BPS File Selected\n\nThe patch ends before its last checksum: it is "
       "incomplete.\nNothing was changed."},
      {"BPS damaged", s.original, damaged,
       "Invalid BPS File Selected\n\nThe patch's own CRC32 does not hold (stored " +
           Hex(static_cast<std::uint32_t>(bps[bps.size() - 1]) << 24 | bps[bps.size() - 2] << 16 |
               bps[bps.size() - 3] << 8 | bps[bps.size() - 4]) +
           ", found " + Hex(static_cast<std::uint32_t>(crc32(0, damaged.data(),
                                                              static_cast<uInt>(damaged.size() - 4)))) +
           "): it is damaged.\nNothing was changed."},
      {"BPS with a SourceRead past the source", test::MakeV64Image(64), {}, ""},
      // (Not the modified image: the copies of its unchanged parts would make it again.)
      {"xdelta for another image of the same size", Bytes(Pair("shrink").original.begin(), Pair("shrink").original.begin() + 262144), xdelta,
       "This xdelta patch is not for this image, or it is damaged.\n\nIts window checksums do not "
       "hold in any byte order (v64, z64, n64). The image it was made from has at least 262144 "
       "bytes (its CRC32 is not recorded);\nthis image has 262144 bytes with CRC32 " +
           Hex(Crc(Bytes(Pair("shrink").original.begin(), Pair("shrink").original.begin() + 262144))) + "."
       "\nNothing was changed."},
      {"xdelta for a longer image", s.original, DataBytes("moved.xdelta"),
       "This xdelta patch is not for this image.\n\nThe patch reads 4194304 bytes of its "
       "original (its CRC32 is not recorded);\nthis image has 262144 bytes with CRC32 "
       "671e1b8a.\nNothing was changed."},
      {"xdelta cut short", s.original, Bytes(xdelta.begin(), xdelta.begin() + 2000),
       "Invalid xdelta File Selected\n\nThe patch ends at byte 2000: it is incomplete.\nNothing "
       "was changed."},
      {"xdelta damaged", s.original, damagedXdelta,
       "Invalid xdelta File Selected\n\nThe patch cannot be read: its LZMA-compressed section at "
       "byte 58 is damaged.\nNothing was changed."},
      {"neither IPS, BPS nor xdelta", s.original, Bytes{'B', 'P', 'S', '2', 0, 0, 0, 0},
       "Invalid IPS File Selected"},
  };
  // Source 64 bytes, target 65, one SourceRead of 65 bytes: the CRC32s hold, the action
  // reads past the source.
  {
    Case& c = cases[6];
    Bytes p{'B', 'P', 'S', '1', 0x80 | 64, 0x80 | 65, 0x80, 0x00, 0x81};  // (65 - 1) << 2
    for (std::uint32_t v : {Crc(c.image), Crc(Bytes(65, 0)), 0u}) {
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    c.patch = Resealed(p);
    c.message = "Invalid BPS File Selected\n\nThe action at byte 7 of the patch reaches outside "
                "the image.\nNothing was changed.";
  }
  if (HaveXdelta3()) {
    for (const char* sec : {"djw", "fgk"}) {
      cases.push_back({"xdelta with a secondary compressor not built in", s.original,
                       Xdelta3(s.original, s.modified, {"-S", sec}),
                       std::string("This xdelta patch needs xdelta3's ") +
                           (sec[0] == 'd' ? "DJW" : "FGK") +
                           " secondary compression, which this program cannot read.\nNothing "
                           "was changed."});
    }
  }
  SetBackups(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply("GAME.V64", c.image, c.patch), OutcomeKind::Failed);
    EXPECT_EQ(Read("GAME.V64"), c.image);
    EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.bps"}))
        << "no backup, nothing left behind";
    EXPECT_EQ(host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
    EXPECT_FALSE(host.busy);
  }
}

TEST_F(PatchTest, AWriteThatFailsLeavesTheImageAsItWas) {
  const PatchPair& s = Pair("small");
  Put("GAME.V64", s.original);
  Put("fix.bps", DataBytes("small.bps"));
  Select("GAME.V64");
  test::RecordingFileSystem fs;
  fs.FailOn("write", 1, ENOSPC);
  host.openFiles = {Path("fix.bps")};
  EXPECT_EQ(view.RunCommand(IpsPatchCommand, fs).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text,
            "Error Writing Output File\nGAME.V64: the disk is full\nThe image was left as it was.");
  EXPECT_EQ(Read("GAME.V64"), s.original);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.bps"}));
}

TEST_F(PatchTest, AReadOnlyImageIsNotPatched) {
  const PatchPair& s = Pair("small");
  Put("RO.V64", s.original);
  Put("fix.bps", DataBytes("small.bps"));
  MakeReadOnly("RO.V64");
  test::OpenToEveryone(dir.path());
  test::RunWithoutPrivileges([&] {
    Select("RO.V64");
    host.openFiles = {Path("fix.bps")};
    EXPECT_EQ(view.RunCommand(IpsPatchCommand).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text, "Error Opening File\nRO.V64: permission denied");
  });
  EXPECT_EQ(Read("RO.V64"), s.original);
}

// Past 64 MiB, in both formats: the target grows beyond the source.
TEST_F(PatchTest, ImagesLargerThan64MiBArePatched) {
  const PatchPair big = test::MakeLargePair(64 << 20, 0x5EED0064, 200);
  ASSERT_GT(big.modified.size(), std::size_t{64} << 20);
  const Bytes bps = MakeBps(big.original.data(), big.original.size(), big.modified.data(),
                            big.modified.size());
  EXPECT_LT(bps.size(), big.modified.size() / 20);
  ASSERT_EQ(Apply("GAME.V64", big.original, bps), OutcomeKind::Done) << host.LastMessage().text;
  EXPECT_TRUE(Read("GAME.V64") == big.modified);
  if (HaveXdelta3()) {
    ASSERT_EQ(Apply("GAME.V64", big.original, Xdelta3(big.original, big.modified, {}), "fix.x"),
              OutcomeKind::Done)
        << host.LastMessage().text;
    EXPECT_TRUE(Read("GAME.V64") == big.modified);
  }
}

// Past a few mebibytes the result goes to disk while the patch is still being applied: in the
// image's own order, and a failed write midway or a wrong result at the end leaves the image
// as it was and no temporary file behind.
TEST_F(PatchTest, AResultWrittenWhileItIsMadeIsRightOrLeavesNothing) {
  PatchPair big = test::MakeLargePair(12 << 20, 0x5EED0012, 40);
  const unsigned char v64[] = {0x37, 0x80, 0x40, 0x12};
  std::copy(v64, v64 + 4, big.original.begin());
  std::copy(v64, v64 + 4, big.modified.begin());
  const Bytes zOriginal = Swab(big.original), zModified = Swab(big.modified);
  const Bytes z64 = MakeBps(zOriginal.data(), zOriginal.size(), zModified.data(), zModified.size());
  ASSERT_EQ(Apply("GAME.V64", big.original, z64), OutcomeKind::Done) << host.LastMessage().text;
  EXPECT_TRUE(Read("GAME.V64") == big.modified);
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{
                "BPS Patching Successful\n\nThe patch was made for the z64 byte order: it was "
                "applied in that order and the result converted back to v64."});

  Bytes wrongTarget = z64;
  PutLe32(wrongTarget, wrongTarget.size() - 8, 0x12345678);
  wrongTarget = Resealed(wrongTarget);
  struct Case {
    const char* what;
    const Bytes* patch;
    const char* failing;
    std::string message;
  };
  const Case cases[] = {
      {"a write midway", &z64, "write",
       "Error Writing Output File\nGAME.V64: the disk is full\nThe image was left as it was."},
      {"a wrong result", &wrongTarget, nullptr,
       "The patched image's CRC32 is " + Hex(Crc(zModified)) +
           ", but the patch expects 12345678.\nNothing was written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("GAME.V64", big.original);
    Put("fix.bps", *c.patch);
    Select("GAME.V64");
    host.openFiles = {Path("fix.bps")};
    test::RecordingFileSystem fs;
    if (c.failing) fs.FailOn(c.failing, 2, ENOSPC);
    EXPECT_EQ(view.RunCommand(IpsPatchCommand, fs).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text, c.message);
    EXPECT_GE(fs.IndexOf("write", ""), 0) << "nothing was written while patching";
    EXPECT_TRUE(Read("GAME.V64") == big.original);
    EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.bps"}));
  }
}

// A large image is read in pieces side by side; any piece that cannot be read stops the patch.
TEST_F(PatchTest, AnImageThatCannotBeReadWholeIsNotPatched) {
  const PatchPair big = test::MakeLargePair(12 << 20, 0x5EED0013, 10);
  Put("GAME.V64", big.original);
  Put("fix.bps", MakeBps(big.original.data(), big.original.size(), big.modified.data(),
                         big.modified.size()));
  // Read 1 tells the patch's format, 2 reads it whole, then a read for each piece of the
  // image: three of 4 MiB, fewer on fewer cores.
  const int pieces = static_cast<int>(std::min(3u, std::max(1u, std::thread::hardware_concurrency())));
  for (int nth : {3, 2 + pieces}) {
    SCOPED_TRACE(nth);
    Select("GAME.V64");
    host.openFiles = {Path("fix.bps")};
    test::RecordingFileSystem fs;
    fs.FailOn("readat", nth, EIO);
    EXPECT_EQ(view.RunCommand(IpsPatchCommand, fs).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text,
              "Error Opening File\nGAME.V64: the disk reported an input/output error");
    EXPECT_TRUE(Read("GAME.V64") == big.original);
    EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "fix.bps"}));
  }
}

TEST_F(PatchTest, MadePatchesGiveTheModifiedImageBack) {
  for (const char* name : {"small", "moved", "shrink", "z64"}) {
    for (MadeFormat format : {MadeFormat::Bps, MadeFormat::Ips}) {
      SCOPED_TRACE(std::string(name) + (format == MadeFormat::Bps ? " bps" : " ips"));
      const PatchPair& p = Pair(name);
      const std::string image = std::string(name) == "z64" ? "GAME.Z64" : "GAME.V64";
      Put("orig", p.original);
      Put("mod", p.modified);
      std::filesystem::remove(Path("out.patch"));
      Select("orig");
      host.calls.clear();
      const Outcome made = view.RunCommand([&](CommandContext& ctx) {
        return MakePatchFiles(ctx, {Path("orig"), Path("mod"), Path("out.patch"), format, false});
      });
      ASSERT_EQ(made.kind, OutcomeKind::Done) << host.LastMessage().text;
      const Bytes patch = Read("out.patch");
      EXPECT_EQ(host.Messages(),
                std::vector<std::string>{"Patch Created\n\nout.patch: " +
                                         std::string(format == MadeFormat::Bps ? "BPS" : "IPS") +
                                         " patch of " + std::to_string(patch.size()) + " bytes."});
      if (format == MadeFormat::Bps) {
        // As small as the reference tool's patches give or take a few per cent.
        const std::size_t reference = DataBytes(std::string(name) + ".bps").size();
        EXPECT_LE(patch.size(), reference * 105 / 100);
      }
      ASSERT_EQ(Apply(image, p.original, patch, "out.patch"), OutcomeKind::Done)
          << host.LastMessage().text;
      EXPECT_TRUE(Read(image) == p.modified);
      std::filesystem::remove(Path(image));
    }
  }
}

// The patch is written into a temporary named for it, under its lock (so that no other run
// sweeps it meanwhile); a folder that cannot be synced fails the command saying what is there.
TEST_F(PatchTest, AMadePatchsTemporaryIsNamedAndLockedAndAFailedFolderSyncIsSaid) {
  const PatchPair& p = Pair("small");
  Put("orig", p.original);
  Put("mod", p.modified);
  Select("orig");
  auto make = [&](test::RecordingFileSystem& files) {
    return view.RunCommand([&](CommandContext& ctx) {
      return MakePatchFiles(ctx, {Path("orig"), Path("mod"), Path("out.bps"), MadeFormat::Bps, true});
    }, files);
  };
  {
    ImageLock other;
    std::string why;
    ASSERT_TRUE(other.Acquire(Path("out.bps"), &why)) << why;
    host.calls.clear();
    test::RecordingFileSystem files;
    EXPECT_EQ(make(files).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{"out.bps is being changed by another Corvane run."});
    EXPECT_EQ(files.IndexOf("maketemp", ""), -1) << files.Trace();
  }
  host.calls.clear();
  test::RecordingFileSystem files;
  files.FailOn("syncdir", 1, EIO);
  EXPECT_EQ(make(files).kind, OutcomeKind::Failed);
  const int made = files.IndexOf("maketemp", "");
  ASSERT_GE(made, 0) << files.Trace();
  EXPECT_EQ(files.calls[made].path, Path("CV.out.bps.XXXXXX.TMP"));
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"out.bps was written, but the folder could "
                                                      "not be synced: the disk reported an "
                                                      "input/output error."});
  EXPECT_FALSE(Read("out.bps").empty());
  EXPECT_EQ(Files(), (std::vector<std::string>{"mod", "orig", "out.bps"}));
}

TEST(BpsMaking, FindsMovedAndRepeatedBlocks) {
  // 1 MiB of noise; the target moves a 64 KiB block, inserts new noise and repeats it.
  const Bytes source = test::RandomBytes(1 << 20, 7);
  const Bytes fresh = test::RandomBytes(4096, 8);
  Bytes target(source.begin() + (512 << 10), source.begin() + (576 << 10));
  target.insert(target.end(), source.begin(), source.begin() + (512 << 10));
  target.insert(target.end(), fresh.begin(), fresh.end());
  target.insert(target.end(), fresh.begin(), fresh.end());
  target.insert(target.end(), source.begin() + (576 << 10), source.end());
  const Bytes patch = MakeBps(source.data(), source.size(), target.data(), target.size());
  EXPECT_LT(patch.size(), 4096u + 100u) << "the moved block and the repeat are copies";
  BpsHeader h;
  ASSERT_EQ(ReadBps(patch, &h), BpsRead::Ok);
  ByteVec out;
  std::size_t where = 0;
  std::uint32_t found = 0;
  ASSERT_EQ(ApplyBps(patch, h, source.data(), source.size(), &out, &where, &found), BpsApply::Ok);
  EXPECT_TRUE(out == target);
  // Empty images either side.
  for (const auto& [a, b] : {std::pair<Bytes, Bytes>{{}, fresh}, {fresh, {}}, {{}, {}}}) {
    const Bytes p = MakeBps(a.data(), a.size(), b.data(), b.size());
    ASSERT_EQ(ReadBps(p, &h), BpsRead::Ok);
    ASSERT_EQ(ApplyBps(p, h, a.data(), a.size(), &out, &where, &found), BpsApply::Ok);
    EXPECT_TRUE(out == b);
  }
}

TEST(IpsMaking, KeepsToWhatIpsCanSay) {
  constexpr std::size_t k16M = std::size_t{1} << 24;
  const Bytes base = test::RandomBytes(k16M + 4096, 3);
  struct Case {
    const char* what;
    std::function<Bytes()> modified;
    bool ok;
    std::string why;
  };
  const Case cases[] = {
      {"a change at the last addressable byte", [&] { Bytes m = base; m[k16M - 1] ^= 1; return m; },
       true, ""},
      {"a change at 16 MiB", [&] { Bytes m = base; m[k16M] ^= 1; return m; }, false,
       "An IPS patch cannot address past 16 MiB: the images differ at byte 0x1000000. Make a BPS "
       "patch instead."},
      {"a record that would start at \"EOF\"", [&] { Bytes m = base; m[0x454F46] ^= 1; return m; },
       true, ""},
      {"a shorter result", [&] { return Bytes(base.begin(), base.begin() + 5000); }, true, ""},
      {"a shorter result of 16 MiB", [&] { return Bytes(base.begin(), base.begin() + k16M); },
       false,
       "An IPS patch cannot cut an image to 16 MiB or more (here 16777216 bytes). Make a BPS "
       "patch instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes m = c.modified();
    ByteVec patch;
    std::string why;
    ASSERT_EQ(MakeIps(base.data(), base.size(), m.data(), m.size(), &patch, &why), c.ok);
    EXPECT_EQ(why, c.why);
    if (!c.ok) continue;
    // Applied by the IPS reader, the patch gives the modified image.
    test::TempDir dir;
    test::WriteFileBytes(dir.str() + "/p.ips", Bytes(patch.begin(), patch.end()));
    test::WriteFileBytes(dir.str() + "/img", base);
    ReadOnlyFile pf;
    ASSERT_TRUE(pf.Open(dir.str() + "/p.ips"));
    const int fd = OpenForUpdate(SystemFiles(), dir.str() + "/img");
    ASSERT_GE(fd, 0);
    IpsSummary summary;
    EXPECT_EQ(ApplyIpsRecords(SystemFiles(), fd, pf, &summary), IpsResult::Whole);
    SystemFiles().Close(fd);
    EXPECT_TRUE(test::ReadFileBytes(dir.str() + "/img") == m);
    if (std::string(c.what).find("EOF") != std::string::npos) {
      // One record, starting a byte early, of the byte before and the changed one.
      const Bytes expect{'P', 'A', 'T', 'C', 'H', 0x45, 0x4F, 0x45, 0, 2, m[0x454F45], m[0x454F46],
                         'E', 'O', 'F'};
      EXPECT_TRUE(Bytes(patch.begin(), patch.end()) == expect);
    }
    if (m.size() < base.size()) {
      EXPECT_TRUE(summary.hasNewLength);
      EXPECT_EQ(summary.newLength, m.size());
    }
  }
}

TEST(IpsMaking, WritesARunOfOneValueAsARunRecord) {
  const Bytes base = test::RandomBytes(8192, 5);
  Bytes m = base;
  std::fill(m.begin() + 1000, m.begin() + 3000, 0xAA);
  ByteVec patch;
  std::string why;
  ASSERT_TRUE(MakeIps(base.data(), base.size(), m.data(), m.size(), &patch, &why));
  const Bytes expect{'P', 'A', 'T', 'C', 'H', 0, 0x03, 0xE8, 0, 0, 0x07, 0xD0, 0xAA, 'E', 'O', 'F'};
  EXPECT_TRUE(Bytes(patch.begin(), patch.end()) == expect) << patch.size() << " bytes";
}

}  // namespace
}  // namespace corvane
