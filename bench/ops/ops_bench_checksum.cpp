// Times the boot checksum calculation alone, without process start-up.
//   ops_bench_checksum IMAGE [ROUNDS]   prints the mean milliseconds per calculation
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ops/BootChecksum.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ops_bench_checksum IMAGE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  corvane::BootChecksum sum;
  // The first run warms the page cache.
  if (sum.CalculateBootChecksum(argv[1]) != corvane::ChecksumResult::Computed) {
    std::fprintf(stderr, "%s: cannot be checked\n", argv[1]);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) sum.CalculateBootChecksum(argv[1]);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.4f\n", took.count() / rounds);
  return 0;
}
