#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CommandContext.h"
#include "core/ImageInfo.h"
#include "ops/Flip.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::FileSizeLimit;
using test::MakeV64Image;
using test::OpsTest;
using test::RunProcess;

using FlipTest = OpsTest;

TEST_F(FlipTest, MatchesDdSwabOnAnOddLengthImageAndShowsTheNewOrder) {
  // Three blocks and a bit, odd: the last partial block and the lone final byte must survive.
  const Bytes image = MakeV64Image(3 * 32768 + 4097, {}, 7);
  Put("GAME.V64", image);
  auto dd = RunProcess(
      {"/usr/bin/dd", "if=GAME.V64", "of=swab.out", "conv=swab", "bs=32k", "status=none"},
      dir.str());
  ASSERT_EQ(dd.exitCode, 0) << dd.err;
  SetBackups(false);
  Select("GAME.V64");
  EXPECT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);

  EXPECT_EQ(Read("GAME.V64"), Read("swab.out"));
  EXPECT_EQ(Read("GAME.V64").back(), image.back()) << "a byte without a partner stays";
  EXPECT_TRUE(view.info().IntelByteOrder) << "the list was refreshed and the file identified";
  EXPECT_EQ(view.SelectedEntry(), "GAME.V64");
  ASSERT_EQ(host.progress.size(), 1u);
  EXPECT_EQ(host.progress[0]->caption, "Byte Flipping");
  EXPECT_EQ(host.progress[0]->lower, 1);
  EXPECT_EQ(host.progress[0]->upper, 4) << "every block counts, the partial one too";
  EXPECT_TRUE(host.progress[0]->destroyed);
  EXPECT_TRUE(host.mainEnabled);
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(FlipTest, SmallAndWholeMebibyteImages) {
  // Below 1 MiB nothing may be lost either; a whole 2 MiB image takes 64 blocks.
  const std::pair<std::size_t, int> cases[] = {{1000, 1}, {2 * 1024 * 1024, 64}};
  SetBackups(false);
  for (const auto& [size, blocks] : cases) {
    const Bytes image = MakeV64Image(size, {}, static_cast<std::uint32_t>(size));
    Put("GAME.V64", image);
    Select("GAME.V64");
    ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done) << size;
    EXPECT_EQ(Read("GAME.V64"), test::SwapPairs(image)) << size;
    EXPECT_EQ(host.progress.back()->upper, blocks) << size;
  }
}

TEST_F(FlipTest, WithBackupsTheBakHoldsTheContentsBeforeEachFlip) {
  const Bytes image = MakeV64Image(70000);
  Put("GAME.V64", image);
  SetBackups(true);
  Select("GAME.V64");
  ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), image);
  ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.V64"), image) << "flipping twice gives back the file";
  EXPECT_EQ(Read("GAME.BAK"), test::SwapPairs(image)) << "the contents before the second flip";
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

TEST_F(FlipTest, AReadOnlyImageIsFlippedIntoAnOrdinaryFile) {
  const Bytes image = MakeV64Image(50001);
  for (bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    Put("GAME.V64", image);
    MakeReadOnly("GAME.V64");
    SetBackups(backups);
    Select("GAME.V64");
    ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
    EXPECT_EQ(Read("GAME.V64"), test::SwapPairs(image));
    EXPECT_TRUE(IsWritable("GAME.V64")) << "the new image is an ordinary file";
    if (backups) {
      EXPECT_FALSE(IsWritable("GAME.BAK")) << "the backup keeps the image's attributes";
      EXPECT_EQ(Read("GAME.BAK"), image);
    } else {
      EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"}) << "no temporary file remains";
    }
  }
}

TEST_F(FlipTest, ImagesSharingABaseNameShareOneBackup) {
  const Bytes v64 = MakeV64Image(4000, {}, 1), n64 = MakeV64Image(6000, {}, 2);
  Put("GAME.V64", v64);
  Put("GAME.N64", n64);
  SetBackups(true);
  Select("GAME.V64");
  ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), v64);
  Select("GAME.N64");
  ASSERT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), n64) << "a backup of one replaces the backup of the other";
}

