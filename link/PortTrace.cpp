#include "link/PortTrace.h"

#include <fcntl.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/Host.h"

namespace corvane {

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* RegisterName(std::uint16_t offset) {
  switch (offset) {
    case kDataRegister: return "data";
    case kStatusRegister: return "status";
    case kControlRegister: return "control";
    default: return nullptr;
  }
}

// Forwards everything to the shell's host; status texts also become the trace's step, and
// message texts a note, so that the trace shows where a transfer stood when it failed.
class StepHost : public Host {
 public:
  StepHost(Host& inner, PortTrace& trace) : inner_(inner), trace_(trace) {}
  Answer MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                    Answer defaultButton) override {
    std::string flat = text;
    for (char& c : flat)
      if (c == '\n') c = ' ';
    trace_.Note("message: " + flat);
    return inner_.MessageBox(text, icon, buttons, defaultButton);
  }
  void SetStatusText(int pane, const std::string& text) override {
    if (pane == 0) trace_.SetStep(text);
    inner_.SetStatusText(pane, text);
  }
  void SetBusyCursor(bool on) override { inner_.SetBusyCursor(on); }
  void PlaySound(const std::string& path, bool wait) override { inner_.PlaySound(path, wait); }
  bool AskOpenFile(const std::string& title, std::string* path) override {
    return inner_.AskOpenFile(title, path);
  }
  bool AskSaveFile(std::string* path, std::string* fileName) override {
    return inner_.AskSaveFile(path, fileName);
  }
  bool AskFolder(const std::string& title, const std::string& initial,
                 std::string* path) override {
    return inner_.AskFolder(title, initial, path);
  }
  bool AskResizeSize(int* mbit) override { return inner_.AskResizeSize(mbit); }
  bool AskReceiveSize(int* mbit) override { return inner_.AskReceiveSize(mbit); }
  bool IsMainWindowEnabled() override { return inner_.IsMainWindowEnabled(); }
  void EnableMainWindow(bool enabled) override { inner_.EnableMainWindow(enabled); }
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow& logic) override {
    return inner_.CreateProgressView(logic);
  }
  void DrainMessageQueue() override { inner_.DrainMessageQueue(); }
  bool StopRequested() override { return inner_.StopRequested(); }

 private:
  Host& inner_;
  PortTrace& trace_;
};

}  // namespace

std::unique_ptr<PortTrace> PortTrace::Create(const std::string& path, std::string* why) {
  auto refuse = [&] {
    if (why) *why = "cannot write the trace " + path + ": " + std::strerror(errno);
    return nullptr;
  };
  if (path.empty()) {
    errno = ENOENT;
    return refuse();
  }
#ifdef _WIN32
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return refuse();
#else
  // Never through a link someone planted where the trace goes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return refuse();
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return refuse();
  }
#endif
  std::unique_ptr<PortTrace> trace(new PortTrace(f, path));
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  const bool haveTime = gmtime_s(&utc, &now) == 0;
#else
  const bool haveTime = gmtime_r(&now, &utc) != nullptr;
#endif
  if (haveTime) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  trace->Note("corvane port trace, format 1, opened " + std::string(when));
  trace->Note("seconds dir register address value count call step");
  return trace;
}

