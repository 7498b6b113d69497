#include "core/Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/Path.h"
#include "core/ProgressWindow.h"

namespace corvane {

void RunBatch(std::size_t count, std::size_t jobs, const BatchSteps& steps) {
  jobs = std::max<std::size_t>(jobs, 1);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::vector<std::thread> threads;
  auto stop = [&] { return steps.stopRequested && steps.stopRequested(); };
  // Waits until `done` holds, letting the caller's window breathe between short waits; a stop
  // (a Ctrl+C, a Cancel) wakes nobody, so it is looked at between the waits too.
  auto waitUntil = [&](const std::function<bool()>& done) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, std::chrono::milliseconds(steps.idle ? 10 : 50), done))
          return;
      }
      if (steps.idle) steps.idle();
      if (stop()) return;
    }
  };
  std::size_t next = 0;
  for (; next < count; ++next) {
    waitUntil([&] { return running < jobs; });
    if (stop()) break;
    if (steps.prepare && !steps.prepare(next)) continue;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
    }
    threads.emplace_back([&, i = next] {
      steps.run(i);
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      changed.notify_all();
    });
  }
  for (std::size_t i = next; i < count; ++i)
    if (steps.skip) steps.skip(i);
  // The running files end as their commands end, a stop or not.
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (changed.wait_for(lock, std::chrono::milliseconds(steps.idle ? 10 : 50),
                           [&] { return running == 0; }))
        break;
    }
    if (steps.idle) steps.idle();
  }
  for (auto& t : threads) t.join();
}

unsigned BatchCores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// --- subjects ---

CommandState BatchSubject::State(bool runningOnNT) const {
  CommandState s;
  s.kind = kind;
  s.compressed = info.Compressed;
  s.intelByteOrder = info.IntelByteOrder;
  s.n64ByteOrder = kind == ImageKind::Image && info.Order == ByteOrder::N64;
  s.isDirectory = isDirectory;
  s.hasSelection = true;
  s.runningOnNT = runningOnNT;
  return s;
}

BatchSubject IdentifySubject(const std::string& dir, const std::string& entry) {
  BatchSubject s;
  s.entry = entry;
  s.isDirectory = !entry.empty() && entry.back() == '/';
  std::string name = s.isDirectory ? entry.substr(0, entry.size() - 1) : entry;
  s.path = JoinPath(dir, name);
  s.info = InvalidImageInfo();
  if (s.isDirectory) return s;
  const IdentifyResult r = IdentifyImage(s.path);
  s.opened = r.opened;
  if (r.opened) {
    s.kind = r.kind;
    s.info = r.info;
  }
  return s;
}

// --- results ---

const char* BatchStatusName(BatchStatus status) {
  switch (status) {
    case BatchStatus::Done: return "done";
    case BatchStatus::Failed: return "failed";
    case BatchStatus::Cancelled: return "cancelled";
    case BatchStatus::AnsweredNo: return "answered No";
    case BatchStatus::Skipped: return "skipped";
  }
  return "";
}

BatchStatus StatusOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Done: return BatchStatus::Done;
    case OutcomeKind::Failed: return BatchStatus::Failed;
    case OutcomeKind::Cancelled: return BatchStatus::Cancelled;
    case OutcomeKind::AnsweredNo: return BatchStatus::AnsweredNo;
  }
  return BatchStatus::Failed;
}

// --- progress ---

BatchProgress::BatchProgress(std::size_t files) : fraction_(files, 0.0), state_(files, 0) {}

void BatchProgress::Started(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i < state_.size()) state_[i] = 1;
}

void BatchProgress::Ended(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i < state_.size()) {
    state_[i] = 2;
    fraction_[i] = 1.0;
  }
}

void BatchProgress::SetFraction(std::size_t i, int lower, int upper, int pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= fraction_.size() || state_[i] != 1) return;
  const double span = static_cast<double>(upper) - lower;
  double f = span > 0 ? (static_cast<double>(pos) - lower) / span : 0.0;
  fraction_[i] = std::clamp(f, 0.0, 1.0);
}

