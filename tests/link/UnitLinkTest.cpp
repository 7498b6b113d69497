// The byte layer against a scripted port: exact register sequences and read budgets.
#include <gtest/gtest.h>

#include "tests/link/ScriptedPort.h"
#include "link/UnitLink.h"

namespace corvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LinkFixture {
  explicit LinkFixture(int bios, int base = 0x378)
      : port(static_cast<std::uint16_t>(base)), link(port, port.base(), bios, state) {}
  LinkState state;
  ScriptedPort port;
  UnitLink link;
};

TEST(UnitLinkTest, TestPortTouchesNothingAndSucceeds) {
  for (int bios : {1, 2, 3, 4}) {
    LinkFixture f(bios, 0x1BC);
    std::uint8_t data[3] = {1, 2, 3};
    std::uint8_t buffer[3] = {9, 8, 7};
    EXPECT_EQ(f.link.GetSync(), 0);
    EXPECT_EQ(f.link.SendBytes(data, 3), 0);
    EXPECT_EQ(f.link.ReceiveBytes(buffer, 3), 0);
    EXPECT_EQ(f.link.CheckSync(), 0);
    EXPECT_TRUE(f.port.log.empty());
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{9, 8, 7}));
  }
}

// A unit that raises the sync line while the PC holds control at 0x00 with a pattern out.
TEST(UnitLinkTest, GetSyncWritesThePatternsAndReadsTheVariantsSyncLine) {
  struct Case {
    int bios;
    std::uint16_t syncReg;
    std::uint8_t mask;
  };
  for (Case c : {Case{1, 2, 0x08}, Case{2, 2, 0x08}, Case{3, 1, 0x10}, Case{4, 1, 0x10},
                 Case{0, 1, 0x10}, Case{9, 1, 0x10}}) {
    SCOPED_TRACE(c.bios);
    LinkFixture f(c.bios);
    std::uint8_t control = 0x04;
    f.port.onWrite = [&](std::uint16_t reg, std::uint8_t v) { if (reg == 2) control = v; };
    f.port.onRead = [&](std::uint16_t reg) -> std::uint8_t {
      if (reg != c.syncReg) return 0xFF;  // the wrong register would never settle
      return control == 0x00 ? c.mask : 0x00;
    };
    EXPECT_EQ(f.link.GetSync(), 0);
    EXPECT_EQ(f.port.Writes(0), (Bytes{0x00, 0xAA, 0x55}));
    EXPECT_EQ(f.port.Writes(2), (Bytes{0x04, 0x00, 0x04, 0x00, 0x04}));
    for (const auto& a : f.port.log)
      if (!a.write) {
        EXPECT_EQ(a.reg, c.syncReg);
      }
  }
}

TEST(UnitLinkTest, GetSyncGivesUpAfter8192UnsuccessfulReads) {
  LinkFixture f(3);
  f.port.onRead = [](std::uint16_t) -> std::uint8_t { return 0x10; };  // never low
  EXPECT_EQ(f.link.GetSync(), -1);
  EXPECT_EQ(f.port.Reads(), 8192);
  EXPECT_TRUE(f.port.log.back().write);
  EXPECT_EQ(f.port.log.back().reg, 2);
  EXPECT_EQ(f.port.log.back().value, 0x04);

  // The budget is shared: reads that show the awaited level are not counted, and misses in
  // the later waits add to those of the earlier ones.
  LinkFixture g(3);
  std::uint8_t control = 0x04;
  int missesLeftBeforeAnswer = 0;
  g.port.onWrite = [&](std::uint16_t reg, std::uint8_t v) {
    if (reg != 2) return;
    control = v;
    if (v == 0x00) missesLeftBeforeAnswer = 5000;  // each rise is slow, alone within budget
  };
  g.port.onRead = [&](std::uint16_t) -> std::uint8_t {
    if (control == 0x00 && missesLeftBeforeAnswer-- > 0) return 0x00;  // slow to rise
    return control == 0x00 ? 0x10 : 0x00;
  };
  EXPECT_EQ(g.link.GetSync(), -1);  // 5000 misses on the first rise, the rest on the second
  EXPECT_EQ(g.port.Writes(0), (Bytes{0x00, 0xAA, 0x55}));
  EXPECT_EQ(g.port.Reads() - 3, 8192);  // the three reads that saw their level did not count
}

