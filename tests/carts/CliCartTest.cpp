// corvane-cli send to the SummerCart64 model over a pseudo-terminal: each image order and a PX
// file arrive in z64 order byte for byte with the cart set up; every fault gives its message
// and leaves the host's files as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "carts/Cic.h"
#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/Sc64Sim.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// More than one chunk (4 MiB) with a short last one.
constexpr std::size_t kImageSize = (4u << 20) + (512u << 10) + 4;

// A z64 image with random boot code and, when `edType` is not 0, the header's ED marker.
Bytes MakeZ64(std::size_t size, int edType, std::uint32_t seed = 5) {
  Bytes z = MakeIntelImage(size, {}, seed);
  if (edType) {
    z[0x3C] = 'E';
    z[0x3D] = 'D';
    z[0x3F] = static_cast<std::uint8_t>(edType << 4);
  }
  return z;
}

Bytes ToN64(Bytes z) {
  for (std::size_t i = 0; i + 3 < z.size(); i += 4) {
    std::swap(z[i], z[i + 3]);
    std::swap(z[i + 1], z[i + 2]);
  }
  return z;
}

// Starts the model or fails the test.
void Start(Sc64Sim& sim) {
  std::string why;
  ASSERT_TRUE(sim.Start(&why)) << why;
}

// The frames' command bytes in order, M runs folded ("vVRM*CCB").
std::string Ids(const Sc64Sim& sim) {
  std::string ids;
  for (const SimFrame& f : sim.Frames()) {
    if (f.id == 'M' && !ids.empty() && ids.back() == '*') continue;
    ids.push_back(f.id);
    if (f.id == 'M') ids.push_back('*');
  }
  return ids;
}

struct OrderRow {
  const char* name;
  const char* file;
  std::function<Bytes(const Bytes&)> make;
};

TEST(CliCart, EachOrderArrivesInZ64OrderWithTheCartSetUp) {
  const std::vector<OrderRow> rows = {
      {"z64", "game.z64", [](const Bytes& z) { return z; }},
      {"v64", "game.v64", [](const Bytes& z) { return SwapPairs(z); }},
      {"n64", "game.n64", [](const Bytes& z) { return ToN64(z); }},
  };
  for (const OrderRow& row : rows) {
    TempDir dir;
    const Bytes z64 = MakeZ64(kImageSize, 1);  // ED marker: EEPROM 4 Kbit
    const Bytes file = row.make(z64);
    const std::string path = dir.Write(row.file, file);
    Sc64Sim sim;
    Start(sim);
    const auto r = RunCli({"send", "--port", "sc64:" + sim.Device(), row.file}, dir.str());
    sim.Stop();
    EXPECT_EQ(r.exitCode, 0) << row.name << ": " << r.err;
    EXPECT_EQ(sim.SdramHigh(), kImageSize) << row.name;
    EXPECT_EQ(std::memcmp(sim.Sdram(), z64.data(), z64.size()), 0) << row.name;
    EXPECT_EQ(Ids(sim), "vVRM*CCB") << row.name;
    EXPECT_EQ(sim.Config(6), 1u) << row.name;  // EEPROM 4 Kbit
    EXPECT_EQ(sim.Config(5), 1u) << row.name;  // through the bootloader
    EXPECT_EQ(sim.Config(8), 3u) << row.name;  // TV type untouched
    EXPECT_EQ(sim.CicSeed(), 0x3F) << row.name;
    EXPECT_EQ(sim.CicChecksum(), BootCodeChecksum(z64.data() + 0x40, 0x3F)) << row.name;
    EXPECT_TRUE(Has(r.err, "The boot code matches no known boot chip (a homebrew IPL3?): it is "
                           "sent with the 6102's seed 3F.")) << r.err;
    EXPECT_TRUE(Has(r.err, "Save type EEPROM 4 Kbit, as the header's ED marker says")) << r.err;
    EXPECT_TRUE(Has(r.err, "Sent 4.5 MiB in ")) << r.err;
    EXPECT_EQ(ReadFileBytes(path), file) << row.name;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{row.file}) << row.name;
  }
}

