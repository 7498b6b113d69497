// The bridge backend and its firmware in the simulator, driven in this process: the link's
// primitives through BridgePort against the same primitives on a PC port, and the protocol's
// own rules (a bad CRC is never acted on, ABORT stops a waiting primitive at once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/protocol.h"
#include "core/Layout.h"
#include "link/Transfer.h"
#include "link/BridgePort.h"
#include "link/UnitLink.h"
#include "link/VirtualUnit.h"
#include "tests/bridge/BridgeRig.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

RigOptions WithElf(RigOptions o) {
  o.elf = CORVANE_BRIDGE_ELF;
  return o;
}

struct Bench {
  explicit Bench(RigOptions o) : rig(WithElf(std::move(o))) {
    std::string why;
    started = rig.Start(&why);
    EXPECT_TRUE(started) << why;
    if (started) {
      port = BridgePort::Open(rig.Device(), 0x378, &why);
      EXPECT_TRUE(port) << why;
    }
  }
  BridgeRig rig;
  bool started = false;
  std::unique_ptr<BridgePort> port;
};

// A PC port onto the simulated unit that keeps every write.
class RecordingPort : public PortIo {
 public:
  explicit RecordingPort(VirtualUnit& unit) : unit_(unit) {}
  std::uint8_t ReadPort(std::uint16_t address) override { return unit_.ReadPort(address); }
  void WritePort(std::uint16_t address, std::uint8_t value) override {
    writes.push_back({static_cast<std::uint8_t>(address - 0x378), value});
    unit_.WritePort(address, value);
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;

 private:
  VirtualUnit& unit_;
};

// A send as the procedures make it: contact, command, length, name, then the data in blocks.
void SendThrough(UnitLink& link, const Bytes& data) {
  ASSERT_EQ(link.GetSync(), 0);
  ASSERT_EQ(link.SendBytes(kSendCommand.data(), 5), 0);
  for (std::uint8_t b : LengthBlock(static_cast<std::uint32_t>(data.size())))
    ASSERT_EQ(link.SendBytes(&b, 1), 0);
  for (std::uint8_t b : NameBlock("GAME.V64")) ASSERT_EQ(link.SendBytes(&b, 1), 0);
  for (std::size_t at = 0; at < data.size(); at += 32768) {
    const int n = static_cast<int>(std::min<std::size_t>(32768, data.size() - at));
    ASSERT_EQ(link.SendBytes(data.data() + at, n), 0);
  }
}

TEST(BridgeLink, HelloNamesTheFirmware) {
  Bench b(RigOptions{});
  ASSERT_TRUE(b.port);
  EXPECT_EQ(b.port->hello().protocol, 2);
  EXPECT_EQ(b.port->hello().firmwareMajor, 1);
  EXPECT_EQ(b.port->hello().ringSize, 1024);
  EXPECT_EQ(b.port->hello().maxData, 240);
  EXPECT_EQ(b.port->hello().baud, 2000000);
  b.port.reset();

  BridgeHello hello;
  std::string why;
  EXPECT_TRUE(ProbeBridge(b.rig.Device(), &hello, &why)) << why;
  EXPECT_EQ(hello.firmwareMajor, 1);
}

TEST(BridgeLink, ProbeRefusesWhatIsNoBridge) {
  std::string why;
  EXPECT_FALSE(ProbeBridge("/dev/null", nullptr, &why, 300));
  EXPECT_EQ(why, "/dev/null is not a serial device.");
  EXPECT_FALSE(ProbeBridge("/dev/corvane-no-such-tty", nullptr, &why, 300));
  EXPECT_EQ(why.rfind("There is no /dev/corvane-no-such-tty: No such file or directory.", 0), 0u) << why;

  // A terminal with nothing behind it.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  EXPECT_FALSE(ProbeBridge(slave, nullptr, &why, 300));
  EXPECT_EQ(why, "No bridge answers on " + slave +
                     ".\nCheck that the board is plugged in and runs the Corvane bridge firmware "
                     "(scripts/flash-bridge.sh).");
  ::close(master);
}

// The unit sees, on its lines, exactly the register values a PC port writes for the same send,
// for every variant: the firmware's inversions and pin mapping cancel out.
TEST(BridgeLink, TheUnitSeesThePcPortsRegisterSequence) {
  const Bytes data = RandomBytes(1500, 3);
  for (int bios = 1; bios <= 4; ++bios) {
    SCOPED_TRACE("BIOS " + std::to_string(bios));
    VirtualUnit pcUnit(0x378, bios);
    RecordingPort pc(pcUnit);
    LinkState pcState;
    UnitLink pcLink(pc, 0x378, bios, pcState);
    SendThrough(pcLink, data);
    // A line shows a level, not a write: the same value written twice is one level.
    std::vector<RigWrite> expected;
    std::uint8_t last[3] = {0x00, 0, 0x04};
    for (auto [reg, value] : pc.writes) {
      if (last[reg] == value) continue;
      last[reg] = value;
      expected.push_back({0, reg, value});
    }

    RigOptions o;
    o.biosCode = bios;
    o.trace = true;
    Bench b(o);
    ASSERT_TRUE(b.port);
    LinkState state;
    UnitLink link(*b.port, 0x378, bios, state);
    SendThrough(link, data);
    b.port.reset();
    b.rig.Stop();
    ASSERT_TRUE(b.rig.Unit().delivered().complete);
    EXPECT_EQ(b.rig.Unit().delivered().data, pcUnit.delivered().data);
    const auto& seen = b.rig.Trace();
    ASSERT_EQ(seen.size(), expected.size());
    std::size_t differ = 0;
    while (differ < seen.size() && seen[differ].reg == expected[differ].reg &&
           seen[differ].value == expected[differ].value)
      ++differ;
    EXPECT_EQ(differ, seen.size()) << "first difference at change " << differ;
    EXPECT_EQ(state.StrobeValue, pcState.StrobeValue);
    EXPECT_EQ(state.PendingLevel, pcState.PendingLevel);
  }
}

// More frames than one exchange and more than the sequence numbers count: a long send and a
// long receive come through whole.
TEST(BridgeLink, LongBlocksBothWays) {
  RigOptions o;
  o.biosCode = 4;
  Bench b(o);
  ASSERT_TRUE(b.port);
  LinkState state;
  UnitLink link(*b.port, 0x378, 4, state);
  // Even in all, so that the toggle stands where a receive starts.
  const Bytes data = RandomBytes(70000, 11);
  SendThrough(link, data);
  ASSERT_EQ(b.port->counters().resent, 0);

  ASSERT_EQ(link.GetSync(), 0);
  ASSERT_EQ(link.SendBytes(kReceiveCommand.data(), 4), 0);
  ASSERT_EQ(link.SendBytes(kReceiveName.data(), 11), 0);
  ASSERT_EQ(link.CheckSync(), 0);
  Bytes got(1 + 15 + data.size());
  ASSERT_EQ(link.ReceiveBytes(got.data(), static_cast<int>(got.size())), 0);
  EXPECT_EQ(ReadLe32(got.data() + 1), 70000u);
  EXPECT_TRUE(Bytes(got.begin() + 16, got.end()) == data);
}

// A Cancel during a long block stops it on the board at once, not at the block's end, and
// the line stays in step: the next send goes through whole.
TEST(BridgeLink, AStopCheckEndsABlockAtOnce) {
  RigOptions o;
  o.biosCode = 4;
  Bench b(o);
  ASSERT_TRUE(b.port);
  LinkState state;
  UnitLink link(*b.port, 0x378, 4, state);
  const Bytes big = RandomBytes(256 * 1024, 5);  // well over a second on the line
  ASSERT_EQ(link.GetSync(), 0);
  ASSERT_EQ(link.SendBytes(kSendCommand.data(), 5), 0);
  for (std::uint8_t byte : LengthBlock(static_cast<std::uint32_t>(big.size())))
    ASSERT_EQ(link.SendBytes(&byte, 1), 0);
  for (std::uint8_t byte : NameBlock("BIG.V64")) ASSERT_EQ(link.SendBytes(&byte, 1), 0);

  const auto start = std::chrono::steady_clock::now();
  int asked = 0;
  link.SetStopCheck([&] {
    ++asked;
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
  });
  EXPECT_EQ(link.SendBytes(big.data(), static_cast<int>(big.size())), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(link.Stopped());
  EXPECT_EQ(link.LostReason(), "");
  EXPECT_GT(asked, 1);
  EXPECT_LT(took, std::chrono::milliseconds(900));

  link.SetStopCheck({});
  const Bytes small = RandomBytes(3000, 6);
  SendThrough(link, small);
  EXPECT_FALSE(link.Stopped());
  b.port.reset();
  b.rig.Stop();
  EXPECT_TRUE(b.rig.Unit().delivered().complete);
  EXPECT_TRUE(b.rig.Unit().delivered().data == small);
}

// Raw frames on the line, as the host would write them.
class RawLine {
 public:
  explicit RawLine(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~RawLine() { ::close(fd_); }
  static std::uint16_t Crc(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
      crc ^= static_cast<std::uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return crc;
  }
  void Send(std::uint8_t type, std::uint8_t seq, std::vector<std::uint8_t> payload, bool spoil = false) {
    std::vector<std::uint8_t> body = {type, seq, static_cast<std::uint8_t>(payload.size())};
    body.insert(body.end(), payload.begin(), payload.end());
    std::uint16_t crc = Crc(body);
    if (spoil) crc ^= 1;
    std::vector<std::uint8_t> frame = {BRIDGE_SOF};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  void SendRaw(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next frame of `type`, its payload; empty after `ms` without one.
  std::vector<std::uint8_t> Expect(std::uint8_t type, int ms) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        std::uint8_t buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) in_.insert(in_.end(), buf, buf + n);
      }
      while (in_.size() >= 6 && in_.size() >= 6u + in_[3]) {
        if (in_[0] != BRIDGE_SOF) {
          in_.erase(in_.begin());
          continue;
        }
        std::vector<std::uint8_t> frame(in_.begin(), in_.begin() + 6 + in_[3]);
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(frame.size()));
        // The board's consumed count ends every answer.
        if (frame[1] == type) return std::vector<std::uint8_t>(frame.begin() + 4, frame.end() - 4);
      }
    }
    return {};
  }

