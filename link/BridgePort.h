// The USB bridge: a microcontroller board beside the unit that runs the link's primitives on
// whole blocks (see docs/bridge.md). This is its host side: the serial device in raw mode at
// the board's rate, held exclusively, and the framed protocol of bridge/protocol.h with
// sequence numbers, CRC-16, retries and an abort.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/PortIo.h"
#include "link/UnitLink.h"

namespace corvane {

// What a bridge says of itself when it answers the hello.
struct BridgeHello {
  int protocol = 0;
  int firmwareMajor = 0;
  int firmwareMinor = 0;
  int ringSize = 0;
  int maxData = 0;
  long baud = 0;
};

// How long the host waits. Tests shorten them.
struct BridgeTimings {
  int helloMs = 3000;       // for the first answer (an Arduino resets when the port opens)
  int retryMs = 300;        // without any answer before a command is sent again
  int lostMs = 5000;        // without any answer before the bridge counts as gone
};

// Whether `device` (a serial terminal) has a bridge that answers the hello within `timeoutMs`;
// for the port list. false with *why set ("no bridge answers on ...", or why the device could
// not be opened). The device is closed again either way.
bool ProbeBridge(const std::string& device, BridgeHello* hello, std::string* why,
                 int timeoutMs = 1500);

class BridgePort : public PortIo, public LinkEngine {
 public:
  // Opens `device` ("/dev/ttyUSB0", "/dev/ttyACM0"; "@1000000" after the name forces a rate)
  // and greets the board. `base` is the address the link addresses the registers at.
  // nullptr with *why set when the device cannot be opened or held, or no bridge answers.
  static std::unique_ptr<BridgePort> Open(const std::string& device, std::uint16_t base,
                                          std::string* why,
                                          const BridgeTimings& timings = BridgeTimings());
  ~BridgePort() override;  // stops whatever the board still runs, closes the device
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  // Single register accesses, for the steps that need them. 0xFF once the bridge is gone.
  std::uint8_t ReadPort(std::uint16_t address) override;
  void WritePort(std::uint16_t address, std::uint8_t value) override;

  int EngineGetSync(bool controlGroup) override;
  int EngineSendBytes(const std::uint8_t* bytes, int count, bool controlGroup,
                      LinkState& state) override;
  int EngineReceiveBytes(std::uint8_t* buffer, int count) override;
  int EngineCheckSync() override;
  const std::string& LostReason() const override { return lost_; }
  void SetStopCheck(std::function<bool()> stop) override { stop_ = std::move(stop); }
  bool Stopped() const override { return stopped_; }

  // Stops a primitive the board is running and waits until it says so. false when it did
  // not answer.
  bool Abort();

  const BridgeHello& hello() const { return hello_; }
  const std::string& device() const { return device_; }

  // What the line cost, for tests and the benchmark.
  struct Counters {
    long framesSent = 0;
    long resent = 0;       // frames sent again after a NAK or a silence
    long naks = 0;
    long badFrames = 0;    // answers dropped for a bad CRC or a broken header
  };
  const Counters& counters() const { return counters_; }

 private:
  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t seq = 0;
    std::vector<std::uint8_t> payload;
  };
  enum class Read { Frame, Timeout, Lost };

  BridgePort(int fd, std::string device, std::uint16_t base, BridgeTimings timings);
  bool Greet(int timeoutMs, std::string* why);
  bool WriteFrame(std::uint8_t type, std::uint8_t seq, const std::uint8_t* payload,
                  std::size_t len);
  Read ReadFrame(int timeoutMs, Frame* frame);
  // One command, one answer: sent again on silence or a NAK, answered from the board's copy
  // if it had run. false once the bridge is gone.
  bool Transact(std::uint8_t type, const std::vector<std::uint8_t>& payload, Frame* answer);
  void MarkGone();
  void MarkSilent();
  int ResultOf(std::uint8_t result, int failure);
  // True once the stop check asked for a stop; the board is then told to abort.
  bool StopAsked();

  int fd_;
  std::string device_;
  std::uint16_t base_;
  BridgeTimings timings_;
  BridgeHello hello_;
  std::uint8_t nextSeq_ = 1;
  std::string lost_;
  std::vector<std::uint8_t> in_;  // bytes read, not yet a frame
  Counters counters_;
  std::function<bool()> stop_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point stopPolled_{};
};

}  // namespace corvane
