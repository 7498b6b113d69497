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

namespace {
std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}
}  // namespace

// --- raw I/O ---

std::unique_ptr<RawPort> RawPort::Open(std::uint16_t base, std::string* why) {
#ifdef CORVANE_HAVE_PORT_IO
  if (ioperm(base, 3, 1) != 0) {
    int e = errno;
    if (why)
      *why = e == EPERM ? "raw port access needs root or the CAP_SYS_RAWIO capability"
                        : std::string("raw port access was refused: ") + std::strerror(e);
    return nullptr;
  }
  return std::unique_ptr<RawPort>(new RawPort(base));
#else
  (void)base;
  if (why) *why = "this machine has no raw port I/O";
  return nullptr;
#endif
}

RawPort::~RawPort() {
#ifdef CORVANE_HAVE_PORT_IO
  ioperm(base_, 3, 0);
#endif
}

std::uint8_t RawPort::ReadPort(std::uint16_t address) {
#ifdef CORVANE_HAVE_PORT_IO
  // Only the three granted registers: anything else would fault.
  if (static_cast<std::uint16_t>(address - base_) <= 2) return inb(address);
#else
  (void)address;
#endif
  return 0xFF;
}

void RawPort::WritePort(std::uint16_t address, std::uint8_t value) {
#ifdef CORVANE_HAVE_PORT_IO
  if (static_cast<std::uint16_t>(address - base_) <= 2) outb(value, address);
#else
  (void)address;
  (void)value;
#endif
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
  std::string port = device + " (port " + Hex(base) + ")";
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
