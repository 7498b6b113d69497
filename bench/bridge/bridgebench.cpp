// The bridge in simulated time: a send and a receive of 1 MiB through the real firmware in
// simavr over the simulated 2,000,000-baud line, against the line's own ceiling measured in the
// same run (frames the board checks but does not run), and the firmware's cycles per byte for
// each primitive, read from the unit's view of the lines.
//   bridgebench FIRMWARE.elf
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "link/BridgePort.h"
#include "link/Transfer.h"
#include "link/UnitLink.h"
#include "tests/bridge/BridgeRig.h"

using namespace corvane;
using corvane::test::BridgeRig;
using corvane::test::RigOptions;
using corvane::test::RigWrite;

namespace {
constexpr std::size_t kMiB = 1 << 20;
constexpr double kHz = 16e6;

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// Median gap in cycles between successive entries of `trace` that `pick` selects.
double MedianGap(const std::vector<RigWrite>& trace, bool (*pick)(const RigWrite&)) {
  std::vector<std::uint64_t> gaps;
  std::uint64_t last = 0;
  bool have = false;
  for (const auto& w : trace) {
    if (!pick(w)) continue;
    if (have) gaps.push_back(w.cycle - last);
    last = w.cycle;
    have = true;
  }
  if (gaps.empty()) return 0;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
  return static_cast<double>(gaps[gaps.size() / 2]);
}

struct Run {
  explicit Run(const std::string& elf, bool trace) {
    RigOptions o;
    o.elf = elf;
    o.biosCode = 4;
    o.trace = trace;
    o.realTime = std::getenv("BRIDGEBENCH_REALTIME") != nullptr;
    o.wholeAnswers = true;
    rig = std::make_unique<BridgeRig>(o);
  }
  bool Start(bool greet = true) {
    std::string why;
    if (!rig->Start(&why) || (greet && !(port = BridgePort::Open(rig->Device(), 0x378, &why)))) {
      std::fprintf(stderr, "bridgebench: %s\n", why.c_str());
      return false;
    }
    if (port) link = std::make_unique<UnitLink>(*port, 0x378, 4, state);
    return true;
  }
  std::unique_ptr<BridgeRig> rig;
  std::unique_ptr<BridgePort> port;
  LinkState state;
  std::unique_ptr<UnitLink> link;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--ceiling")) {
    std::fprintf(stderr, "usage: bridgebench FIRMWARE.elf [--ceiling]\n");
    return 2;
  }
  const bool ceilingOnly = argc == 3;
  const std::string elf = argv[1];
  const auto image = Pattern(kMiB);

  // The line's ceiling: the same SEND frame again and again after it ran once. The board checks
  // each copy's CRC and answers it from its copy, the unit sees nothing: all that is left is the
  // line and the frame check.
  double lineRate = 0;
  {
    Run r(elf, false);
    if (!r.Start(false)) return 1;
    const std::string device = r.rig->Device();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    auto frame = [](std::uint8_t type, std::uint8_t seq, const std::vector<std::uint8_t>& payload) {
      std::vector<std::uint8_t> f = {BRIDGE_SOF, type, seq, static_cast<std::uint8_t>(payload.size())};
      f.insert(f.end(), payload.begin(), payload.end());
      std::uint16_t crc = 0xFFFF;
      for (std::size_t i = 1; i < f.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(f[i] << 8);
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      }
      f.push_back(static_cast<std::uint8_t>(crc >> 8));
      f.push_back(static_cast<std::uint8_t>(crc));
      return f;
    };
    auto writeAll = [&](const std::vector<std::uint8_t>& f) {
      for (std::size_t done = 0; done < f.size();) {
        ssize_t n = ::write(fd, f.data() + done, f.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
      }
    };
    // Answers counted frame by frame: a count inside one may hold the start byte.
    long answers = 0;
    std::vector<std::uint8_t> in;
    auto waitAnswers = [&](long want) {
      std::uint8_t buf[4096];
      while (answers < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) in.insert(in.end(), buf, buf + n);
        for (;;) {
          while (!in.empty() && in[0] != BRIDGE_SOF) in.erase(in.begin());
          if (in.size() < 4 || in.size() < 6u + in[3]) break;
          in.erase(in.begin(), in.begin() + 6 + in[3]);
          ++answers;
        }
      }
      return true;
    };
    writeAll(frame(BRIDGE_CMD_HELLO, 1, {}));
    std::vector<std::uint8_t> payload = {BRIDGE_FLAG_FIRST, 0x05, 0x08};
    payload.insert(payload.end(), image.begin(), image.begin() + BRIDGE_MAX_DATA);
    const auto send = frame(BRIDGE_CMD_SEND, 2, payload);
    writeAll(send);
    if (!waitAnswers(2)) return 1;
    const long copies = 1000;
    const auto c0 = r.rig->Cycles();
    for (long i = 0; i < copies; ++i) {
      if (i >= BRIDGE_SEND_WINDOW && !waitAnswers(2 + i - BRIDGE_SEND_WINDOW + 1)) return 1;
      writeAll(send);
    }
    if (!waitAnswers(2 + copies)) return 1;
    const auto c1 = r.rig->Cycles();
    ::close(fd);
    lineRate = static_cast<double>(copies * BRIDGE_MAX_DATA) / ((c1 - c0) / kHz);
  }
  if (ceilingOnly) {
    std::printf("line ceiling: %.0f bytes per simulated second\n", lineRate);
    return 0;
  }

