#include "link/PortSelect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/PortBackends.h"
#include "link/VirtualUnit.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {
PortSpec& OverrideStorage() {
  static PortSpec choice;
  return choice;
}

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

bool ControlLineVariant(int biosCode) {
  return biosCode == BungBefore130 || biosCode == BungAfter130;
}

std::string NeedsRawMessage(const Settings& s, const std::string& device, std::uint16_t base) {
  std::string who = ControlLineVariant(s.BIOSCODE)
                        ? std::string("The BIOS variant \"") + BiosVariantName(s.BIOSCODE) + "\""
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

bool ParsePortSpec(const std::string& text, PortSpec* choice, int* address, std::string* error) {
  *choice = PortSpec{};
  if (text.rfind("virtual:", 0) == 0) {
    std::string dir = text.substr(8);
    if (dir.empty()) {
      *error = "virtual: needs a directory (virtual:DIR)";
      return false;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      *error = "virtual:" + dir + ": not a directory";
      return false;
    }
    choice->kind = PortSpec::Kind::Virtual;
    choice->directory = fs::absolute(dir, ec).string();
    return true;
  }
  if (text.rfind("/dev/", 0) == 0) {
    choice->kind = PortSpec::Kind::Device;
    choice->device = text;
    return true;
  }
  if (!text.empty()) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);  // 0x378, 888
    if (end && *end == '\0' && v > 0 && v <= 0xFFFC) {
      *address = static_cast<int>(v);
      return true;
    }
  }
  *error = "'" + text + "' is not a port: give an address (0x378), a device (/dev/parport0) or virtual:DIR";
  return false;
}

void ApplyPortChoice(Settings& settings, const PortSpec& choice, int address,
                     const std::string& procRoot) {
  SetPortOverride(choice);
  switch (choice.kind) {
    case PortSpec::Kind::Setting:
      if (address > 0) settings.OutPort = address;
      break;
    case PortSpec::Kind::Device: {
      int base = ParportBaseOf(choice.device, procRoot);
      settings.OutPort = base > 0 && base != kTestPortBase ? base : 0x378;
      break;
    }
    case PortSpec::Kind::Virtual:
      settings.OutPort = 0x378;
      break;
  }
}

void SetPortOverride(const PortSpec& choice) { OverrideStorage() = choice; }
const PortSpec& PortOverride() { return OverrideStorage(); }

std::unique_ptr<PortIo> OpenTransferPort(const Settings& settings, const PortSpec& choice,
                                         TransferKind kind, std::string* why,
                                         const PortEnvironment& env) {
  // The driver answers control reads from its own copy of what was written.
  const bool needsControlReads =
      ControlLineVariant(settings.BIOSCODE) || kind == TransferKind::Receive;
  PpdevSystem& ppdev = env.ppdev ? *env.ppdev : SystemPpdev();
  if (choice.kind == PortSpec::Kind::Virtual) {
    return std::make_unique<VirtualUnit>(static_cast<std::uint16_t>(settings.OutPort),
                                         settings.BIOSCODE, choice.directory);
  }
  if (settings.OutPort == kTestPortBase) return std::make_unique<NullPort>();
  if (settings.OutPort <= 0 || settings.OutPort > 0xFFFC) {
    *why = "The port setting " + std::to_string(settings.OutPort) +
           " is not a printer port address.\nChoose a port in the Properties.";
    return nullptr;
  }
  const auto base = static_cast<std::uint16_t>(settings.OutPort);

  if (choice.kind == PortSpec::Kind::Device) {
    if (needsControlReads) {
      *why = NeedsRawMessage(settings, choice.device, base);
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
    *why = NeedsRawMessage(settings, device, base);
    return nullptr;
  }
  return PpdevPort::Open(device, base, ppdev, why);
}

}  // namespace corvane
