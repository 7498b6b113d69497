#include "link/PortCheck.h"

#include <cstdio>

#include "link/PortTrace.h"

namespace corvane {

namespace {

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

// Counts control writes so that a failed contact says after which pattern byte it stopped.
class StageWatch : public PortIo {
 public:
  StageWatch(PortIo& inner, std::uint16_t base, std::uint16_t syncAddress)
      : inner_(inner), base_(base), sync_(syncAddress) {}
  std::uint8_t ReadPort(std::uint16_t address) override {
    const std::uint8_t v = inner_.ReadPort(address);
    if (address == sync_) last = v;
    return v;
  }
  void WritePort(std::uint16_t address, std::uint8_t value) override {
    if (address == base_ + kControlRegister) ++controlWrites;
    inner_.WritePort(address, value);
  }
  PortTrace* Trace() override { return inner_.Trace(); }
  int controlWrites = 0;
  std::uint8_t last = 0;

 private:
  PortIo& inner_;
  std::uint16_t base_;
  std::uint16_t sync_;
};

}  // namespace

PortCheckReport CheckPort(PortIo& port, std::uint16_t base, int biosCode, PortReach how,
                          LinkState& state) {
  PortCheckReport report;
  auto say = [&](std::string line) { report.lines.push_back(std::move(line)); };
  if (how == PortReach::Test || base == kTestPortBase) {
    say("the TEST port: nothing is read or written, every transfer step succeeds at once");
    report.portAnswers = report.controlFollows = report.unitAnswered = true;
    return report;
  }
  PortTrace* trace = port.Trace();
  auto step = [&](const char* name) {
    if (trace) {
      trace->SetStep(name);
      trace->SetCall("-");
    }
  };
  const std::uint16_t data = base + kDataRegister;
  const std::uint16_t status = base + kStatusRegister;
  const std::uint16_t control = base + kControlRegister;

  step("idle values");
  const std::uint8_t d0 = port.ReadPort(data);
  const std::uint8_t s0 = port.ReadPort(status);
  const std::uint8_t c0 = port.ReadPort(control);
  say("idle: data " + Hex2(d0) + ", status " + Hex2(s0) + ", control " + Hex2(c0));
  auto bit = [&](int b) { return std::string((s0 >> b) & 1 ? "1" : "0"); };
  say("status lines: busy " + bit(7) + " (bit 7), ack " + bit(6) + " (bit 6), paper-out " + bit(5) +
      " (bit 5), select " + bit(4) + " (bit 4), error " + bit(3) + " (bit 3)");

  step("data read back");
  port.WritePort(control, 0x04);  // init high, strobe low: no contact pattern
  port.WritePort(data, 0x55);
  const std::uint8_t d1 = port.ReadPort(data);
  port.WritePort(data, 0xAA);
  const std::uint8_t d2 = port.ReadPort(data);
  port.WritePort(data, 0x00);
  const bool dataBack = d1 == 0x55 && d2 == 0xAA;
  const bool allHigh = d0 == 0xFF && s0 == 0xFF && c0 == 0xFF && d1 == 0xFF && d2 == 0xFF;
  if (dataBack)
    say("data: 0x55 and 0xAA read back as written");
  else
    say("data: wrote 0x55 and 0xAA, read " + Hex2(d1) + " and " + Hex2(d2) +
        (allHigh ? "" : " (a port that does not read its data lines back)"));
  report.portAnswers = dataBack || !allHigh;
  if (!report.portAnswers) {
    say("no port answers at this address: every register reads 0xFF. Check the address "
        "(corvane-cli ports lists the ports the kernel knows).");
    return report;
  }

  step("control read back");
  port.WritePort(control, 0x04);
  const std::uint8_t r1 = port.ReadPort(control);
  port.WritePort(control, 0x05);
  const std::uint8_t r2 = port.ReadPort(control);
  port.WritePort(control, 0x04);
  const bool wiresFollow = (r1 & 0x05) == 0x04 && (r2 & 0x05) == 0x05;
  if (how == PortReach::Ppdev) {
    report.controlFollows = false;
    say("control: through ppdev the driver answers control reads from its own copy, not from "
        "the lines: the variants Bung < 1.30 and Bung > 1.30, and every receive, need raw access");
  } else if (wiresFollow) {
    report.controlFollows = true;
    say("control: 0x04 and 0x05 read back as written: control reads follow writes");
  } else {
    say("control: wrote 0x04 and 0x05, read " + Hex2(r1) + " and " + Hex2(r2) +
        ": control reads do not follow writes, so the variants Bung < 1.30 and Bung > 1.30 "
        "cannot work on this port");
  }

  step("contact");
  const bool controlGroup = ReadsOnControlLines(biosCode);
  const std::uint16_t syncAddress = controlGroup ? control : status;
  const char* line = controlGroup ? "control bit 3" : "status bit 4";
  if (auto* engine = dynamic_cast<LinkEngine*>(&port)) {
    // The board runs the attempt with the same budget; it says only whether the unit answered.
    UnitLink link(port, base, biosCode, state);
    if (link.GetSync() == 0) {
      report.unitAnswered = true;
      say(std::string("contact: the unit answered (BIOS variant ") + BiosVariantName(biosCode) + ")");
    } else if (!engine->LostReason().empty()) {
      say("contact: " + engine->LostReason());
    } else {
      say(std::string("contact: no answer within 8192 reads on the board (") + line +
          "). Is the unit attached and switched on, and is its BIOS variant " +
          BiosVariantName(biosCode) + "?");
    }
    return report;
  }
  StageWatch watch(port, base, syncAddress);
  UnitLink link(watch, base, biosCode, state);
  if (link.GetSync() == 0) {
    report.unitAnswered = true;
    say(std::string("contact: the unit answered (BIOS variant ") + BiosVariantName(biosCode) + ")");
    return report;
  }
  // Control writes before the failing wait: 1 before the first, 2 after 0xAA, 3 after its
  // answer, 4 after 0x55, 5 after that answer; the failure then writes one more.
  static const char* const kWaits[] = {
      "before the first pattern byte the sync line never went low",
      "after 0xAA the sync line never went high",
      "after the answer to 0xAA the sync line never went low again",
      "after 0x55 the sync line never went high",
      "after the answer to 0x55 the sync line never went low again",
  };
  int stage = watch.controlWrites - 1;  // the failure's own 0x04
  if (stage < 1) stage = 1;
  if (stage > 5) stage = 5;
  std::string seen = std::string("contact: no answer within 8192 reads: ") + kWaits[stage - 1] +
                     " (" + line + ", last read " + Hex2(watch.last) + ").";
  if (controlGroup && how == PortReach::Ppdev)
    seen += " Through ppdev this variant cannot see the unit's answer at all: it needs raw access.";
  else
    seen += " Is the unit attached and switched on, and is its BIOS variant " +
            std::string(BiosVariantName(biosCode)) + "?";
  say(seen);
  return report;
}

}  // namespace corvane
