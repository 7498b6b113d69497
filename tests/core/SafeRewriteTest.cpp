#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Fixtures.h"
#include "core/SafeRewrite.h"
#include "tests/support/ScriptedHost.h"
#include "core/ViewModel.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::ReadFileBytes;
using test::ScopedCwd;
using test::ScriptedHost;
using test::TempDir;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SafeRewritePaths, BackupNamesAndRefusals) {
  const std::pair<const char*, const char*> backups[] = {
      {"/roms/GAME.V64", "/roms/GAME.BAK"},
      {"GAME", "GAME.BAK"},
      {"game.old.v64", "game.old.BAK"},
      {"/roms.d/GAME", "/roms.d/GAME.BAK"},
      {"/roms/GAME.N64", "/roms/GAME.BAK"},
  };
  for (const auto& [image, backup] : backups) EXPECT_EQ(BackupPathFor(image), backup) << image;
  for (const char* yes : {"GAME.BAK", "/r/game.bak", "x.Bak"}) EXPECT_TRUE(IsBackupPath(yes)) << yes;
  for (const char* no : {"GAME.V64", "GAME.BAKX", "BAK", "/r.bak/GAME", "GAMEBAK"})
    EXPECT_FALSE(IsBackupPath(no)) << no;
}

class SafeRewriteTest : public ::testing::Test {
 protected:
  SafeRewriteTest() : cwd(dir.path()), view(host, store) {}
  TempDir dir;
  ScopedCwd cwd;
  ScriptedHost host;
  MemorySettingsStore store;
  ViewModel view;
  CommandContext ctx{host, Settings{}};
};

TEST_F(SafeRewriteTest, TempFilesAreNewEmptyCvFilesHandedOverOpen) {
  std::string a, b;
  const int fa = CreateTemp(ctx, dir.str(), "", &a);
  const int fb = CreateTemp(ctx, dir.str(), "", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    std::string name = fs::path(p).filename().string();
    EXPECT_EQ(name.substr(0, 2), "CV");
    EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
  }
  // The descriptor is the file: what goes through it lands under the name made.
  ASSERT_EQ(::write(fa, "abc", 3), 3);
  ::close(fa);
  ::close(fb);
  EXPECT_EQ(ReadFileBytes(a), Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(ctx.tempName, fs::path(b).filename().string());
  std::string none;
  EXPECT_EQ(CreateTemp(ctx, dir.str() + "/missing", "", &none), -1);
}

TEST_F(SafeRewriteTest, TempNamesOfAnImageSayWhoseTheyAreAndOnlyThoseAreLeftovers) {
  std::string t;
  ::close(CreateTemp(ctx, dir.str(), "GAME.V64", &t));
  const std::string name = fs::path(t).filename().string();
  EXPECT_EQ(name.substr(0, 12), "CV.GAME.V64.");
  EXPECT_EQ(name.size(), 12u + 6 + 4);
  EXPECT_TRUE(IsLeftoverOf(name, "GAME.V64"));
  fs::remove(t);
  std::string old;
  ::close(CreateTemp(ctx, dir.str(), "GAME.V64", &old, true));
  EXPECT_EQ(fs::path(old).extension(), ".OLD");
  EXPECT_TRUE(IsLeftoverOf(fs::path(old).filename().string(), "GAME.V64"));
  fs::remove(old);
  for (const char* other : {"CV.GAME.V64.TMP", "CV.GAME.V6.abcdef.TMP", "CV.GAME.V64.abcdef.BAK",
                            "CVabcdef.TMP", "GAME.V64", "CV.GAME.V64.abc-ef.TMP",
                            "CV.GAME.V64.abc ef.TMP"})
    EXPECT_FALSE(IsLeftoverOf(other, "GAME.V64")) << other;

  EXPECT_EQ(LeftoverOwner("CV.GAME.V64.abcdef.TMP"), "GAME.V64");
  EXPECT_EQ(LeftoverOwner("CV.a.b.c.abcdef.TMP"), "a.b.c");
  EXPECT_EQ(LeftoverOwner("CVabcdef.TMP"), "");
  EXPECT_EQ(LeftoverOwner("CV.GAME.V64.TMP"), "");

  // Stale leftovers go, this image's and those of images no run holds; a live run's, a folder
  // of that name and other files stay.
  dir.Write("GAME.V64", std::string("image"));
  dir.Write("CV.GAME.V64.aaaaaa.TMP", std::string("x"));
  dir.Write("CV.OTHER.V64.abcdef.TMP", std::string("x"));
  dir.Write("CV.BUSY.V64.abcdef.TMP", std::string("x"));
  dir.Write("notes.txt", std::string("x"));
  fs::create_directory(dir.path() / "CV.GAME.V64.zzzzzz.TMP");
  ImageLock busy;
  std::string why;
  ASSERT_TRUE(busy.Acquire(dir.str() + "/BUSY.V64", &why)) << why;
  RemoveStaleLeftovers(ctx, dir.str() + "/GAME.V64");
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"CV.BUSY.V64.abcdef.TMP", "CV.GAME.V64.zzzzzz.TMP",
                                      "GAME.V64", "notes.txt"}));
}

