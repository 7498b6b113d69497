// A record of every port access of a transfer or a port check, in plain text, so that a
// failure on real hardware can be looked at afterwards (and shown to someone).
//
// One line per access, fields separated by one space:
//   SECONDS DIR REGISTER ADDRESS VALUE COUNT CALL STEP
//   0.000153 R status 0x379 0x87 8192 GetSync Getting Sync...
// SECONDS since the trace was opened (microseconds), DIR R or W, REGISTER data, status,
// control (or +N for another offset), ADDRESS and VALUE in hex, COUNT how many identical reads
// in a row the line stands for (writes are always 1), CALL the link primitive that made the
// access ("-" outside one), STEP the transfer step as the status bar named it, to the end of
// the line ("-" before the first). Lines beginning with "#" are notes.
//
// The USB bridge runs the accesses on its board; its trace has a line per frame instead:
//   SECONDS F DIR TYPE SEQ LEN INFLIGHT TAKEN STEP
//   0.012340 F > SEND 17 243 747 5120 Sending ROM Image...
// DIR ">" host to board, "<" board to host; TYPE the frame's name (commands in capitals,
// answers in small letters); SEQ its sequence number; LEN its payload; INFLIGHT the bytes the
// host has written and the board not yet taken; TAKEN the board's count of bytes taken
// (mod 65536). The board's own counters (bytes dropped, UART overruns, ...) follow as a note
// when the port is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/CommandContext.h"
#include "link/PortIo.h"

namespace corvane {

class PortTrace {
 public:
  // Creates (or empties) `path` and writes the format's first notes. nullptr with *why set,
  // naming the file, when it cannot be created.
  static std::unique_ptr<PortTrace> Create(const std::string& path, std::string* why);
  ~PortTrace();  // writes what is pending and closes the file
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  // A note line ("# text").
  void Note(const std::string& text);
  // The step the following accesses belong to (a status text), and the primitive.
  void SetStep(const std::string& step);
  void SetCall(const char* call) { call_ = call; }
  // One access at `address` on the port whose registers begin at `base`.
  void Access(bool write, std::uint16_t base, std::uint16_t address, std::uint8_t value);
  // One frame of the USB bridge.
  void Frame(bool out, const char* type, unsigned seq, std::size_t len, int inFlight,
             unsigned taken);
  // Writes what is pending. false when the file could not be written (full disk): *why says so.
  bool Flush(std::string* why = nullptr);

  const std::string& path() const { return path_; }

 private:
  PortTrace(std::FILE* f, std::string path);
  void WritePending();

  static constexpr std::size_t kMaxStep = 256;  // a step's text is cut there

  std::FILE* file_;
  std::string path_;
  std::int64_t startNs_;
  std::string step_ = "-";
  const char* call_ = "-";
  // The line being folded: identical reads in a row become one line with a count.
  bool pending_ = false;
  bool pendingWrite_ = false;
  std::uint16_t pendingBase_ = 0;
  std::uint16_t pendingAddress_ = 0;
  std::uint8_t pendingValue_ = 0;
  long long pendingCount_ = 0;
  std::int64_t pendingNs_ = 0;
  const char* pendingCall_ = "-";
};

// A port whose every access goes to `inner` and into the trace.
class TracePort : public PortIo {
 public:
  TracePort(std::unique_ptr<PortIo> inner, std::uint16_t base, PortTrace& trace)
      : inner_(std::move(inner)), base_(base), trace_(trace) {}
  std::uint8_t ReadPort(std::uint16_t address) override {
    const std::uint8_t v = inner_->ReadPort(address);
    trace_.Access(false, base_, address, v);
    return v;
  }
  void WritePort(std::uint16_t address, std::uint8_t value) override {
    trace_.Access(true, base_, address, value);
    inner_->WritePort(address, value);
  }
  PortTrace* Trace() override { return &trace_; }
  PortIo& inner() { return *inner_; }

 private:
  std::unique_ptr<PortIo> inner_;
  std::uint16_t base_;
  PortTrace& trace_;
};

// The port under any tracing: what a caller inspects (the simulated unit's delivery).
inline PortIo& UntracedPort(PortIo& port) {
  auto* traced = dynamic_cast<TracePort*>(&port);
  return traced ? traced->inner() : port;
}

// Runs `command` on `ctx`; with a trace, on a copy of it whose status texts also name the
// trace's step. What the command leaves in the context (its temporary name) is copied back.
Outcome RunWithTraceSteps(CommandContext& ctx, PortTrace* trace,
                          const std::function<Outcome(CommandContext&)>& command);

}  // namespace corvane
