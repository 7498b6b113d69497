#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProgressWindow.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::ScriptedHost;

int EnableCalls(const ScriptedHost& host) {
  int n = 0;
  for (const auto& c : host.calls) n += c.what == "EnableMain";
  return n;
}

TEST(ProgressWindow, CaptionComesFromTheTitleId) {
  const std::pair<int, const char*> cases[] = {
      {0, "Sending File"},         {103, "Sending File"},   {104, "Truncating File"},
      {105, "Padding File"},       {106, "Receiving File"}, {107, "Compressing File"},
      {108, "Decompressing File"}, {109, "Byte Flipping"},  {110, "Sending Compressed File"},
  };
  for (const auto& [id, caption] : cases) {
    ScriptedHost host;
    ProgressWindow w(host, id);
    ASSERT_TRUE(w.Create());
    EXPECT_EQ(host.progress.back()->caption, caption) << id;
  }
}

TEST(ProgressWindow, PercentLabelFollowsPositionAndIsWrittenOnlyOnChange) {
  ScriptedHost host;
  ProgressWindow w(host);
  w.Create();
  auto& rec = *host.progress.back();
  w.SetPos(37);
  EXPECT_EQ(rec.label, "37%");
  w.SetPos(37);
  EXPECT_EQ(rec.labels.size(), 1u) << "the same text is not written again";
  w.SetPos(100);
  EXPECT_EQ(rec.label, "100%");
  EXPECT_EQ(rec.labels, (std::vector<std::string>{"37%", "100%"}));
  EXPECT_EQ(host.drains, 3) << "every SetPos lets the window run";

  // Above 100 the label wraps: 101..199 read 1%..99% again.
  const std::pair<int, const char*> wraps[] = {{0, "0%"}, {150, "50%"}, {199, "99%"}, {200, "0%"}};
  for (const auto& [pos, text] : wraps) EXPECT_EQ(w.PercentText(pos), text) << pos;
}

TEST(ProgressWindow, StepItLabelsThePreviousPositionPlusTheStep) {
  ScriptedHost host;
  ProgressWindow w(host, kCaptionFlipping);
  w.Create();
  w.SetRange(1, 8);
  EXPECT_EQ(w.SetStep(1), 10) << "the initial step is 10";
  std::vector<int> previous;
  for (int i = 0; i < 7; ++i) previous.push_back(w.StepIt());
  EXPECT_EQ(host.progress.back()->labels,
            (std::vector<std::string>{"14%", "28%", "42%", "57%", "71%", "85%", "100%"}));
  EXPECT_EQ(previous, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // Past the upper bound the bar starts again inside its range.
  w.StepIt();
  EXPECT_GE(w.Pos(), w.Lower());
  EXPECT_LE(w.Pos(), w.Upper());
}

TEST(ProgressWindow, EmptyRangeDoesNotFail) {
  ScriptedHost host;
  ProgressWindow w(host);
  w.Create();
  w.SetRange(5, 5);
  w.SetPos(5);
  w.StepIt();
  EXPECT_EQ(host.progress.back()->label, "0%");
}

TEST(ProgressWindow, CancelIsReportedOnceAfterAnyNumberOfPresses) {
  ScriptedHost host;
  ProgressWindow w(host);
  w.Create();
  EXPECT_FALSE(w.CheckCancelButton());
  // Two presses arrive while the queue drains before the next poll.
  host.cancelAtDrains = {2};
  host.onDrain = [&](int n) {
    if (n == 2) host.PressCancel();
  };
  EXPECT_TRUE(w.CheckCancelButton());
  EXPECT_FALSE(w.CheckCancelButton());
  EXPECT_EQ(host.drains, 3) << "every poll drains the queue first";
}

TEST(ProgressWindow, OwnerIsEnabledAgainOnlyIfThisWindowDisabledIt) {
  {
    ScriptedHost host;
    {
      ProgressWindow w(host);
      w.Create();
      EXPECT_FALSE(host.mainEnabled);
      w.DestroyWindow();
      EXPECT_TRUE(host.mainEnabled);
      EXPECT_TRUE(host.progress.back()->destroyed);
    }
    EXPECT_EQ(EnableCalls(host), 2) << "destroying the object afterwards does nothing more";
  }
  {
    // An inner window (decompressing while sending) leaves the outer one's disable alone.
    ScriptedHost host;
    ProgressWindow outer(host), inner(host, kCaptionSendingCompressed);
    outer.Create();
    inner.Create();
    inner.DestroyWindow();
    EXPECT_FALSE(host.mainEnabled);
    outer.DestroyWindow();
    EXPECT_TRUE(host.mainEnabled);
  }
  {
    // Going out of scope on an early return also ends the window and enables the owner.
    ScriptedHost host;
    {
      ProgressWindow w(host);
      w.Create();
    }
    EXPECT_TRUE(host.mainEnabled);
    EXPECT_TRUE(host.progress.back()->destroyed);
  }
}

TEST(ProgressWindow, FailedCreateLeavesTheOwnerAndTheCallsStillWork) {
  ScriptedHost host;
  host.failProgressCreate = true;
  ProgressWindow w(host);
  EXPECT_FALSE(w.Create());
  EXPECT_TRUE(host.mainEnabled);
  w.SetRange(0, 10);
  w.SetPos(3);
  w.StepIt();
  w.OnCancel();
  EXPECT_TRUE(w.CheckCancelButton());
  EXPECT_EQ(host.drains, 3);
  w.DestroyWindow();
  EXPECT_TRUE(host.mainEnabled);
}

}  // namespace
}  // namespace corvane