int BatchProgress::Percent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fraction_.empty()) return 100;
  double sum = 0;
  for (double f : fraction_) sum += f;
  return static_cast<int>(sum * 100.0 / static_cast<double>(fraction_.size()));
}

long BatchProgress::FileAtHand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < state_.size(); ++i)
    if (state_[i] == 1) return static_cast<long>(i);
  return -1;
}

std::size_t BatchProgress::EndedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count(state_.begin(), state_.end(), 2));
}

// --- the file's host ---

class BatchProgressView : public ProgressView {
 public:
  BatchProgressView(BatchFileHost& host, ProgressWindow& logic) : host_(host), logic_(logic) {
    host_.live_.push_back(&logic_);
  }
  ~BatchProgressView() override { std::erase(host_.live_, &logic_); }
  void SetCaption(const std::string&) override {}
  void SetBar(int lower, int upper, int pos) override {
    host_.progress_.SetFraction(host_.index_, lower, upper, pos);
  }
  std::string GetLabel() override { return label_; }
  void SetLabel(const std::string& text) override { label_ = text; }

 private:
  BatchFileHost& host_;
  ProgressWindow& logic_;
  std::string label_;
};

BatchFileHost::BatchFileHost(BatchProgress& progress, std::size_t index, Answer answer)
    : progress_(progress), index_(index), answer_(answer) {}

Answer BatchFileHost::MessageBox(const std::string& text, MsgIcon, MsgButtons buttons,
                                 Answer defaultButton) {
  if (buttons == MsgButtons::Ok) {
    messages_.push_back(text);
    return Answer::Ok;
  }
  question_ = text;
  // A Cancel of the batch answers No: nothing more is changed.
  if (progress_.Cancelled()) return Answer::No;
  return answer_ == Answer::Yes || answer_ == Answer::No ? answer_ : defaultButton;
}

std::unique_ptr<ProgressView> BatchFileHost::CreateProgressView(ProgressWindow& logic) {
  return std::make_unique<BatchProgressView>(*this, logic);
}

void BatchFileHost::DrainMessageQueue() {
  if (!progress_.Cancelled()) return;
  for (ProgressWindow* w : live_) w->OnCancel();
}

std::vector<BatchResult> RunCommandBatch(const std::vector<BatchSubject>& subjects,
                                         const CommandFn& fn, const Settings& settings,
                                         FileSystem& files, std::size_t jobs,
                                         BatchProgress& progress, Answer answer,
                                         const std::function<void()>& idle) {
  std::vector<BatchResult> results(subjects.size());
  for (std::size_t i = 0; i < subjects.size(); ++i) results[i].entry = subjects[i].entry;
  BatchSteps steps;
  steps.prepare = [&](std::size_t i) {
    progress.Started(i);
    return true;
  };
  steps.run = [&](std::size_t i) {
    BatchFileHost host(progress, i, answer);
    CommandContext ctx(host, settings, files);
    const BatchSubject& s = subjects[i];
    ctx.path = s.path;
    ctx.entry = s.entry;
    ctx.isDirectory = s.isDirectory;
    ctx.kind = s.kind;
    ctx.info = s.info;
    const Outcome outcome = fn(ctx);
    BatchResult& r = results[i];
    r.status = StatusOf(outcome.kind);
    r.detail = outcome.reason;
    if (outcome.IsDone() && outcome.refresh == ListRefresh::SelectName) r.now = outcome.select;
    if (r.detail.empty() && !host.Messages().empty()) r.detail = host.Messages().back();
    // Answered No: what the question said is why nothing changed.
    if (r.detail.empty() && outcome.kind == OutcomeKind::AnsweredNo) r.detail = host.LastQuestion();
    progress.Ended(i);
  };
  steps.stopRequested = [&] { return progress.Cancelled(); };
  steps.skip = [&](std::size_t i) {
    results[i].status = BatchStatus::Skipped;
    progress.Ended(i);
  };
  steps.idle = idle;
  RunBatch(subjects.size(), jobs, steps);
  return results;
}

}  // namespace corvane
