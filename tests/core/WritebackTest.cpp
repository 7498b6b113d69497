// Forcing a file to disk while it is written: when it happens, and that a failure is not lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/Writeback.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingFileSystem.h"

namespace corvane {
namespace {

using test::RecordingFileSystem;

int Count(const RecordingFileSystem& files, const std::string& op) {
  int n = 0;
  for (const auto& c : files.calls)
    if (c.op == op) ++n;
  return n;
}

class WritebackTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  RecordingFileSystem files;
  std::vector<unsigned char> block = std::vector<unsigned char>(1 << 20, 0x5A);

  // Writes `mebibytes` through a Writeback; Finish's result.
  bool WriteFile(int mebibytes, int* err) {
    const int fd = CreateForWrite(files, dir.str() + "/out.bin");
    EXPECT_GE(fd, 0);
    bool ok;
    {
      Writeback writeback(files, fd);
      for (int i = 0; i < mebibytes; ++i) {
        EXPECT_TRUE(WriteFully(files, fd, block.data(), block.size()));
        writeback.Wrote(block.size());
      }
      errno = 0;
      ok = writeback.Finish();
      *err = errno;
    }
    files.Close(fd);
    return ok;
  }
};

TEST_F(WritebackTest, ForcesStretchesWhileWritingAndNothingAfterFinish) {
  int err = 0;
  ASSERT_TRUE(WriteFile(3 * 8 + 1, &err));
  const int flushes = Count(files, "syncdata");
  EXPECT_GE(flushes, 1) << files.Trace();
  EXPECT_LE(flushes, 3) << files.Trace();
  for (const auto& c : files.calls) {
    if (c.op == "syncdata") {
      EXPECT_EQ(c.path, dir.str() + "/out.bin");
    }
  }
  // None is left running past Finish.
  const std::size_t calls = files.calls.size();
  usleep(20000);
  EXPECT_EQ(files.calls.size(), calls);
}

TEST_F(WritebackTest, AFileShorterThanAStretchIsLeftToTheFinalSync) {
  int err = 0;
  ASSERT_TRUE(WriteFile(7, &err));
  EXPECT_EQ(Count(files, "syncdata"), 0) << files.Trace();
}

TEST_F(WritebackTest, AFailedFlushIsReportedByFinish) {
  files.FailOn("syncdata", 1, EIO);
  int err = 0;
  EXPECT_FALSE(WriteFile(17, &err));
  EXPECT_EQ(err, EIO);
}

}  // namespace
}  // namespace corvane
