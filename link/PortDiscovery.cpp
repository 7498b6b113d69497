#include "link/PortDiscovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "link/BridgePort.h"
#include "link/PortBackends.h"
#include "link/UsbDevices.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {


// The first line of a small sysfs or proc file, trimmed; "" when it cannot be read.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line.substr(0, 200);
}

// The number N of a name "prefixN"; -1 when the name is not that.
int NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 6)
    return -1;
  if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) return -1;
  return std::atoi(name.c_str() + prefix.size());
}

std::vector<std::pair<int, std::string>> Numbered(const fs::path& dir, const std::string& prefix) {
  std::vector<std::pair<int, std::string>> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int n = NumberAfter(name, prefix);
    if (n >= 0) out.emplace_back(n, name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The hardware behind a class or bus entry: its driver and what it is.
void DescribeHardware(const fs::path& hardware, FoundPort* port) {
  std::error_code ec;
  if (hardware.empty() || !fs::is_directory(hardware, ec)) return;
  fs::path driver = fs::read_symlink(hardware / "driver", ec);
  if (!ec) port->driver = driver.filename().string();
  auto strip = [](std::string id) { return id.rfind("0x", 0) == 0 ? id.substr(2) : id; };
  const std::string vendor = FirstLine(hardware / "vendor");
  const std::string device = FirstLine(hardware / "device");
  const std::string product = FirstLine(hardware / "product");
  const std::string maker = FirstLine(hardware / "manufacturer");
  const std::string pnp = FirstLine(hardware / "id");
  if (!product.empty())
    port->card = maker.empty() ? product : maker + " " + product;
  else if (!vendor.empty() && !device.empty())
    port->card = "PCI " + strip(vendor) + ":" + strip(device);
  else if (!pnp.empty())
    port->card = pnp;
  else
    port->card = hardware.filename().string();
}

// The parport's hardware: the parent of its entry on the parport bus.
fs::path ParportHardware(const PortEnvironment& env, const std::string& name) {
  std::error_code ec;
  for (const fs::path& entry : {fs::path(env.sysRoot) / "bus/parport/devices" / name,
                                fs::path(env.sysRoot) / "class/parport" / name}) {
    fs::path real = fs::canonical(entry, ec);
    if (!ec) return real.parent_path();
  }
  return {};
}

// Raw access probed as a transfer takes it, and given back at once.
bool ProbeRaw(const PortEnvironment& env, std::uint16_t base, std::string* why) {
  if (!env.tryRaw) {
    *why = "raw access is not tried";
    return false;
  }
  std::string reason;
  auto port = RawPort::Open(base, &reason, env.raw ? *env.raw : SystemRawPort());
  if (port) return true;
  for (char& c : reason)
    if (c == '\n') c = ' ';
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  *why = reason;
  return false;
}

// The device opened and closed again, without claiming the port from anyone.
bool ProbeDevice(const PortEnvironment& env, const std::string& device, std::string* why) {
  PpdevSystem& sys = env.ppdev ? *env.ppdev : SystemPpdev();
  const int fd = sys.Open(device);
  if (fd >= 0) {
    sys.Close(fd);
    return true;
  }
  const int e = -fd;
  if (e == ENOENT || e == ENXIO || e == ENODEV)
    *why = device + " is not there (" + std::strerror(e) + "): load the ppdev module (sudo modprobe ppdev)";
  else if (e == EACCES || e == EPERM)
    *why = device + " may not be opened (" + std::strerror(e) +
           "): join the group lp (sudo usermod -aG lp $USER) and log in again";
  else
    *why = device + " cannot be opened (" + std::strerror(e) + ")";
  return false;
}

// What a port with `base` and `device` can serve, and whether it can now.
void Assess(const PortEnvironment& env, FoundPort* port) {
  const auto base = static_cast<std::uint16_t>(port->base);
  port->serves.push_back({{1, 2, 3, 4}, true, "raw access"});
  if (!port->device.empty()) port->serves.push_back({{3, 4}, false, port->device});

  std::string rawWhy, deviceWhy;
  const bool raw = ProbeRaw(env, base, &rawWhy);
  const bool dev = !port->device.empty() && ProbeDevice(env, port->device, &deviceWhy);
  if (raw) {
    port->usable = true;
    port->how = "raw access";
    return;
  }
  if (dev) {
    port->usable = true;
    port->how = "ppdev (" + port->device + ")";
    port->why = "only sends of Vellum and SPC-64; the rest needs raw access: " + rawWhy;
    return;
  }
  port->why = rawWhy;
  if (!deviceWhy.empty())
    port->why += "; " + deviceWhy;
  else if (port->device.empty())
    port->why += "; the kernel knows no port at " + HexAddress(base) +
                 " (load parport_pc and ppdev: sudo modprobe ppdev)";
}

struct Classic {
  const char* label;
  int base;
};
constexpr Classic kClassic[] = {{"LPT1", 0x378}, {"LPT2", 0x278}, {"LPT3", 0x3BC}};

void FindParports(const PortEnvironment& env, std::vector<FoundPort>* ports) {
  std::vector<FoundPort> found(std::size(kClassic));
  for (std::size_t i = 0; i < std::size(kClassic); ++i) {
    found[i].kind = "lpt";
    found[i].label = kClassic[i].label;
    found[i].base = kClassic[i].base;
    found[i].portName = HexAddress(static_cast<unsigned>(kClassic[i].base));
  }
  for (const auto& [number, name] : Numbered(env.procRoot, "parport")) {
    const fs::path proc = fs::path(env.procRoot) / name;
    std::ifstream in(proc / "base-addr");
    long base = -1;
    if (!(in >> base) || base <= 0 || base > 0xFFFC || base == kTestPortBase) continue;
    FoundPort port;
    port.kind = "parport";
    port.label = name;
    port.base = static_cast<int>(base);
    port.portName = HexAddress(static_cast<unsigned>(base));
    port.device = (fs::path(env.devRoot) / name).string();
    port.modes = FirstLine(proc / "modes");
    DescribeHardware(ParportHardware(env, name), &port);
    auto classic = std::find_if(found.begin(), found.begin() + std::size(kClassic),
                                [&](const FoundPort& f) { return f.base == port.base; });
    if (classic != found.begin() + std::size(kClassic) && classic->device.empty()) {
      // The classic line names the kernel's port at its address.
      port.kind = classic->kind;
      port.label = classic->label;
      *classic = port;
    } else {
      found.push_back(port);
    }
  }
  for (FoundPort& port : found) {
    Assess(env, &port);
    ports->push_back(std::move(port));
  }
}

void FindUsbPrinters(const PortEnvironment& env, std::vector<FoundPort>* ports) {
  std::vector<std::pair<int, std::string>> names = Numbered(fs::path(env.devRoot) / "usb", "lp");
  for (const auto& entry : Numbered(fs::path(env.sysRoot) / "class/usbmisc", "lp"))
    if (std::find(names.begin(), names.end(), entry) == names.end()) names.push_back(entry);
  std::sort(names.begin(), names.end());
  for (const auto& [number, name] : names) {
    FoundPort port;
    port.kind = "usb-printer";
    port.label = "usb/" + name;
    port.device = (fs::path(env.devRoot) / "usb" / name).string();
    port.portName = port.device;
    std::error_code ec;
    const fs::path iface = fs::canonical(fs::path(env.sysRoot) / "class/usbmisc" / name / "device", ec);
    if (!ec) {
      DescribeHardware(iface.parent_path(), &port);
      fs::path driver = fs::read_symlink(iface / "driver", ec);
      port.driver = ec ? std::string("usblp") : driver.filename().string();
    } else {
      port.driver = "usblp";
    }
    port.why = kUsbPrinterRefusal;
    ports->push_back(std::move(port));
  }
}

#ifndef _WIN32
// The names a udev rule gives a bridge (the package's rule: /dev/corvane-bridge0, ...), each
// with the terminal it stands for.
std::vector<std::pair<std::string, std::string>> UdevBridgeNames(const std::string& devRoot) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kBridgeUdevPrefix, 0) != 0) continue;
    // udev's link names the node itself ("ttyACM0"), one step away.
    std::error_code link;
    const fs::path target = fs::read_symlink(it->path(), link);
    if (!link) out.emplace_back(it->path().string(), target.filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}
