#include "core/Outcome.h"

namespace corvane {

const char* OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Done: return "done";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Cancelled: return "cancelled";
    case OutcomeKind::AnsweredNo: return "answered No";
  }
  return "failed";
}

}  // namespace corvane
