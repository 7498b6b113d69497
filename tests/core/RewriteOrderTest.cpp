// The order in which a rewrite reaches the disk, and what a failure of any one step leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <cerrno>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/RunProcess.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::Bytes;
using test::ListDir;
using test::ReadFileBytes;
using test::RecordingFileSystem;
using test::ScriptedHost;
using test::TempDir;

class RewriteOrderTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedHost host;
  RecordingFileSystem files;
  Bytes old = test::RandomBytes(3 * 32768 + 5, 11);

  // Rewrites GAME.V64 with every byte inverted, through `files`.
  Outcome Rewrite(bool backups) {
    const std::string image = dir.Write("GAME.V64", old);
    Settings settings;
    settings.CreateBackups = backups ? 1 : 0;
    CommandContext ctx(host, settings, files);
    ctx.path = image;
    ctx.entry = "GAME.V64";
    ProgressWindow progress(host, kCaptionFlipping);
    return RewriteImage(ctx, image, progress,
                                   [&](int in, int out, bool, std::string* why) {
                                     std::vector<unsigned char> block(32768);
                                     for (;;) {
                                       bool ok = true;
                                       std::size_t n = ReadFully(files, in, block.data(),
                                                                 block.size(), &ok);
                                       if (!ok) {
                                         *why = ErrorText(errno);
                                         return false;
                                       }
                                       if (n == 0) return true;
                                       for (std::size_t i = 0; i < n; ++i) block[i] ^= 0xFF;
                                       if (!WriteFully(files, out, block.data(), n)) {
                                         *why = ErrorText(errno);
                                         return false;
                                       }
                                     }
                                   });
  }
  Bytes Inverted() const {
    Bytes b = old;
    for (auto& c : b) c ^= 0xFF;
    return b;
  }
};

TEST_F(RewriteOrderTest, TheNewContentsAreSyncedBesideTheImageAndRenamedOverIt) {
  ASSERT_TRUE(Rewrite(false).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});

  const int synced = files.IndexOf("fsync", ".TMP");
  const int renamed = files.IndexOf("rename", ".TMP -> " + dir.str() + "/GAME.V64");
  const int dirSynced = files.IndexOf("syncdir", dir.str());
  ASSERT_GE(synced, 0) << files.Trace();
  ASSERT_GE(renamed, 0) << files.Trace();
  ASSERT_GE(dirSynced, 0) << files.Trace();
  EXPECT_LT(synced, renamed) << "the new contents must be on disk before they replace the old\n"
                             << files.Trace();
  EXPECT_LT(renamed, dirSynced) << files.Trace();
  for (const auto& c : files.calls) {
    if (c.op == "write" || c.op == "truncate") {
      EXPECT_NE(c.path, dir.str() + "/GAME.V64") << "no write into the old file\n"
                                                 << files.Trace();
    }
  }
}

TEST_F(RewriteOrderTest, WithBackupsTheOldContentsBecomeTheBackupOnlyOnceTheNewAreInPlace) {
  dir.Write("GAME.BAK", std::string("earlier"));
  ASSERT_TRUE(Rewrite(true).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), old);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));

  const int replaced = files.IndexOf("rename", ".TMP -> " + dir.str() + "/GAME.V64");
  const int backedUp = files.IndexOf("rename", ".OLD -> " + dir.str() + "/GAME.BAK");
  int dirSynced = -1;
  for (std::size_t i = replaced + 1; i < files.calls.size(); ++i)
    if (files.calls[i].op == "syncdir") {
      dirSynced = static_cast<int>(i);
      break;
    }
  ASSERT_GE(replaced, 0) << files.Trace();
  ASSERT_GE(backedUp, 0) << files.Trace();
  EXPECT_GE(files.IndexOf("link", ""), 0) << "a second name, not a copy\n" << files.Trace();
  EXPECT_LT(files.IndexOf("link", ""), replaced) << files.Trace();
  EXPECT_GT(dirSynced, replaced) << files.Trace();
  EXPECT_LT(dirSynced, backedUp) << "the new name must be durable before the backup is made\n"
                                 << files.Trace();
  EXPECT_EQ(files.IndexOf("unlink", "/GAME.BAK"), -1) << "the earlier backup is replaced in "
                                                         "one rename\n"
                                                      << files.Trace();
}

TEST_F(RewriteOrderTest, ABackupThatIsAlreadyAnotherNameOfTheImageLeavesNothingBehind) {
  const std::string image = dir.Write("GAME.V64", old);
  ASSERT_EQ(::link(image.c_str(), (dir.str() + "/GAME.BAK").c_str()), 0);
  ASSERT_TRUE(Rewrite(true).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), old);
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