TEST_F(FlipTest, ABackupPathThatCannotBeReplacedStopsBeforeTheImageIsChanged) {
  // A backup path that cannot be replaced: a directory with something in it.
  const Bytes image = MakeV64Image(9000);
  Put("GAME.V64", image);
  Put("GAME.BAK/keep", Bytes{1, 2, 3});
  SetBackups(true);
  Select("GAME.V64");
  EXPECT_EQ(view.RunCommand(FlipCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(Read("GAME.V64"), image);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.LastMessage().text,
            "Error Creating Output File\nGAME.BAK: it is a folder\nThe image was left as it was.");
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
  EXPECT_TRUE(host.mainEnabled);
  EXPECT_TRUE(host.progress.back()->destroyed);
}

TEST_F(FlipTest, AWriteFailurePutsTheOldContentsBack) {
  // The file system refuses to grow the new file past 40,000 bytes, as a full disk would.
  const Bytes image = MakeV64Image(100000);
  for (bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    Put("GAME.V64", image);
    std::filesystem::remove(Path("GAME.BAK"));
    SetBackups(backups);
    Select("GAME.V64");
    OutcomeKind result;
    {
      FileSizeLimit limit(40000);
      result = view.RunCommand(FlipCommand).kind;
    }
    EXPECT_EQ(result, OutcomeKind::Failed);
    EXPECT_EQ(Read("GAME.V64"), image);
    EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"}) << "no partial or moved file left";
    EXPECT_EQ(host.LastMessage().text.rfind("Error Writing Output File\n", 0), 0u)
        << host.LastMessage().text;
  }
}

// A command touches only its context: two flips on two files, each with its own host, run at
// the same time and both come out whole.
TEST_F(FlipTest, TwoFlipsOnTwoFilesRunAtOnce) {
  struct Run {
    std::string name;
    Bytes image;
    test::ScriptedHost host;
    Outcome outcome = Outcome::Failed("not run");
  };
  Run runs[2];
  runs[0].name = "A.V64";
  runs[0].image = MakeV64Image(3 * 1024 * 1024 + 1, {}, 51);
  runs[1].name = "B.V64";
  runs[1].image = MakeV64Image(2 * 1024 * 1024 + 2, {}, 52);
  SetBackups(false);

  // Each waits at its first progress step until the other is there too, so both are between
  // the move aside and the finished rewrite at once (bounded, so a failure cannot hang).
  std::atomic<int> arrived{0};
  auto meet = [&](int drain) {
    if (drain != 1) return;
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  auto flip = [&](Run& run) {
    run.host.onDrain = meet;
    CommandContext ctx(run.host, view.settings());
    ctx.path = Put(run.name, run.image);
    ctx.entry = run.name;
    const IdentifyResult id = IdentifyImage(ctx.path);
    ctx.kind = id.kind;
    ctx.info = id.info;
    run.outcome = FlipCommand(ctx);
  };
  std::thread first(flip, std::ref(runs[0])), second(flip, std::ref(runs[1]));
  first.join();
  second.join();

  EXPECT_EQ(arrived.load(), 2) << "both reached the copy";
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_TRUE(run.outcome.IsDone()) << run.outcome.reason;
    EXPECT_EQ(run.outcome.refresh, ListRefresh::KeepSelection);
    EXPECT_EQ(Read(run.name), test::SwapPairs(run.image));
    EXPECT_TRUE(run.host.Messages().empty());
    ASSERT_EQ(run.host.progress.size(), 1u);
    EXPECT_TRUE(run.host.progress[0]->destroyed);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"A.V64", "B.V64"})) << "no temporary file left";
}

}  // namespace
}  // namespace corvane
