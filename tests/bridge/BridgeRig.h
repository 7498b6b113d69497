// The bridge on a bench that exists only in software: the real firmware ELF runs in simavr, its
// serial line is a pseudo-terminal, and its port pins are wired to a VirtualUnit. The rig
// turns pin levels back into the register values a PC port would have written (so the unit
// model sees what it would see on a PC) and the unit's answers into input pin levels.
//
// It can damage the serial line: flip a bit in, or drop, the n-th frame in either direction,
// or close the pseudo-terminal (the board unplugged) after a number of bytes from the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/VirtualUnit.h"

namespace corvane::test {

struct RigOptions {
  std::string elf;             // the firmware
  int biosCode = 3;            // the unit's variant
  std::string directory;       // the unit keeps and serves images there ("": in memory)
  VirtualUnitFaults faults;
  long corruptToBoard = 0;     // 1-based frame number host -> board to damage (0: none)
  long dropToBoard = 0;
  long corruptToHost = 0;      // board -> host
  long dropToHost = 0;
  long long unplugAfter = -1;  // bytes from the host after which the line goes away
  long long muteAfter = -1;    // bytes from the host after which the board hangs: nothing more
                               // reaches it or comes back, the line stays up
  bool trace = false;          // record every register value the unit is given
  bool realTime = true;        // never run ahead of the wall clock
  // Answers reach the host only whole, not byte by byte as on a wire: for the benchmark, whose
  // simulated time runs on while the host reads a partial answer.
  bool wholeAnswers = false;
  // A slow unit: what it shows on its lines reaches the board this many cycles late.
  std::uint64_t unitDelayCycles = 0;
  // Delays on the line: every n-th frame (from 1) to the board, or to the host, waits this
  // many cycles before it goes on; 0: none.
  long holdToBoardEvery = 0;
  std::uint64_t holdToBoardCycles = 0;
  long holdToHostEvery = 0;
  std::uint64_t holdToHostCycles = 0;
  unsigned baud = 2000000;     // the firmware's rate (the pseudo-terminal ignores it)
};

// One register value the unit was given, at a simulated cycle.
struct RigWrite {
  std::uint64_t cycle;
  std::uint8_t reg;  // 0 data, 2 control
  std::uint8_t value;
};

class BridgeRig {
 public:
  explicit BridgeRig(RigOptions options);
  ~BridgeRig();
  BridgeRig(const BridgeRig&) = delete;
  BridgeRig& operator=(const BridgeRig&) = delete;

  // Loads the firmware, opens the pseudo-terminal and starts the simulation on its own
  // thread. false with *why set when the ELF cannot be loaded or no terminal is to be had.
  bool Start(std::string* why);
  // The terminal the host opens ("/dev/pts/N").
  const std::string& Device() const { return device_; }
  // Stops the simulation; the unit and the trace may be read after this.
  void Stop();

  std::uint64_t Cycles() const { return cycles_.load(); }
  // Simulated time in microseconds: a clock for a host that should not depend on the
  // machine's speed.
  std::int64_t NowUs() const { return static_cast<std::int64_t>(cycles_.load() / 16); }
  std::uint64_t Frequency() const { return 16000000; }
  bool Unplugged() const { return unplugged_.load(); }
  // The frames the rig damaged or dropped so far.
  int Interventions() const { return interventions_.load(); }
  // Whole frames seen on the line so far, each way.
  long FramesToBoard() const { return framesToBoard_.load(); }
  long FramesToHost() const { return framesToHost_.load(); }
  // Changes how slow the unit is from now on (cycles its answers take to reach the board).
  void SetUnitDelay(std::uint64_t cycles) { unitDelay_ = cycles; }

  // After Stop.
  VirtualUnit& Unit() { return *unit_; }
  const std::vector<RigWrite>& Trace() const { return trace_; }

  // Called on the simulation thread (public for the C callbacks).
  void OnPortWrite(char port, std::uint8_t value);
  void OnDirectionWrite(std::uint8_t value);
  void OnUartOut(std::uint8_t byte);
  std::uint64_t FeedOne(std::uint64_t when);
  void OnXoff(bool off);
  void ApplyInputs();
  void ReleaseHeld();

 private:
  struct FrameSplitter;
  void Run();
  void ForwardToUnit();
  void DriveInputs();
  void PumpTerminal();
  void Unplug();

  RigOptions options_;
  std::unique_ptr<VirtualUnit> unit_;
  void* avr_ = nullptr;  // avr_t*
  int master_ = -1;
  int slaveKeep_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<int> interventions_{0};
  std::atomic<long> framesToBoard_{0}, framesToHost_{0};
  std::atomic<std::uint64_t> unitDelay_{0};

  // Simulation thread only.
  std::uint8_t portB_ = 0, portD_ = 0, ddrB_ = 0;
  std::uint8_t dataSeen_ = 0, controlSeen_ = 0x04;
  bool xoff_ = false;
  bool muted_ = false;
  bool feeding_ = false;
  std::vector<std::uint8_t> toBoard_;  // waiting for the UART, in order
  std::size_t toBoardAt_ = 0;
  std::vector<std::uint8_t> toHost_;   // waiting for the terminal
  std::unique_ptr<FrameSplitter> fromHost_, fromBoard_;
  long long hostBytes_ = 0;
  std::vector<RigWrite> trace_;
  std::uint32_t cyclesPerByte_ = 80;
  // The slow unit's line levels on their way to the board: (visible from cycle, PINC bits,
  // PINB bits).
  struct Levels {
    std::uint64_t at;
    std::uint8_t c, b;
  };
  std::vector<Levels> levels_;
  std::uint8_t lastC_ = 0xFF, lastB_ = 0xFF;
  std::uint8_t appliedC_ = 0, appliedB_ = 0;
  // Frames held back on the line, with the cycle they go on at.
  struct Held {
    std::uint64_t at;
    bool toBoard;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Held> held_;
};

}  // namespace corvane::test
