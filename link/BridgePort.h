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
#include "link/SerialDevice.h"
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

// What the board counted of its line since it started (the status answer).
struct BridgeStatus {
  int expect = 0;         // the sequence number it expects next
  long dropped = 0;       // bytes dropped because its ring was full
  long overruns = 0;      // bytes its UART lost before they were read
  long framingErrors = 0;
  long badFrames = 0;     // frames with a bad CRC or length
  long partialFrames = 0; // frames whose rest never came, given up
};

class PortTrace;

// How long the host waits, and on which clock. Tests shorten them, or run them on the
// simulator's clock so that they do not depend on the machine's speed.
struct BridgeTimings {
  int helloMs = 3000;       // for the first answer (an Arduino resets when the port opens)
  int retryMs = 300;        // without any answer before the board is asked where it stands
  int lostMs = 5000;        // without a byte from the board before the bridge counts as gone
  // Microseconds on a clock of the caller's; empty: the steady clock.
  std::function<std::int64_t()> nowUs;
  SerialOpenOptions serial;  // where lock files and other programs' open files are looked up
};

// Whether `device` (a serial terminal) has a bridge that answers the hello within `timeoutMs`;
// for the port list. false with *why set ("no bridge answers on ...", or why the device could
// not be opened). The device is closed again either way.
bool ProbeBridge(const std::string& device, BridgeHello* hello, std::string* why,
                 int timeoutMs = 1500, const SerialOpenOptions& serial = SerialOpenOptions());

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
  // Asks the board for its counters. false when it did not answer within a retry's time.
  bool Status(BridgeStatus* status);
  // Every frame from here on is written to `trace` (null: none).
  void SetTrace(PortTrace* trace) { trace_ = trace; }
  PortTrace* Trace() override { return trace_; }

  const BridgeHello& hello() const { return hello_; }
  const std::string& device() const { return device_; }

  // What the line cost, for tests and the benchmark.
  struct Counters {
    long framesSent = 0;
    long resent = 0;       // frames sent again after a NAK or a silence
    long naks = 0;
    long badFrames = 0;    // answers dropped for a bad CRC or a broken header
    long statusAsked = 0;  // silences that made us ask the board where it stands
    long dataAcked = 0;    // bytes of SEND frames the board has answered
    long mostInFlight = 0; // the most bytes ever written and not yet taken by the board
  };
  const Counters& counters() const { return counters_; }

 private:
  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t seq = 0;
    std::vector<std::uint8_t> payload;  // without the consumed count
    std::uint16_t taken = 0;            // the consumed count it carried
  };
  enum class Read { Frame, Timeout, Lost };

  BridgePort(std::unique_ptr<SerialDevice> serial, std::string device, std::uint16_t base,
             BridgeTimings timings);
  std::int64_t NowUs() const;
  long ElapsedMs(std::int64_t sinceUs) const { return static_cast<long>((NowUs() - sinceUs) / 1000); }
  bool Greet(int timeoutMs, std::string* why);
  bool WriteFrame(std::uint8_t type, std::uint8_t seq, const std::uint8_t* payload,
                  std::size_t len);
  Read ReadFrame(int timeoutMs, Frame* frame);
  // Whether an answer is arriving: its start is here, its end not yet.
  bool AnswerArriving() const;
  // One command, one answer: sent again on silence or a NAK, answered from the board's copy
  // if it had run. false once the bridge is gone.
  bool Transact(std::uint8_t type, const std::vector<std::uint8_t>& payload, Frame* answer);
  // Bytes written and not yet known to be taken by the board.
  int InFlight() const { return static_cast<std::uint16_t>(written_ - taken_); }
  // What may be in flight at most: the board's ring, less room for a few control frames.
  int Budget() const;
  // After a silence: the board's STATUS answer says what it has taken, so bytes lost on the
  // line stop counting as in flight. Frames that arrive meanwhile go to `other`.
  void SendStatusQuery();
  void MarkGone();
  void MarkSilent();
  int ResultOf(std::uint8_t result, int failure);
  // True once the stop check asked for a stop; the board is then told to abort.
  bool StopAsked();
  void TraceFrame(bool out, std::uint8_t type, std::uint8_t seq, std::size_t len);

  std::unique_ptr<SerialDevice> serial_;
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
  std::int64_t stopPolledUs_ = 0;
  std::int64_t lastByteUs_ = 0;   // when a byte of an answer still arriving came
  std::uint16_t written_ = 0;     // bytes written, mod 65536
  std::uint16_t taken_ = 0;       // the board's newest consumed count
  bool statusAsked_ = false;      // a STATUS query is out, not yet answered
  std::int64_t statusAskedUs_ = 0;
  std::uint16_t writtenAtStatus_ = 0;
  BridgeStatus lastStatus_;
  PortTrace* trace_ = nullptr;
};

}  // namespace corvane
