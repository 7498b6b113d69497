// Writes a V64-order image of a given size, filled with repeatable noise, in 32 KiB blocks.
//   ops_bench_image BYTES PATH
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ops_bench_image BYTES PATH\n");
    return 2;
  }
  const unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::vector<unsigned char> block(32768);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (unsigned long long done = 0; done < size;) {
    for (auto& b : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<unsigned char>(x);
    }
    if (done == 0) {
      const unsigned char magic[4] = {0x37, 0x80, 0x40, 0x12};
      for (int i = 0; i < 4; ++i) block[i] = magic[i];
    }
    std::size_t n =
        size - done < block.size() ? static_cast<std::size_t>(size - done) : block.size();
    if (std::fwrite(block.data(), 1, n, out) != n) {
      std::perror(argv[2]);
      return 1;
    }
    done += n;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