TEST_F(RewriteOrderTest, WithoutHardLinksTheBackupIsASyncedCopy) {
  files.FailOn("link", 1, EPERM);
  files.FailOn("link", 2, EPERM);
  ASSERT_TRUE(Rewrite(true).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), old);
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}));
}

TEST_F(RewriteOrderTest, AFailureOfAnyStepLeavesTheImageAndTheEarlierBackupAsTheyWere) {
  struct Case {
    const char* op;
    int nth;
    bool backups;
    const char* message;  // the start of the message shown
  };
  const Case cases[] = {
      {"open", 1, false, "Error Opening File\nGAME.V64: "},  // the old contents
      {"maketemp", 1, false, "Error Creating Output File\nGAME.V64: "},
      {"read", 1, true, "Error Writing Output File\n"},
      {"write", 1, false, "Error Writing Output File\n"},
      {"fsync", 1, true, "Error Writing Output File\nGAME.V64: "},
      {"maketemp", 2, true, "Error Creating Output File\nGAME.BAK: "},  // the backup's name
      {"rename", 1, true, "Error Writing Output File\nGAME.V64: "},
      {"rename", 1, false, "Error Writing Output File\nGAME.V64: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth) +
                 (c.backups ? " with backups" : ""));
    files.Reset();
    host.calls.clear();
    dir.Write("GAME.BAK", std::string("earlier"));
    files.FailOn(c.op, c.nth);
    Outcome o = Rewrite(c.backups);
    EXPECT_EQ(o.kind, OutcomeKind::Failed) << files.Trace();
    EXPECT_EQ(o.reason.rfind(c.message, 0), 0u) << o.reason;
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages().front().rfind(c.message, 0), 0u) << host.Messages().front();
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), old);
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"GAME.BAK", "GAME.V64"}))
        << files.Trace();
  }
}

// The second rename (old contents to NAME.BAK) fails, or the run dies just before it: the
// second name is then the only copy of the old contents. It is named in the message, and the
// next command's sweep gives it a plain name instead of deleting it.
TEST_F(RewriteOrderTest, AFailedBackupRenameKeepsTheOldContentsThroughTheNextSweep) {
  struct Case {
    bool earlierBackup;
    const char* becomes;
    std::vector<std::string> listing;
  };
  const Case cases[] = {
      {false, "GAME.BAK", {"GAME.BAK", "GAME.V64"}},
      {true, "GAME.OLD", {"GAME.BAK", "GAME.OLD", "GAME.V64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.becomes);
    for (const auto& name : ListDir(dir.path())) std::filesystem::remove(dir.path() / name);
    files.Reset();
    host.calls.clear();
    if (c.earlierBackup) dir.Write("GAME.BAK", std::string("earlier"));
    files.FailOn("rename", 2, EACCES);
    Outcome o = Rewrite(true);
    ASSERT_TRUE(o.IsFailed()) << files.Trace();
    std::string second;
    for (const auto& name : ListDir(dir.path()))
      if (name.rfind("CV.GAME.V64.", 0) == 0) second = name;
    ASSERT_EQ(second.size(), std::string("CV.GAME.V64.XXXXXX.OLD").size()) << files.Trace();
    EXPECT_EQ(o.reason, "Unable to keep the backup GAME.BAK: permission denied.\nThe original "
                        "is kept as " + second + ".");
    EXPECT_EQ(ReadFileBytes(dir.str() + "/" + second), old);
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());

    // The next command on the image.
    files.Reset();
    host.calls.clear();
    Settings settings;
    CommandContext ctx(host, settings, files);
    ImageLock lock;
    ASSERT_TRUE(LockImage(ctx, lock, dir.str() + "/GAME.V64").IsDone());
    EXPECT_EQ(ListDir(dir.path()), c.listing);
    EXPECT_EQ(ReadFileBytes(dir.str() + "/" + c.becomes), old);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{"The old contents of GAME.V64, left by an interrupted run "
                                       "as " + second + ", are now " + c.becomes + "."});
  }
}

