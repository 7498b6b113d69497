// The 64drive through the libftdi seam with its model behind it: the image uploaded into the
// cartridge ROM bank in z64 order in 512-byte multiples, save type and CIC set; each fault's
// message; and libftdi itself when no 64drive is plugged in.
#include <gtest/gtest.h>

#include <cstring>

#include "carts/CartSend.h"
#include "carts/Cic.h"
#include "carts/FtdiLink.h"
#include "core/ImageInfo.h"
#include "tests/support/Drive64Model.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"
#include "tests/support/ScriptedHost.h"

namespace corvane::test {
namespace {

// The 1000 bytes past 4 MiB force a second upload frame and 24 bytes of padding, which the frame
// and fault tests below rely on.
constexpr std::size_t kSize = (4u << 20) + 1000;

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// The model is handed over as a unique_ptr and may be gone when the send returns. Its records
// therefore live in a shared state that the test can still read.
struct CartRun {
  std::shared_ptr<Drive64State> state = std::make_shared<Drive64State>();
  ScriptedHost host;
  Outcome outcome;
};

// Sends `path` to a model made with `model`.
void Send(CartRun& run, const std::string& path, Drive64ModelOptions model = {}, CartSendOptions options = {}) {
  CommandContext ctx(run.host, Settings());
  // The image is identified first because the send takes its kind and info from the context, not
  // just its path.
  const IdentifyResult id = IdentifyImage(path);
  ctx.path = path;
  ctx.kind = id.kind;
  ctx.info = id.info;
  // Replaces the opener in the caller's options, so no real device is touched. The text after
  // "64drive:" must arrive here unchanged as the serial. `run` is captured by reference and has to
  // outlive the send, while `model` is copied.
  options.openFtdi = [&run, model](const std::string& serial, std::string*) -> std::unique_ptr<FtdiLink> {
    EXPECT_EQ(serial, "RA3B53SW");
    return std::make_unique<Drive64Model>(model, run.state);
  };
  run.outcome = SendToCart(ctx, "64drive:RA3B53SW", options);
}

// Works on its own copy, so the caller's image stays unmarked. The type goes into the high four
// bits and the low four are cleared: type 3 stores 0x30.
Bytes WithEd(Bytes z, int type) {
  z[0x3C] = 'E';
  z[0x3D] = 'D';
  z[0x3F] = static_cast<std::uint8_t>(type << 4);
  return z;
}

TEST(Drive64, UploadsInZ64OrderPaddedAndSetsSaveTypeAndCic) {
  const Bytes z64 = WithEd(MakeIntelImage(kSize, {}, 21), 3);  // ED marker 3: SRAM
  TempDir dir;
  const std::string path = dir.Write("game.v64", SwapPairs(z64));
  CartRun run;
  Send(run, path);
  ASSERT_TRUE(run.outcome.IsDone()) << run.outcome.reason;
  const auto& s = *run.state;
  EXPECT_EQ(std::memcmp(s.rom.data(), z64.data(), kSize), 0);
  const std::size_t padded = (kSize + 511) / 512 * 512;
  EXPECT_EQ(s.romHigh, padded);
  // The 24 bytes from kSize up to the padded end must be 0xFF. ASSERT ends the test at the first
  // wrong one instead of reporting each.
  for (std::size_t i = kSize; i < padded; ++i) ASSERT_EQ(s.rom[i], 0xFF) << i;
  // Five frames: the version query, two uploads, the save type and the CIC. ASSERT is needed
  // because the checks below index up to 4.
  ASSERT_EQ(s.frames.size(), 5u);
  EXPECT_EQ(s.frames[0].cmd, 0x80);
  EXPECT_EQ(s.frames[1].cmd, 0x20);
  // The first argument is the offset and the second the length with 0x01000000 set above it. The
  // first 4 MiB go to offset 0 as 0x01400000, and the remaining 1000 bytes, padded to 1024, go to
  // 0x400000 as 0x01000400.
  EXPECT_EQ(s.frames[1].args, (std::vector<std::uint32_t>{0, 0x01000000u | (4u << 20)}));
  EXPECT_EQ(s.frames[2].args, (std::vector<std::uint32_t>{4u << 20, 0x01000000u | 1024u}));
  EXPECT_EQ(s.frames[3].cmd, 0x70);
  // The options passed name no save type, so this value can come just from the marker put into the
  // header.
  EXPECT_EQ(s.saveType, 3);  // SRAM 256 Kbit
  EXPECT_EQ(s.frames[4].cmd, 0x72);
  EXPECT_EQ(s.cic, 0x80000001);  // unknown code: the 6102
  EXPECT_EQ(s.strayBytes, 0u);
  const auto status = run.host.StatusTexts();
  EXPECT_TRUE(Has(status, "64drive (serial MODEL1), HW2, firmware 2.05"));
  EXPECT_TRUE(Has(status, "switch the console on now (the 64drive has no boot command)"));
  // The whole list is compared, so any further message would fail the test as well.
  EXPECT_EQ(run.host.Messages(), std::vector<std::string>{
                                     "The boot chip of this boot code is not one the 64drive "
                                     "emulates: it is set to 6102."});
}

TEST(Drive64, EveryOrderAndAPxFileArriveInZ64Order) {
  const Bytes z64 = MakeIntelImage(kSize, {}, 25);
  Bytes n64 = z64;
  for (std::size_t i = 0; i + 3 < n64.size(); i += 4) {
    std::swap(n64[i], n64[i + 3]);
    std::swap(n64[i + 1], n64[i + 2]);
  }
  TempDir dir;
  std::vector<std::string> files = {dir.Write("a.z64", z64), dir.Write("b.n64", n64)};
  // Packing gets a directory of its own: the packed file is found as entry 0, which a.z64 and
  // b.n64 would otherwise take.
  TempDir packDir;
  packDir.Write("c.v64", SwapPairs(z64));
  ASSERT_EQ(RunCli({"compress", "--no-backup", "c.v64"}, packDir.str()).exitCode, 0);
  files.push_back((packDir.path() / ListDir(packDir.path())[0]).string());
  for (const std::string& file : files) {
    CartRun run;
    Send(run, file);
    ASSERT_TRUE(run.outcome.IsDone()) << file << ": " << run.outcome.reason;
    EXPECT_EQ(std::memcmp(run.state->rom.data(), z64.data(), kSize), 0) << file;
    // 0 is a value the cart was given. A save type that was never set reads -1, as the Cancel test
    // below expects.
    EXPECT_EQ(run.state->saveType, 0) << file;  // nothing says a save type
  }
}

TEST(Drive64, Hw1TakesNoCicAndSram1MbitCannotBeEmulated) {
  TempDir dir;
  const std::string path = dir.Write("game.z64", MakeIntelImage(kSize, {}, 22));
  {
    CartRun run;
    Drive64ModelOptions model;
    model.hw1 = true;
    Send(run, path, model);
    ASSERT_TRUE(run.outcome.IsDone()) << run.outcome.reason;
    // -1 means that no CIC command arrived, although the send itself ends as done.
    EXPECT_EQ(run.state->cic, -1);
    EXPECT_TRUE(Has(run.host.StatusTexts(), "The 64drive HW1 takes no boot chip over USB: set it on the cart"));
  }
  {
    CartRun run;
    CartSendOptions options;
    // Given through the options, since the generated image carries no marker of its own.
    options.saveType = SaveType::Sram1m;
    Send(run, path, {}, options);
    // The outcome is a failure even though the whole image arrived, so the reason has to say both
    // things.
    EXPECT_TRUE(run.outcome.IsFailed());
    EXPECT_EQ(run.outcome.reason, "The 64drive cannot emulate the save type SRAM 1 Mbit: the image was sent, its saves will not work.");
  }
}

TEST(Drive64, EachFaultGivesItsMessage) {
  struct Row {
    const char* what;
    Drive64ModelOptions model;
    std::string text;
    bool partial;
  };
  // Lets each row build its options inside the table. The lambdas capture nothing and so convert
  // to the plain function pointer taken here.
  auto with = [](void (*set)(Drive64ModelOptions&)) {
    Drive64ModelOptions o;
    set(o);
    return o;
  };
  // An image of kSize takes two 0x20 frames, so faultNth = 2 strikes the last 1024 bytes with 4
  // MiB already on the cart: partial is true. The wrong completion ends in 71 where 70 was sent,
  // and it comes after the uploads, so the image is whole. The stranger is turned away at the
  // version answer, before any upload.
  const std::vector<Row> rows = {
      {"stall", with([](Drive64ModelOptions& o) { o.stallOn = 0x20; o.faultNth = 2; }),
       "The 64drive (serial MODEL1) did not complete 0x20 (upload) within 3 s.", true},
      {"unplugged", with([](Drive64ModelOptions& o) { o.unplugOn = 0x20; o.faultNth = 2; }),
       "The 64drive (serial MODEL1) went away (unplugged?) during 0x20 (upload).", true},
      {"wrong completion", with([](Drive64ModelOptions& o) { o.wrongCmpOn = 0x70; }),
       "The 64drive (serial MODEL1) ended 0x70 (save type) with 43 4D 50 71 instead of \"CMP\" and the command.", false},
      {"stranger", with([](Drive64ModelOptions& o) { o.badMagic = true; }),
       "The 64drive (serial MODEL1) is no 64drive: its version answer lacks \"UDEV\".", false},
  };
  TempDir dir;
  const Bytes file = MakeIntelImage(kSize, {}, 23);
  const std::string path = dir.Write("game.z64", file);
  for (const Row& row : rows) {
    CartRun run;
    Send(run, path, row.model);
    EXPECT_TRUE(run.outcome.IsFailed()) << row.what;
    const std::string expected =
        row.text + (row.partial ? "\nThe cart holds only part of the image: send it again." : "");
    // Compared as a whole, so a row that is not partial also proves that the closing sentence is
    // missing.
    EXPECT_EQ(run.outcome.reason, expected) << row.what;
    EXPECT_EQ(ReadFileBytes(path), file) << row.what;
    // A send that fails must still take down its progress display: exactly one was made, and it is
    // destroyed by the time the send returns.
    ASSERT_EQ(run.host.progress.size(), 1u) << row.what;
    EXPECT_TRUE(run.host.progress[0]->destroyed) << row.what;
  }
}

TEST(Drive64, CancelStopsTheUpload) {
  TempDir dir;
  // 12 MiB makes three uploads of 4 MiB, so work is still left when Cancel is pressed.
  const std::string path = dir.Write("game.z64", MakeIntelImage(3 * (4u << 20), {}, 24));
  CartRun run;
  // Cancel is pressed once the model has recorded an upload frame. Pressing it before the send
  // would not show that a running upload stops.
  run.host.onDrain = [&](int) {
    for (const auto& f : run.state->frames)
      if (f.cmd == 0x20) run.host.PressCancel();
  };
  Send(run, path);
  EXPECT_EQ(run.outcome.kind, OutcomeKind::Cancelled);
  EXPECT_EQ(run.host.Messages().back(), "Send Cancelled");
  EXPECT_EQ(run.state->saveType, -1);  // nothing set after the Cancel
}

TEST(Drive64, WithoutA64driveLibftdiSaysSo) {
  std::string why;
  // This calls the real library instead of the model, so the result depends on the machine. No
  // device, a library that cannot start and a device that cannot be opened are all accepted, but
  // each must return null and give its reason.
  EXPECT_EQ(OpenLibFtdi64drive("NO-SUCH-SERIAL", &why), nullptr);
  EXPECT_TRUE(why == "No 64drive with serial NO-SUCH-SERIAL is plugged in." ||
              why == "Cannot start libftdi for the 64drive." ||
              why.rfind("The 64drive cannot be opened: ", 0) == 0)
      << why;
}

}  // namespace
}  // namespace corvane::test