#ifndef _WIN32  // file owners and other users are POSIX's
TEST_F(SafeRewriteTest, TheSweepLeavesOtherUsersFilesAndNamesThatOnlyLookLikeOurs) {
  dir.Write("GAME.V64", std::string("image"));
  dir.Write("CV.GAME.V64.aaaaaa.TMP", std::string("stale, ours"));
  const std::string theirs = dir.Write("CV.GAME.V64.bbbbbb.TMP", std::string("someone else's"));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  dir.Write("CV.GAME.V64.ab-cd!.TMP", std::string("not made by mkstemp"));
  RemoveStaleLeftovers(ctx, dir.str() + "/GAME.V64");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"CV.GAME.V64.ab-cd!.TMP",
                                                           "CV.GAME.V64.bbbbbb.TMP", "GAME.V64"}));
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SafeRewriteTest, TwoUsersInOneFolderNeverSweepEachOthersTemporaries) {
  test::OpenToEveryone(dir.path());
  dir.Write("GAME.V64", std::string("image"));
  // This user's live temporary in a folder the other user may write.
  dir.Write("CV.GAME.V64.rootAA.TMP", std::string("live"));
  test::RunWithoutPrivileges([&] {
    std::string mine;
    ::close(CreateTemp(ctx, dir.str(), "GAME.V64", &mine));
    ImageLock lock;
    EXPECT_TRUE(LockImage(ctx, lock, dir.str() + "/GAME.V64").IsDone());
    // Their own stale one goes, this user's stays.
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(dir.path() / "CV.GAME.V64.rootAA.TMP"));
  });
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"CV.GAME.V64.rootAA.TMP", "GAME.V64"}));
}

#endif