// A failed folder sync, or a failed removal of a compress's source, fails the command with what
// is already in place and where the old contents are.
TEST_F(RewriteOrderTest, AFailedFolderSyncAfterTheRenameFailsTheCommandSayingWhatIsInPlace) {
  struct Case {
    int nth;  // which folder sync fails
    bool backups;
    const char* message;  // "%" stands for the second name
    std::vector<std::string> listing;
  };
  const Case cases[] = {
      {1, false, "GAME.V64 was written, but the folder could not be synced: the disk reported an "
                 "input/output error.", {"GAME.V64"}},
      {1, true, "GAME.V64 was written, but the folder could not be synced: the disk reported an "
                "input/output error.\nThe original is kept as %.", {"%", "GAME.V64"}},
      {2, true, "GAME.V64 was written and the original kept as GAME.BAK, but the folder could "
                "not be synced: the disk reported an input/output error.", {"GAME.BAK", "GAME.V64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + (c.backups ? " with backups" : ""));
    for (const auto& name : ListDir(dir.path())) std::filesystem::remove(dir.path() / name);
    files.Reset();
    host.calls.clear();
    files.FailOn("syncdir", c.nth);
    Outcome o = Rewrite(c.backups);
    ASSERT_TRUE(o.IsFailed()) << files.Trace();
    std::string second;
    for (const auto& name : ListDir(dir.path()))
      if (name.rfind("CV.", 0) == 0) second = name;
    auto fill = [&](std::string text) {
      if (const auto at = text.find('%'); at != std::string::npos) text.replace(at, 1, second);
      return text;
    };
    EXPECT_EQ(o.reason, fill(c.message));
    EXPECT_EQ(host.Messages(), std::vector<std::string>{fill(c.message)});
    std::vector<std::string> listing;
    for (const auto& name : c.listing) listing.push_back(fill(name));
    EXPECT_EQ(ListDir(dir.path()), listing);
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
    if (c.backups) {
      EXPECT_EQ(ReadFileBytes(dir.str() + "/" + listing.front()), old);
    }
  }
}

// Another user of the folder swaps a symlink, a hard link or a FIFO in at the temporary's name
// right after it is made: nothing is written through it, nothing blocks on it, and it is never
// renamed over the image.
TEST_F(RewriteOrderTest, WhatIsSwappedInAtTheTemporarysNameIsNeitherWrittenNorPutInPlace) {
  for (const test::Swap swap : {test::Swap::Symlink, test::Swap::HardLink, test::Swap::Fifo}) {
    SCOPED_TRACE(test::SwapName(swap));
    for (const auto& name : ListDir(dir.path())) std::filesystem::remove(dir.path() / name);
    TempDir elsewhere;
    const std::string victim = elsewhere.Write("victim", std::string("precious"));
    std::string swapped;
    files.Reset();
    host.calls.clear();
    files.afterMakeTemp = [&](const std::string& made) {
      if (!swapped.empty()) return;
      swapped = made;
      test::SwapIn(swap, made, victim, elsewhere.str() + "/stash");
    };
    Outcome o;
    ASSERT_TRUE(test::FinishesWithoutBlocking([&] { o = Rewrite(false); }, swapped));
    files.afterMakeTemp = nullptr;
    EXPECT_TRUE(o.IsFailed());
    const std::string name = std::filesystem::path(swapped).filename().string();
    EXPECT_EQ(o.reason, "Error Writing Output File\nGAME.V64: its temporary file " + name +
                            " was replaced by another program\nThe image was left as it was.");
    ASSERT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(dir.path() / "GAME.V64")))
        << "what was swapped in took the image's name";
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), old);
    EXPECT_EQ(ReadFileBytes(victim), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{name, "GAME.V64"}))
        << "what was swapped in is not ours to delete";
  }
}

// A Ctrl+C that ends the process from another thread (the Windows console's) and a rewrite
// that begins exclude each other: no rewrite begins once the process is claimed for its end.
TEST(RewriteGuard, NoRewriteBeginsOnceTheProcessIsClaimedForItsEnd) {
  {
    RewriteInProgress running;
    EXPECT_TRUE(RewriteInProgress::Any());
    EXPECT_FALSE(RewriteInProgress::HoldOffForExit()) << "a rewrite is under way";
  }
  EXPECT_FALSE(RewriteInProgress::Any());
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!RewriteInProgress::HoldOffForExit()) _exit(2);
    std::atomic<bool> trying{false}, began{false};
    std::thread([&trying, &began] {
      trying = true;
      RewriteInProgress late;
      began = true;
    }).detach();
    // Once the thread is at the rewrite's start, one let through would begin within
    // microseconds; 300 ms more is an absence's margin: a slow machine can only hide a fault.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!trying && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!trying) _exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(began ? 1 : 0);
  }
  const int code = test::WaitForExit(pid, 30, "the process claimed for its end");
  EXPECT_EQ(code, 0) << (code == 2   ? "the claim was refused"
                         : code == 3 ? "the rewrite's thread never started within 10 s"
                                     : "a rewrite began after it");
}

}  // namespace
}  // namespace corvane
