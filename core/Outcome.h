// What a command ends with: done, failed, cancelled or answered No, the reason as text, and
// what the file list must show afterwards. The shells map it to what they do next (the window
// refreshes its list, the console tool picks its exit status).
#pragma once

#include <string>

namespace corvane {

enum class OutcomeKind {
  Done,
  Failed,      // refused or failed; the reason has been shown (or is "" when nothing was said)
  Cancelled,   // the user pressed Cancel in a progress window or a chooser
  AnsweredNo,  // a question was answered No; nothing changed
};

// What the list shows after the command.
enum class ListRefresh {
  None,            // as it was
  KeepSelection,   // refilled, the previous entry selected again by prefix and identified
  SelectName,      // refilled, the entry equal to `select` (ignoring case) selected, identified
  SelectPrefix,    // refilled, the first entry that starts with `select` selected, identified
  ClearSelection,  // refilled with nothing selected (after a file could not be opened)
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  std::string reason;  // the text the user was shown for it; "" for a silent ending
  ListRefresh refresh = ListRefresh::None;
  std::string select;  // for SelectName and SelectPrefix

  static Outcome Done() { return {}; }
  static Outcome Failed(std::string reason = "") {
    return {OutcomeKind::Failed, std::move(reason), ListRefresh::None, {}};
  }
  static Outcome Cancelled(std::string reason = "") {
    return {OutcomeKind::Cancelled, std::move(reason), ListRefresh::None, {}};
  }
  static Outcome AnsweredNo(std::string reason = "") {
    return {OutcomeKind::AnsweredNo, std::move(reason), ListRefresh::None, {}};
  }

  // The same outcome with the list refreshed `how`.
  Outcome Refresh(ListRefresh how, std::string name = "") const {
    Outcome o = *this;
    o.refresh = how;
    o.select = std::move(name);
    return o;
  }

  bool IsDone() const { return kind == OutcomeKind::Done; }
  bool IsFailed() const { return kind == OutcomeKind::Failed; }
};

// "done", "failed", "cancelled", "answered No".
const char* OutcomeKindName(OutcomeKind kind);

}  // namespace corvane
