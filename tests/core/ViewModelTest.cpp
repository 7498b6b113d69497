#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"
#include "core/ViewModel.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using test::MakeIntelImage;
using test::MakeV64Image;
using test::ScopedCwd;
using test::ScriptedHost;
using test::TempDir;

struct FakeDrives : DriveLister {
  std::vector<std::string> drives;
  std::vector<std::string> ListDrives() override { return drives; }
};

class ViewModelTest : public ::testing::Test {
 protected:
  ViewModelTest() : cwd(dir.path()), view(host, store, &drives) {}
  TempDir dir;
  ScopedCwd cwd;
  ScriptedHost host;
  MemorySettingsStore store;
  FakeDrives drives;
  ViewModel view;

  std::vector<std::string> Entries() const { return view.Entries(); }
};

TEST_F(ViewModelTest, ListsEntriesSortedIgnoringCaseWithParentAndDirectories) {
  dir.Write("b.v64", MakeV64Image(100));
  dir.Write("A.n64", MakeIntelImage(100));
  dir.Write("c.TXT", std::string("x"));
  dir.Write("GAMES/inner.v64", MakeV64Image(100));
  dir.Write("games2/x", std::string("x"));
  view.FillFileList();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"../", "A.n64", "b.v64", "c.TXT", "GAMES/", "games2/"}));
  EXPECT_EQ(view.Selection(), -1);

  ASSERT_TRUE(view.ChangeDirectory("/"));
  view.FillFileList();
  ASSERT_FALSE(Entries().empty());
  EXPECT_NE(Entries().front(), "../");  // a root has no parent entry
}