// The unit's acknowledge follows control bit 0 as soon as a strobe is written.
struct AckingUnit {
  AckingUnit(ScriptedPort& port, int bios, int stopAfter = -1) {
    const bool controlGroup = bios == 1 || bios == 2;
    port.onWrite = [=, this](std::uint16_t reg, std::uint8_t v) {
      if (reg != 2) return;
      control = v;
      if (stopAfter < 0 || strobes < stopAfter) ack = v & 1;
      ++strobes;
    };
    port.onRead = [=, this](std::uint16_t reg) -> std::uint8_t {
      if (controlGroup && reg == 2) return static_cast<std::uint8_t>((control & ~0x02) | (ack ? 0x02 : 0));
      if (!controlGroup && reg == 1) return ack ? 0x08 : 0x00;
      return control;
    };
  }
  std::uint8_t control = 0x04;
  int ack = 0;
  int strobes = 0;
};

TEST(UnitLinkTest, SendBytesTogglesTheStrobeFromAHandshakeReset) {
  LinkFixture f(3);
  f.state.StrobeValue = 0x04;  // whatever an earlier call left
  f.state.PendingLevel = 0x00;
  f.link.SetHandshakeReset();
  AckingUnit unit(f.port, 3);
  std::vector<std::uint8_t> ackSeen;
  auto read = f.port.onRead;
  f.port.onRead = [&](std::uint16_t reg) {
    std::uint8_t v = read(reg);
    ackSeen.push_back(v & 0x08);
    return v;
  };
  const Bytes bytes = {0x47, 0x44, 0x36, 0x52, 0x01};
  EXPECT_EQ(f.link.SendBytes(bytes.data(), 5), 0);
  EXPECT_EQ(f.port.Writes(2), (Bytes{0x05, 0x04, 0x05, 0x04, 0x05}));
  EXPECT_EQ(f.port.Writes(0), bytes);
  EXPECT_EQ(ackSeen, (Bytes{0x00, 0x08, 0x00, 0x08, 0x00}));
  EXPECT_EQ(f.state.StrobeValue, 0x04);
  EXPECT_EQ(f.state.PendingLevel, 0x00);
  EXPECT_FALSE(f.state.HandshakeReset);

  // The next call continues the toggle: it first waits for the answer to the fifth byte.
  std::uint8_t b = 0x99;
  EXPECT_EQ(f.link.SendBytes(&b, 1), 0);
  EXPECT_EQ(f.port.Writes(2).back(), 0x04);
}

TEST(UnitLinkTest, SendBytesOfTheControlGroupStartsFromControlBit0) {
  for (int bios : {1, 2}) {
    for (bool bit0Set : {true, false}) {
      SCOPED_TRACE(testing::Message() << bios << " bit0 " << bit0Set);
      LinkFixture f(bios);
      f.state.StrobeValue = 0x05;  // ignored: the wires decide
      AckingUnit unit(f.port, bios);
      unit.control = bit0Set ? 0x05 : 0x04;
      unit.ack = bit0Set ? 1 : 0;
      const Bytes bytes = {1, 2, 3};
      EXPECT_EQ(f.link.SendBytes(bytes.data(), 3), 0);
      EXPECT_EQ(f.port.Writes(2), bit0Set ? (Bytes{0x04, 0x05, 0x04}) : (Bytes{0x05, 0x04, 0x05}));
      EXPECT_EQ(f.port.log.front().reg, 2);  // the starting state is read from the wires
      for (const auto& a : f.port.log)
        if (!a.write) {
          EXPECT_EQ(a.reg, 2);
        }
    }
  }
}

TEST(UnitLinkTest, SendBytesOfNothingConsumesTheResetWithoutAccess) {
  LinkFixture f(4);
  f.state.StrobeValue = 0x04;
  f.state.PendingLevel = 0x00;
  f.link.SetHandshakeReset();
  EXPECT_EQ(f.link.SendBytes(nullptr, 0), 0);
  EXPECT_EQ(f.link.SendBytes(nullptr, -3), 0);
  EXPECT_TRUE(f.port.log.empty());
  EXPECT_FALSE(f.state.HandshakeReset);
  EXPECT_EQ(f.state.StrobeValue, 0x05);
  EXPECT_EQ(f.state.PendingLevel, 0x08);
}

