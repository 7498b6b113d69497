// Benchmark helper: makes images of realistic content and runs the codec on them, so that
// run.sh can time it against pigz on the same payload.
//   pxbench make SIZE_MIB PATH        a V64 image: code-like words, tables, padding, noise
//   pxbench compress SRC DST LEVEL    CompressFile (no window, no drain)
//   pxbench decompress SRC DST        DecompressFile
//   pxbench payload SRC DST           the image's bytes from offset 64 (what the stream holds)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ProgressWindow.h"
#include "compress/PxCodec.h"
#include "core/QuietHost.h"

namespace {

int Make(std::size_t mib, const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::mt19937 gen(20261222);
  std::vector<unsigned char> block(1 << 20);
  // A small vocabulary of 32-bit "instructions" and a few tables that recur across the image.
  std::vector<std::uint32_t> words(512);
  for (auto& w : words) w = gen();
  std::vector<unsigned char> table(4096);
  for (auto& b : table) b = static_cast<unsigned char>(gen());
  for (std::size_t m = 0; m < mib; ++m) {
    std::size_t i = 0;
    while (i < block.size()) {
      std::size_t run = 256 + gen() % 8192;
      if (run > block.size() - i) run = block.size() - i;
      unsigned kind = gen() % 10;
      for (std::size_t k = 0; k < run; ++k) {
        unsigned char b;
        if (kind < 4) b = static_cast<unsigned char>(gen());            // packed data, noise
        else if (kind < 7) {                                              // code-like words
          std::uint32_t w = words[(gen() >> 3) % (k % 64 < 48 ? 64 : 512)];
          b = static_cast<unsigned char>(w >> (8 * (k % 4)));
        } else if (kind < 9) b = table[(i + k) % table.size()];          // repeated tables
        else b = (m & 1) ? 0xFF : 0x00;                                   // padding
        block[i + k] = b;
      }
      i += run;
    }
    if (m == 0) {
      const unsigned char head[4] = {0x37, 0x80, 0x40, 0x12};
      std::memcpy(block.data(), head, 4);
    }
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int Payload(const char* src, const char* dst) {
  std::FILE* in = std::fopen(src, "rb");
  std::FILE* out = std::fopen(dst, "wb");
  if (!in || !out || std::fseek(in, 64, SEEK_SET) != 0) return 1;
  std::vector<char> buf(1 << 16);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
    if (std::fwrite(buf.data(), 1, n, out) != n) return 1;
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  corvane::QuietHost host;
  corvane::PxCodec codec(host);
  const auto done = corvane::PxResult::Done;
  if (cmd == "make" && argc == 4) return Make(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (cmd == "payload" && argc == 4) return Payload(argv[2], argv[3]);
  if (cmd == "compress" && argc == 5)
    return codec.CompressFile(argv[2], argv[3], std::atoi(argv[4]), false) == done ? 0 : 1;
  if (cmd == "decompress" && argc == 4)
    return codec.DecompressFile(argv[2], argv[3], false) == done ? 0 : 1;
  std::fprintf(stderr, "usage: pxbench make MIB PATH | payload SRC DST | compress SRC DST LEVEL"
                       " | decompress SRC DST\n");
  return 2;
}
