// corvane-cli send to the EverDrive-64 model: the image in z64 order, padded to 512 bytes, the
// save type written into the copy sent (never into the file), the game started with its save
// name; a console that is off, an old OS, a stalled and an unplugged line each say so.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/Ed64Sim.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane::test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 4 MiB and 1000 bytes is 4195304 bytes. Rounded up that is 8194 units of 512 bytes, or 4195328
// bytes, so the cart receives 24 bytes of padding. The size is a multiple of 4, so the word and
// pair swaps below reach every byte.
constexpr std::size_t kSize = (4u << 20) + 1000;  // not a whole number of 512-byte units

// Joins the command letters of the received frames in arrival order, so a test can compare a whole
// exchange with one string such as "tWts".
std::string Letters(const Ed64Sim& sim) {
  std::string s;
  for (const auto& f : sim.Frames()) s.push_back(f.letter);
  return s;
}

// ASSERT needs a function returning void, and a failure leaves just this helper: the test records
// it and runs on.
void Start(Ed64Sim& sim) {
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
}

TEST(CliEd64, EachOrderArrivesPaddedInZ64OrderAndTheGameStarts) {
  const Bytes z64 = MakeIntelImage(kSize, {}, 11);
  Bytes n64 = z64;
  // Reverses each group of four bytes, so 0 1 2 3 becomes 3 2 1 0. The bound would leave a tail
  // shorter than four bytes as it is.
  for (std::size_t i = 0; i + 3 < n64.size(); i += 4) {
    std::swap(n64[i], n64[i + 3]);
    std::swap(n64[i + 1], n64[i + 2]);
  }
  struct Row {
    std::string file;
    Bytes data;
    bool compress;  // packed into PX with corvane-cli compress first
  } rows[] = {{"game.z64", z64, false}, {"game.v64", SwapPairs(z64), false},
              {"game.n64", n64, false}, {"game.v64", SwapPairs(z64), true}};
  // Taken by reference, not const, because the packed row replaces its own name and data below.
  for (Row& row : rows) {
    TempDir dir;
    std::string path = dir.Write(row.file, row.data);
    if (row.compress) {
      ASSERT_EQ(RunCli({"compress", "--no-backup", row.file}, dir.str()).exitCode, 0);
      // The name of the packed file is read from the directory, so index 0 is right just as long
      // as compress leaves nothing that is listed before it.
      const std::string packed = ListDir(dir.path())[0];
      path = (dir.path() / packed).string();
      // From here on the row describes the packed file: its name must come back as the save name
      // and its bytes must stay as they are, while the cart's ROM is still compared with the
      // unpacked z64 image.
      row.data = ReadFileBytes(path);
      row.file = packed;
    }
    Ed64Sim sim;
    Start(sim);
    const auto r = RunCli({"send", "--port", "ed64:" + sim.Device(), row.file}, dir.str());
    sim.Stop();
    EXPECT_EQ(r.exitCode, 0) << row.file << ": " << r.err;
    EXPECT_EQ(Letters(sim), "tWts") << row.file;
    // An EXPECT that failed above does not end the test, so this guards the index 1 used next.
    // That frame is the 'W' of "tWts", the image write.
    ASSERT_GE(sim.Frames().size(), 2u);
    EXPECT_EQ(sim.Frames()[1].address, 0x10000000u);
    EXPECT_EQ(sim.Frames()[1].units, (kSize + 511) / 512);
    // Counts the padding too, 4195328 bytes, while the comparison after it stops at kSize, where
    // the image ends.
    EXPECT_EQ(sim.Written(), (kSize + 511) / 512 * 512) << row.file;
    EXPECT_EQ(std::memcmp(sim.Rom(), z64.data(), kSize), 0) << row.file;
    EXPECT_TRUE(sim.Started());
    EXPECT_EQ(sim.SaveName(), row.file);
    EXPECT_EQ(sim.StrayBytes(), 0u);
    EXPECT_TRUE(Has(r.err, "The EverDrive-64 takes no boot chip over USB: its OS works it out")) << r.err;
    EXPECT_EQ(ReadFileBytes(path), row.data);
  }
}

