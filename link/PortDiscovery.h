// Which printer ports this machine has and what each can do for the unit: the three classic
// addresses, every port the kernel knows (cards at any address), USB bridges that answer on a
// serial terminal, and USB printer adapters, which are listed only to say that they cannot
// drive the unit.
#pragma once

#include <string>
#include <vector>

#include "link/PortSelect.h"
#include "link/UsbDevices.h"

namespace corvane {

struct FoundPort {
  // "lpt" (LPT1 to LPT3), "parport" (a port the kernel knows at another address),
  // "usb-printer", "bridge" (the USB bridge on /dev/ttyUSBn or /dev/ttyACMn); further finders
  // add kinds of their own.
  std::string kind;
  std::string label;     // "LPT1", "parport1", "usb/lp0"
  std::string portName;  // what --port takes to choose it: "0x378", "/dev/usb/lp0"
  int base = -1;         // -1: no register address
  std::string device;    // the device node ("" when there is none)
  std::string driver;    // the kernel driver of the hardware, when sysfs names it
  std::string card;      // what sysfs says the hardware is ("PCI 1c00:3050", "PNP0400"), or
                         // what a bridge says of itself ("Corvane bridge, firmware 1.0, ...")
  std::string modes;     // the kernel's modes of the port ("PCSPP,TRISTATE,EPP")

  // One way the port can serve the unit.
  struct Service {
    std::vector<int> bios;  // the BIOS variants
    bool receive = false;   // receives as well as sends
    std::string through;    // "raw access", "/dev/parport0"
  };
  std::vector<Service> serves;

  // Whether this user can open it now: how, or why not.
  bool usable = false;
  std::string how;  // "raw access", "ppdev (/dev/parport0)"
  std::string why;  // when not usable; when usable, what stands in the way of the rest
};

// Every port found under `env`'s roots, LPT1 to LPT3 first (each with the kernel's port at its
// address when there is one), then the kernel's other ports in their order, then USB printer
// adapters, then the bridges (ttyUSB before ttyACM, each in its order). Whether a port can be
// opened now is probed as a transfer would open it (raw access granted and given back at once,
// the device opened and closed without claiming it); nothing is read from or written to a
// printer port. USB serial terminals are identified from sysfs without being opened: those
// with a bridge's identity (HasBridgeIdentity, the package's udev name) and those in
// env.namedBridges are asked for the bridge's hello and listed as kind "bridge" (usable when
// one answered, else why not); the others are listed as kind "serial", not asked, unless
// env.probeAllSerial.
std::vector<FoundPort> DiscoverPorts(const PortEnvironment& env = PortEnvironment());

// The udev name the package's rule gives a bridge: /dev/corvane-bridge0, ...
inline constexpr const char* kBridgeUdevPrefix = "corvane-bridge";
inline constexpr const char* kBridgeSerialPrefix = "CVB";
// Whether a USB serial device identifies itself as a bridge board: its USB serial string
// begins with "CVB" (written into an FTDI or CP210x chip's EEPROM, see docs/bridge.md).
bool HasBridgeIdentity(const UsbSerialDevice& device);

// One finder adds the ports of one kind; DiscoverPorts runs each in turn.
using PortFinder = void (*)(const PortEnvironment& env, std::vector<FoundPort>* ports);

}  // namespace corvane
