// Which port a transfer uses: the OutPort setting (raw I/O when granted, else the parport device
// mapped to it), a device named by the user, or the simulated unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/PortIo.h"
#include "core/Settings.h"

namespace corvane {

class PpdevSystem;

struct PortSpec {
  enum class Kind { Setting, Device, Virtual };
  Kind kind = Kind::Setting;
  std::string device;     // Device: /dev/parportN
  std::string directory;  // Virtual: where the unit keeps and finds images
};

// Parses a --port value: "0x378" / "888" (sets *address), "/dev/parport0", "virtual:DIR".
// false with *error set for anything else.
bool ParsePortSpec(const std::string& text, PortSpec* choice, int* address, std::string* error);

// Makes a --port choice current for this run: the override, and the base address the link
// addresses (the address given; a device's own base, or 0x378 when it is not known; 0x378 for
// the simulated unit, so that it is never mistaken for the TEST port).
void ApplyPortChoice(Settings& settings, const PortSpec& choice, int address,
                     const std::string& procRoot = "/proc/sys/dev/parport");

// The port the transfers use unless told otherwise; the console sets it from --port.
void SetPortOverride(const PortSpec& choice);
const PortSpec& PortOverride();

// Where a transfer's port comes from; a test can stand in for the whole selection.
struct PortEnvironment {
  std::string procRoot = "/proc/sys/dev/parport";
  std::string devRoot = "/dev";
  PpdevSystem* ppdev = nullptr;  // null: the real driver
  bool tryRaw = true;
};

enum class TransferKind { Send, Receive };

// Opens the port for one transfer with the settings current now (OutPort, BIOSCODE). Returns
// nullptr with *why set to a message that names the port and says what would grant access.
// The TEST port opens a port that touches nothing. A parport device serves only what needs no
// control-line reads: sends of the status-line variants (a receive's turnaround reads them).
std::unique_ptr<PortIo> OpenTransferPort(const Settings& settings, const PortSpec& choice,
                                         TransferKind kind, std::string* why,
                                         const PortEnvironment& env = PortEnvironment());

// The variant's name as the Properties dialog shows it ("Bung > 1.30").
const char* BiosVariantName(int biosCode);

}  // namespace corvane
