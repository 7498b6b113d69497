// The commands on images of every order: flip and title on the word-swapped order, and convert
// between any two orders, against the independent model.
#include <gtest/gtest.h>

#include "core/ByteOrder.h"
#include "ops/Convert.h"
#include "ops/Flip.h"
#include "ops/Title.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::InModelOrder;
using test::Order;

class ByteOrderOpsTest : public test::OpsTest {
 protected:
  // A cartridge (z64) image with the given fields, odd-sized so that every ragged end shows.
  Bytes Cartridge(std::size_t n = 3 * 32768 + 4099) {
    return test::MakeIntelImage(n, {"F-ZERO X", 'N', "FZ", 'P'}, 11);
  }
};

TEST_F(ByteOrderOpsTest, FlipTurnsAWordSwappedImageIntoTheUnitsOrder) {
  const Bytes z64 = Cartridge();
  Put("GAME.N64", InModelOrder(z64, Order::N64));
  SetBackups(false);
  Select("GAME.N64");
  ASSERT_EQ(view.info().Order, ByteOrder::N64);
  ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.N64"), InModelOrder(z64, Order::V64));
  EXPECT_EQ(view.info().Order, ByteOrder::V64) << "identified again after the flip";
  EXPECT_EQ(view.info().Title, "F-ZERO X");
  EXPECT_EQ(host.progress.back()->caption, "Byte Flipping");
  EXPECT_EQ(Files(), std::vector<std::string>{"GAME.N64"});
}

TEST_F(ByteOrderOpsTest, TitleIsWrittenInTheImagesOwnOrder) {
  for (Order o : {Order::V64, Order::Z64, Order::N64}) {
    SCOPED_TRACE(test::ModelName(o));
    const Bytes z64 = Cartridge(4096);
    const Bytes image = InModelOrder(z64, o);
    Put("GAME", image);
    Select("GAME");
    view.info().Title = "NEW NAME";
    ASSERT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Done);
    Bytes expected = z64;
    const std::string field = "NEW NAME" + std::string(12, ' ');
    std::copy(field.begin(), field.end(), expected.begin() + 32);
    EXPECT_EQ(Read("GAME"), InModelOrder(expected, o)) << "only the title, in the file's order";
    view.IdentifySelection();
    EXPECT_EQ(view.info().Title, "NEW NAME");
  }
}

TEST_F(ByteOrderOpsTest, ConvertGoesFromAnyOrderToAnyOrder) {
  const Bytes z64 = Cartridge();
  SetBackups(false);
  for (Order from : {Order::V64, Order::Z64, Order::N64}) {
    for (Order to : {Order::V64, Order::Z64, Order::N64}) {
      SCOPED_TRACE(testing::Message() << test::ModelName(from) << " -> " << test::ModelName(to));
      Put("GAME.ROM", InModelOrder(z64, from));
      Select("GAME.ROM");
      const ByteOrder target = *ByteOrderFromName(test::ModelName(to));
      ASSERT_EQ(view.RunCommand([&](CommandContext& c) { return ConvertCommand(c, target, false); })
                    .kind,
                OutcomeKind::Done);
      EXPECT_EQ(Read("GAME.ROM"), InModelOrder(z64, to));
      EXPECT_EQ(view.info().Order, target);
      EXPECT_EQ(Files(), std::vector<std::string>{"GAME.ROM"});
    }
  }
}

TEST_F(ByteOrderOpsTest, ConvertWithRenameTakesTheNewExtensionAndNeverReplaces) {
  const Bytes z64 = Cartridge(8192);
  const auto convert = [&](ByteOrder to) {
    return view.RunCommand([&](CommandContext& c) { return ConvertCommand(c, to, true); });
  };
  SetBackups(true);
  Put("Game.v64", InModelOrder(z64, Order::V64));
  Select("Game.v64");
  ASSERT_EQ(convert(ByteOrder::N64).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("Game.n64"), InModelOrder(z64, Order::N64));
  EXPECT_EQ(Read("Game.BAK"), InModelOrder(z64, Order::V64)) << "backups as set";
  EXPECT_EQ(view.SelectedEntry(), "Game.n64");
  EXPECT_EQ(Files(), (std::vector<std::string>{"Game.BAK", "Game.n64"}));

  // A file of the new name stays as it is, and so does the image.
  const std::string other = "someone else's file";
  dir.Write("Game.z64", other);
  Select("Game.n64");
  host.calls.clear();
  EXPECT_EQ(convert(ByteOrder::Z64).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Game.z64 already exists; it was not replaced"});
  EXPECT_EQ(Read("Game.n64"), InModelOrder(z64, Order::N64));
  EXPECT_EQ(Read("Game.z64"), Bytes(other.begin(), other.end()));
}

TEST(PathForOrder, ExtensionFollowsTheOldOnesCase) {
  const std::pair<std::string, std::string> rows[] = {
      {"/r/GAME.V64", "/r/GAME.N64"},  {"/r/game.v64", "/r/game.n64"},
      {"/r/Game.Rom", "/r/Game.n64"},  {"/r/GAME", "/r/GAME.n64"},
      {"/r.d/GAME", "/r.d/GAME.n64"},  {"/r/a.b.Z64", "/r/a.b.N64"},
      {"/r/.hidden", "/r/.hidden.n64"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(PathForOrder(in, ByteOrder::N64), out) << in;
  EXPECT_EQ(PathForOrder("x.N64", ByteOrder::V64), "x.V64");
  EXPECT_EQ(PathForOrder("x.n64", ByteOrder::Z64), "x.z64");
}

TEST(CliConvert, RefusesWhatIsNotAPlainImageAndBadArguments) {
  test::TempDir dir;
  Bytes px = test::MakeV64Image(200);
  px[3] = 0x13;
  dir.Write("packed.z64", px);
  dir.Write("patch.ips", std::string("PATCHEOF"));
  dir.Write("GAME.V64", test::MakeV64Image(200));
  struct Row {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Row rows[] = {
      {{"convert", "--to", "z64", "packed.z64"}, 1,
       "packed.z64: convert refused: not available for a compressed image\n"},
      {{"convert", "--to", "z64", "patch.ips"}, 1, "patch.ips: convert refused: not available: the file is an IPS patch\n"},
      {{"convert", "--to", "x64", "GAME.V64"}, 2, "--to takes v64, z64 or n64, not x64"},
      {{"convert", "GAME.V64"}, 2, "--to v64|z64|n64 is required"},
  };
  for (const Row& r : rows) {
    auto run = test::RunCli(r.args, dir.str());
    EXPECT_EQ(run.exitCode, r.exit) << testing::PrintToString(r.args) << run.err;
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  }
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/packed.z64"), px);
  auto ok = test::RunCli({"convert", "--to", "n64", "--rename", "--no-backup", "GAME.V64"}, dir.str());
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(test::ListDir(dir.path()),
            (std::vector<std::string>{"GAME.N64", "packed.z64", "patch.ips"}));
}

}  // namespace
}  // namespace corvane