TEST_F(ViewModelTest, IdentifiesTheSelectionAndResetsForDirectories) {
  dir.Write("GAME.V64", MakeV64Image(2 * 1024 * 1024));
  dir.Write("sub/x", std::string("x"));
  view.FillFileList();
  ASSERT_TRUE(view.SelectEntry("game.v64"));
  EXPECT_EQ(view.SelectedPath(), dir.str() + "/GAME.V64");
  EXPECT_EQ(view.IdentifySelection(), 0);
  EXPECT_EQ(view.kind(), ImageKind::Image);
  EXPECT_EQ(view.info().SizeMbit, "16 MBit");
  EXPECT_TRUE(view.UpdateEnabled());

  for (const char* entry : {"sub/", "../"}) {
    ASSERT_TRUE(view.SelectEntry(entry));
    EXPECT_EQ(view.IdentifySelection(), -1);
    EXPECT_EQ(view.kind(), ImageKind::Invalid);
    EXPECT_TRUE(view.IsDirectory());
    EXPECT_EQ(view.info().Title, "Invalid Image");
    EXPECT_FALSE(view.UpdateEnabled());
    EXPECT_FALSE(view.IsEnabled(kCmdDelete));
  }
  view.Select(-1);
  EXPECT_EQ(view.IdentifySelection(), -1);
  EXPECT_FALSE(view.IsDirectory());
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(ViewModelTest, OpenFailureReportsOnceAndRefillsTheList) {
  dir.Write("good.v64", MakeV64Image(100));
  fs::create_symlink(dir.path() / "gone", dir.path() / "broken.v64");
  view.FillFileList();
  ASSERT_TRUE(view.SelectEntry("broken.v64"));
  EXPECT_EQ(view.IdentifySelection(), -1);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Opening File\n"});
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
  EXPECT_EQ(view.Selection(), -1);
  EXPECT_EQ(view.kind(), ImageKind::Invalid);
  EXPECT_EQ(view.info().Title, "Invalid Image");
}

TEST_F(ViewModelTest, CommandLinePathReplacesTheSelection) {
  dir.Write("sub/x", std::string("x"));
  std::string patch = dir.Write("p.ips", std::string("PATCHEOF"));
  view.FillFileList();
  view.SelectEntry("sub/");
  view.CommandLinePath() = dir.Write("img.n64", MakeIntelImage(100));
  EXPECT_EQ(view.IdentifySelection(), 0);
  EXPECT_TRUE(view.info().IntelByteOrder);
  EXPECT_FALSE(view.IsDirectory());
  view.CommandLinePath() = patch;
  EXPECT_EQ(view.IdentifySelection(), -1);  // a patch is never sent
  EXPECT_EQ(view.kind(), ImageKind::IpsPatch);
}

TEST_F(ViewModelTest, RefreshReselectsByPrefixFromTheSecondEntry) {
  // '!' sorts before "../", so "!GAME.V64" can be the first entry of a directory.
  dir.Write("!GAME.V64", MakeV64Image(100));
  dir.Write("!GAME.V64X", MakeIntelImage(100));
  dir.Write("GAME.V64", MakeV64Image(100));
  dir.Write("GAME.V64X", MakeIntelImage(100));
  view.FillFileList();
  ASSERT_EQ(Entries().front(), "!GAME.V64");

  ASSERT_TRUE(view.SelectEntry("!GAME.V64"));  // the first entry: the search finds its longer twin
  view.RefreshKeepingSelection();
  EXPECT_EQ(view.SelectedEntry(), "!GAME.V64X");
  EXPECT_TRUE(view.info().IntelByteOrder);

  ASSERT_TRUE(view.SelectEntry("game.v64"));  // not the first entry: selected again
  view.RefreshKeepingSelection();
  EXPECT_EQ(view.SelectedEntry(), "GAME.V64");
  EXPECT_FALSE(view.info().IntelByteOrder);

  // A deleted entry leaves nothing selected and the panel invalid.
  ASSERT_TRUE(view.SelectEntry("GAME.V64X"));
  fs::remove(dir.path() / "GAME.V64X");
  view.RefreshKeepingSelection();
  EXPECT_EQ(view.Selection(), -1);
  EXPECT_EQ(view.info().Title, "Invalid Image");
  EXPECT_FALSE(view.IsEnabled(kCmdDelete));
}

TEST_F(ViewModelTest, OpeningEntriesEntersAndLeavesDirectoriesAndSendsFiles) {
  dir.Write("GAMES/a.v64", MakeV64Image(100));
  dir.Write("top.v64", MakeV64Image(100));
  int sends = 0;
  view.SendHandler = [&] { ++sends; };
  view.FillFileList();
  ASSERT_TRUE(view.SelectEntry("GAMES/"));
  view.IdentifySelection();
  view.OpenSelectedEntry();
  EXPECT_EQ(view.CurrentDirectory(), dir.str() + "/GAMES");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"../", "a.v64"}));
  EXPECT_EQ(view.Selection(), 0);
  EXPECT_EQ(view.info().Title, "Invalid Image");
  EXPECT_FALSE(view.IsDirectory());

  view.OpenSelectedEntry();  // the first entry is "../"
  EXPECT_EQ(view.CurrentDirectory(), dir.str());

  ASSERT_TRUE(view.SelectEntry("top.v64"));
  view.OpenSelectedEntry();
  EXPECT_EQ(sends, 1);
  view.SetRunningOnNT(true);
  view.OpenSelectedEntry();
  EXPECT_EQ(sends, 1);
  view.Select(-1);
  view.OpenSelectedEntry();
  EXPECT_EQ(view.CurrentDirectory(), dir.str());
}

TEST_F(ViewModelTest, UnenterableDirectoryKeepsTheCurrentOne) {
  dir.Write("locked/x", std::string("x"));
  view.FillFileList();
  ASSERT_TRUE(view.SelectEntry("locked/"));
  fs::remove_all(dir.path() / "locked");
  fs::create_directory(dir.path() / "locked2");
  view.OpenSelectedEntry();  // vanished meanwhile: nothing happens
  EXPECT_EQ(view.CurrentDirectory(), dir.str());
}

