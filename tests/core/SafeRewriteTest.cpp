#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST_F(SafeRewriteTest, TempNamesAreNewEmptyCvFiles) {
  std::string a = MakeTempName(ctx, dir.str());
  std::string b = MakeTempName(ctx, dir.str());
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    std::string name = fs::path(p).filename().string();
    EXPECT_EQ(name.substr(0, 2), "CV");
    EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
  }
  EXPECT_EQ(ctx.tempName, fs::path(b).filename().string());
  EXPECT_EQ(MakeTempName(ctx, dir.str() + "/missing"), "");
}

TEST_F(SafeRewriteTest, MoveAsideKeepsTheOldContentsUnderTheMovedPath) {
  Bytes data = test::RandomBytes(5000, 3);
  std::string image = dir.Write("GAME.V64", data);
  dir.Write("GAME.BAK", std::string("older backup"));

  std::string moved = MoveAside(ctx, image, true);
  EXPECT_EQ(moved, dir.str() + "/GAME.BAK");
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(ReadFileBytes(moved), data);
  FinishRewrite(ctx, moved, true);
  EXPECT_TRUE(fs::exists(moved));

  fs::rename(moved, image);
  fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);  // read-only image
  moved = MoveAside(ctx, image, false);
  ASSERT_NE(moved, "");
  EXPECT_EQ(ReadFileBytes(moved), data);
  EXPECT_NE(fs::status(moved).permissions() & fs::perms::owner_write, fs::perms::none);
  FinishRewrite(ctx, moved, false);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

TEST_F(SafeRewriteTest, FailedMoveLeavesTheImageAndSaysWhy) {
  std::string image = dir.Write("GAME.V64", std::string("image"));
  // A directory that is not empty sits at the backup path: the rename must fail.
  dir.Write("GAME.BAK/keep", std::string("x"));
  std::string why;
  EXPECT_EQ(MoveAside(ctx, image, true, &why), "");
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadFileBytes(image), Bytes({'i', 'm', 'a', 'g', 'e'}));

  why.clear();
  EXPECT_EQ(MoveToTemp(ctx, dir.str() + "/missing.v64", &why), "");
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));

  ReportMoveFailure(ctx, image, why);
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
  EXPECT_NE(host.LastMessage().text.find("GAME.V64"), std::string::npos);
}

TEST_F(SafeRewriteTest, CopyToBackupCopiesOrReportsAndStops) {
  Bytes data = test::RandomBytes(100000, 9);
  std::string image = dir.Write("GAME.N64", data);
  dir.Write("GAME.BAK", std::string("stale"));
  EXPECT_TRUE(CopyToBackup(ctx, image).IsDone());
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), data);
  EXPECT_FALSE(host.busy);
  EXPECT_TRUE(host.Messages().empty());

  fs::remove(dir.path() / "GAME.BAK");
  fs::create_directory(dir.path() / "GAME.BAK");
  EXPECT_TRUE(CopyToBackup(ctx, image).IsFailed());
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Error Creating Output File\n"});
  EXPECT_EQ(ReadFileBytes(image), data);

  EXPECT_TRUE(CopyToBackup(ctx, dir.str() + "/missing.v64").IsFailed());
  EXPECT_EQ(host.Messages().back(), "Error Opening File\n");
  EXPECT_FALSE(host.busy);
}

TEST_F(SafeRewriteTest, OpenReportRefillsTheListAndClearsThePanel) {
  dir.Write("a.v64", test::MakeV64Image(100));
  view.FillFileList();
  view.SelectEntry("a.v64");
  view.IdentifySelection();
  EXPECT_TRUE(view.RunCommand(ReportOpenFailure).IsFailed());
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
