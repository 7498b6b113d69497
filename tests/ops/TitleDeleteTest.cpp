#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <cerrno>
#include <optional>

#include "core/ImageLock.h"
#include "ops/BootChecksum.h"
#include "ops/Convert.h"
#include "ops/Delete.h"
#include "ops/Resize.h"
#include "tests/ops/OpsFixture.h"
#include "ops/Title.h"
#include "tests/support/RecordingFileSystem.h"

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

// POSIX deletes a read-only file without help: the mode is never touched, so neither a link
// swapped in nor another hard link of the file is made writable.
TEST_F(DeleteTest, DeletingNeverChangesAModeNeitherOfTheFileNorOfItsOtherNames) {
  Put("GAME.V64", MakeV64Image(4096));
  MakeReadOnly("GAME.V64");
  ASSERT_EQ(::link(Path("GAME.V64").c_str(), Path("KEEP.V64").c_str()), 0);
  Select("GAME.V64");
  host.answers = {Answer::Yes};
  test::RecordingFileSystem files;
  EXPECT_EQ(view.RunCommand(DeleteCommand, files).kind, OutcomeKind::Done);
  EXPECT_EQ(Files(), std::vector<std::string>{"KEEP.V64"});
  EXPECT_EQ(files.IndexOf("chmod", ""), -1) << files.Trace();
  struct stat st {};
  ASSERT_EQ(::stat(Path("KEEP.V64").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "the other name's file was made writable";
}

// The lock comes first: a command whose image another run holds reads nothing of it and says
// so; the rename of convert --rename and verify --rename holds both names' locks.
TEST_F(DeleteTest, CommandsTakeTheLockBeforeTheyReadTheImage) {
  const Bytes image = MakeV64Image(0x101000);
  struct Case {
    const char* name;
    CommandFn command;
  };
  const Case cases[] = {
      {"checksum", ChecksumCommand},
      {"resize", ResizeCommand},
      {"convert", [](CommandContext& c) { return ConvertCommand(c, ByteOrder::Z64, false); }},
      {"convert --rename", [](CommandContext& c) { return ConvertCommand(c, ByteOrder::Z64, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : Files()) std::filesystem::remove(Path(name));
    Put("GAME.V64", image);
    Select("GAME.V64");
    host.calls.clear();
    host.resizeSizes = {std::optional<int>(16)};
    host.answers = {Answer::Yes, Answer::Yes};
    ImageLock other;
    std::string why;
    ASSERT_TRUE(other.Acquire(Path("GAME.V64"), &why)) << why;
    test::RecordingFileSystem files;
    EXPECT_EQ(view.RunCommand(c.command, files).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{"GAME.V64 is being changed by another Corvane run."});
    EXPECT_EQ(files.IndexOf("open", "/GAME.V64"), -1) << "read before the lock\n" << files.Trace();
    EXPECT_EQ(Read("GAME.V64"), image);
  }

  // The new name of convert --rename is locked too.
  ImageLock other;
  std::string why;
  ASSERT_TRUE(other.Acquire(Path("GAME.Z64"), &why)) << why;
  Select("GAME.V64");
  host.calls.clear();
  EXPECT_EQ(view.RunCommand([](CommandContext& c) { return ConvertCommand(c, ByteOrder::Z64, true); })
                .kind,
            OutcomeKind::Failed);
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{"GAME.Z64 is being changed by another Corvane run."});
  EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"});
  EXPECT_EQ(Read("GAME.V64"), image);

  // The rename verify --rename makes: refused while either name is held.
  EXPECT_FALSE(RenameNoReplace(SystemFiles(), Path("GAME.V64"), Path("GAME.Z64")));
  EXPECT_EQ(errno, EBUSY);
  other.Release();
  ImageLock held;
  ASSERT_TRUE(held.Acquire(Path("GAME.V64"), &why)) << why;
  EXPECT_FALSE(RenameNoReplace(SystemFiles(), Path("GAME.V64"), Path("GAME.Z64")));
  EXPECT_EQ(errno, EBUSY);
  held.Release();
  EXPECT_TRUE(RenameNoReplace(SystemFiles(), Path("GAME.V64"), Path("GAME.Z64")));
  EXPECT_EQ(Files(), std::vector<std::string>{"GAME.Z64"});
}

}  // namespace
}  // namespace corvane
