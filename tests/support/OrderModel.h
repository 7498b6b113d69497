// An independent model of the three byte orders for the tests: where each cartridge byte lands
// in a file of each order, written from the orders' definitions rather than from the code
// under test.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/Fixtures.h"

namespace corvane::test {

enum class Order { V64, Z64, N64 };

// The file position of cartridge byte `i` in a file of `n` bytes: v64 swaps each whole pair,
// n64 reverses each whole word; a byte past the last whole pair or word stays where it is.
inline std::size_t ModelPosition(std::size_t i, std::size_t n, Order order) {
  switch (order) {
    case Order::V64: return (i | 1) < n ? i ^ 1 : i;
    case Order::N64: return (i | 3) < n ? i ^ 3 : i;
    case Order::Z64: break;
  }
  return i;
}

// The file of `z64` (a file in cartridge order) in `order`.
inline Bytes InModelOrder(const Bytes& z64, Order order) {
  Bytes out(z64.size());
  for (std::size_t i = 0; i < z64.size(); ++i) out[ModelPosition(i, z64.size(), order)] = z64[i];
  return out;
}

// The cartridge bytes of a file in `order` (the inverse of InModelOrder).
inline Bytes FromModelOrder(const Bytes& file, Order order) {
  Bytes out(file.size());
  for (std::size_t i = 0; i < file.size(); ++i) out[i] = file[ModelPosition(i, file.size(), order)];
  return out;
}

inline const char* ModelName(Order order) {
  return order == Order::V64 ? "v64" : order == Order::Z64 ? "z64" : "n64";
}

}  // namespace corvane::test
