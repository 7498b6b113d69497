#include "link/PortBackends.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/ppdev.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define CORVANE_HAVE_PORT_IO 1
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane {

// --- raw I/O ---

namespace {
class RealRawPort : public RawPortSystem {
 public:
#ifdef CORVANE_HAVE_PORT_IO
  bool HasPortIo() override { return true; }
  int Ioperm(unsigned long from, unsigned long count, int on) override {
    return ioperm(from, count, on) == 0 ? 0 : -errno;
  }
  int Iopl(int level) override { return iopl(level) == 0 ? 0 : -errno; }
  std::uint8_t In(std::uint16_t address) override { return inb(address); }
  void Out(std::uint16_t address, std::uint8_t value) override { outb(value, address); }
#else
  bool HasPortIo() override { return false; }
  int Ioperm(unsigned long, unsigned long, int) override { return -ENOSYS; }
  int Iopl(int) override { return -ENOSYS; }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
#endif
};
}  // namespace

RawPortSystem& SystemRawPort() {
  static RealRawPort sys;
  return sys;
}

std::string SetcapCommand() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::string program = ec || self.empty() ? std::string("corvane-cli") : self.string();
  return "sudo setcap cap_sys_rawio+ep " + program;
}

std::unique_ptr<RawPort> RawPort::Open(std::uint16_t base, std::string* why, RawPortSystem& sys) {
  const std::string port = "port " + HexAddress(base);
  if (!sys.HasPortIo()) {
    if (why) *why = "Raw access to " + port + " is not possible: this machine has no port I/O instructions.";
    return nullptr;
  }
  // ioperm's bitmap ends at 0x3FF; iopl opens every address, and needs the same privilege.
  const bool useIopl = base + 2u > kIopermLimit;
  const int r = useIopl ? sys.Iopl(3) : sys.Ioperm(base, 3, 1);
  if (r != 0) {
    if (why) {
      const int e = -r;
      const std::string call = useIopl ? "iopl" : "ioperm";
      if (e == EPERM || e == EACCES)
        *why = "Raw access to " + port + " was refused (" + call + ": " + std::strerror(e) +
               ").\nRun as root, or grant the program the capability once: " + SetcapCommand() + ".";
      else
        *why = "Raw access to " + port + " was refused (" + call + ": " + std::strerror(e) + ").";
    }
    return nullptr;
  }
  return std::unique_ptr<RawPort>(new RawPort(sys, base, useIopl));
}

RawPort::~RawPort() {
  if (iopl_)
    sys_.Iopl(0);
  else
    sys_.Ioperm(base_, 3, 0);
}

std::uint8_t RawPort::ReadPort(std::uint16_t address) {
  // Only the three registers of this port: anything else may belong to another device.
  if (static_cast<std::uint16_t>(address - base_) <= 2) return sys_.In(address);
  return 0xFF;
}

void RawPort::WritePort(std::uint16_t address, std::uint8_t value) {
  if (static_cast<std::uint16_t>(address - base_) <= 2) sys_.Out(address, value);
}

bool IsUsbPrinterDevice(const std::string& device) {
  auto usb = [](const std::string& p) {
    return p.rfind("/dev/usb/lp", 0) == 0 || p.rfind("/dev/usblp", 0) == 0;
  };
  if (usb(device)) return true;
  std::error_code ec;
  fs::path real = fs::canonical(device, ec);
  return !ec && usb(real.string());
}

// --- ppdev ---

namespace {
class RealPpdev : public PpdevSystem {
 public:
  int Open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
  }
  void Close(int fd) override { ::close(fd); }
};
}  // namespace

PpdevSystem& SystemPpdev() {
  static RealPpdev sys;
  return sys;
}

std::unique_ptr<PpdevPort> PpdevPort::Open(const std::string& device, std::uint16_t base,
                                           PpdevSystem& sys, std::string* why) {
  std::string port = device + " (port " + HexAddress(base) + ")";
  int fd = sys.Open(device);
  if (fd < 0) {
    if (why) {
      int e = -fd;
      if (e == ENOENT || e == ENXIO || e == ENODEV)
        *why = "There is no " + port + ": " + std::strerror(e) +
               ".\nLoad the parport_pc and ppdev modules (modprobe ppdev) or choose another port.";
      else if (e == EACCES || e == EPERM)
        *why = "Cannot open " + port + ": " + std::strerror(e) +
               ".\nJoin the group that owns the device (usually lp) and log in again.";
      else
        *why = "Cannot open " + port + ": " + std::strerror(e) + ".";
    }
    return nullptr;
  }
  int r = sys.Ioctl(fd, PPCLAIM, nullptr);
  if (r < 0) {
    sys.Close(fd);
    if (why)
      *why = "Cannot claim " + port + ": " + std::strerror(-r) +
             ".\nClose the program that holds the port (a printer spooler, for one) and try again.";
    return nullptr;
  }
  return std::unique_ptr<PpdevPort>(new PpdevPort(sys, fd, base));
}

PpdevPort::~PpdevPort() {
  sys_.Ioctl(fd_, PPRELEASE, nullptr);
  sys_.Close(fd_);
}

std::uint8_t PpdevPort::ReadPort(std::uint16_t address) {
  unsigned char v = 0xFF;
  switch (static_cast<std::uint16_t>(address - base_)) {
    case kDataRegister: sys_.Ioctl(fd_, PPRDATA, &v); break;
    case kStatusRegister: sys_.Ioctl(fd_, PPRSTATUS, &v); break;
    case kControlRegister: sys_.Ioctl(fd_, PPRCONTROL, &v); break;
    default: break;
  }
  return v;
}

void PpdevPort::WritePort(std::uint16_t address, std::uint8_t value) {
  unsigned char v = value;
  switch (static_cast<std::uint16_t>(address - base_)) {
    case kDataRegister: sys_.Ioctl(fd_, PPWDATA, &v); break;
    case kControlRegister: sys_.Ioctl(fd_, PPWCONTROL, &v); break;
    default: break;  // the status register is read-only
  }
}

// --- mapping OutPort to a device ---

namespace {
int ReadBaseAddr(const fs::path& file) {
  std::ifstream in(file);
  long v = -1;
  if (!(in >> v) || v < 0 || v > 0xFFFF) return -1;
  return static_cast<int>(v);
}
}  // namespace

std::string ParportDeviceFor(std::uint16_t base, const std::string& procRoot,
                             const std::string& devRoot) {
  std::error_code ec;
  std::string best;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("parport", 0) != 0 || name.size() == 7) continue;
    if (name.find_first_not_of("0123456789", 7) != std::string::npos) continue;
    if (ReadBaseAddr(it->path() / "base-addr") != base) continue;
    std::string dev = (fs::path(devRoot) / name).string();
    if (best.empty() || dev < best) best = dev;
  }
  return best;
}

int ParportBaseOf(const std::string& device, const std::string& procRoot) {
  std::string name = fs::path(device).filename().string();
  if (name.rfind("parport", 0) != 0) return -1;
  return ReadBaseAddr(fs::path(procRoot) / name / "base-addr");
}

}  // namespace corvane