PortTrace::PortTrace(std::FILE* f, std::string path)
    : file_(f), path_(std::move(path)), startNs_(NowNs()) {
  // Large writes: a wait of a million reads folds into a line, but a send is still millions.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

PortTrace::~PortTrace() {
  WritePending();
  std::fclose(file_);
}

void PortTrace::Note(const std::string& text) {
  WritePending();
  std::fprintf(file_, "# %s\n", text.c_str());
}

void PortTrace::SetStep(const std::string& step) {
  WritePending();  // a folded line keeps the step it began in
  step_ = step.empty() ? "-" : step.substr(0, kMaxStep);
  for (char& c : step_)
    if (c == '\n' || c == '\r') c = ' ';  // one line per access, whatever the text
}

void PortTrace::Access(bool write, std::uint16_t base, std::uint16_t address, std::uint8_t value) {
  if (pending_ && !write && !pendingWrite_ && address == pendingAddress_ &&
      value == pendingValue_ && base == pendingBase_ && call_ == pendingCall_) {
    ++pendingCount_;
    return;
  }
  WritePending();
  pending_ = true;
  pendingWrite_ = write;
  pendingBase_ = base;
  pendingAddress_ = address;
  pendingValue_ = value;
  pendingCount_ = 1;
  pendingNs_ = NowNs() - startNs_;
  pendingCall_ = call_;
}

namespace {
char* PutDecimal(char* at, unsigned long long v, int width = 0) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < width) digits[n++] = '0';
  while (n) *at++ = digits[--n];
  return at;
}
char* PutHex(char* at, unsigned v, int width) {
  static const char kDigits[] = "0123456789ABCDEF";
  *at++ = '0';
  *at++ = 'x';
  int n = 4;
  while (n > width && ((v >> (4 * (n - 1))) & 0xF) == 0) --n;
  while (n) *at++ = kDigits[(v >> (4 * --n)) & 0xF];
  return at;
}
char* PutText(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}
}  // namespace

void PortTrace::WritePending() {
  if (!pending_) return;
  pending_ = false;
  // Formatted by hand: with the trace on, this runs for every port access.
  const auto offset = static_cast<std::uint16_t>(pendingAddress_ - pendingBase_);
  char line[384];
  char* at = PutDecimal(line, static_cast<unsigned long long>(pendingNs_ / 1000000000));
  *at++ = '.';
  at = PutDecimal(at, static_cast<unsigned long long>(pendingNs_ / 1000 % 1000000), 6);
  *at++ = ' ';
  *at++ = pendingWrite_ ? 'W' : 'R';
  *at++ = ' ';
  if (const char* name = RegisterName(offset)) {
    at = PutText(at, name);
  } else {
    *at++ = '+';
    at = PutDecimal(at, offset);
  }
  *at++ = ' ';
  at = PutHex(at, pendingAddress_, 1);
  *at++ = ' ';
  at = PutHex(at, pendingValue_, 2);
  *at++ = ' ';
  at = PutDecimal(at, static_cast<unsigned long long>(pendingCount_));
  *at++ = ' ';
  at = PutText(at, pendingCall_);  // one of the link's own short names
  *at++ = ' ';
  for (char c : step_) *at++ = c;  // a status text: far shorter than the room left
  *at++ = '\n';
  // The trace belongs to one thread: the stream's lock is not needed.
#ifdef __GLIBC__
  fwrite_unlocked(line, 1, static_cast<std::size_t>(at - line), file_);
#else
  std::fwrite(line, 1, static_cast<std::size_t>(at - line), file_);
#endif
}

void PortTrace::Frame(bool out, const char* type, unsigned seq, std::size_t len, int inFlight,
                      unsigned taken) {
  WritePending();
  const std::int64_t ns = NowNs() - startNs_;
  std::fprintf(file_, "%lld.%06lld F %c %s %u %zu %d %u %s\n",
               static_cast<long long>(ns / 1000000000), static_cast<long long>(ns / 1000 % 1000000),
               out ? '>' : '<', type, seq, len, inFlight, taken, step_.c_str());
}

bool PortTrace::Flush(std::string* why) {
  WritePending();
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    if (why) *why = "the trace " + path_ + " could not be written in full: " + std::strerror(errno);
    return false;
  }
  return true;
}

Outcome RunWithTraceSteps(CommandContext& ctx, PortTrace* trace,
                          const std::function<Outcome(CommandContext&)>& command) {
  if (!trace) return command(ctx);
  StepHost host(ctx.host, *trace);
  CommandContext traced(host, ctx);
  Outcome outcome = command(traced);
  ctx.tempName = traced.tempName;
  trace->SetStep("-");
  trace->SetCall("-");
  trace->Flush();
  return outcome;
}

}  // namespace corvane
