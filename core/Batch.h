// Batches: one command over many files, several at once, each file on a thread, a context and a
// host of its own. Both shells run their batches here: the console prints each file's lines in
// file order, the desktop program shows one progress window and one summary.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Commands.h"
#include "core/Host.h"
#include "core/QuietHost.h"
#include "core/ImageInfo.h"
#include "core/Outcome.h"

namespace corvane {

// What RunBatch calls. `prepare`, `stopRequested`, `skip` and `idle` run on the calling thread;
// `run` on a thread of its own for each file.
struct BatchSteps {
  // Before file i starts, in file order. false: file i is not run (prepare has dealt with it).
  std::function<bool(std::size_t i)> prepare;
  // The work of file i.
  std::function<void(std::size_t i)> run;
  // Asked before each start and while waiting: true ends the starting; the files not begun
  // are handed to `skip`, the running ones are waited for.
  std::function<bool()> stopRequested;
  std::function<void(std::size_t i)> skip;
  // While the calling thread waits for a free place or the end: a window drains its events
  // here. Unset: the thread just waits.
  std::function<void()> idle;
};

// Runs files 0..count-1 with at most `jobs` (at least 1) running at once, started in order.
// Returns once every started file has ended.
void RunBatch(std::size_t count, std::size_t jobs, const BatchSteps& steps);

// The cores of this machine (at least 1).
unsigned BatchCores();

// --- the files of a selection ---

// One file of a multiple selection, identified as the browser identifies a selected entry.
struct BatchSubject {
  std::string path;
  std::string entry;  // as listed ("GAME.V64", "SUB/")
  bool isDirectory = false;
  bool opened = false;  // the identification could open the file
  ImageKind kind = ImageKind::Invalid;
  ImageInfo info;

  CommandState State(bool runningOnNT) const;
};

// `entry` of the directory `dir`, identified (a directory is not opened).
BatchSubject IdentifySubject(const std::string& dir, const std::string& entry);

// --- the results of a batch ---

enum class BatchStatus { Done, Failed, Cancelled, AnsweredNo, Skipped };

// "done", "failed", "cancelled", "answered No", "skipped".
const char* BatchStatusName(BatchStatus status);

struct BatchResult {
  std::string entry;
  BatchStatus status = BatchStatus::Skipped;
  // Why it failed, or what the command said (a checksum's report); "" when nothing was said.
  std::string detail;
  // The entry the file now has, when the command gave it another name (compress, a convert
  // that renames); "" otherwise.
  std::string now = {};
};

BatchStatus StatusOf(OutcomeKind kind);

// --- the host of a file running in a batch ---

// What the files of a batch share: each file's progress, the file at hand, and the Cancel of
// the whole batch. Written by the files' threads, read by the window's.
class BatchProgress {
 public:
  explicit BatchProgress(std::size_t files);

  // Cancel: every running file's progress windows see their Cancel; nothing else starts.
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }

  void Started(std::size_t i);
  void Ended(std::size_t i);
  // File i's progress: the fraction pos/upper of its current progress window.
  void SetFraction(std::size_t i, int lower, int upper, int pos);

  // The whole batch in percent (ended files count whole, running ones by their fraction).
  int Percent() const;
  // The lowest running file, or -1.
  long FileAtHand() const;
  std::size_t EndedCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> fraction_;
  std::vector<int> state_;  // 0 waiting, 1 running, 2 ended
  std::atomic<bool> cancelled_{false};
};

// A host with no window: questions take `answer` (a Yes/No) or the box's default, message
// texts are kept (the last one is the file's detail), no chooser or size dialog opens, and a
// progress window is the file's share of the batch's progress; the batch's Cancel is its Cancel.
class BatchFileHost : public QuietHost {
 public:
  BatchFileHost(BatchProgress& progress, std::size_t index, Answer answer = Answer::No);

  // The texts of the message boxes (not the questions) the command showed, in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  // The last question put, "" when none was.
  const std::string& LastQuestion() const { return question_; }

  Answer MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                    Answer defaultButton) override;
  // Status, sounds and choosers are the quiet host's nothing: a batch file has no window.
  bool IsMainWindowEnabled() override { return mainEnabled_; }
  void EnableMainWindow(bool enabled) override { mainEnabled_ = enabled; }
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) override;
  // Hands the batch's Cancel to this file's open progress windows.
  void DrainMessageQueue() override;
  bool StopRequested() override { return progress_.Cancelled(); }

 private:
  friend class BatchProgressView;
  BatchProgress& progress_;
  std::size_t index_;
  Answer answer_;
  bool mainEnabled_ = true;
  std::vector<std::string> messages_;
  std::string question_;
  std::vector<ProgressWindow*> live_;
};

// Runs `fn` on each of `subjects` (already found eligible) as one batch: a context of its own
// per file (`settings`, `files`), a BatchFileHost answering questions with `answer`, at most
// `jobs` at once; `idle` runs on the calling thread while it waits. After progress.Cancel()
// the running files end as their commands end and the rest are Skipped. The results in the
// subjects' order.
std::vector<BatchResult> RunCommandBatch(const std::vector<BatchSubject>& subjects,
                                         const CommandFn& fn, const Settings& settings,
                                         FileSystem& files, std::size_t jobs,
                                         BatchProgress& progress, Answer answer,
                                         const std::function<void()>& idle);

}  // namespace corvane
