// A port for the link's tests: every register access is recorded in order, reads are answered
// by a function of the register (and whatever the test keeps).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/PortIo.h"

namespace corvane::test {

struct PortAccess {
  bool write;
  std::uint16_t reg;  // 0 data, 1 status, 2 control
  std::uint8_t value;
};

class ScriptedPort : public PortIo {
 public:
  explicit ScriptedPort(std::uint16_t base = 0x378) : base_(base) {}
  std::uint16_t base() const { return base_; }

  std::function<std::uint8_t(std::uint16_t reg)> onRead;
  std::function<void(std::uint16_t reg, std::uint8_t value)> onWrite;
  std::vector<PortAccess> log;

  std::uint8_t ReadPort(std::uint16_t address) override {
    std::uint16_t reg = static_cast<std::uint16_t>(address - base_);
    std::uint8_t v = onRead ? onRead(reg) : 0;
    log.push_back({false, reg, v});
    return v;
  }
  void WritePort(std::uint16_t address, std::uint8_t value) override {
    std::uint16_t reg = static_cast<std::uint16_t>(address - base_);
    log.push_back({true, reg, value});
    if (onWrite) onWrite(reg, value);
  }

  std::vector<std::uint8_t> Writes(std::uint16_t reg) const {
    std::vector<std::uint8_t> out;
    for (const auto& a : log)
      if (a.write && a.reg == reg) out.push_back(a.value);
    return out;
  }
  long Reads() const {
    long n = 0;
    for (const auto& a : log) n += a.write ? 0 : 1;
    return n;
  }

 private:
  std::uint16_t base_;
};

}  // namespace corvane::test
