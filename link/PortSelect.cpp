#include "link/PortSelect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/BridgePort.h"
#include "link/PortBackends.h"
#include "link/VirtualUnit.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {
std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string NeedsRawMessage(int biosCode, const std::string& device, std::uint16_t base) {
  std::string who = ReadsOnControlLines(biosCode)
                        ? std::string("The BIOS variant \"") + BiosVariantName(biosCode) + "\""
                        : std::string("A receive");
  return who + " reads the unit's answers on the port's control lines, which " + device +
         " cannot read back.\nIt needs raw access to port " + Hex(base) +
         ": run as root or give the program the CAP_SYS_RAWIO capability "
         "(setcap cap_sys_rawio+ep on the program file).";
}
}  // namespace

const char* BiosVariantName(int biosCode) {
  switch (biosCode) {
    case BungBefore130: return "Bung < 1.30";
    case BungAfter130: return "Bung > 1.30";
    case Vellum: return "Vellum";
    case Spc64: return "SPC-64";
    default: return "unknown";
  }
}

bool ChoosePort(const std::string& given, int storedOutPort, PortChoice* choice,
                std::string* error, const std::string& procRoot) {
  *choice = PortChoice{};
  if (given.empty()) {
    choice->base = storedOutPort;
    return true;
  }
  if (given.rfind("virtual:", 0) == 0) {
    std::string dir = given.substr(8);
    if (dir.empty()) {
      *error = "virtual: needs a directory (virtual:DIR)";
      return false;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      *error = "virtual:" + dir + ": not a directory";
      return false;
    }
    // Never the stored port: a stored TEST port would make the link skip the unit.
    choice->kind = PortChoice::Kind::Virtual;
    choice->base = 0x378;
    choice->directory = fs::absolute(dir, ec).string();
    return true;
  }
  if (given.rfind("bridge:", 0) == 0) {
    if (given.size() == 7) {
      *error = "bridge: needs a serial device (bridge:/dev/ttyUSB0)";
      return false;
    }
    choice->kind = PortChoice::Kind::Bridge;
    choice->base = 0x378;
    choice->device = given.substr(7);
    return true;
  }
  if (given.rfind("/dev/", 0) == 0) {
    choice->kind = PortChoice::Kind::Device;
    choice->device = given;
    int base = ParportBaseOf(given, procRoot);
    choice->base = base > 0 && base != kTestPortBase ? base : 0x378;
    return true;
  }
  char* end = nullptr;
  long v = std::strtol(given.c_str(), &end, 0);  // 0x378, 888
  if (end && *end == '\0' && v > 0 && v <= 0xFFFC) {
    choice->base = static_cast<int>(v);
    return true;
  }
  *error = "'" + given + "' is not a port: give an address (0x378), a device (/dev/parport0) or virtual:DIR";
  return false;
}

std::unique_ptr<PortIo> OpenTransferPort(const PortChoice& choice, int biosCode, TransferKind kind,
                                         std::string* why, const PortEnvironment& env) {
  // The driver answers control reads from its own copy of what was written.
  const bool needsControlReads = ReadsOnControlLines(biosCode) || kind == TransferKind::Receive;
  PpdevSystem& ppdev = env.ppdev ? *env.ppdev : SystemPpdev();
  if (choice.kind == PortChoice::Kind::Virtual) {
    return std::make_unique<VirtualUnit>(static_cast<std::uint16_t>(choice.base), biosCode,
                                         choice.directory);
  }
  if (choice.kind == PortChoice::Kind::Bridge) {
    // The board reads every line itself: every variant and direction works through it.
    return BridgePort::Open(choice.device, static_cast<std::uint16_t>(choice.base), why);
  }
  if (choice.base == kTestPortBase) return std::make_unique<NullPort>();
  if (choice.base <= 0 || choice.base > 0xFFFC) {
    *why = "The port setting " + std::to_string(choice.base) +
           " is not a printer port address.\nChoose a port in the Properties.";
    return nullptr;
  }
  const auto base = static_cast<std::uint16_t>(choice.base);

  if (choice.kind == PortChoice::Kind::Device) {
    if (needsControlReads) {
      *why = NeedsRawMessage(biosCode, choice.device, base);
      return nullptr;
    }
    auto port = PpdevPort::Open(choice.device, base, ppdev, why);
    return port;
  }

  std::string rawWhy = "raw port access needs root or the CAP_SYS_RAWIO capability";
  if (env.tryRaw) {
    if (auto raw = RawPort::Open(base, &rawWhy)) return raw;
  }
  std::string device = ParportDeviceFor(base, env.procRoot, env.devRoot);
  if (device.empty()) {
    *why = "Cannot reach the printer port at " + Hex(base) + ": " + rawWhy +
           ", and no parport device is mapped to " + Hex(base) +
           ".\nRun as root or give the program the CAP_SYS_RAWIO capability, or load the "
           "parport_pc and ppdev modules and join the group lp.";
    return nullptr;
  }
  if (needsControlReads) {
    *why = NeedsRawMessage(biosCode, device, base);
    return nullptr;
  }
  return PpdevPort::Open(device, base, ppdev, why);
}

}  // namespace corvane
