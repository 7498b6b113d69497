// The ways to reach a real printer port on Linux: raw port I/O (x86, needs CAP_SYS_RAWIO) and
// the kernel's ppdev driver (/dev/parportN, needs access to the device, usually group lp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/PortIo.h"

namespace corvane {

// The calls raw port I/O is granted and made with, so that a test can stand in for the
// kernel and the processor.
class RawPortSystem {
 public:
  virtual ~RawPortSystem() = default;
  // false on a machine without port I/O instructions.
  virtual bool HasPortIo() = 0;
  // ioperm(2) and iopl(2): 0, or -errno.
  virtual int Ioperm(unsigned long from, unsigned long count, int on) = 0;
  virtual int Iopl(int level) = 0;
  virtual std::uint8_t In(std::uint16_t address) = 0;
  virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
};
RawPortSystem& SystemRawPort();

// The highest address ioperm reaches; a card above it needs iopl.
inline constexpr unsigned kIopermLimit = 0x3FF;

// Raw I/O on the three registers at `base`: ioperm for a base whose registers lie within
// 0x3FF, iopl(3) for a card at a higher address (PCI Express, ExpressCard). Open returns nullptr
// with *why set, naming the port and what would grant access, when the kernel refuses or the
// machine has no port I/O instructions.
class RawPort : public PortIo {
 public:
  static std::unique_ptr<RawPort> Open(std::uint16_t base, std::string* why,
                                       RawPortSystem& sys = SystemRawPort());
  ~RawPort() override;  // gives the access back
  std::uint8_t ReadPort(std::uint16_t address) override;
  void WritePort(std::uint16_t address, std::uint8_t value) override;
  bool usesIopl() const { return iopl_; }

 private:
  RawPort(RawPortSystem& sys, std::uint16_t base, bool iopl) : sys_(sys), base_(base), iopl_(iopl) {}
  RawPortSystem& sys_;
  std::uint16_t base_;
  bool iopl_;
};

// How to grant raw access to this program ("sudo setcap cap_sys_rawio+ep /path/corvane-cli").
std::string SetcapCommand();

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

// Whether `device` is a USB printer adapter (/dev/usb/lpN, also through a link to one): it
// carries print data only and has no register the unit's handshake could run on.
bool IsUsbPrinterDevice(const std::string& device);
inline constexpr const char* kUsbPrinterRefusal = "USB printer adapter: cannot drive the unit";

// The /dev/parportN whose base address (first number of parportN/base-addr under `procRoot`)
// is `base`; "" when none is.
std::string ParportDeviceFor(std::uint16_t base,
                             const std::string& procRoot = "/proc/sys/dev/parport",
                             const std::string& devRoot = "/dev");
// The base address of /dev/parportN from `procRoot`; -1 when not known.
int ParportBaseOf(const std::string& device,
                  const std::string& procRoot = "/proc/sys/dev/parport");

}  // namespace corvane