 private:
  int fd_;
  std::vector<std::uint8_t> in_;
};

TEST(BridgeProtocol, TheCrcIsCcittFalse) {
  const std::string check = "123456789";
  EXPECT_EQ(RawLine::Crc(std::vector<std::uint8_t>(check.begin(), check.end())), 0x29B1);
}

// A frame that fails its CRC is answered with a NAK and never acted on; the same frame intact
// is taken once, and a repeat of it is answered again without being run again.
TEST(BridgeProtocol, ABadFrameIsNeverActedOn) {
  BridgeRig rig(WithElf({}));
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  RawLine line(rig.Device());
  line.Send(BRIDGE_CMD_HELLO, 9, {});
  ASSERT_FALSE(line.Expect(BRIDGE_ANS_HELLO, 2000).empty());
  line.Send(BRIDGE_CMD_WRITE, 10, {0, 0x55}, true);
  EXPECT_EQ(line.Expect(BRIDGE_ANS_NAK, 1000), std::vector<std::uint8_t>{10});
  line.Send(BRIDGE_CMD_READ, 10, {0});
  EXPECT_EQ(line.Expect(BRIDGE_ANS_VALUE, 1000), std::vector<std::uint8_t>{0x00});
  line.Send(BRIDGE_CMD_WRITE, 11, {0, 0x55});
  EXPECT_EQ(line.Expect(BRIDGE_ANS_ACK, 1000), std::vector<std::uint8_t>{0});
  line.Send(BRIDGE_CMD_READ, 12, {0});
  EXPECT_EQ(line.Expect(BRIDGE_ANS_VALUE, 1000), std::vector<std::uint8_t>{0x55});
  // Out of order: NAK naming the number expected.
  line.Send(BRIDGE_CMD_READ, 20, {0});
  EXPECT_EQ(line.Expect(BRIDGE_ANS_NAK, 1000), std::vector<std::uint8_t>{13});
  rig.Stop();
  EXPECT_EQ(rig.Unit().commandBytes().size(), 0u);
}

