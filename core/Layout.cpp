#include "core/Layout.h"

#include <utility>

namespace corvane {

void SwapBytePairs(unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace corvane