  double sendRate = 0, receiveRate = 0, sendPerByte = 0, receivePerByte = 0;
  double syncCycles = 0, checkCycles = 0;
  {
    Run r(elf, true);
    r.rig->Unit().ServeImage(image, "BENCH.V64");
    if (!r.Start()) return 1;
    auto c = r.rig->Cycles();
    if (r.link->GetSync() != 0) return 1;
    syncCycles = static_cast<double>(r.rig->Cycles() - c);
    r.link->SendBytes(kSendCommand.data(), 5);
    auto len = LengthBlock(kMiB);
    r.link->SendBytes(len.data(), 4);
    auto name = NameBlock("BENCH.V64");
    r.link->SendBytes(name.data(), 11);
    const auto s0 = r.rig->Cycles();
    for (std::size_t at = 0; at < kMiB; at += 32768)
      if (r.link->SendBytes(image.data() + at, 32768) != 0) return 1;
    const auto s1 = r.rig->Cycles();
    sendRate = kMiB / ((s1 - s0) / kHz);
    {
      const auto& c = r.port->counters();
      std::fprintf(stderr, "send: frames %ld, resent %ld, NAKs %ld, status queries %ld, most in flight %ld\n",
                   c.framesSent, c.resent, c.naks, c.statusAsked, c.mostInFlight);
    }

    if (r.link->GetSync() != 0) return 1;
    r.link->SendBytes(kReceiveCommand.data(), 4);
    r.link->SendBytes(kReceiveName.data(), 11);
    c = r.rig->Cycles();
    if (r.link->CheckSync() != 0) return 1;
    checkCycles = static_cast<double>(r.rig->Cycles() - c);
    std::vector<std::uint8_t> head(16), block(32768);
    if (r.link->ReceiveBytes(head.data(), 16) != 0) return 1;
    const auto r0 = r.rig->Cycles();
    for (std::size_t at = 0; at < kMiB; at += 32768)
      if (r.link->ReceiveBytes(block.data(), 32768) != 0) return 1;
    const auto r1 = r.rig->Cycles();
    receiveRate = kMiB / ((r1 - r0) / kHz);
    r.port.reset();
    r.rig->Stop();
    const auto& trace = r.rig->Trace();
    sendPerByte = MedianGap(trace, [](const RigWrite& w) { return w.reg == 2; });
    receivePerByte = MedianGap(trace, [](const RigWrite& w) { return w.reg == 0 && w.value == 0x80; });
  }

  std::printf("line ceiling (240-byte frames checked, not run): %.0f bytes per simulated second "
              "(the wire's nominal 200000)\n", lineRate);
  std::printf("send 1 MiB:    %.0f bytes per simulated second (floor 159000), %.3f of the line, "
              "%.3f of an ISA port's 330000\n",
              sendRate, sendRate / lineRate, sendRate / 330000);
  std::printf("receive 1 MiB: %.0f bytes per simulated second (floor 133000), %.3f of the line\n", receiveRate,
              receiveRate / lineRate);
  std::printf("firmware per byte: SendBytes %.0f cycles (%.2f us), ReceiveBytes %.0f cycles (%.2f us)\n",
              sendPerByte, sendPerByte / 16, receivePerByte, receivePerByte / 16);
  std::printf("per call with its serial round trip: GetSync %.0f cycles (%.0f us), CheckSync %.0f cycles (%.0f us)\n",
              syncCycles, syncCycles / 16, checkCycles, checkCycles / 16);
  return 0;
}
