#include "cli/ConsoleHost.h"

#include <signal.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/JsonText.h"
#include "core/Path.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#ifdef _WIN32
#include "cli/ConsoleWin.h"
#endif

namespace corvane::cli {

namespace {

volatile sig_atomic_t g_liveWindows = 0;
volatile sig_atomic_t g_pressToDeliver = 0;  // a Ctrl+C for the newest progress window
volatile sig_atomic_t g_outstanding = 0;     // delivered, not yet read by the operation
volatile sig_atomic_t g_exitWhenSafe = 0;
volatile sig_atomic_t g_interrupted = 0;     // a press came in this run
volatile sig_atomic_t g_asking = 0;          // a question waits on the terminal

constexpr int kInterruptedExit = 130;

void ExitIfSafe() {
  // On Windows this runs on the console's own thread, beside the command: the check and the
  // end must leave no moment for a rewrite to begin in between.
  if (RewriteInProgress::HoldOffForExit()) _exit(kInterruptedExit);
  g_exitWhenSafe = 1;
}

void OnInterrupt(int) {
  const bool earlier = g_interrupted != 0;
  g_interrupted = 1;
  // The read of the answer gives up (no SA_RESTART): the question is answered No.
  if (g_asking) return;
  if (g_liveWindows > 0) {
    // The first press is the window's Cancel; one that nothing has read yet ends the run.
    if (!g_pressToDeliver && !g_outstanding) {
      g_pressToDeliver = 1;
      return;
    }
  } else if (!earlier) {
    return;  // recorded: a step without a window polls StopRequested
  }
  ExitIfSafe();
}

void OnLastRewriteEnded() {
  if (g_exitWhenSafe) _exit(kInterruptedExit);
}

// Reads one line of the answer from the terminal; nullptr at end of input or on a Ctrl+C.
char* ReadAnswer(char* line, int size) {
  g_asking = 1;
#ifdef _WIN32
  char* got = g_interrupted ? nullptr : std::fgets(line, size, stdin);
  if (!got) std::clearerr(stdin);
#else
  // A press that lands after the last look at g_interrupted but before a blocking read began
  // would interrupt nothing, and the read would wait for ever: wait in short polls instead,
  // looking again after each.
  char* got = nullptr;
  int n = 0;
  while (!g_interrupted) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char c;
    const ssize_t k = ::read(STDIN_FILENO, &c, 1);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {  // end of input: what came is the answer, nothing is none
      if (n > 0) got = line;
      break;
    }
    if (n + 1 < size) line[n++] = c;
    if (c == '\n') {
      got = line;
      break;
    }
  }
  line[n] = '\0';
  if (g_interrupted) got = nullptr;
#endif
  g_asking = 0;
  return got;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

class ConsoleProgressView : public ProgressView {
 public:
  ConsoleProgressView(ConsoleHost& host, ProgressWindow& logic)
      : host_(host), logic_(logic), draw_(!host.Capturing() && StderrIsTerminal()) {
    host_.live_.push_back(&logic_);
    // A batch file's windows are not the handler's: it only records the press for them.
    if (!host_.batch_) g_liveWindows = static_cast<sig_atomic_t>(host_.live_.size());
  }
  ~ConsoleProgressView() override {
    auto& live = host_.live_;
    live.erase(std::remove(live.begin(), live.end(), &logic_), live.end());
    auto& cancelled = host_.cancelled_;
    cancelled.erase(std::remove(cancelled.begin(), cancelled.end(), &logic_), cancelled.end());
    if (!host_.batch_) {
      g_liveWindows = static_cast<sig_atomic_t>(live.size());
      if (live.empty()) g_outstanding = 0;
    }
    if (drawn_) std::fputs("\n", stderr);
  }
  void SetCaption(const std::string& text) override {
    caption_ = text;
    Draw();
  }
  // The bar follows the percentage label: the window's own bar wraps back to its start on the
  // last step of a rewrite, which would end the line on an empty bar.
  void SetBar(int, int, int) override {}
  std::string GetLabel() override { return label_; }
  void SetLabel(const std::string& text) override {
    label_ = text;
    int percent = std::atoi(text.c_str());
    filled_ = std::clamp(percent, 0, 100) * kWidth / 100;
    Draw();
  }

