// The link's own cost, measured against the simulated unit.
//   linkbench accesses                 port accesses per payload byte, send and receive
//   linkbench make MIB OUT.Z64         a compressible image of MIB MiB, packed
//   linkbench sendfly FILE.Z64 DIR     sends FILE on the fly to a unit that keeps it in DIR
//   linkbench [benchmark options]      CPU time per byte: the link against bare accesses, and
//                                      the link with every access traced (to /dev/null)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/PxCodec.h"
#include "core/QuietHost.h"
#include "link/PortTrace.h"
#include "link/Transfer.h"
#include "core/ViewModel.h"
#include "link/VirtualUnit.h"

using namespace corvane;

namespace {

// Nobody in front of it; it names the file a receive goes to, reads 64 megabits, and prints
// any message.
class BenchHost : public QuietHost {
 public:
  Answer MessageBox(const std::string& text, MsgIcon, MsgButtons, Answer def) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    return def;
  }
  bool AskSaveFile(std::string* path, std::string* name) override {
    *path = savePath;
    *name = std::filesystem::path(savePath).filename().string();
    return true;
  }
  bool AskReceiveSize(int* mbit) override {
    *mbit = 64;
    return true;
  }
  std::string savePath;
};

// Counts what goes through to the unit.
class CountingPort : public PortIo {
 public:
  explicit CountingPort(PortIo& inner) : inner_(inner) {}
  std::uint8_t ReadPort(std::uint16_t a) override {
    ++accesses;
    return inner_.ReadPort(a);
  }
  void WritePort(std::uint16_t a, std::uint8_t v) override {
    ++accesses;
    inner_.WritePort(a, v);
  }
  long long accesses = 0;

 private:
  PortIo& inner_;
};

constexpr std::uint16_t kBase = 0x378;
constexpr int kBios = 4;  // status-line group
constexpr int kBlock = 32768;

// A unit in the middle of taking a long send's data.
void StartSend(UnitLink& link, std::uint32_t length) {
  link.SetHandshakeReset();
  link.GetSync();
  link.SendBytes(kSendCommand.data(), 5);
  for (auto b : LengthBlock(length)) link.SendBytes(&b, 1);
  for (auto b : NameBlock("BENCH.V64")) link.SendBytes(&b, 1);
}

// A unit that has started giving an image.
void StartReceive(UnitLink& link) {
  link.GetSync();
  link.SendBytes(kReceiveCommand.data(), 4);
  for (auto b : kReceiveName) link.SendBytes(&b, 1);
  link.CheckSync();
  std::uint8_t header[16];
  link.ReceiveBytes(header, 16);
}

int Accesses() {
  const std::size_t size = 4 << 20;
  std::vector<std::uint8_t> image(size, 0x5A);
  {
    VirtualUnit unit(kBase, kBios);
    CountingPort port(unit);
    LinkState state;
    UnitLink link(port, kBase, kBios, state);
    StartSend(link, static_cast<std::uint32_t>(size));
    port.accesses = 0;
    for (std::size_t off = 0; off < size; off += kBlock) link.SendBytes(image.data() + off, kBlock);
    if (!unit.delivered().complete) return 1;
    std::printf("send    accesses per payload byte: %.3f (floor 3)\n",
                static_cast<double>(port.accesses) / static_cast<double>(size));
  }
  {
    VirtualUnit unit(kBase, kBios);
    unit.ServeImage(image, "BENCH.V64");
    CountingPort port(unit);
    LinkState state;
    UnitLink link(port, kBase, kBios, state);
    StartReceive(link);
    port.accesses = 0;
    std::vector<std::uint8_t> buffer(kBlock);
    for (std::size_t off = 0; off < size; off += kBlock) link.ReceiveBytes(buffer.data(), kBlock);
    std::printf("receive accesses per payload byte: %.3f (floor 6: two writes, two waits, two reads)\n",
                static_cast<double>(port.accesses) / static_cast<double>(size));
  }
  return 0;
}

int Make(int mib, const std::string& out) {
  std::string plain = out + ".v64.tmp";
  std::FILE* f = std::fopen(plain.c_str(), "wb");
  if (!f) return 1;
  std::vector<std::uint8_t> block(1 << 20);
  for (int m = 0; m < mib; ++m) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>((i * 31 + m) % 251 < 200 ? i >> 7 : i * 13 + m);
    if (m == 0) {
      const std::uint8_t sig[4] = {0x37, 0x80, 0x40, 0x12};
      std::memcpy(block.data(), sig, 4);
    }
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
  BenchHost host;
  PxCodec codec(host);
  PxResult r = codec.CompressFile(plain, out, 6, false);
  std::remove(plain.c_str());
  return r == PxResult::Done ? 0 : 1;
}

