// A check of a printer port before a transfer: does anything answer at its address, do control
// reads follow writes, and does the unit answer one contact attempt. It never sends the unit a
// command: the only exchange is the contact pattern (0xAA, 0x55) that every transfer begins with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/PortIo.h"
#include "link/PortSelect.h"
#include "link/UnitLink.h"

namespace corvane {

struct PortCheckReport {
  std::vector<std::string> lines;  // what was found, in order, one finding a line
  bool portAnswers = false;        // a register reads something else than an empty bus
  bool controlFollows = false;     // control reads show what was written on the lines
  bool unitAnswered = false;       // the contact attempt succeeded
};

// Checks the open `port` at `base` for variant `biosCode`, reached as `how` says. The idle
// values are read first; the data register is written 0x55 and 0xAA with the control
// register at 0x04 (no contact pattern), then 0x00; the control register 0x04, 0x05, 0x04;
// then one GetSync with its budget of 8192 reads (on a bridge, the board runs it and says only
// whether the unit answered). The TEST port is not touched.
PortCheckReport CheckPort(PortIo& port, std::uint16_t base, int biosCode, PortReach how,
                          LinkState& state);

}  // namespace corvane
