#include "ops/Title.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ops/Flip.h"
#include "ops/Rewrite.h"
#include "core/SafeRewrite.h"
#include "core/ViewModel.h"

namespace corvane {

namespace {
constexpr std::size_t kTitleLength = 20;
constexpr std::int64_t kTitleOffset = 32;
}  // namespace

std::string TitleHeaderBytes(const std::string& title, bool intelByteOrder) {
  std::string bytes = title.substr(0, kTitleLength);
  bytes.resize(kTitleLength, ' ');
  if (!intelByteOrder)
    SwapBytePairs(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return bytes;
}

int UpdateTitleCommand(ViewModel& view) {
  const std::string entry = view.SelectedEntry();
  if (entry.empty() || entry.back() == '/') return -1;
  const std::string bytes = TitleHeaderBytes(view.info().Title, view.info().IntelByteOrder);
  return ops::WriteInPlace(view, view.SelectedPath(), kTitleOffset, bytes.data(), bytes.size());
}

}  // namespace corvane
