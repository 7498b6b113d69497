// Benchmark helper: makes images of realistic content and runs the codec on them, so that
// run.sh can time it against pigz on the same payload.
//   pxbench make SIZE_MIB PATH        a V64 image: code-like words, tables, padding, noise
//   pxbench compress SRC DST LEVEL [THREADS]   CompressFile (no window, no drain); THREADS 0
//                                              or none: all cores
//   pxbench decompress SRC DST [zlib|isa-l]    DecompressFile with the given inflate
//   pxbench cancel SRC DST LEVEL MS [THREADS]  presses Cancel MS ms into a compress and prints
//                                              how long the codec took to stop
//   pxbench payload SRC DST           the image's bytes from offset 64 (what the stream holds)
#include <chrono>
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

// A host whose Cancel is pressed a given time into the operation.
class CancellingHost : public corvane::QuietHost {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CancellingHost(int ms) : after_(std::chrono::milliseconds(ms)) {}
  std::unique_ptr<corvane::ProgressView> CreateProgressView(corvane::ProgressWindow& w) override {
    window_ = &w;
    start_ = Clock::now();
    return std::make_unique<View>();
  }
  void DrainMessageQueue() override {
    if (window_ && !pressed_ && Clock::now() - start_ >= after_) {
      window_->OnCancel();
      pressed_ = true;
      pressedAt_ = Clock::now();
    }
  }
  bool pressed_ = false;
  Clock::time_point pressedAt_;

 private:
  struct View : corvane::ProgressView {
    void SetCaption(const std::string&) override {}
    void SetBar(int, int, int) override {}
    std::string GetLabel() override { return ""; }
    void SetLabel(const std::string&) override {}
  };
  Clock::duration after_;
  corvane::ProgressWindow* window_ = nullptr;
  Clock::time_point start_;
};

int Cancel(const char* src, const char* dst, int level, int ms, unsigned threads) {
  CancellingHost host(ms);
  corvane::PxCodec codec(host);
  codec.PumpMessages = 1;
  codec.Threads = threads;
  const auto result = codec.CompressFile(src, dst, level, true);
  const auto end = CancellingHost::Clock::now();
  if (result != corvane::PxResult::Cancelled || !host.pressed_) {
    std::fprintf(stderr, "the compress ended before the press\n");
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(end - host.pressedAt_).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  corvane::QuietHost host;
  corvane::PxCodec codec(host);
  const auto done = corvane::PxResult::Done;
  if (cmd == "make" && argc == 4) return Make(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (cmd == "payload" && argc == 4) return Payload(argv[2], argv[3]);
  if (cmd == "compress" && (argc == 5 || argc == 6)) {
    if (argc == 6) codec.Threads = static_cast<unsigned>(std::atoi(argv[5]));
    return codec.CompressFile(argv[2], argv[3], std::atoi(argv[4]), false) == done ? 0 : 1;
  }
  if (cmd == "decompress" && (argc == 4 || argc == 5)) {
    if (argc == 5) {
      const std::string name = argv[4];
      codec.Decoder = name == "zlib" ? corvane::PxDecoder::Zlib : corvane::PxDecoder::Isal;
      if (!corvane::DecoderAvailable(codec.Decoder)) {
        std::fprintf(stderr, "%s is not in this build\n", name.c_str());
        return 2;
      }
    }
    return codec.DecompressFile(argv[2], argv[3], false) == done ? 0 : 1;
  }
  if (cmd == "cancel" && (argc == 6 || argc == 7))
    return Cancel(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                  argc == 7 ? static_cast<unsigned>(std::atoi(argv[6])) : 0);
  std::fprintf(stderr, "usage: pxbench make MIB PATH | payload SRC DST | compress SRC DST LEVEL"
                       " [THREADS] | decompress SRC DST [zlib|isa-l] | cancel SRC DST LEVEL MS [THREADS]\n");
  return 2;
}