 private:
  static constexpr int kWidth = 30;
  void Draw() {
    if (!draw_) return;
    std::string line = "\r" + caption_ + " [" + std::string(filled_, '#') +
                       std::string(kWidth - filled_, ' ') + "] " + label_ + "   ";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  ConsoleHost& host_;
  ProgressWindow& logic_;
  bool draw_;
  bool drawn_ = false;
  std::string caption_;
  std::string label_ = " 0 %";
  int filled_ = 0;
};

ConsoleHost::ConsoleHost() = default;
ConsoleHost::~ConsoleHost() = default;

void ConsoleHost::InstallInterruptHandler() {
#ifdef _WIN32
  InstallConsoleInterrupt(OnInterrupt);
#else
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a question waiting on the terminal gives up
  sigaction(SIGINT, &sa, nullptr);
#endif
  RewriteInProgress::onLastEnded = OnLastRewriteEnded;
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (const std::uint32_t cp = HiddenCodePoint(text, i, &length); cp != 0) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
      i += length - 1;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string ConsoleHost::Prefix() const {
  return currentFile.empty() ? "" : EscapeControls(currentFile) + ": ";
}

std::string ConsoleHost::Shown(std::string text) const {
  // The messages name the file by its name or by the path it was given as; the text itself
  // keeps its own line breaks.
  for (const std::string& name : {currentFile, FileNameOf(currentFile)}) {
    const std::string escaped = EscapeControls(name);
    if (name.empty() || escaped == name) continue;
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + escaped.size())) {
      text.replace(at, name.size(), escaped);
    }
  }
  return text;
}

bool ConsoleHost::Interrupted() { return g_interrupted != 0; }

bool ConsoleHost::StopRequested() { return g_interrupted != 0; }

void ConsoleHost::Print(const std::string& text) {
  if (capture_) return Emit(Prefix() + Shown(text));
  if (!live_.empty() && StderrIsTerminal()) std::fputs("\n", stderr);
  std::fprintf(stderr, "%s%s\n", Prefix().c_str(), Shown(text).c_str());
}

std::unique_ptr<ConsoleHost> ConsoleHost::ForBatchFile(std::string* sink) const {
  auto host = std::make_unique<ConsoleHost>();
  host->answers = answers;
  host->openFile = openFile;
  host->saveFile = saveFile;
  host->folder = folder;
  host->resizeMbit = resizeMbit;
  host->receiveMbit = receiveMbit;
  host->showStatus = showStatus;
  host->currentFile = currentFile;
  host->soundPlayer = soundPlayer;
  host->batch_ = true;
  host->capture_ = sink;
  return host;
}

void ConsoleHost::Emit(const std::string& line) {
  capture_->append(line);
  capture_->push_back('\n');
}

// Every window of the file gets the press once: a clean-up step that opens a window of its own
// afterwards is not cut short by the same press.
void ConsoleHost::DeliverInterruptToBatch() {
  if (!g_interrupted) return;
  for (ProgressWindow* window : live_) {
    if (std::find(cancelled_.begin(), cancelled_.end(), window) != cancelled_.end()) continue;
    window->OnCancel();
    cancelled_.push_back(window);
  }
}

Answer ConsoleHost::MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                               Answer defaultButton) {
  std::string shown = Trimmed(text);
  if (buttons == MsgButtons::Ok) {
    Print(shown);
    if (capture_) return Answer::Ok;  // nobody can be asked to press Enter for one file of many
    // A warning box holds the operation until it is acknowledged ("Wait for Unit to Finish
    // Reading, then Click OK."): on a terminal wait for Enter, unless --yes answers for the user.
    if (icon == MsgIcon::Exclamation && answers == Answers::Ask && ::isatty(STDIN_FILENO) == 1) {
      std::fputs("Press Enter to continue. ", stderr);
      char line[64];
      if (ReadAnswer(line, sizeof line) == nullptr) std::fputs("\n", stderr);
    }
    return Answer::Ok;
  }
  Answer answer = defaultButton;
  if (answers == Answers::Yes) {
    answer = Answer::Yes;
    Print(shown + " yes");
  } else if (answers == Answers::No) {
    answer = Answer::No;
    Print(shown + " no");
  } else if (!capture_ && ::isatty(STDIN_FILENO) == 1) {
    const bool yesDefault = defaultButton == Answer::Yes;
    // The answer is typed on the question's own line.
    std::fprintf(stderr, "%s%s%s", Prefix().c_str(), Shown(shown).c_str(),
                 yesDefault ? " [Y/n] " : " [y/N] ");
    std::fflush(stderr);
    char line[64];
    if (ReadAnswer(line, sizeof line) == nullptr) {
      if (g_interrupted) std::fputs("\n", stderr);  // ^C ends no line of its own
      answer = Answer::No;  // end of input or Ctrl+C: the safe answer
    } else if (line[0] == 'y' || line[0] == 'Y') {
      answer = Answer::Yes;
    } else if (line[0] == 'n' || line[0] == 'N') {
      answer = Answer::No;
    }
  } else {
    Print(shown + (defaultButton == Answer::Yes ? " yes (default)" : " no (default)"));
  }
  return answer;
}

void ConsoleHost::SetStatusText(int pane, const std::string& text) {
  if (!showStatus || pane != 0 || text == lastStatus_) return;
  lastStatus_ = text;
  if (capture_) return Emit(text);
  if (!live_.empty() && StderrIsTerminal()) std::fputs("\n", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
}

void ConsoleHost::SetBusyCursor(bool) {}

void ConsoleHost::PlaySound(const std::string& path, bool wait) {
  if (soundPlayer) soundPlayer(path, wait);
}

bool ConsoleHost::AskOpenFile(const std::string&, std::string* path) {
  if (openFile.empty()) return false;
  *path = openFile;
  return true;
}

bool ConsoleHost::AskSaveFile(std::string* path, std::string* fileName) {
  if (saveFile.empty()) return false;
  *path = saveFile;
  std::size_t slash = saveFile.find_last_of('/');
  *fileName = slash == std::string::npos ? saveFile : saveFile.substr(slash + 1);
  return true;
}

bool ConsoleHost::AskFolder(const std::string&, const std::string&, std::string* path) {
  if (folder.empty()) return false;
  *path = folder;
  return true;
}

bool ConsoleHost::AskResizeSize(int* mbit) {
  if (resizeMbit == 0) return false;
  *mbit = resizeMbit;
  return true;
}

bool ConsoleHost::AskReceiveSize(int* mbit) {
  if (receiveMbit == 0) return false;
  *mbit = receiveMbit;
  return true;
}

std::unique_ptr<ProgressView> ConsoleHost::CreateProgressView(ProgressWindow& logic) {
  return std::make_unique<ConsoleProgressView>(*this, logic);
}

void ConsoleHost::DrainMessageQueue() {
  if (batch_) return DeliverInterruptToBatch();
  if (live_.empty()) return;
  ProgressWindow* newest = live_.back();
  if (g_outstanding && !newest->CancelPending()) g_outstanding = 0;  // the operation read it
  if (g_pressToDeliver) {
    g_pressToDeliver = 0;
    newest->OnCancel();
    g_outstanding = 1;
  }
}

}  // namespace corvane::cli
