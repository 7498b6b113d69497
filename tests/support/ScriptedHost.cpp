#include "tests/support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::test {

namespace {

class ScriptedProgressView : public ProgressView {
 public:
  explicit ScriptedProgressView(std::shared_ptr<ProgressRecord> record, ScriptedHost& host)
      : record_(std::move(record)), host_(host) {}
  ~ScriptedProgressView() override {
    record_->destroyed = true;
    record_->logic = nullptr;
    HostCall call;
    call.what = "DestroyProgress";
    call.text = record_->caption;
    host_.calls.push_back(call);
  }
  void SetCaption(const std::string& text) override { record_->caption = text; }
  void SetBar(int lower, int upper, int pos) override {
    record_->lower = lower;
    record_->upper = upper;
    record_->pos = pos;
  }
  std::string GetLabel() override { return record_->label; }
  void SetLabel(const std::string& text) override {
    record_->label = text;
    record_->labels.push_back(text);
  }

 private:
  std::shared_ptr<ProgressRecord> record_;
  ScriptedHost& host_;
};

}  // namespace

std::vector<std::string> ScriptedHost::Messages() const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.what == "MessageBox") out.push_back(c.text);
  return out;
}

std::vector<std::string> ScriptedHost::StatusTexts() const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.what == "Status" && c.pane == 0) out.push_back(c.text);
  return out;
}

const HostCall& ScriptedHost::LastMessage() const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->what == "MessageBox") return *it;
  ADD_FAILURE() << "no message box was shown";
  static const HostCall none;
  return none;
}

bool ScriptedHost::PressCancel() {
  for (auto it = progress.rbegin(); it != progress.rend(); ++it)
    if (!(*it)->destroyed && (*it)->logic) {
      (*it)->logic->OnCancel();
      return true;
    }
  return false;
}

Answer ScriptedHost::MessageBox(const std::string& text, MsgIcon icon, MsgButtons buttons,
                                Answer defaultButton) {
  HostCall call;
  call.what = "MessageBox";
  call.text = text;
  call.icon = icon;
  call.buttons = buttons;
  call.defaultButton = defaultButton;
  if (buttons == MsgButtons::Ok) {
    call.answer = Answer::Ok;
  } else if (!answers.empty()) {
    call.answer = answers.front();
    answers.pop_front();
  } else {
    ++unscriptedQuestions;
    call.answer = defaultButton;
  }
  calls.push_back(call);
  return call.answer;
}

void ScriptedHost::SetStatusText(int pane, const std::string& text) {
  HostCall call;
  call.what = "Status";
  call.pane = pane;
  call.text = text;
  calls.push_back(call);
}

void ScriptedHost::SetBusyCursor(bool on) {
  busy = on;
  HostCall call;
  call.what = "Busy";
  call.flag = on;
  calls.push_back(call);
}

void ScriptedHost::PlaySound(const std::string& path, bool wait) {
  HostCall call;
  call.what = "Sound";
  call.text = path;
  call.flag = wait;
  calls.push_back(call);
}

namespace {
template <typename T>
bool TakeAnswer(std::deque<std::optional<T>>& queue, T* out) {
  if (queue.empty()) return false;
  std::optional<T> v = queue.front();
  queue.pop_front();
  if (!v) return false;
  *out = *v;
  return true;
}
}  // namespace

bool ScriptedHost::AskOpenFile(const std::string& title, std::string* path) {
  calls.push_back(HostCall{"AskOpenFile", title});
  return TakeAnswer(openFiles, path);
}

bool ScriptedHost::AskSaveFile(std::string* path, std::string* fileName) {
  calls.push_back(HostCall{"AskSaveFile", ""});
  if (!TakeAnswer(saveFiles, path)) return false;
  std::size_t slash = path->find_last_of('/');
  *fileName = slash == std::string::npos ? *path : path->substr(slash + 1);
  return true;
}

bool ScriptedHost::AskFolder(const std::string& title, const std::string& initial,
                             std::string* path) {
  HostCall call{"AskFolder", title};
  calls.push_back(call);
  (void)initial;
  return TakeAnswer(folders, path);
}

bool ScriptedHost::AskResizeSize(int* mbit) {
  calls.push_back(HostCall{"AskResizeSize", ""});
  return TakeAnswer(resizeSizes, mbit);
}

bool ScriptedHost::AskReceiveSize(int* mbit) {
  calls.push_back(HostCall{"AskReceiveSize", ""});
  return TakeAnswer(receiveSizes, mbit);
}

void ScriptedHost::EnableMainWindow(bool enabled) {
  mainEnabled = enabled;
  HostCall call;
  call.what = "EnableMain";
  call.flag = enabled;
  calls.push_back(call);
}

std::unique_ptr<ProgressView> ScriptedHost::CreateProgressView(ProgressWindow& logic) {
  HostCall call;
  call.what = "CreateProgress";
  calls.push_back(call);
  if (failProgressCreate) return nullptr;
  auto record = std::make_shared<ProgressRecord>();
  record->logic = &logic;
  progress.push_back(record);
  return std::make_unique<ScriptedProgressView>(record, *this);
}

void ScriptedHost::DrainMessageQueue() {
  ++drains;
  if (std::find(cancelAtDrains.begin(), cancelAtDrains.end(), drains) != cancelAtDrains.end())
    PressCancel();
  if (onDrain) onDrain(drains);
}

}  // namespace corvane::test
