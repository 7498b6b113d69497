// The SummerCart64's USB protocol, spoken over its serial line.
//
// The host sends "CMD", a command byte, two big-endian 32-bit arguments and the command's data.
// The cart answers "CMP" (the current documentation spells it "RSP"; both are success) or "ERR", the same command byte, a 32-bit length and that many bytes. At any moment, also before
// an answer, it may send "PKT", a packet byte, a length and data: those are handed to
// `onPacket` (or dropped) and never taken for the answer.
//
// This is also the way in for other parts that need the cart's memory (save data): open a
// line, make an Sc64 on it, Connect(), then ReadMemory / WriteMemory / SetConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carts/SerialLine.h"
#include "link/UsbDevices.h"

namespace corvane {

class PortTrace;

namespace sc64 {
// Commands.
inline constexpr char kIdentifierGet = 'v';
inline constexpr char kVersionGet = 'V';
inline constexpr char kStateReset = 'R';
inline constexpr char kCicParamsSet = 'B';
inline constexpr char kConfigGet = 'c';
inline constexpr char kConfigSet = 'C';
inline constexpr char kMemoryRead = 'm';
inline constexpr char kMemoryWrite = 'M';

// Config ids and values.
inline constexpr std::uint32_t kConfigBootMode = 5;
inline constexpr std::uint32_t kConfigSaveType = 6;
inline constexpr std::uint32_t kConfigTvType = 8;
inline constexpr std::uint32_t kBootThroughBootloader = 1;
inline constexpr std::uint32_t kBootDirect = 3;

// Memory, as the cart's USB side addresses it.
inline constexpr std::uint32_t kSdramBase = 0x00000000;
inline constexpr std::uint32_t kSdramSize = 64u << 20;
inline constexpr std::uint32_t kEepromBase = 0x05002000;
inline constexpr std::uint32_t kEepromSize = 2048;
// SRAM and FlashRAM saves live in the last 128 KiB of SDRAM.
inline constexpr std::uint32_t kSaveMemoryBase = 0x03FE0000;
inline constexpr std::uint32_t kSaveMemorySize = 128u << 10;

inline constexpr const char kIdentifier[] = "SCv2";
// The firmware this protocol was written for; older firmware is refused.
inline constexpr std::uint16_t kMinMajor = 2;
inline constexpr std::uint16_t kMinMinor = 12;
}  // namespace sc64

struct Sc64Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t revision = 0;
};
// "2.12.1"
std::string VersionText(const Sc64Version& v);

struct Sc64Options {
  // How long an answer may keep us waiting, and how long a write may stall, before the cart is
  // taken for gone silent.
  int answerMs = 3000;
  // The reset handshake's waits for DSR, each.
  int handshakeMs = 1000;
};

class Sc64 {
 public:
  explicit Sc64(SerialLine& line, Sc64Options options = {});

  // How the last failing call failed.
  enum class Failure {
    None,
    Timeout,     // the cart did not answer (or stopped taking data) within the bound
    Closed,      // the line went away: unplugged
    Stopped,     // the stop check (Cancel) said so
    ErrAnswer,   // the cart answered ERR
    Unexpected,  // an answer that is not the one asked for
    Io,          // the line failed otherwise
  };
  Failure LastFailure() const { return failure_; }
  // The message for the user: which command, which arguments, what came or did not.
  const std::string& Error() const { return error_; }

  // Polled during every wait; true stops the call with Failure::Stopped.
  SerialLine::StopCheck stop;
  // Every frame is noted here when set.
  PortTrace* trace = nullptr;
  // Packets that came between answers: id and data.
  std::function<void(char id, const std::vector<std::uint8_t>& data)> onPacket;

  // The reset handshake (DTR up, DSR up, purge, DTR down, DSR down), then `v` and `V`.
  // *notes gets what is worth saying (a line without modem lines skips the handshake).
  // false with Error() set for a device that is no SummerCart64 ("SCv2"), or firmware older
  // than kMinMajor.kMinMinor (both versions named).
  bool Connect(std::vector<std::string>* notes);
  const Sc64Version& Version() const { return version_; }

  // Each returns false with LastFailure() and Error() set.
  bool Identify(std::string* identifier);
  bool GetVersion(Sc64Version* version);
  bool ResetState();
  bool SetConfig(std::uint32_t id, std::uint32_t value);
  bool GetConfig(std::uint32_t id, std::uint32_t* value);
  // The CIC emulation: seed and 48-bit checksum.
  bool SetCicParams(std::uint8_t seed, std::uint64_t checksum);
  bool WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  bool ReadMemory(std::uint32_t address, std::uint8_t* out, std::uint32_t length);

  // Bytes of command data written so far (for progress and speed).
  std::uint64_t BytesWritten() const { return written_; }

 private:
  bool Command(char id, std::uint32_t arg0, std::uint32_t arg1, const std::uint8_t* data,
               std::uint32_t length, std::vector<std::uint8_t>* answer,
               std::uint8_t* into = nullptr, std::uint32_t intoLength = 0);
  bool Fail(Failure failure, std::string text);
  bool FailIo(SerialLine::Io io, const std::string& what);
  std::string Naming(char id, std::uint32_t arg0, std::uint32_t arg1) const;

  SerialLine& line_;
  Sc64Options options_;
  Sc64Version version_;
  Failure failure_ = Failure::None;
  std::string error_;
  std::uint64_t written_ = 0;
  // Argument text of the command in flight, for messages.
  std::string naming_;
};

// A SummerCart64 opened for other work than a send (reading and writing its save memory):
// the line and the protocol on it, connected. Keep it for the whole job; destroying it gives
// the line back with its settings.
struct Sc64Session {
  std::unique_ptr<SerialLine> line;
  std::unique_ptr<Sc64> cart;
};

// Opens the cart `port` names ("sc64" for the one plugged in, "sc64:DEVICE"), exactly as a
// send does: identified from sysfs (or taken at the user's word for a device sysfs does not
// know), opened exclusively, reset handshake, identifier and firmware checked. false with *why
// set (no cart, several, another device, no access, no answer, old firmware); *notes gets what
// is worth saying.
bool OpenSc64Session(const std::string& port, Sc64Session* session, std::string* why,
                     std::vector<std::string>* notes, Sc64Options options = {},
                     const UsbRoots& roots = UsbRoots());

}  // namespace corvane