// A frame whose length byte was damaged on the way would have the board wait for bytes that
// never come: it gives the frame up after a few frames' time and takes the next one.
TEST(BridgeProtocol, AFrameWithADamagedLengthIsGivenUp) {
  BridgeRig rig(WithElf({}));
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  RawLine line(rig.Device());
  line.Send(BRIDGE_CMD_HELLO, 1, {});
  ASSERT_FALSE(line.Expect(BRIDGE_ANS_HELLO, 2000).empty()) << "no hello came";
  line.Send(BRIDGE_CMD_WRITE, 2, {0, 0x3C});
  ASSERT_EQ(line.Expect(BRIDGE_ANS_ACK, 1000), std::vector<std::uint8_t>{0}) << "the write was not answered";
  // READ 3 claiming 200 payload bytes; its own CRC and nothing more follow.
  const std::uint16_t crc = RawLine::Crc({BRIDGE_CMD_READ, 3, 1, 0});
  line.SendRaw({BRIDGE_SOF, BRIDGE_CMD_READ, 3, 200, 0, static_cast<std::uint8_t>(crc >> 8),
                static_cast<std::uint8_t>(crc)});
  line.Send(BRIDGE_CMD_READ, 3, {0});
  EXPECT_EQ(line.Expect(BRIDGE_ANS_VALUE, 1000), std::vector<std::uint8_t>{0x3C})
      << "the board still waits for the damaged frame's rest";
  line.Send(BRIDGE_CMD_STATUS, 0, {});
  const auto status = line.Expect(BRIDGE_ANS_STATUS, 1000);
  ASSERT_EQ(status.size(), 11u) << "no status answer";
  EXPECT_EQ(status[0], 4);                        // the number expected next
  EXPECT_EQ(status[9] << 8 | status[10], 1);      // one partial frame given up
  EXPECT_EQ(status[1] << 8 | status[2], 0);       // nothing dropped
}