#endif

// The USB serial terminals, by their identity in sysfs, never opened for it. Those with a
// bridge's identity (its serial string, the udev name of the package's rule) and those the
// user named are asked for the bridge's hello, all at once, so that several cost one probe's
// time; the rest are listed as they are and asked only on request (probeAllSerial). A
// terminal another program has open or locks is refused without being opened.
void FindBridges(const PortEnvironment& env, std::vector<FoundPort>* ports) {
#ifdef _WIN32
  // No serial backend for the bridge in this build.
  (void)env;
  (void)ports;
#else
  if (env.bridgeProbeMs <= 0) return;
  struct Probe {
    std::string device;
    std::string identity;  // what sysfs says of it ("" for a named device it does not know)
    std::string driver;
    bool ask = false;
    bool denied = false;
    std::future<bool> answered;
    BridgeHello hello;
    std::string why;
  };
  std::vector<Probe> probes;
  const UsbRoots roots{env.sysRoot, env.devRoot};
  const auto udev = UdevBridgeNames(env.devRoot);
  for (const UsbSerialDevice& d : ListUsbSerialDevices(roots)) {
    // A flashcart is listed with the carts and never asked, not even by --probe-all.
    if (FlashcartOf(d)) continue;
    Probe p;
    p.device = d.device;
    p.identity = d.vendorId ? DescribeIdentity(d) : "";
    p.driver = d.driver;
    p.ask = HasBridgeIdentity(d) || env.probeAllSerial;
    for (const auto& [link, terminal] : udev)
      if (terminal == d.name) {
        p.device = link;  // the stable name, as the user would give it
        p.ask = true;
      }
    probes.push_back(std::move(p));
  }
  for (const std::string& named : env.namedBridges) {
    if (named.empty()) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(named, ec);
    bool known = false;
    for (Probe& p : probes) {
      std::error_code pec;
      if (p.device == named || (!ec && fs::canonical(p.device, pec) == real)) {
        p.ask = true;
        known = true;
      }
    }
    if (!known) {
      Probe p;
      p.device = named;
      p.ask = true;
      probes.push_back(std::move(p));
    }
  }
  SerialOpenOptions serial;
  serial.lockDir = env.lockDir;
  serial.procRoot = env.processRoot;
  serial.sysRoot = env.sysRoot;
  for (Probe& p : probes) {
    if (!p.ask) continue;
    if (::access(p.device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
      p.denied = true;
      continue;
    }
    p.answered = std::async(std::launch::async, [&p, ms = env.bridgeProbeMs, serial] {
      return ProbeBridge(p.device, &p.hello, &p.why, ms, serial);
    });
  }
  for (Probe& p : probes) {
    const bool answered = p.answered.valid() && p.answered.get();
    FoundPort port;
    port.label = fs::path(p.device).filename().string();
    port.device = p.device;
    port.driver = p.driver;
    port.card = p.identity;
    if (!p.ask) {
      port.kind = "serial";
      port.why = "not asked: " + (p.identity.empty() ? std::string("sysfs gives no USB identity") : p.identity) +
                 " is not a bridge's identity (ports --probe-all asks it)";
      ports->push_back(std::move(port));
      continue;
    }
    port.kind = "bridge";
    port.portName = "bridge:" + p.device;
    port.serves.push_back({{1, 2, 3, 4}, true, "the USB bridge"});
    if (answered) {
      port.usable = true;
      port.how = "the USB bridge";
      port.card = "Corvane bridge, firmware " + std::to_string(p.hello.firmwareMajor) + "." +
                  std::to_string(p.hello.firmwareMinor) + ", protocol " +
                  std::to_string(p.hello.protocol) + (p.identity.empty() ? "" : ", " + p.identity);
    } else if (p.denied) {
      port.why = p.device + " may not be opened (" + std::strerror(EACCES) +
                 "): join the group that owns it (usually dialout: sudo usermod -aG dialout "
                 "$USER) and log in again";
    } else {
      std::string why = p.why;
      for (char& c : why)
        if (c == '\n') c = ' ';
      port.why = why;
    }
    ports->push_back(std::move(port));
  }
#endif
}

constexpr PortFinder kFinders[] = {FindParports, FindUsbPrinters, FindBridges};

}  // namespace

bool HasBridgeIdentity(const UsbSerialDevice& device) {
  return device.serial.rfind(kBridgeSerialPrefix, 0) == 0;
}

std::vector<FoundPort> DiscoverPorts(const PortEnvironment& env) {
  std::vector<FoundPort> ports;
  for (PortFinder find : kFinders) find(env, &ports);
  return ports;
}

}  // namespace corvane
