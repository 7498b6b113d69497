#include <gtest/gtest.h>

#include "core/DialogRules.h"
#include "tests/ops/OpsFixture.h"
#include "ops/Resize.h"

namespace corvane {
namespace {

using test::Bytes;
using test::FileSizeLimit;
using test::MakeV64Image;
using test::OpsTest;

using ResizeTest = OpsTest;

TEST_F(ResizeTest, NewLengthIsExactlyTheSizeWithOldBytesFirstThenZeros) {
  struct Case {
    std::size_t length;
    int mbit;
    const char* question;
    const char* caption;
  };
  const Case cases[] = {
      {8388608, 96, "About to Increase File Size\nAre You Sure ?", "Padding File"},
      {12582912, 64, "About to Decrease File Size\nAre You Sure ?", "Truncating File"},
      {10000000, 96, "About to Increase File Size\nAre You Sure ?", "Padding File"},
      {16777217, 128, "About to Decrease File Size\nAre You Sure ?", "Truncating File"},
      {300001, 2, "About to Decrease File Size\nAre You Sure ?", "Truncating File"},
  };
  SetBackups(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes image = MakeV64Image(c.length, {}, static_cast<std::uint32_t>(c.length));
    Put("GAME.V64", image);
    Select("GAME.V64");
    host.resizeSizes = {c.mbit};
    host.answers = {Answer::Yes};
    ASSERT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::Done);

    const Bytes after = Read("GAME.V64");
    const std::size_t newLength = static_cast<std::size_t>(c.mbit) * 131072;
    ASSERT_EQ(after.size(), newLength);
    const std::size_t kept = std::min(c.length, newLength);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kept, image.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + kept, after.end(), [](auto b) { return b == 0; }));

    const test::HostCall question = host.LastMessage();
    EXPECT_EQ(question.text, c.question);
    EXPECT_EQ(question.icon, MsgIcon::Question);
    EXPECT_EQ(question.defaultButton, Answer::Yes);
    auto& bar = *host.progress.back();
    EXPECT_EQ(bar.caption, c.caption);
    EXPECT_EQ(bar.lower, 1);
    EXPECT_EQ(bar.upper, 4 * c.mbit);
    EXPECT_TRUE(bar.destroyed);
    EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"});
    EXPECT_EQ(view.info().SizeMbit, std::to_string(c.mbit) + " MBit") << "refreshed";
  }
}

TEST_F(ResizeTest, SameSizeNoAndCancelChangeNothing) {
  const Bytes image = MakeV64Image(8388608);
  Put("GAME.V64", image);
  SetBackups(true);
  Select("GAME.V64");

  host.resizeSizes = {64};
  EXPECT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "New File Size is the Same as the Original");
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);

  host.resizeSizes = {96};
  host.answers = {Answer::No};
  EXPECT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::AnsweredNo);

  host.resizeSizes = {std::nullopt};
  EXPECT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::Cancelled);

  // A host that lets a refused size through is refused with the dialog's own message.
  host.resizeSizes = {63};
  EXPECT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "New Size MUST be a Multiple of 2\nand between 2 - 256");
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::None);

  EXPECT_EQ(Read("GAME.V64"), image);
  EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"});
  EXPECT_TRUE(host.progress.empty());
}

TEST_F(ResizeTest, BackupHoldsTheOldImageAndAFailedPadKeepsIt) {
  const Bytes image = MakeV64Image(262144 + 5);
  Put("GAME.V64", image);
  SetBackups(true);
  Select("GAME.V64");
  host.resizeSizes = {4};
  host.answers = {Answer::Yes};
  ASSERT_EQ(view.RunCommand(ResizeCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), image);
  EXPECT_EQ(Read("GAME.V64").size(), 524288u);

  // Padding that the file system refuses part-way leaves the image as it was.
  SetBackups(false);
  const Bytes padded = Read("GAME.V64");
  host.resizeSizes = {8};
  host.answers = {Answer::Yes};
  OutcomeKind result;
  {
    FileSizeLimit limit(300000);
    result = view.RunCommand(ResizeCommand).kind;
  }
  EXPECT_EQ(result, OutcomeKind::Failed);
  EXPECT_EQ(Read("GAME.V64"), padded);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

}  // namespace
}  // namespace corvane