TEST_F(ViewModelTest, UnreadableDirectoryKeepsTheListAnEmptyOneShowsItsParent) {
  dir.Write("game.v64", MakeV64Image(100));
  fs::create_directory(dir.path() / "empty");
  fs::create_directory(dir.path() / "locked");
  dir.Write("locked/inner.v64", MakeV64Image(100));
  test::OpenToEveryone(dir.path());
  // Enterable but not readable for anyone but its owner.
  fs::permissions(dir.path() / "locked", fs::perms::owner_all | fs::perms::group_exec |
                                             fs::perms::others_exec);
  const std::vector<std::string> outer{"../", "empty/", "game.v64", "locked/"};
  // Root reads every folder; the run is an ordinary user's.
  test::RunWithoutPrivileges([&] {
    view.FillFileList();
    ASSERT_EQ(Entries(), outer);
    ASSERT_TRUE(view.SelectEntry("locked/"));
    view.OpenSelectedEntry();
    EXPECT_EQ(view.CurrentDirectory(), (dir.path() / "locked").string());
    EXPECT_EQ(Entries(), outer);
    view.FillFileList();
    EXPECT_EQ(Entries(), outer);
  });
  ASSERT_TRUE(view.ChangeDirectory((dir.path() / "empty").string()));
  view.FillFileList();
  EXPECT_EQ(Entries(), std::vector<std::string>{"../"});
}

TEST_F(ViewModelTest, InitialUpdateEntersDefaultDirAndSelectsTheCurrentDrive) {
  dir.Write("roms/a.v64", MakeV64Image(100));
  store.SetRaw(kSettingsSection, "DefaultDir", dir.str() + "/roms");
  store.SetRaw(kSettingsSection, "CreateBackups", "0");
  drives.drives = {"/", dir.str(), dir.str() + "/ro"};
  view.InitialUpdate();
  EXPECT_EQ(view.CurrentDirectory(), dir.str() + "/roms");
  EXPECT_EQ(view.settings().CreateBackups, 0);
  EXPECT_EQ(view.Selection(), 0);
  EXPECT_EQ(view.kind(), ImageKind::Invalid);
  EXPECT_FALSE(view.RunningOnNT());
  EXPECT_EQ(view.DriveSelection(), 1);  // the longest mount point holding the directory

  // A drive that cannot be entered: directory and entries stay, the choice is shown.
  view.Select(1);
  view.ChangeDrive(2);
  EXPECT_EQ(view.DriveSelection(), 2);
  EXPECT_EQ(view.CurrentDirectory(), dir.str() + "/roms");
  EXPECT_EQ(view.Selection(), 0);
  view.ChangeDrive(1);
  EXPECT_EQ(view.CurrentDirectory(), dir.str());
}

TEST_F(ViewModelTest, MissingDefaultDirLeavesTheDirectory) {
  store.SetRaw(kSettingsSection, "DefaultDir", dir.str() + "/nowhere");
  view.InitialUpdate();
  EXPECT_EQ(view.CurrentDirectory(), dir.str());
  EXPECT_EQ(view.SelectedEntry(), "../");
}

TEST(MountDriveLister, KeepsReachableUserVolumes) {
  TempDir dir;
  fs::create_directories(dir.path() / "media/usb stick");
  std::string mounts = dir.Write("mounts", std::string(
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sdb1 /media/nothere vfat rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"));
  MountDriveLister lister(mounts);
  std::vector<std::string> found = lister.ListDrives();
  EXPECT_EQ(found.front(), "/");
  EXPECT_EQ(std::count(found.begin(), found.end(), "/proc"), 0);
  EXPECT_EQ(std::count(found.begin(), found.end(), "/run"), 0);
  EXPECT_EQ(std::count(found.begin(), found.end(), "/media/nothere"), 0);  // not reachable
  EXPECT_EQ(std::count(found.begin(), found.end(), "/home"), fs::exists("/home") ? 1 : 0);
}

}  // namespace
}  // namespace corvane
