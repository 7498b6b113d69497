#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ops/Delete.h"
#include "tests/ops/OpsFixture.h"
#include "ops/Title.h"

namespace corvane {
namespace {

using test::Bytes;
using test::MakeIntelImage;
using test::MakeV64Image;
using test::OpsTest;

using TitleTest = OpsTest;
using DeleteTest = OpsTest;

TEST_F(TitleTest, WritesTwentyBytesInTheImagesByteOrder) {
  struct Case {
    const char* title;
    bool intel;
    std::string bytes;  // offsets 32 to 51 afterwards
    const char* shown;  // the title identification reads back
  };
  const Case cases[] = {
      {"ABCD", false, "BADC" + std::string(16, ' '), "ABCD"},
      {"ABC", false, "BA C" + std::string(16, ' '), "ABC"},
      {"ABCD", true, "ABCD" + std::string(16, ' '), "ABCD"},
      {"", false, std::string(20, ' '), ""},
      {"AB  ", false, "BA" + std::string(18, ' '), "AB"},  // no refresh: the panel keeps "AB  "
      {"THE TWENTY CHARS OK!", true, "THE TWENTY CHARS OK!", "THE TWENTY CHARS OK!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes image = c.intel ? MakeIntelImage(4096) : MakeV64Image(4096);
    Put("GAME.V64", image);
    Select("GAME.V64");
    view.info().Title = c.title;
    ASSERT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Done);
    const Bytes after = Read("GAME.V64");
    EXPECT_EQ(std::string(after.begin() + 32, after.begin() + 52), c.bytes);
    Bytes rest = after;
    std::copy(image.begin() + 32, image.begin() + 52, rest.begin() + 32);
    EXPECT_EQ(rest, image) << "nothing else changes";
    EXPECT_EQ(view.info().Title, c.title) << "the panel keeps the edited text";
    view.IdentifySelection();
    EXPECT_EQ(view.info().Title, c.shown);
  }
}

TEST_F(TitleTest, BackupFilesAreRetitled) {
  Put("GAME.BAK", MakeV64Image(4096));
  Select("GAME.BAK");
  view.info().Title = "NEW";
  EXPECT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Done);
  view.IdentifySelection();
  EXPECT_EQ(view.info().Title, "NEW");
}

TEST_F(TitleTest, AnotherNameOfTheImageKeepsWhatItHadAndALinkStaysALink) {
  const Bytes image = MakeV64Image(4096);
  Put("GAME.V64", image);
  ASSERT_EQ(::link(Path("GAME.V64").c_str(), Path("OTHER.V64").c_str()), 0);
  ::chmod(Path("GAME.V64").c_str(), 0600);
  Select("GAME.V64");
  view.info().Title = "NEW";
  ASSERT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("OTHER.V64"), image) << "a hard link is no way into another name's contents";
  EXPECT_NE(Read("GAME.V64"), image);
  EXPECT_EQ(std::filesystem::status(Path("GAME.V64")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "OTHER.V64"}));

  // A symlink: the title goes into its target, and the link stays.
  std::filesystem::create_symlink("OTHER.V64", Path("LINK.V64"));
  Select("LINK.V64");
  view.info().Title = "LINKED";
  ASSERT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Done);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("LINK.V64")));
  view.IdentifySelection();
  EXPECT_EQ(view.info().Title, "LINKED");
}

TEST_F(TitleTest, ReadOnlyImageIsNotRetitled) {
  const Bytes image = MakeV64Image(4096);
  Put("RO.V64", image);
  MakeReadOnly("RO.V64");
  test::OpenToEveryone(dir.path());
  test::RunWithoutPrivileges([&] {
    Select("RO.V64");
    view.info().Title = "NEW";
    EXPECT_EQ(view.RunCommand(UpdateTitleCommand).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text, "Error Creating Output File\nRO.V64: permission denied");
  });
  EXPECT_EQ(Read("RO.V64"), image);
}

TEST_F(DeleteTest, AsksThenDeletesAnyFileReadOnlyToo) {
  Put("GAME.V64", MakeV64Image(4096));
  Put("OTHER.V64", MakeV64Image(4096));
  MakeReadOnly("GAME.V64");
  Select("GAME.V64");

  host.answers = {Answer::No};
  EXPECT_EQ(view.RunCommand(DeleteCommand).kind, OutcomeKind::AnsweredNo);
  const test::HostCall q = host.LastMessage();
  EXPECT_EQ(q.text, "Deleting File : GAME.V64\nAre You Sure ?");
  EXPECT_EQ(q.icon, MsgIcon::Question);
  EXPECT_EQ(q.defaultButton, Answer::No);
  EXPECT_EQ(Files(), (std::vector<std::string>{"GAME.V64", "OTHER.V64"}));
  EXPECT_EQ(view.SelectedEntry(), "GAME.V64");
  EXPECT_EQ(view.kind(), ImageKind::Image);

  host.answers = {Answer::Yes};
  EXPECT_EQ(view.RunCommand(DeleteCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Files(), std::vector<std::string>{"OTHER.V64"});
  EXPECT_EQ(view.Selection(), -1);
  EXPECT_EQ(view.info().Title, "Invalid Image");
}

}  // namespace
}  // namespace corvane
