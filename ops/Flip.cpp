#include "ops/Flip.h"

#include "core/ByteOrder.h"
#include "ops/Convert.h"

namespace corvane {

Outcome FlipCommand(CommandContext& ctx) {
  // A word-swapped image has no pair-swapped twin: it goes to the unit's own order.
  const ByteOrder from = ctx.info.Order;
  const ByteOrder to = from == ByteOrder::V64 ? ByteOrder::Z64 : ByteOrder::V64;
  return RewriteByteOrder(ctx, from, to);
}

}  // namespace corvane