// A second name of old contents that an interrupted run left: the only copy unless the image or
// its backup still is that file.
TEST_F(SafeRewriteTest, TheSweepNeverDeletesAPossibleOnlyCopyOfOldContents) {
  struct Case {
    const char* name;
    bool bak, old;            // GAME.BAK, GAME.OLD already there
    const char* becomes;      // where the old contents end up
    std::vector<std::string> listing;
  };
  const Case cases[] = {
      {"no backup yet", false, false, "GAME.BAK", {"GAME.BAK", "GAME.V64"}},
      {"a backup already", true, false, "GAME.OLD", {"GAME.BAK", "GAME.OLD", "GAME.V64"}},
      {"both taken", true, true, "CV.GAME.V64.QwErTy.OLD",
       {"CV.GAME.V64.QwErTy.OLD", "GAME.BAK", "GAME.OLD", "GAME.V64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    host.calls.clear();
    dir.Write("GAME.V64", std::string("new"));
    dir.Write("CV.GAME.V64.QwErTy.OLD", std::string("old contents"));
    if (c.bak) dir.Write("GAME.BAK", std::string("earlier"));
    if (c.old) dir.Write("GAME.OLD", std::string("other"));
    ImageLock lock;
    ASSERT_TRUE(LockImage(ctx, lock, dir.str() + "/GAME.V64").IsDone());
    EXPECT_EQ(ListDir(dir.path()), c.listing);
    EXPECT_EQ(ReadFileBytes(dir.str() + "/" + c.becomes), Text("old contents"));
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{
                  std::string("The old contents of GAME.V64, left by an interrupted run as "
                              "CV.GAME.V64.QwErTy.OLD, ") +
                  (c.bak && c.old ? "are still there." : "are now " + std::string(c.becomes) + ".")});
    EXPECT_EQ(host.LastMessage().icon, MsgIcon::Information);
  }

#ifndef _WIN32  // wine makes no hard links
  // A second name that still is the image (a run that died before its rename) just goes.
  for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
  host.calls.clear();
  const std::string image = dir.Write("GAME.V64", std::string("same"));
  ASSERT_EQ(::link(image.c_str(), (dir.str() + "/CV.GAME.V64.QwErTy.OLD").c_str()), 0);
  ImageLock lock;
  ASSERT_TRUE(LockImage(ctx, lock, image).IsDone());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  EXPECT_TRUE(host.Messages().empty());
#endif
}

TEST_F(SafeRewriteTest, ASecondLockOnOneImageIsRefusedWithItsName) {
  const std::string image = dir.Write("GAME.V64", std::string("image"));
  ImageLock first;
  std::string why;
  ASSERT_TRUE(first.Acquire(image, &why)) << why;
  ImageLock second;
  EXPECT_FALSE(second.Acquire(image, &why));
  EXPECT_EQ(why, "GAME.V64 is being changed by another Corvane run.");
  EXPECT_TRUE(LockImage(ctx, second, image).IsFailed());
  EXPECT_EQ(host.LastMessage().text, "GAME.V64 is being changed by another Corvane run.");
  first.Release();
  EXPECT_TRUE(second.Acquire(image, &why)) << why;
}

TEST_F(SafeRewriteTest, CopyToBackupCopiesOrReportsAndStops) {
  Bytes data = test::RandomBytes(100000, 9);
  std::string image = dir.Write("GAME.N64", data);
  dir.Write("GAME.BAK", std::string("stale"));
  ::chmod(image.c_str(), 0640);
  EXPECT_TRUE(CopyToBackup(ctx, image).IsDone());
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), data);
  EXPECT_EQ(fs::status(dir.path() / "GAME.BAK").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(host.busy);
  EXPECT_TRUE(host.Messages().empty());

  fs::remove(dir.path() / "GAME.BAK");
  fs::create_directory(dir.path() / "GAME.BAK");
  EXPECT_TRUE(CopyToBackup(ctx, image).IsFailed());
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>{"Error Creating Output File\nGAME.BAK: it is a folder"});
  EXPECT_EQ(ReadFileBytes(image), data);

  EXPECT_TRUE(CopyToBackup(ctx, dir.str() + "/missing.v64").IsFailed());
  EXPECT_EQ(host.Messages().back(), "Error Opening File\nmissing.v64: no such file");
  EXPECT_FALSE(host.busy);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.N64"}));
}

TEST_F(SafeRewriteTest, ABackupThatIsALinkIsReplacedNotFollowedAndAStopKeepsTheEarlierOne) {
  Bytes data = test::RandomBytes(100000, 5);
  std::string image = dir.Write("GAME.V64", data);
  fs::create_symlink("GAME.V64", dir.path() / "GAME.BAK");
  ASSERT_TRUE(CopyToBackup(ctx, image).IsDone());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "GAME.BAK"));
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), data);
  EXPECT_EQ(ReadFileBytes(image), data);

  dir.Write("GAME.BAK", std::string("earlier"));
  host.stopRequested = true;  // Ctrl+C during the copy
  EXPECT_EQ(CopyToBackup(ctx, image).kind, OutcomeKind::Cancelled);
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

TEST_F(SafeRewriteTest, OpenReportRefillsTheListAndClearsThePanel) {
  dir.Write("a.v64", test::MakeV64Image(100));
  view.FillFileList();
  view.SelectEntry("a.v64");
  view.IdentifySelection();
  EXPECT_TRUE(view.RunCommand([](CommandContext& c) { return ReportOpenFailure(c); }).IsFailed());
  EXPECT_EQ(host.LastMessage().text, "Error Opening File\n");
  EXPECT_EQ(view.Selection(), -1);
  EXPECT_EQ(view.info().Title, "Invalid Image");
  EXPECT_TRUE(ReportCreateFailure(ctx).IsFailed());
  EXPECT_EQ(host.LastMessage().text, "Error Creating Output File\n");
}

TEST_F(SafeRewriteTest, ForceRemoveDeletesReadOnlyFiles) {
  std::string f = dir.Write("ro.v64", std::string("x"));
  ::chmod(f.c_str(), 0444);
  EXPECT_TRUE(ForceRemove(SystemFiles(), f));
  EXPECT_FALSE(fs::exists(f));
}

}  // namespace
}  // namespace corvane