// A repeated number is answered with its own answer while the board keeps it; one older than
// that gets a NAK naming the number expected, never another number's answer. An older SEND
// gets the newest SEND answer, which covers it.
TEST(BridgeProtocol, OldNumbersGetTheirOwnAnswerOrANak) {
  BridgeRig rig(WithElf({}));
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  RawLine line(rig.Device());
  line.Send(BRIDGE_CMD_HELLO, 1, {});
  ASSERT_FALSE(line.Expect(BRIDGE_ANS_HELLO, 2000).empty()) << "no hello came";
  for (std::uint8_t seq = 2; seq <= 6; ++seq) {
    line.Send(BRIDGE_CMD_READ, seq, {0});
    ASSERT_FALSE(line.Expect(BRIDGE_ANS_VALUE, 1000).empty()) << "READ " << int(seq) << " unanswered";
  }
  line.Send(BRIDGE_CMD_READ, 6, {0});  // the newest: its own copy
  EXPECT_EQ(line.Expect(BRIDGE_ANS_VALUE, 1000), std::vector<std::uint8_t>{0x00});
  line.Send(BRIDGE_CMD_READ, 3, {0});  // three behind: gone
  EXPECT_EQ(line.Expect(BRIDGE_ANS_NAK, 1000), std::vector<std::uint8_t>{7});
}

// A primitive waiting for a unit that does not answer stops at ABORT, long before its budget
// of a million reads would end it.
TEST(BridgeProtocol, AbortStopsAWaitingPrimitiveAtOnce) {
  BridgeRig rig(WithElf({}));
  std::string why;
  ASSERT_TRUE(rig.Start(&why)) << why;
  RawLine line(rig.Device());
  line.Send(BRIDGE_CMD_HELLO, 1, {});
  ASSERT_FALSE(line.Expect(BRIDGE_ANS_HELLO, 2000).empty());
  // Without contact the unit shows no nibbles: the receive waits.
  line.Send(BRIDGE_CMD_RECEIVE, 2, {10});
  ASSERT_TRUE(line.Expect(BRIDGE_ANS_DATA, 20).empty());
  const std::uint64_t before = rig.Cycles();
  line.Send(BRIDGE_CMD_ABORT, 0, {});
  const auto data = line.Expect(BRIDGE_ANS_DATA, 3000);
  ASSERT_EQ(data.size(), 11u);
  EXPECT_EQ(data[10], BRIDGE_RESULT_ABORTED);
  EXPECT_EQ(line.Expect(BRIDGE_ANS_ABORTED, 1000), std::vector<std::uint8_t>{3});
  // A million reads take well over a simulated second; the abort lands within milliseconds.
  EXPECT_LT(rig.Cycles() - before, 16000000u / 10);
}

}  // namespace
}  // namespace corvane::test
