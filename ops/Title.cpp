#include "ops/Title.h"

#include "core/ByteOrder.h"
#include "core/Layout.h"
#include "core/SafeRewrite.h"

namespace corvane {

std::string TitleHeaderBytes(const std::string& title, bool intelByteOrder) {
  std::string bytes = title.substr(0, header::kTitleLength);
  bytes.resize(header::kTitleLength, ' ');
  if (!intelByteOrder)
    SwapBytePairs(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return bytes;
}

std::string TitleHeaderBytes(const std::string& title, ByteOrder order) {
  std::string bytes = TitleHeaderBytes(title, true);
  ConvertByteOrder(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), ByteOrder::Z64,
                   order);
  return bytes;
}

Outcome UpdateTitleCommand(CommandContext& ctx) {
  if (ctx.entry.empty() || ctx.entry.back() == '/') return Outcome::Failed();
  const std::string bytes = TitleHeaderBytes(ctx.info.Title, ctx.info.Order);
  ImageLock lock;
  if (Outcome locked = LockImage(ctx, lock, ctx.path); !locked.IsDone()) return locked;
  return WriteInPlace(ctx, ctx.path, header::kTitleOffset, bytes.data(), bytes.size());
}

}  // namespace corvane