TEST(CliCart, ACompressedImageIsUnpackedOnTheWay) {
  TempDir dir;
  const Bytes z64 = MakeZ64(kImageSize, 5);  // ED marker 5: FlashRAM
  dir.Write("game.v64", SwapPairs(z64));
  auto r = RunCli({"compress", "--no-backup", "game.v64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto names = ListDir(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const Bytes packed = ReadFileBytes((dir.path() / names[0]).string());
  ASSERT_NE(packed.size(), z64.size());
  Sc64Sim sim;
  Start(sim);
  r = RunCli({"send", "--port=sc64:" + sim.Device(), names[0]}, dir.str());
  sim.Stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sim.SdramHigh(), kImageSize);
  EXPECT_EQ(std::memcmp(sim.Sdram(), z64.data(), z64.size()), 0);
  EXPECT_EQ(sim.Config(6), 4u);  // FlashRAM in the cart's numbering
  EXPECT_EQ(ReadFileBytes((dir.path() / names[0]).string()), packed);
  EXPECT_EQ(ListDir(dir.path()), names);
}

TEST(CliCart, ADamagedCompressedImageStopsWithItsReason) {
  TempDir dir;
  dir.Write("game.v64", SwapPairs(MakeZ64(kImageSize, 0)));
  auto r = RunCli({"compress", "--no-backup", "game.v64"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string packedPath = (dir.path() / ListDir(dir.path())[0]).string();
  Bytes packed = ReadFileBytes(packedPath);
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) packed[i] ^= 0x5A;
  WriteFileBytes(packedPath, packed);
  Sc64Sim sim;
  Start(sim);
  r = RunCli({"send", "--port=sc64:" + sim.Device(), fs::path(packedPath).filename().string()}, dir.str());
  sim.Stop();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "The compressed image cannot be unpacked: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "The cart holds only part of the image: send it again.")) << r.err;
  EXPECT_EQ(ReadFileBytes(packedPath), packed);
  EXPECT_EQ(ListDir(dir.path()).size(), 1u);
}

TEST(CliCart, SaveTypeAndTvFromTheCommandLine) {
  TempDir dir;
  dir.Write("game.z64", MakeZ64(kImageSize, 1));
  Sc64Sim sim;
  Start(sim);
  const std::string port = "--port=sc64:" + sim.Device();
  auto r = RunCli({"send", port, "--save-type", "sram", "--tv", "pal", "game.z64"}, dir.str());
  sim.Stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sim.Config(6), 3u);
  EXPECT_EQ(sim.Config(8), 0u);
  EXPECT_TRUE(Has(r.err, "Save type SRAM 256 Kbit, as --save-type says")) << r.err;

  r = RunCli({"send", port, "--save-type", "floppy", "game.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "--save-type takes none, eeprom4k, eeprom16k, sram, flashram, sram768k or sram1m")) << r.err;
  r = RunCli({"send", port, "--tv", "secam", "game.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "--tv takes ntsc, pal or mpal")) << r.err;
  r = RunCli({"send", "--save-type", "sram", "game.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Has(r.err, "--save-type and --tv go with a flashcart's --port")) << r.err;
}

TEST(CliCart, TheTraceRecordsTheFrames) {
  TempDir dir;
  dir.Write("game.z64", MakeZ64(kImageSize, 0));
  Sc64Sim sim;
  Start(sim);
  const auto r = RunCli({"send", "--port", "sc64:" + sim.Device(), "--trace", "t.txt", "game.z64"}, dir.str());
  sim.Stop();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = ReadText((dir.path() / "t.txt").string());
  EXPECT_TRUE(Has(trace, "# > CMD M 0x00400000 0x00080004 +524292 bytes")) << trace;
  EXPECT_TRUE(Has(trace, "# < CMP M 0 bytes")) << trace;
  EXPECT_TRUE(Has(trace, "# > CMD B 0x003F")) << trace;
  EXPECT_TRUE(Has(r.err, "Save type none, the image says none")) << r.err;
}

TEST(CliCart, PacketsBetweenAnswersAreSkippedAndTraced) {
  TempDir dir;
  const Bytes z64 = MakeZ64(kImageSize, 0);
  dir.Write("game.z64", z64);
  Sc64SimOptions options;
  options.packetsBeforeAnswers = 2;
  Sc64Sim sim(options);
  Start(sim);
  const auto r = RunCli({"send", "--port", "sc64:" + sim.Device(), "--trace", "t.txt", "game.z64"}, dir.str());
  sim.Stop();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(std::memcmp(sim.Sdram(), z64.data(), z64.size()), 0);
  const std::string trace = ReadText((dir.path() / "t.txt").string());
  EXPECT_TRUE(Has(trace, "# < PKT I 19 bytes")) << trace;
  EXPECT_TRUE(Has(trace, "# packet 'I' of 19 bytes skipped")) << trace;
}

struct FaultRow {
  const char* what;
  std::function<void(Sc64SimOptions&)> set;
  std::string text;  // after "The SummerCart64 on DEVICE "
  bool partial;
};

TEST(CliCart, EveryFaultGivesItsMessageAndLeavesTheFilesAsTheyWere) {
  const std::vector<FaultRow> rows = {
      {"stall in the image", [](Sc64SimOptions& o) { o.stallOn = 'M'; o.faultNth = 2; },
       "did not answer 'M' (memory write) at 0x00400000, 524292 bytes within 3.0 s.", true},
      {"refused config", [](Sc64SimOptions& o) { o.refuseOn = 'C'; },
       "refused 'C' (config set) of config 6 to 2.", false},
      {"unplugged in the middle", [](Sc64SimOptions& o) { o.closeOn = 'M'; o.faultNth = 2; },
       "went away (unplugged?) during 'M' (memory write) at 0x00400000, 524292 bytes: the line was closed.", true},
      {"truncated version", [](Sc64SimOptions& o) { o.truncateOn = 'V'; },
       "stopped in the middle of its answer to 'V' (version get): nothing more came for 3.0 s.", false},
      {"wrong command byte", [](Sc64SimOptions& o) { o.wrongIdOn = 'R'; },
       "answered command 'v' when 'R' (state reset) was sent.", false},
  };
  for (const FaultRow& row : rows) {
    TempDir dir;
    const Bytes file = SwapPairs(MakeZ64(kImageSize, 2));
    const std::string path = dir.Write("game.v64", file);
    Sc64SimOptions options;
    row.set(options);
    Sc64Sim sim(options);
    Start(sim);
    const auto r = RunCli({"send", "--port", "sc64:" + sim.Device(), "game.v64"}, dir.str());
    sim.Stop();
    EXPECT_EQ(r.exitCode, 1) << row.what << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "The SummerCart64 on " + sim.Device() + " " + row.text)) << row.what << ": " << r.err;
    EXPECT_EQ(Has(r.err, "The cart holds only part of the image: send it again."), row.partial) << row.what;
    EXPECT_EQ(ReadFileBytes(path), file) << row.what;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"game.v64"}) << row.what;
  }
}

TEST(CliCart, CtrlCCancelsASendThatIsUnderWay) {
  TempDir dir;
  TempDir config;
  const Bytes file = MakeZ64(4u << 20, 0);
  dir.Write("game.z64", file);
  Sc64SimOptions options;
  options.stopReadingAfter = 1500000;  // the cart takes part, then the host's writes wait
  Sc64Sim sim(options);
  Start(sim);
  SpawnOptions spawn;
  spawn.cwd = dir.str();
  spawn.configDir = config.str();
  spawn.errPath = (config.path() / "err.txt").string();
  const pid_t pid = SpawnCli({"send", "--port", "sc64:" + sim.Device(), "game.z64"}, spawn);
  // The run starts and sends 1.5 MB first: the bound of a whole run.
  const auto until = Clock::now() + std::chrono::seconds(test::kProcessBoundSeconds);
  while (sim.BytesSoFar() < 1500000 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(sim.BytesSoFar(), 1500000u)
      << "the send never got 1.5 MB to the cart within " << test::kProcessBoundSeconds << " s";
  ::kill(pid, SIGINT);
  // A cancelled send exits 3 with its message; one that missed the press would fail on the
  // cart's 3 s silence instead (exit 1), so the code tells the two apart on any machine.
  const int code = test::WaitForExit(pid);
  sim.Stop();
  EXPECT_EQ(code, 3) << ReadText(spawn.errPath);
  EXPECT_TRUE(Has(ReadText(spawn.errPath), "Send Cancelled")) << ReadText(spawn.errPath);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"game.z64"});
}

TEST(CliCart, RefusesWhatCannotGoBeforeOpeningAnything) {
  TempDir dir;
  Bytes bios(262144, 0);
  bios[4096] = 0x48;
  bios[4097] = 0x48;
  bios[4098] = 0x8A;
  dir.Write("unit.bin", bios);
  Sc64Sim sim;
  Start(sim);
  const std::string port = "--port=sc64:" + sim.Device();
  auto r = RunCli({"send", port, "unit.bin"}, dir.str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "A BIOS file is for the backup unit: a flashcart takes cartridge images only.")) << r.err;

  const std::string big = dir.Write("big.z64", MakeZ64(8192, 0));
  fs::resize_file(big, (64u << 20) + 4);
  r = RunCli({"send", port, "big.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "is larger than 64 MiB: images that need the SummerCart64's flash memory cannot be sent yet.")) << r.err;

  r = RunCli({"send", "--port", "64drive:SERIAL1", "big.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "is larger than 64 MiB: the 64drive's extended memory is not used yet.")) << r.err;
  sim.Stop();
  EXPECT_TRUE(sim.Frames().empty());
  EXPECT_EQ(sim.BytesFromHost(), 0u);
}

TEST(CliCart, WithoutACartPluggedInTheSendSaysSo) {
  TempDir dir;
  dir.Write("game.z64", MakeZ64(8192, 0));
  const auto r = RunCli({"send", "--port", "sc64", "game.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "No SummerCart64 is plugged in: connect it by USB")) << r.err;
}

}  // namespace
}  // namespace corvane::test
