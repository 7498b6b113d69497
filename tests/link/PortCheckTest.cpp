// The port check: against the simulated unit (answering and silent) and scripted ports that
// stand for an empty address and for the parport driver.
#include <gtest/gtest.h>

#include "link/PortCheck.h"
#include "link/VirtualUnit.h"
#include "tests/link/ScriptedPort.h"

namespace corvane::test {
namespace {

std::string Joined(const PortCheckReport& r) {
  std::string out;
  for (const std::string& line : r.lines) out += line + "\n";
  return out;
}

// Every command block's first byte, were one sent: the check must never put one on the wire.
void ExpectNoCommand(const VirtualUnit& unit) { EXPECT_TRUE(unit.commandBytes().empty()); }

TEST(PortCheck, AnsweringAndSilentUnitsOfBothGroups) {
  struct Case {
    int bios;
    bool silent;
    const char* contact;
  };
  const Case cases[] = {
      {3, false, "contact: the unit answered (BIOS variant Vellum)\n"},
      {1, false, "contact: the unit answered (BIOS variant Bung < 1.30)\n"},
      {4, true, "contact: no answer within 8192 reads: after 0xAA the sync line never went high "
                "(status bit 4, last read 0x00). Is the unit attached and switched on, and is its "
                "BIOS variant SPC-64?\n"},
      {2, true, "contact: no answer within 8192 reads: after 0xAA the sync line never went high "
                "(control bit 3, last read 0x00). Is the unit attached and switched on, and is its "
                "BIOS variant Bung > 1.30?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bios);
    VirtualUnit unit(0x378, c.bios);
    unit.faults.neverAnswerContact = c.silent;
    LinkState state;
    const PortCheckReport r = CheckPort(unit, 0x378, c.bios, PortReach::Virtual, state);
    EXPECT_TRUE(r.portAnswers);
    EXPECT_TRUE(r.controlFollows);
    EXPECT_EQ(r.unitAnswered, !c.silent);
    ASSERT_EQ(r.lines.size(), 5u) << Joined(r);
    EXPECT_EQ(r.lines[0], "idle: data 0x00, status 0x00, control 0x04");
    EXPECT_EQ(r.lines[1], "status lines: busy 0 (bit 7), ack 0 (bit 6), paper-out 0 (bit 5), "
                          "select 0 (bit 4), error 0 (bit 3)");
    EXPECT_EQ(r.lines[2], "data: 0x55 and 0xAA read back as written");
    EXPECT_EQ(r.lines[3], "control: 0x04 and 0x05 read back as written: control reads follow writes");
    EXPECT_EQ(r.lines[4] + "\n", c.contact);
    ExpectNoCommand(unit);
    EXPECT_EQ(unit.contacts(), c.silent ? 0 : 1);
  }
}

TEST(PortCheck, TheAccessesBeforeContactAreTheDocumentedOnes) {
  VirtualUnit unit(0x378, 3);
  ScriptedPort port(0x378);
  port.onRead = [&](std::uint16_t reg) { return unit.ReadPort(0x378 + reg); };
  port.onWrite = [&](std::uint16_t reg, std::uint8_t v) { unit.WritePort(0x378 + reg, v); };
  LinkState state;
  CheckPort(port, 0x378, 3, PortReach::Raw, state);
  // Idle reads, data 0x55 / 0xAA under control 0x04, control 0x04 / 0x05 / 0x04, then GetSync.
  std::vector<std::pair<bool, int>> writes;
  for (const PortAccess& a : port.log)
    if (a.write) writes.push_back({a.reg == 2, a.value});
  const std::vector<std::pair<bool, int>> expected = {
      {true, 0x04}, {false, 0x55}, {false, 0xAA}, {false, 0x00}, {true, 0x04}, {true, 0x05},
      {true, 0x04},
      // GetSync
      {false, 0x00}, {true, 0x04}, {false, 0xAA}, {true, 0x00}, {true, 0x04}, {false, 0x55},
      {true, 0x00}, {true, 0x04}};
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(port.log[0].reg, 0);
  EXPECT_FALSE(port.log[0].write);
}

TEST(PortCheck, AnEmptyAddressReadsAllOnesAndStopsBeforeContact) {
  ScriptedPort port(0xD010);
  port.onRead = [](std::uint16_t) { return std::uint8_t{0xFF}; };
  LinkState state;
  const PortCheckReport r = CheckPort(port, 0xD010, 3, PortReach::Raw, state);
  EXPECT_FALSE(r.portAnswers);
  EXPECT_FALSE(r.unitAnswered);
  EXPECT_EQ(r.lines.back(), "no port answers at this address: every register reads 0xFF. Check the "
                            "address (corvane-cli ports lists the ports the kernel knows).");
  EXPECT_EQ(r.lines[2], "data: wrote 0x55 and 0xAA, read 0xFF and 0xFF");
  // Nothing of the contact pattern went out.
  for (const PortAccess& a : port.log) EXPECT_FALSE(a.write && a.reg == 2 && a.value == 0x00);
}

TEST(PortCheck, ThroughPpdevControlReadsAreTheDriversCopy) {
  // The driver's copy: control reads give back what was written, whatever the lines do.
  std::uint8_t control = 0x0C, data = 0;
  ScriptedPort port(0x378);
  port.onRead = [&](std::uint16_t reg) {
    return reg == 0 ? data : reg == 2 ? control : std::uint8_t{0x7F};
  };
  port.onWrite = [&](std::uint16_t reg, std::uint8_t v) { (reg == 0 ? data : control) = v; };
  LinkState state;
  const PortCheckReport r = CheckPort(port, 0x378, 2, PortReach::Ppdev, state);
  EXPECT_TRUE(r.portAnswers);
  EXPECT_FALSE(r.controlFollows);
  EXPECT_FALSE(r.unitAnswered);
  EXPECT_EQ(r.lines[1], "status lines: busy 0 (bit 7), ack 1 (bit 6), paper-out 1 (bit 5), "
                        "select 1 (bit 4), error 1 (bit 3)");
  EXPECT_EQ(r.lines[3], "control: through ppdev the driver answers control reads from its own "
                        "copy, not from the lines: the variants Bung < 1.30 and Bung > 1.30, and "
                        "every receive, need raw access");
  EXPECT_NE(r.lines[4].find("Through ppdev this variant cannot see the unit's answer at all"),
            std::string::npos)
      << r.lines[4];
}

TEST(PortCheck, ControlLinesThatDoNotFollowAreNamed) {
  ScriptedPort port(0x278);
  port.onRead = [](std::uint16_t reg) { return reg == 2 ? std::uint8_t{0x00} : std::uint8_t{0x50}; };
  LinkState state;
  const PortCheckReport r = CheckPort(port, 0x278, 4, PortReach::Raw, state);
  EXPECT_FALSE(r.controlFollows);
  EXPECT_EQ(r.lines[3], "control: wrote 0x04 and 0x05, read 0x00 and 0x00: control reads do not "
                        "follow writes, so the variants Bung < 1.30 and Bung > 1.30 cannot work on "
                        "this port");
  // The sync line (status bit 4) never went low: the first wait.
  EXPECT_NE(r.lines[4].find("before the first pattern byte the sync line never went low"),
            std::string::npos)
      << r.lines[4];
}

TEST(PortCheck, TheTestPortIsNotTouched) {
  ScriptedPort port(0x1BC);
  LinkState state;
  const PortCheckReport r = CheckPort(port, 0x1BC, 3, PortReach::Test, state);
  EXPECT_TRUE(r.unitAnswered);
  EXPECT_TRUE(port.log.empty());
}

}  // namespace
}  // namespace corvane::test
