// The two operations the link needs of the machine: one byte in from an I/O port address, one
// byte out to it. Everything above them runs the same on real hardware, through the kernel's
// parport driver, or against the simulated unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane {

// A port address as every message writes it: "0x378", "0xD010".
inline std::string HexAddress(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

class PortTrace;

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual std::uint8_t ReadPort(std::uint16_t address) = 0;
  virtual void WritePort(std::uint16_t address, std::uint8_t value) = 0;
  // The trace this port writes its accesses to; null for a port that is not traced, so that
  // the link asks once and pays nothing per access when tracing is off.
  virtual PortTrace* Trace() { return nullptr; }
};

// The printer-port registers relative to the base address.
inline constexpr std::uint16_t kDataRegister = 0;
inline constexpr std::uint16_t kStatusRegister = 1;
inline constexpr std::uint16_t kControlRegister = 2;

// The TEST port: the link succeeds at once and touches nothing.
inline constexpr std::uint16_t kTestPortBase = 0x1BC;

// Stands for the TEST port: nothing on the other side and no access to the machine. Reads give 0.
class NullPort : public PortIo {
 public:
  std::uint8_t ReadPort(std::uint16_t) override { return 0; }
  void WritePort(std::uint16_t, std::uint8_t) override {}
};

}  // namespace corvane
