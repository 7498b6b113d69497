// The ways to reach a real printer port on Linux: raw port I/O (x86, needs CAP_SYS_RAWIO) and
// the kernel's ppdev driver (/dev/parportN, needs access to the device, usually group lp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/PortIo.h"

namespace corvane {

// Raw I/O on the three registers at `base`. Open returns nullptr with *why set when the kernel
// refuses (no capability) or the machine has no port I/O instructions.
class RawPort : public PortIo {
 public:
  static std::unique_ptr<RawPort> Open(std::uint16_t base, std::string* why);
  ~RawPort() override;
  std::uint8_t ReadPort(std::uint16_t address) override;
  void WritePort(std::uint16_t address, std::uint8_t value) override;

 private:
  explicit RawPort(std::uint16_t base) : base_(base) {}
  std::uint16_t base_;
};

// The calls ppdev is driven with, so that a test can stand in for the driver.
class PpdevSystem {
 public:
  virtual ~PpdevSystem() = default;
  // A file descriptor, or -errno.
  virtual int Open(const std::string& path) = 0;
  // 0, or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void Close(int fd) = 0;
};
PpdevSystem& SystemPpdev();

// A claimed /dev/parportN. Addresses base, base + 1 and base + 2 map to data, status and
// control. The driver answers control reads from its own copy of what was written.
class PpdevPort : public PortIo {
 public:
  // nullptr with *why set (naming the device and what would grant access) when the device
  // cannot be opened or claimed.
  static std::unique_ptr<PpdevPort> Open(const std::string& device, std::uint16_t base,
                                         PpdevSystem& sys, std::string* why);
  ~PpdevPort() override;  // releases the port and closes the device
  std::uint8_t ReadPort(std::uint16_t address) override;
  void WritePort(std::uint16_t address, std::uint8_t value) override;

 private:
  PpdevPort(PpdevSystem& sys, int fd, std::uint16_t base) : sys_(sys), fd_(fd), base_(base) {}
  PpdevSystem& sys_;
  int fd_;
  std::uint16_t base_;
};

// The /dev/parportN whose base address (first number of parportN/base-addr under `procRoot`)
// is `base`; "" when none is.
std::string ParportDeviceFor(std::uint16_t base,
                             const std::string& procRoot = "/proc/sys/dev/parport",
                             const std::string& devRoot = "/dev");
// The base address of /dev/parportN from `procRoot`; -1 when not known.
int ParportBaseOf(const std::string& device,
                  const std::string& procRoot = "/proc/sys/dev/parport");

}  // namespace corvane
