#include "link/PortSelect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/BridgePort.h"
#include "link/PortBackends.h"
#include "link/PortTrace.h"
#include "link/VirtualUnit.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::string NeedsRawMessage(int biosCode, const std::string& device, std::uint16_t base) {
  std::string who = ReadsOnControlLines(biosCode)
                        ? std::string("The BIOS variant \"") + BiosVariantName(biosCode) + "\""
                        : std::string("A receive");
  return who + " reads the unit's answers on the port's control lines, which " + device +
         " cannot read back.\nIt needs raw access to port " + HexAddress(base) +
         ": run as root or give the program the CAP_SYS_RAWIO capability (" + SetcapCommand() +
         ").";
}

std::string UsbPrinterMessage(const std::string& device) {
  return device + ": " + kUsbPrinterRefusal +
         ".\nSuch an adapter passes print data only; the unit's handshake needs the status and "
         "control lines of a real printer port (a parallel-port card in the PC).";
}

// One way of naming a port: the prefix it begins with and what makes a choice of the rest.
struct PortForm {
  const char* prefix;
  bool (*choose)(const std::string& given, const std::string& rest, PortChoice* choice,
                 std::string* error, const std::string& procRoot);
};

bool ChooseVirtual(const std::string&, const std::string& dir, PortChoice* choice,
                   std::string* error, const std::string&) {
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

bool ChooseDevice(const std::string& given, const std::string&, PortChoice* choice, std::string*,
                  const std::string& procRoot) {
  choice->kind = PortChoice::Kind::Device;
  choice->device = given;
  int base = ParportBaseOf(given, procRoot);
  choice->base = base > 0 && base != kTestPortBase ? base : 0x378;
  return true;
}

bool ChooseBridge(const std::string&, const std::string& device, PortChoice* choice,
                  std::string* error, const std::string&) {
  if (device.empty()) {
    *error = "bridge: needs a serial device (bridge:/dev/ttyUSB0)";
    return false;
  }
  choice->kind = PortChoice::Kind::Bridge;
  choice->base = 0x378;
  choice->device = device;
  return true;
}

// A new form of port name is one more line here.
constexpr PortForm kPortForms[] = {
    {"virtual:", ChooseVirtual},
    {"bridge:", ChooseBridge},
    {"/dev/", ChooseDevice},
};

RawPortSystem& RawOf(const PortEnvironment& env) { return env.raw ? *env.raw : SystemRawPort(); }

#ifndef _WIN32
std::unique_ptr<PortIo> OpenBridge(const PortChoice& choice, const PortEnvironment& env,
                                   std::string* why) {
  BridgeTimings timings;
  timings.serial.lockDir = env.lockDir;
  timings.serial.procRoot = env.processRoot;
  timings.serial.sysRoot = env.sysRoot;
  auto port = BridgePort::Open(choice.device, static_cast<std::uint16_t>(choice.base), why, timings);
  if (port && env.trace) {
    const BridgeHello& h = port->hello();
    env.trace->Note("the USB bridge on " + port->device() + ", firmware " +
                    std::to_string(h.firmwareMajor) + "." + std::to_string(h.firmwareMinor) +
                    ", protocol " + std::to_string(h.protocol) +
                    ": its port accesses happen on the board; its frames are traced here");
    port->SetTrace(env.trace);
  }
  return port;
}
#endif

std::unique_ptr<PortIo> Traced(std::unique_ptr<PortIo> port, int base, const PortEnvironment& env) {
  if (!port || !env.trace) return port;
  return std::make_unique<TracePort>(std::move(port), static_cast<std::uint16_t>(base), *env.trace);
}

std::string CannotReach(std::uint16_t base, const std::string& rawWhy) {
  return "Cannot reach the printer port at " + HexAddress(base) + ".\n" + rawWhy +
         "\nNo parport device is mapped to " + HexAddress(base) +
         " either: for sends of the variants Vellum and SPC-64, load the parport_pc and ppdev "
         "modules (modprobe ppdev) and join the group lp.";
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

std::string PortChoiceText(const PortChoice& choice) {
  switch (choice.kind) {
    case PortChoice::Kind::Virtual: return "virtual:" + choice.directory;
    case PortChoice::Kind::Device:
      return choice.device + " (" + HexAddress(static_cast<unsigned>(choice.base)) + ")";
    case PortChoice::Kind::Bridge: return "bridge:" + choice.device;
    default: return HexAddress(static_cast<unsigned>(choice.base));
  }
}

const char* PortAccessName(PortReach how) {
  switch (how) {
    case PortReach::Raw: return "raw access";
    case PortReach::Ppdev: return "ppdev";
    case PortReach::Virtual: return "the simulated unit";
    case PortReach::Test: return "the TEST port";
    case PortReach::Bridge: return "the USB bridge";
    default: return "none";
  }
}

bool ChoosePort(const std::string& given, int storedOutPort, PortChoice* choice,
                std::string* error, const std::string& procRoot) {
  *choice = PortChoice{};
  if (given.empty()) {
    choice->base = storedOutPort;
    return true;
  }
  for (const PortForm& form : kPortForms) {
    const std::string prefix = form.prefix;
    if (given.rfind(prefix, 0) == 0) {
      if (form.choose(given, given.substr(prefix.size()), choice, error, procRoot)) return true;
      *choice = PortChoice{};
      return false;
    }
  }
  char* end = nullptr;
  long v = std::strtol(given.c_str(), &end, 0);  // 0x378, 888, 0xD010
  if (end && *end == '\0' && v > 0 && v <= 0xFFFC) {
    choice->base = static_cast<int>(v);
    return true;
  }
  *error = "'" + given + "' is not a port: give an address (0x378), a device (/dev/parport0), "
           "bridge:DEVICE or virtual:DIR";
  return false;
}

bool ChoosePort(const std::string& given, const Settings& stored, PortChoice* choice,
                std::string* error, const std::string& procRoot) {
  if (given.empty() && !stored.BridgeDevice.empty())
    return ChoosePort("bridge:" + stored.BridgeDevice, stored.OutPort, choice, error, procRoot);
  return ChoosePort(given, stored.OutPort, choice, error, procRoot);
}

std::unique_ptr<PortIo> OpenTransferPort(const PortChoice& choice, int biosCode, TransferKind kind,
                                         std::string* why, const PortEnvironment& env) {
  // The driver answers control reads from its own copy of what was written.
  const bool needsControlReads = ReadsOnControlLines(biosCode) || kind == TransferKind::Receive;
  PpdevSystem& ppdev = env.ppdev ? *env.ppdev : SystemPpdev();
  if (choice.kind == PortChoice::Kind::Virtual) {
    return Traced(std::make_unique<VirtualUnit>(static_cast<std::uint16_t>(choice.base), biosCode,
                                                choice.directory),
                  choice.base, env);
  }
#ifdef _WIN32
  // RunningOnNT: the transfers stay disabled; only the simulated unit needs no port.
  *why = kTransfersDisabledOnNt;
  return nullptr;
#else
  if (choice.kind == PortChoice::Kind::Bridge) {
    // The board reads every line itself: every variant and direction works through it. Its
    // accesses happen on the board; the trace gets the frames.
    return OpenBridge(choice, env, why);
  }
#endif
  if (choice.kind == PortChoice::Kind::Device && IsUsbPrinterDevice(choice.device)) {
    *why = UsbPrinterMessage(choice.device);
    return nullptr;
  }
  if (choice.base == kTestPortBase) return Traced(std::make_unique<NullPort>(), choice.base, env);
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
    return Traced(PpdevPort::Open(choice.device, base, ppdev, why), base, env);
  }

  std::string rawWhy = "Raw access to port " + HexAddress(base) +
                       " needs root or the CAP_SYS_RAWIO capability (" + SetcapCommand() + ").";
  if (env.tryRaw) {
    if (auto raw = RawPort::Open(base, &rawWhy, RawOf(env))) return Traced(std::move(raw), base, env);
  }
  std::string device = ParportDeviceFor(base, env.procRoot, env.devRoot);
  if (device.empty()) {
    *why = CannotReach(base, rawWhy);
    return nullptr;
  }
  if (needsControlReads) {
    *why = NeedsRawMessage(biosCode, device, base);
    return nullptr;
  }
  return Traced(PpdevPort::Open(device, base, ppdev, why), base, env);
}

std::unique_ptr<PortIo> OpenCheckPort(const PortChoice& choice, int biosCode, PortReach* how,
                                      std::string* device, std::string* why,
                                      const PortEnvironment& env) {
  *how = PortReach::None;
  device->clear();
  PpdevSystem& ppdev = env.ppdev ? *env.ppdev : SystemPpdev();
  if (choice.kind == PortChoice::Kind::Virtual) {
    *how = PortReach::Virtual;
    return Traced(std::make_unique<VirtualUnit>(static_cast<std::uint16_t>(choice.base), biosCode,
                                                choice.directory),
                  choice.base, env);
  }
#ifndef _WIN32
  if (choice.kind == PortChoice::Kind::Bridge) {
    // The board runs the check's accesses and the contact attempt: the trace gets the frames.
    auto port = OpenBridge(choice, env, why);
    if (port) *how = PortReach::Bridge;
    return port;
  }
#else
  if (choice.kind == PortChoice::Kind::Bridge) {
    *why = "not available in this build: needs the USB bridge's serial backend";
    return nullptr;
  }
#endif
  if (choice.kind == PortChoice::Kind::Device && IsUsbPrinterDevice(choice.device)) {
    *why = UsbPrinterMessage(choice.device);
    return nullptr;
  }
  if (choice.base == kTestPortBase) {
    *how = PortReach::Test;
    return Traced(std::make_unique<NullPort>(), choice.base, env);
  }
  if (choice.base <= 0 || choice.base > 0xFFFC) {
    *why = "The port setting " + std::to_string(choice.base) + " is not a printer port address.";
    return nullptr;
  }
  const auto base = static_cast<std::uint16_t>(choice.base);
  if (choice.kind == PortChoice::Kind::Device) {
    auto port = PpdevPort::Open(choice.device, base, ppdev, why);
    if (!port) return nullptr;
    *how = PortReach::Ppdev;
    *device = choice.device;
    return Traced(std::move(port), base, env);
  }
  std::string rawWhy = "Raw access to port " + HexAddress(base) +
                       " needs root or the CAP_SYS_RAWIO capability (" + SetcapCommand() + ").";
  if (env.tryRaw) {
    if (auto raw = RawPort::Open(base, &rawWhy, RawOf(env))) {
      *how = PortReach::Raw;
      return Traced(std::move(raw), base, env);
    }
  }
  std::string mapped = ParportDeviceFor(base, env.procRoot, env.devRoot);
  if (mapped.empty()) {
    *why = CannotReach(base, rawWhy);
    return nullptr;
  }
  auto port = PpdevPort::Open(mapped, base, ppdev, why);
  if (!port) return nullptr;
  *how = PortReach::Ppdev;
  *device = mapped;
  return Traced(std::move(port), base, env);
}

}  // namespace corvane
