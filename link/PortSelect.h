// Which port a transfer uses: the OutPort setting (raw I/O when granted, else the parport device
// mapped to it), an address or a device named by the user, or the simulated unit. Both programs
// decide it through ChoosePort and pass the choice into every send and receive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/PortIo.h"
#include "core/Settings.h"

namespace corvane {

class PpdevSystem;
class PortTrace;
class RawPortSystem;

// The port of one transfer, and the base address the link addresses on it.
struct PortChoice {
  enum class Kind {
    Address,  // raw port I/O at `base` when granted, else the parport device mapped to it
    Device,   // the parport device `device`
    Virtual,  // the simulated unit keeping and serving images in `directory`
    Bridge,   // the USB bridge on the serial device `device`
  };
  Kind kind = Kind::Address;
  int base = 0x378;       // the address the link's registers are reached at
  std::string device;     // Device: /dev/parportN; Bridge: /dev/ttyUSB0 (and an optional @RATE)
  std::string directory;  // Virtual: absolute
};

// The one place a transfer's port is decided. `given` is what the user named for this run
// (--port, or CORVANE_PORT for the desktop program; "" when neither): an address ("0x278",
// "632"), a device ("/dev/parport1"), "bridge:DEVICE" or "virtual:DIR". Without one the stored OutPort applies.
// The base address is the address given; a device's own base from `procRoot`, or 0x378 when it
// is not known; 0x378 for the simulated unit, so that it is never mistaken for the TEST port.
// false with *error set for a `given` that names no port (the message says what would).
bool ChoosePort(const std::string& given, int storedOutPort, PortChoice* choice,
                std::string* error, const std::string& procRoot = "/proc/sys/dev/parport");
// The same with the stored settings: without `given`, a stored bridge (BridgeDevice) is the
// port, else the stored OutPort.
bool ChoosePort(const std::string& given, const Settings& stored, PortChoice* choice,
                std::string* error, const std::string& procRoot = "/proc/sys/dev/parport");

// The choice as a user names it: "0x378", "/dev/parport1 (0x278)", "virtual:/home/me/unit",
// "bridge:/dev/ttyUSB0".
std::string PortChoiceText(const PortChoice& choice);

// Where a transfer's port comes from; a test can stand in for the whole selection.
struct PortEnvironment {
  std::string procRoot = "/proc/sys/dev/parport";
  std::string devRoot = "/dev";
  std::string sysRoot = "/sys";
  PpdevSystem* ppdev = nullptr;  // null: the real driver
  RawPortSystem* raw = nullptr;  // null: the real kernel and processor
  bool tryRaw = true;
  // How long the port list waits for a bridge's hello on each serial terminal it asks (all
  // at once); 0: no terminal is asked.
  int bridgeProbeMs = 1500;
  // The terminals the port list asks beyond those with a bridge's identity: the ones the user
  // named (--port bridge:DEV, the stored BridgeDevice). probeAllSerial: every USB serial
  // terminal, on request only.
  std::vector<std::string> namedBridges;
  bool probeAllSerial = false;
  // UUCP lock files, and where other programs' open files are looked up.
  std::string lockDir = "/run/lock";
  std::string processRoot = "/proc";
  // Every access of the opened port is written here; null: no trace (and no cost).
  PortTrace* trace = nullptr;
};

enum class TransferKind { Send, Receive };

// Why a transfer stops on Windows, where every system is of the NT family.
inline constexpr const char* kTransfersDisabledOnNt =
    "Send and Receive are disabled on Windows NT, which allows no direct port access.\n"
    "Use --port virtual:DIR for the simulated unit.";

// Opens the port of `choice` for one transfer with variant `biosCode`. Returns nullptr with
// *why set to a message that names the port and says what would grant access. The TEST port
// opens a port that touches nothing. A parport device serves only what needs no control-line
// reads: sends of the status-line variants (a receive's turnaround reads them).
std::unique_ptr<PortIo> OpenTransferPort(const PortChoice& choice, int biosCode, TransferKind kind,
                                         std::string* why,
                                         const PortEnvironment& env = PortEnvironment());

// How a port for a port check was reached.
enum class PortReach { None, Raw, Ppdev, Virtual, Test, Bridge };
const char* PortAccessName(PortReach how);

// Opens the port of `choice` for a port check with variant `biosCode`: raw access when granted,
// else its parport device, whatever the variant (the check itself says what the device cannot
// do); a bridge through its board. nullptr with *why set as for a transfer. *how says which way it was reached, *device
// the parport device when one is used.
std::unique_ptr<PortIo> OpenCheckPort(const PortChoice& choice, int biosCode, PortReach* how,
                                      std::string* device, std::string* why,
                                      const PortEnvironment& env = PortEnvironment());

// The variant's name as the Properties dialog shows it ("Bung > 1.30").
const char* BiosVariantName(int biosCode);

}  // namespace corvane
