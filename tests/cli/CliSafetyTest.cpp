// What a rewrite keeps of the folder around the image: links stay links, modes stay, a planted
// NAME.BAK link is replaced rather than written through, a locked image is left alone, and a
// failed write leaves the earlier backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/ImageLock.h"
#include "tests/cli/CliSpawn.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

constexpr std::size_t kImageSize = 2 * 1024 * 1024;  // the checksum needs more than 1 MiB

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CliSafety, RewritesKeepLinksModesBackupsAndLocks) {
  TempDir config;
  const Bytes image = test::MakeV64Image(kImageSize);
  const Bytes oldBackup(300, 0x5A);
  // What checksum --fix writes into this image, from a run in a plain folder.
  Bytes fixed;
  {
    TempDir plain;
    plain.Write("GAME.V64", image);
    auto r = test::RunCliWith({"checksum", "--fix", "--no-backup", "GAME.V64"},
                              {plain.str(), config.str(), ""});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fixed = test::ReadFileBytes(plain.str() + "/GAME.V64");
    ASSERT_NE(fixed, image);
  }

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;  // GAME.V64 is written before
    std::vector<std::string> args;
    int exit;
    std::string errHas;     // a text standard error holds
    bool lockImage;         // the test holds GAME.V64's lock during the run
    long fileSizeLimit;     // a full disk past this many bytes (0: none)
    std::function<void(const fs::path&)> check;
  };
  const auto chmod600 = [](const fs::path& d) {
    fs::permissions(d / "GAME.V64", fs::perms::owner_read | fs::perms::owner_write);
  };
  const Case cases[] = {
      {"a NAME.BAK link to the image",
       [](const fs::path& d) { fs::create_symlink("GAME.V64", d / "GAME.BAK"); },
       {"checksum", "--fix", "--backup", "GAME.V64"}, 0, "", false, 0,
       [&](const fs::path& d) {
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.V64").string()), fixed);
         EXPECT_FALSE(fs::is_symlink(d / "GAME.BAK"));
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.BAK").string()), image);
       }},
      {"an image behind a link",
       [&](const fs::path& d) {
         fs::create_directory(d / "real");
         fs::rename(d / "GAME.V64", d / "real/GAME.V64");
         fs::create_symlink("real/GAME.V64", d / "LINK.V64");
       },
       {"flip", "--no-backup", "LINK.V64"}, 0, "", false, 0,
       [&](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "LINK.V64"));
         EXPECT_EQ(fs::read_symlink(d / "LINK.V64"), "real/GAME.V64");
         EXPECT_EQ(test::ReadFileBytes((d / "real/GAME.V64").string()), test::SwapPairs(image));
         EXPECT_EQ(test::ListDir(d / "real"), std::vector<std::string>{"GAME.V64"});
       }},
      {"a 0600 image flipped", chmod600, {"flip", "--no-backup", "GAME.V64"}, 0, "", false, 0,
       [&](const fs::path& d) {
         EXPECT_EQ(Mode(d / "GAME.V64"), 0600u);
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.V64").string()), test::SwapPairs(image));
       }},
      {"a 0600 image resized", chmod600,
       {"resize", "--yes", "--mbit", "32", "--backup", "GAME.V64"}, 0, "", false, 0,
       [&](const fs::path& d) {
         EXPECT_EQ(Mode(d / "GAME.V64"), 0600u);
         EXPECT_EQ(fs::file_size(d / "GAME.V64"), 4u * 1024 * 1024);
       }},
      {"an image another run changes", nullptr, {"flip", "--no-backup", "GAME.V64"}, 1,
       "GAME.V64 is being changed by another Corvane run.", true, 0,
       [&](const fs::path& d) {
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.V64").string()), image);
       }},
      {"a full disk with an earlier backup",
       [&](const fs::path& d) { test::WriteFileBytes((d / "GAME.BAK").string(), oldBackup); },
       {"flip", "--backup", "GAME.V64"}, 1, "", false, 256 * 1024,
       [&](const fs::path& d) {
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.V64").string()), image);
         EXPECT_EQ(test::ReadFileBytes((d / "GAME.BAK").string()), oldBackup);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("GAME.V64", image);
    if (c.setup) c.setup(dir.path());
    std::vector<std::string> before = test::ListDir(dir.path());
    ImageLock lock;
    std::string why;
    if (c.lockImage) {
      ASSERT_TRUE(lock.Acquire(dir.str() + "/GAME.V64", &why)) << why;
    }
    test::SpawnOptions options{dir.str(), config.str(), "", -1, c.fileSizeLimit};
    auto r = test::RunCliWith(c.args, options);
    lock.Release();
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    if (!c.errHas.empty()) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    c.check(dir.path());
    // Nothing is left behind: the names are those of before, and NAME.BAK after a backup.
    std::vector<std::string> now = test::ListDir(dir.path());
    now.erase(std::remove(now.begin(), now.end(), "GAME.BAK"), now.end());
    before.erase(std::remove(before.begin(), before.end(), "GAME.BAK"), before.end());
    EXPECT_EQ(now, before);
  }
}

// Old contents that an interrupted run left under their second name are never swept away: the
// next command on the image gives them a plain name and says so on standard error.
TEST(CliSafety, OldContentsLeftByAnInterruptedRunBecomeTheBackup) {
  TempDir config, dir;
  const Bytes image = test::MakeV64Image(4096);
  const Bytes old(500, 0x33);
  dir.Write("GAME.V64", image);
  dir.Write("CV.GAME.V64.Ab12Cd.OLD", old);
  auto r = test::RunCliWith({"flip", "--no-backup", "GAME.V64"}, {dir.str(), config.str(), ""});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("The old contents of GAME.V64, left by an interrupted run as "
                       "CV.GAME.V64.Ab12Cd.OLD, are now GAME.BAK."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/GAME.BAK"), old);
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

}  // namespace
}  // namespace corvane
