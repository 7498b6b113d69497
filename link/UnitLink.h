// The byte layer of the link to the backup unit: contact, bytes out with a per-byte
// acknowledge, the turnaround, and bytes in as nibbles. All waiting is busy polling bounded by a
// count of reads; the primitives never sleep, yield or show anything.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "link/PortIo.h"
#include "core/Settings.h"

namespace corvane {

// The toggle pair and the reset flag. One per program: a receive continues the toggle where the
// previous send or receive of the run left it.
struct LinkState {
  // Started as every send starts, so that a receive made first behaves like one made after a
  // send of an even number of bytes.
  std::uint8_t StrobeValue = 0x05;
  std::uint8_t PendingLevel = 0x08;
  bool HandshakeReset = false;
};

// Read budgets.
inline constexpr int kSyncReadBudget = 0x2000;       // unsuccessful reads for the whole of GetSync
inline constexpr int kTurnaroundPasses = 0x2000;     // passes of CheckSync's first wait
inline constexpr int kByteWaitReads = 1000 * 1000;   // each wait of SendBytes / ReceiveBytes

// Blocks on the wire.
inline constexpr std::array<std::uint8_t, 5> kSendCommand = {0x47, 0x44, 0x36, 0x52, 0x01};
inline constexpr std::array<std::uint8_t, 4> kReceiveCommand = {0x47, 0x44, 0x36, 0x57};
inline constexpr std::array<std::uint8_t, 5> kExpandedHeader = {0x47, 0x44, 0x36, 0x45, 0x43};

using LengthBlockBytes = std::array<std::uint8_t, 4>;
using NameBlockBytes = std::array<std::uint8_t, 11>;

// A 32-bit length, least significant byte first.
LengthBlockBytes LengthBlock(std::uint32_t length);
// Eight name and three extension positions from the last component of `path`, split at its last
// "."; ASCII letters upper-cased, other bytes kept, unused positions spaces.
NameBlockBytes NameBlock(const std::string& path);

// A port that runs the primitives itself, next to the unit (the USB bridge): UnitLink hands
// it whole calls with the same results, since per-access forwarding over USB is far too slow.
class LinkEngine {
 public:
  virtual ~LinkEngine() = default;
  virtual int EngineGetSync(bool controlGroup) = 0;
  // Continues the toggle from `state` and leaves it where the unit's lines say it now stands.
  virtual int EngineSendBytes(const std::uint8_t* bytes, int count, bool controlGroup,
                              LinkState& state) = 0;
  virtual int EngineReceiveBytes(std::uint8_t* buffer, int count) = 0;
  virtual int EngineCheckSync() = 0;
  // Why the unit can no longer be reached through this engine (unplugged, stopped answering);
  // "" while it can. Once set, every primitive fails at once.
  virtual const std::string& LostReason() const = 0;
  // Asked now and then while a block runs on the engine; true stops the block at once (the
  // primitive then fails and Stopped() says why). Empty: blocks run to their end.
  virtual void SetStopCheck(std::function<bool()> stop) { (void)stop; }
  // Whether the last primitive ended because the stop check asked for it.
  virtual bool Stopped() const { return false; }
};

class UnitLink {
 public:
  // `base` is the address of the port chosen for this transfer, `biosCode` the variant.
  UnitLink(PortIo& port, std::uint16_t base, int biosCode, LinkState& state);

  // Contact: the 0xAA / 0x55 exchange on the variant's sync line. 0 when the unit answered,
  // -1 after 8192 unsuccessful reads (0x04 is then left in the control register). Callers retry.
  int GetSync();
  // Sends `count` bytes, each after the unit acknowledged the previous one. 0 when all went out
  // (count <= 0 sends nothing), 1 when the unit did not acknowledge within 1,000,000 reads; the
  // bytes before the failing one have gone out.
  int SendBytes(const std::uint8_t* bytes, int count);
  // Takes `count` bytes from the unit, a nibble per handshake. 0 when all were stored (count <= 0
  // stores nothing), 1 when the unit did not answer within 1,000,000 reads. On the TEST port the
  // buffer is left as it was.
  int ReceiveBytes(std::uint8_t* buffer, int count);
  // Reverses the link for a receive. 0 when done, -1 when the turnaround lines never settled
  // (nothing written) or the unit never dropped its handshake.
  int CheckSync();

  void SetHandshakeReset() { state_.HandshakeReset = true; }
  // Set when the port itself has gone (a bridge unplugged or silent): retrying cannot help.
  bool Lost() const { return engine_ && !engine_->LostReason().empty(); }
  // `text`, followed by why the port has gone when it has.
  std::string Explain(const std::string& text) const {
    return Lost() ? text + "\n" + engine_->LostReason() : text;
  }
  std::string LostReason() const { return engine_ ? engine_->LostReason() : std::string(); }
  // A Cancel that should not wait for the end of a block: on a port that runs whole blocks
  // (the bridge) `stop` is asked while one runs; elsewhere a block is short and callers check
  // between blocks. Stopped() says whether the last block ended that way.
  void SetStopCheck(std::function<bool()> stop) {
    if (engine_) engine_->SetStopCheck(std::move(stop));
  }
  bool Stopped() const { return engine_ && engine_->Stopped(); }
  LinkState& state() { return state_; }

  // The port's control register, for the send's preparation write.
  void WriteControl(std::uint8_t value);

  std::uint16_t Base() const { return base_; }
  bool IsTestPort() const { return base_ == kTestPortBase; }
  // BIOSCODE 1 and 2 read the unit on control lines; every other value on status lines.
  bool ControlLineGroup() const { return ReadsOnControlLines(biosCode_); }

 private:
  // Reads `reg` until (value & mask) == level; false after `budget` reads that did not show it.
  bool WaitFor(std::uint16_t reg, std::uint8_t mask, std::uint8_t level, int budget);

  // Names the primitive the following accesses belong to, when the port is traced.
  void Call(const char* name) {
    if (trace_) Mark(name);
  }
  void Mark(const char* name);

  PortIo& port_;
  PortTrace* trace_;  // null when the port is not traced
  LinkEngine* engine_;  // the bridge, which runs the primitives on its board
  std::uint16_t base_;
  int biosCode_;
  LinkState& state_;
};

}  // namespace corvane