TEST(CliEd64, TheSaveTypeGoesIntoTheCopyNotTheFile) {
  TempDir dir;
  const Bytes z64 = MakeIntelImage(kSize, {}, 12);
  const std::string path = dir.Write("game.z64", z64);
  Ed64Sim sim;
  Start(sim);
  const auto r = RunCli({"send", "--port", "ed64:" + sim.Device(), "--save-type", "flashram", "game.z64"}, dir.str());
  sim.Stop();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sim.Rom()[0x3C], 'E');
  EXPECT_EQ(sim.Rom()[0x3D], 'D');
  // The type sits in the high four bits of 0x3F and the low four bits keep the image's own value:
  // a byte of 0x01 would become 0x51.
  EXPECT_EQ(sim.Rom()[0x3F] >> 4, 5);  // FlashRAM in the marker's numbering
  EXPECT_EQ(sim.Rom()[0x3F] & 0x0F, z64[0x3F] & 0x0F);
  // From 0x40 on the copy must equal the image, so the marker may not spill past the header.
  EXPECT_EQ(std::memcmp(sim.Rom() + 0x40, z64.data() + 0x40, kSize - 0x40), 0);
  EXPECT_EQ(ReadFileBytes(path), z64);
  EXPECT_TRUE(Has(r.err, "Save type FlashRAM 1 Mbit, as --save-type says (written into the header of the copy sent)")) << r.err;
}

TEST(CliEd64, ASmallImageGetsTheChecksumAreaClearedFirst) {
  TempDir dir;
  dir.Write("tiny.z64", MakeIntelImage(8192, {}, 13));
  Ed64Sim sim;
  Start(sim);
  const auto r = RunCli({"send", "--port", "ed64:" + sim.Device(), "tiny.z64"}, dir.str());
  sim.Stop();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compared with "tWts", a 'c' fill and one more 't' come before the write.
  EXPECT_EQ(Letters(sim), "tctWts");
  const auto& fill = sim.Frames()[1];
  EXPECT_EQ(fill.address, 0x10000000u);
  // 0x101000 bytes are the first 0x1000 of the ROM and the 1 MiB after them, which makes 2056
  // units. An image of 8192 bytes covers just the first 16 of these, so the rest must not keep
  // what an earlier game left.
  EXPECT_EQ(fill.units, 0x101000u / 512);
  EXPECT_EQ(fill.arg, 0u);
}

TEST(CliEd64, EachFaultSaysWhatToDo) {
  struct Row {
    const char* what;
    std::function<void(Ed64SimOptions&)> set;
    std::string text;
    // Whether the message must add that the cart holds part of the image. It is compared for
    // equality, so false also demands that the sentence is absent.
    bool partial;
  };
  // The limit of 2000000 bytes in the last two rows lies inside the 4195304-byte image, so both
  // faults strike while it is being written. The first two rows fail before the image is sent,
  // which is why they expect no partial image.
  const std::vector<Row> rows = {
      {"console off", [](Ed64SimOptions& o) { o.consoleOff = true; },
       "did not answer: switch the console on and leave it in the cart's menu, then send again.", false},
      {"old OS", [](Ed64SimOptions& o) { o.oldOs = true; },
       "runs an old cart OS (it answers \"cmdk\"): uploads over USB need an OS that answers \"cmdr\"; "
       "update the cart's OS.", false},
      {"stops reading", [](Ed64SimOptions& o) { o.stopReadingAfter = 2000000; },
       "stopped taking data during the image write: nothing moved for 2 s.", true},
      {"unplugged", [](Ed64SimOptions& o) { o.closeAfter = 2000000; },
       "went away (unplugged?) during the image write.", true},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const Bytes file = MakeIntelImage(kSize, {}, 14);
    const std::string path = dir.Write("game.z64", file);
    Ed64SimOptions options;
    row.set(options);
    Ed64Sim sim(options);
    Start(sim);
    const auto r = RunCli({"send", "--port", "ed64:" + sim.Device(), "game.z64"}, dir.str());
    sim.Stop();
    EXPECT_EQ(r.exitCode, 1) << row.what << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "The EverDrive-64 on " + sim.Device() + " " + row.text)) << row.what << ": " << r.err;
    EXPECT_EQ(Has(r.err, "The cart holds only part of the image: send it again."), row.partial) << row.what;
    EXPECT_FALSE(sim.Started()) << row.what;
    EXPECT_EQ(ReadFileBytes(path), file) << row.what;
    // The directory must hold the image and nothing else, so a failed send may leave no temporary
    // file beside it.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"game.z64"}) << row.what;
  }
}

TEST(CliEd64, NoTvTypeOverUsb) {
  TempDir dir;
  dir.Write("game.z64", MakeIntelImage(8192, {}, 15));
  Ed64Sim sim;
  Start(sim);
  const auto r = RunCli({"send", "--port", "ed64:" + sim.Device(), "--tv", "pal", "game.z64"}, dir.str());
  sim.Stop();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "The EverDrive-64 takes no TV type over USB: send without --tv.")) << r.err;
  // The option is refused before the first frame, so the cart does not even see the opening 't'.
  EXPECT_TRUE(sim.Frames().empty());
}

}  // namespace
}  // namespace corvane::test
