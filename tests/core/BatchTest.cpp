// The batch runner both shells use: how many files run at once, a stop that skips the rest,
// and the results a batch file's host gathers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/Batch.h"
#include "core/ProgressWindow.h"

namespace corvane::test {
namespace {

// Each run counts itself in and out, so `most` ends as the highest number of runs seen at one
// moment. It is checked as an upper bound only, because how far runs overlap depends on the
// scheduler. With 10 files, 8 jobs still leave files waiting for a free place.
TEST(Batch, NeverRunsMoreThanItsJobsAndStartsInOrder) {
  for (std::size_t jobs : {1u, 3u, 8u}) {
    std::atomic<int> now{0}, most{0};
    std::mutex mutex;
    std::vector<std::size_t> started, ran;
    BatchSteps steps;
    // `started` is filled without the mutex, so the test relies on prepare calls never
    // overlapping. Returning false keeps a file from run: 4 appears in `started` but not in `ran`.
    steps.prepare = [&](std::size_t i) {
      started.push_back(i);
      return i != 4;  // file 4 is dealt with by prepare
    };
    steps.run = [&](std::size_t i) {
      const int n = ++now;
      int m = most.load();
      // A failed exchange reloads m with the current maximum, so the loop ends once n is stored or
      // a value at least as high is there. With n = 2 and m = 1, another thread storing 3 makes m
      // 3 and the loop stops.
      while (n > m && !most.compare_exchange_weak(m, n)) {
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(i);
      }
      --now;
    };
    RunBatch(10, jobs, steps);
    EXPECT_LE(most.load(), static_cast<int>(jobs));
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Runs may finish in a different order each time, so only the set of files is compared. A file
    // run twice would still show.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 8, 9})) << jobs;
  }
}

TEST(Batch, AStopSkipsTheFilesNotBegunAndWaitsForTheRunningOnes) {
  std::atomic<bool> stop{false};
  std::vector<std::size_t> ran, skipped;
  std::mutex mutex;
  BatchSteps steps;
  steps.run = [&](std::size_t i) {
    // The stop is raised before file 2 records itself, so finding 2 in `ran` shows that a file
    // already running is left to finish.
    if (i == 2) stop = true;
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(i);
  };
  steps.stopRequested = [&] { return stop.load(); };
  steps.skip = [&](std::size_t i) { skipped.push_back(i); };
  RunBatch(6, 1, steps);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(skipped, (std::vector<std::size_t>{3, 4, 5}));
}

// A command as the batch sees it: a question, a message, a progress window with Cancel.
Outcome FakeCommand(CommandContext& ctx) {
  // The entry's name picks the behaviour. Anything but Yes ends as answered No.
  if (ctx.entry == "ASK") {
    if (ctx.host.MessageBox("Really ?", MsgIcon::Question, MsgButtons::YesNo, Answer::No) !=
        Answer::Yes)
      return Outcome::AnsweredNo();
    return Outcome::Done();
  }
  if (ctx.entry == "SAYS") {
    ctx.host.MessageBox("All fine", MsgIcon::None, MsgButtons::Ok, Answer::Ok);
    return Outcome::Done();
  }
  if (ctx.entry == "FAILS") return Outcome::Failed("Error Opening File\nFAILS: gone");
  // "LONG": runs until its progress window's Cancel.
  ProgressWindow progress(ctx.host, kCaptionCompressing);
  progress.Create();
  progress.SetRange(0, 10);
  for (int i = 0; i < 10; ++i) {
    progress.SetPos(i);
    if (progress.CheckCancelButton()) return Outcome::Cancelled("Compress File Aborted");
  }
  return Outcome::Done();
}

std::vector<BatchSubject> Subjects(const std::vector<std::string>& entries) {
  std::vector<BatchSubject> out;
  for (const std::string& e : entries) {
    BatchSubject s;
    s.entry = e;
    s.path = "/nowhere/" + e;
    out.push_back(s);
  }
  return out;
}

TEST(Batch, ResultsSayWhatEachFileCameTo) {
  const auto subjects = Subjects({"ASK", "SAYS", "FAILS", "LONG"});
  struct Case {
    Answer answer;
    const char* ask;
  } cases[] = {{Answer::Yes, "done"}, {Answer::No, "answered No"}};
  for (const Case& c : cases) {
    BatchProgress progress(subjects.size());
    // Two files run at once, yet each result is looked up by its subject's index, so the order of
    // finishing must not matter.
    const auto results = RunCommandBatch(subjects, FakeCommand, Settings{}, SystemFiles(), 2,
                                         progress, c.answer, {});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_STREQ(BatchStatusName(results[0].status), c.ask);
    // The question is kept as the detail only when it was answered No.
    EXPECT_EQ(results[0].detail, c.answer == Answer::No ? "Really ?" : "");
    EXPECT_STREQ(BatchStatusName(results[1].status), "done");
    EXPECT_EQ(results[1].detail, "All fine");
    EXPECT_STREQ(BatchStatusName(results[2].status), "failed");
    EXPECT_EQ(results[2].detail, "Error Opening File\nFAILS: gone");
    EXPECT_STREQ(BatchStatusName(results[3].status), "done");
    // A failed file counts as ended too, so the batch still reaches 100 percent.
    EXPECT_EQ(progress.Percent(), 100);
    EXPECT_EQ(progress.EndedCount(), 4u);
  }
}

TEST(Batch, CancelStopsTheRunningFileAtItsNextLookAndSkipsTheRest) {
  const auto subjects = Subjects({"LONG", "LONG", "SAYS"});
  BatchProgress progress(subjects.size());
  // The Cancel comes while the first file is at half way: the view of its window sees it.
  CommandFn fn = [&](CommandContext& ctx) {
    ProgressWindow window(ctx.host, kCaptionCompressing);
    window.Create();
    window.SetRange(0, 10);
    for (int i = 0; i < 10; ++i) {
      window.SetPos(i);
      if (i == 5) {
        // Position 5 of 10 is half a file, and 0.5 / 3 is 16.67 percent, which is cut to 16 and
        // not rounded to 17.
        EXPECT_EQ(progress.Percent(), 16);  // half of one of three files
        EXPECT_EQ(progress.FileAtHand(), 0);
        // The check just below sees this in the same pass, so the loop never reaches position 6.
        progress.Cancel();
      }
      if (window.CheckCancelButton()) return Outcome::Cancelled("Compress File Aborted");
    }
    return Outcome::Done();
  };
  const auto results =
      RunCommandBatch(subjects, fn, Settings{}, SystemFiles(), 1, progress, Answer::No, {});
  EXPECT_STREQ(BatchStatusName(results[0].status), "cancelled");
  EXPECT_EQ(results[0].detail, "Compress File Aborted");
  EXPECT_STREQ(BatchStatusName(results[1].status), "skipped");
  EXPECT_STREQ(BatchStatusName(results[2].status), "skipped");
  // A question after the Cancel is answered No, whatever the batch's answer.
  BatchProgress cancelled(1);
  cancelled.Cancel();
  // Both the batch's answer and the question's default are Yes here, so a No can only come from
  // the cancelled progress.
  BatchFileHost host(cancelled, 0, Answer::Yes);
  EXPECT_EQ(host.MessageBox("?", MsgIcon::Question, MsgButtons::YesNo, Answer::Yes), Answer::No);
  EXPECT_TRUE(host.StopRequested());
}

}  // namespace
}  // namespace corvane::test