int SendFly(const std::string& file, const std::string& dir) {
  BenchHost host;
  MemorySettingsStore store;
  ViewModel view(host, store);
  view.settings().OutPort = kBase;
  view.settings().BIOSCODE = kBios;
  view.settings().OnTheFly = 1;
  view.CommandLinePath() = std::filesystem::absolute(file).string();
  VirtualUnit unit(kBase, kBios, dir);
  LinkState state;
  PortChoice choice;
  choice.base = kBase;
  if (!view.IdentifyForSend()) return 1;
  Outcome r = view.RunCommand(
      [&](CommandContext& ctx) { return SendImage(ctx, TransferLink{choice, state, &unit}); });
  if (!r.IsDone() || !unit.delivered().complete) return 1;
  std::printf("sent %u bytes on the fly\n", unit.delivered().length);
  return 0;
}

// --- CPU time: the link's loops against the bare accesses they must make ---

void BM_LinkSend(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  LinkState state;
  UnitLink link(unit, kBase, kBios, state);
  StartSend(link, 0xFFFFFFFFu);
  std::vector<std::uint8_t> data(kBlock, 0x33);
  for (auto _ : st) benchmark::DoNotOptimize(link.SendBytes(data.data(), kBlock));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

// The same accesses, in the same order, with no budget, state or bookkeeping.
void BM_PeerSend(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  LinkState state;
  UnitLink link(unit, kBase, kBios, state);
  StartSend(link, 0xFFFFFFFFu);
  PortIo& port = unit;
  std::vector<std::uint8_t> data(kBlock, 0x33);
  std::uint8_t strobe = state.StrobeValue;
  for (auto _ : st) {
    for (int i = 0; i < kBlock; ++i) {
      benchmark::DoNotOptimize(port.ReadPort(kBase + 1));
      port.WritePort(kBase, data[i]);
      port.WritePort(kBase + 2, strobe);
      strobe ^= 0x01;
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

std::vector<std::uint8_t> BigImage() { return std::vector<std::uint8_t>(256u << 20, 0xA5); }

void BM_LinkReceive(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  unit.ServeImage(BigImage(), "BENCH.V64");
  LinkState state;
  UnitLink link(unit, kBase, kBios, state);
  StartReceive(link);
  std::vector<std::uint8_t> buffer(kBlock);
  for (auto _ : st) benchmark::DoNotOptimize(link.ReceiveBytes(buffer.data(), kBlock));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

void BM_PeerReceive(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  unit.ServeImage(BigImage(), "BENCH.V64");
  LinkState state;
  UnitLink link(unit, kBase, kBios, state);
  StartReceive(link);
  PortIo& port = unit;
  std::vector<std::uint8_t> buffer(kBlock);
  for (auto _ : st) {
    for (int i = 0; i < kBlock; ++i) {
      port.WritePort(kBase, 0x80);
      benchmark::DoNotOptimize(port.ReadPort(kBase + 1));
      std::uint8_t low = port.ReadPort(kBase + 1);
      port.WritePort(kBase, 0x00);
      benchmark::DoNotOptimize(port.ReadPort(kBase + 1));
      std::uint8_t high = port.ReadPort(kBase + 1);
      buffer[i] = static_cast<std::uint8_t>(high << 1 | low >> 3);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

// The same send with the trace on: every access formatted and written (to /dev/null, so that the
// figure is the trace's own cost, not the disk's).
class Borrowed : public PortIo {
 public:
  explicit Borrowed(PortIo& port) : port_(port) {}
  std::uint8_t ReadPort(std::uint16_t a) override { return port_.ReadPort(a); }
  void WritePort(std::uint16_t a, std::uint8_t v) override { port_.WritePort(a, v); }

 private:
  PortIo& port_;
};

void BM_TracedSend(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  std::string why;
  auto trace = PortTrace::Create("/dev/null", &why);
  if (!trace) {
    st.SkipWithError(why.c_str());
    return;
  }
  TracePort port(std::make_unique<Borrowed>(unit), kBase, *trace);
  LinkState state;
  UnitLink link(port, kBase, kBios, state);
  StartSend(link, 0xFFFFFFFFu);
  std::vector<std::uint8_t> data(kBlock, 0x33);
  for (auto _ : st) benchmark::DoNotOptimize(link.SendBytes(data.data(), kBlock));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

void BM_TracedReceive(benchmark::State& st) {
  VirtualUnit unit(kBase, kBios);
  unit.ServeImage(BigImage(), "BENCH.V64");
  std::string why;
  auto trace = PortTrace::Create("/dev/null", &why);
  if (!trace) {
    st.SkipWithError(why.c_str());
    return;
  }
  TracePort port(std::make_unique<Borrowed>(unit), kBase, *trace);
  LinkState state;
  UnitLink link(port, kBase, kBios, state);
  StartReceive(link);
  std::vector<std::uint8_t> buffer(kBlock);
  for (auto _ : st) benchmark::DoNotOptimize(link.ReceiveBytes(buffer.data(), kBlock));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kBlock);
}

BENCHMARK(BM_LinkSend)->MinTime(0.5);
BENCHMARK(BM_PeerSend)->MinTime(0.5);
BENCHMARK(BM_LinkReceive)->Iterations(4000);
BENCHMARK(BM_PeerReceive)->Iterations(4000);
BENCHMARK(BM_TracedSend)->MinTime(0.5);
BENCHMARK(BM_TracedReceive)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "accesses") == 0) return Accesses();
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) return Make(std::atoi(argv[2]), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "sendfly") == 0) return SendFly(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
