// Windows of the NT family lets no program reach port registers directly, and has no ppdev:
// both backends refuse, and OpenTransferPort stops every transfer but the simulated unit's
// before it gets here.
#include "link/PortBackends.h"

#include <cerrno>

namespace corvane {

namespace {
class NoRawPort : public RawPortSystem {
 public:
  bool HasPortIo() override { return false; }
  int Ioperm(unsigned long, unsigned long, int) override { return -ENOSYS; }
  int Iopl(int) override { return -ENOSYS; }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
};
}  // namespace

RawPortSystem& SystemRawPort() {
  static NoRawPort none;
  return none;
}

std::string SetcapCommand() { return ""; }

std::unique_ptr<RawPort> RawPort::Open(std::uint16_t, std::string* why, RawPortSystem&) {
  if (why) *why = "Windows does not allow direct port access";
  return nullptr;
}
RawPort::~RawPort() = default;
std::uint8_t RawPort::ReadPort(std::uint16_t) { return 0xFF; }
void RawPort::WritePort(std::uint16_t, std::uint8_t) {}

namespace {
class NoPpdev : public PpdevSystem {
 public:
  int Open(const std::string&) override { return -ENOSYS; }
  int Ioctl(int, unsigned long, void*) override { return -ENOSYS; }
  void Close(int) override {}
};
}  // namespace

PpdevSystem& SystemPpdev() {
  static NoPpdev none;
  return none;
}

std::unique_ptr<PpdevPort> PpdevPort::Open(const std::string& device, std::uint16_t,
                                           PpdevSystem&, std::string* why) {
  if (why) *why = "Cannot open " + device + ": Windows has no parport devices";
  return nullptr;
}
PpdevPort::~PpdevPort() = default;
std::uint8_t PpdevPort::ReadPort(std::uint16_t) { return 0xFF; }
void PpdevPort::WritePort(std::uint16_t, std::uint8_t) {}

bool IsUsbPrinterDevice(const std::string&) { return false; }

std::string ParportDeviceFor(std::uint16_t, const std::string&, const std::string&) { return ""; }
int ParportBaseOf(const std::string&, const std::string&) { return -1; }

}  // namespace corvane
