// The order in which a rewrite reaches the disk, and what a failure of any one step leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingFileSystem.h"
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
    return RewriteThroughMoveAside(ctx, image, progress,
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

TEST_F(RewriteOrderTest, WithoutBackupsTheNewContentsAndTheDirectoryReachTheDiskBeforeTheDelete) {
  ASSERT_TRUE(Rewrite(false).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});

  const int created = files.IndexOf("open", "/GAME.V64");
  const int synced = files.IndexOf("fsync", "/GAME.V64");
  const int dirSynced = files.IndexOf("syncdir", dir.str());
  const int deleted = files.IndexOf("unlink", ".TMP");
  ASSERT_GE(created, 0) << files.Trace();
  ASSERT_GE(synced, 0) << files.Trace();
  ASSERT_GE(dirSynced, 0) << files.Trace();
  ASSERT_GE(deleted, 0) << files.Trace();
  EXPECT_LT(synced, deleted) << "the new contents must be on disk before the old are deleted\n"
                             << files.Trace();
  EXPECT_LT(created, dirSynced) << files.Trace();
  EXPECT_LT(dirSynced, deleted) << "the new name must be durable before the delete\n"
                                << files.Trace();
}

TEST_F(RewriteOrderTest, WithBackupsTheOldContentsStayAsTheBackup) {
  ASSERT_TRUE(Rewrite(true).IsDone()) << files.Trace();
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), Inverted());
  EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.BAK"), old);
  EXPECT_EQ(files.IndexOf("unlink", ".TMP"), -1);
}

TEST_F(RewriteOrderTest, AFailureOfAnyStepLeavesTheImageAsItWas) {
  struct Case {
    const char* op;
    int nth;
    const char* message;  // the start of the message shown
  };
  const Case cases[] = {
      {"maketemp", 1, "Unable to move GAME.V64 out of the way:\n"},
      {"rename", 1, "Unable to move GAME.V64 out of the way:\n"},
      {"open", 1, "Error Opening File\n"},         // the moved old contents
      {"open", 2, "Error Creating Output File\n"},  // the new image
      {"read", 1, "Error Writing Output File\n"},
      {"write", 1, "Error Writing Output File\n"},
      {"fsync", 1, "Error Writing Output File\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth));
    files.Reset();
    host.calls.clear();
    files.FailOn(c.op, c.nth);
    Outcome o = Rewrite(false);
    EXPECT_EQ(o.kind, OutcomeKind::Failed) << files.Trace();
    EXPECT_EQ(o.reason.rfind(c.message, 0), 0u) << o.reason;
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_EQ(host.Messages().front().rfind(c.message, 0), 0u) << host.Messages().front();
    EXPECT_EQ(ReadFileBytes(dir.str() + "/GAME.V64"), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"GAME.V64"});
  }
}

}  // namespace
}  // namespace corvane