TEST(UnitLinkTest, SendBytesFailsAfterAMillionReadsWhenTheUnitStopsAnswering) {
  for (int bios : {2, 3}) {
    SCOPED_TRACE(bios);
    LinkFixture f(bios);
    f.link.SetHandshakeReset();
    AckingUnit unit(f.port, bios, /*stopAfter=*/2);
    const Bytes bytes = {10, 11, 12, 13, 14};
    EXPECT_EQ(f.link.SendBytes(bytes.data(), 5), 1);
    EXPECT_EQ(f.port.Writes(0), (Bytes{10, 11, 12}));  // the third went out, its answer never came
    long readsAfterLastWrite = 0;
    for (auto it = f.port.log.rbegin(); it != f.port.log.rend() && !it->write; ++it) ++readsAfterLastWrite;
    EXPECT_EQ(readsAfterLastWrite, kByteWaitReads);
  }
}

TEST(UnitLinkTest, ReceiveBytesAssemblesNibbles) {
  LinkFixture f(3);
  std::uint8_t data = 0x00;
  f.port.onWrite = [&](std::uint16_t reg, std::uint8_t v) { if (reg == 0) data = v; };
  f.port.onRead = [&](std::uint16_t) -> std::uint8_t { return data & 0x80 ? 0xB8 : 0x28; };
  std::uint8_t b = 0;
  EXPECT_EQ(f.link.ReceiveBytes(&b, 1), 0);
  EXPECT_EQ(b, 0x57);
  EXPECT_EQ(f.port.Writes(0), (Bytes{0x80, 0x00}));
  EXPECT_TRUE(f.port.Writes(2).empty());
}

TEST(UnitLinkTest, ReceiveBytesTimesOutOnEitherHandshake) {
  for (bool stuckHigh : {false, true}) {
    LinkFixture f(1);
    f.port.onRead = [&](std::uint16_t) -> std::uint8_t { return stuckHigh ? 0x80 : 0x00; };
    std::uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(f.link.ReceiveBytes(buffer, 2), 1);
    EXPECT_EQ(f.port.Reads(), kByteWaitReads + (stuckHigh ? 2 : 0));
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

TEST(UnitLinkTest, CheckSyncWaitsForTheTurnaroundLinesToAgree) {
  struct Case {
    std::uint8_t lines;
    int result;
  };
  for (Case c : {Case{0b11, 0}, Case{0b00, 0}, Case{0b01, -1}, Case{0b10, -1}}) {
    SCOPED_TRACE(int(c.lines));
    LinkFixture f(3);
    f.port.onRead = [&](std::uint16_t reg) -> std::uint8_t { return reg == 2 ? (0x04 | c.lines) : 0x00; };
    EXPECT_EQ(f.link.CheckSync(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(f.port.Writes(0), (Bytes{0x00, 0x80}));
    } else {
      EXPECT_TRUE(f.port.Writes(0).empty());
      EXPECT_EQ(f.port.Reads(), 2 * kTurnaroundPasses);
    }
  }
}

TEST(UnitLinkTest, CheckSyncGivesUpWhenTheHandshakeNeverDrops) {
  LinkFixture f(2);
  f.port.onRead = [](std::uint16_t reg) -> std::uint8_t { return reg == 2 ? 0x07 : 0x80; };
  EXPECT_EQ(f.link.CheckSync(), -1);
  EXPECT_EQ(f.port.Writes(0), (Bytes{0x00}));
}

TEST(UnitLinkTest, Blocks) {
  EXPECT_EQ(LengthBlock(0x12345678), (LengthBlockBytes{0x78, 0x56, 0x34, 0x12}));
  auto text = [](const NameBlockBytes& b) { return std::string(b.begin(), b.end()); };
  struct Case {
    const char* path;
    const char* block;
  };
  for (Case c : {Case{"mario.rom", "MARIO   ROM"}, Case{"/any/dir/Super.Game.z64", "SUPER.GAZ64"},
                 Case{"noext", "NOEXT      "}, Case{"ninechars.v64", "NINECHARV64"},
                 Case{"x.long", "X       LON"}, Case{"caf\xe9.v64", "CAF\xe9    V64"},
                 Case{".v64", "        V64"}}) {
    EXPECT_EQ(text(NameBlock(c.path)), c.block) << c.path;
  }
}

}  // namespace
}  // namespace corvane::test
