#include "link/BridgePort.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bridge/protocol.h"
#include "link/PortTrace.h"

namespace corvane {

namespace {
// Answers older than this many sequence numbers are stale: one exchange never spans more, so
// a late answer to an earlier exchange is never taken for one of the current.
constexpr int kFramesPerBatch = 100;
// Room in the board's ring kept for control frames (ABORT, STATUS) and stray greetings.
constexpr int kRingSlack = 24;

std::uint16_t Crc16(std::uint16_t crc, std::uint8_t b) {
  crc ^= static_cast<std::uint16_t>(b) << 8;
  for (int i = 0; i < 8; ++i)
    crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                         : static_cast<std::uint16_t>(crc << 1);
  return crc;
}

// "DEVICE@RATE": the device and the rate; 0 for "try both".
void SplitRate(const std::string& given, std::string* device, long* baud) {
  *device = given;
  *baud = 0;
  std::size_t at = given.rfind('@');
  if (at == std::string::npos) return;
  char* end = nullptr;
  long v = std::strtol(given.c_str() + at + 1, &end, 10);
  if (end && *end == '\0' && (v == 2000000 || v == 1000000)) {
    *device = given.substr(0, at);
    *baud = v;
  }
}

const char* FrameName(std::uint8_t type) {
  switch (type) {
    case BRIDGE_CMD_HELLO: return "HELLO";
    case BRIDGE_CMD_WRITE: return "WRITE";
    case BRIDGE_CMD_READ: return "READ";
    case BRIDGE_CMD_GETSYNC: return "GETSYNC";
    case BRIDGE_CMD_SEND: return "SEND";
    case BRIDGE_CMD_CHECKSYNC: return "CHECKSYNC";
    case BRIDGE_CMD_RECEIVE: return "RECEIVE";
    case BRIDGE_CMD_ABORT: return "ABORT";
    case BRIDGE_CMD_STATUS: return "STATUS";
    case BRIDGE_ANS_HELLO: return "hello";
    case BRIDGE_ANS_ACK: return "ack";
    case BRIDGE_ANS_VALUE: return "value";
    case BRIDGE_ANS_DATA: return "data";
    case BRIDGE_ANS_NAK: return "nak";
    case BRIDGE_ANS_BUSY: return "busy";
    case BRIDGE_ANS_ABORTED: return "aborted";
    case BRIDGE_ANS_STATUS: return "status";
    default: return "?";
  }
}
}  // namespace

BridgePort::BridgePort(std::unique_ptr<SerialDevice> serial, std::string device,
                       std::uint16_t base, BridgeTimings timings)
    : serial_(std::move(serial)),
      fd_(serial_->fd()),
      device_(std::move(device)),
      base_(base),
      timings_(std::move(timings)) {
  lastByteUs_ = NowUs();
}

BridgePort::~BridgePort() {
  // Whatever the board still runs stops now, not at the end of its read budget.
  if (lost_.empty()) WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0);
  if (trace_ && lost_.empty() && Status(&lastStatus_)) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "bridge counters: dropped %ld, overruns %ld, framing errors %ld, bad frames %ld, "
                  "partial frames %ld; host resent %ld, NAKs %ld, bad answers %ld",
                  lastStatus_.dropped, lastStatus_.overruns, lastStatus_.framingErrors,
                  lastStatus_.badFrames, lastStatus_.partialFrames, counters_.resent,
                  counters_.naks, counters_.badFrames);
    trace_->Note(line);
  }
  // serial_ restores the terminal's settings and lets it go.
}

std::int64_t BridgePort::NowUs() const {
  if (timings_.nowUs) return timings_.nowUs();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<BridgePort> BridgePort::Open(const std::string& given, std::uint16_t base,
                                             std::string* why, const BridgeTimings& timings) {
  std::string device;
  long baud = 0;
  SplitRate(given, &device, &baud);
  auto serial = SerialDevice::Open(device, why, timings.serial);
  if (!serial) return nullptr;
  SerialDevice* line = serial.get();
  std::unique_ptr<BridgePort> port(new BridgePort(std::move(serial), device, base, timings));
  const long rates[] = {baud ? baud : 2000000, 1000000};
  const int tries = baud ? 1 : 2;
  for (int i = 0; i < tries; ++i) {
    if (!line->SetRaw(rates[i])) {
      *why = "Cannot set " + device + " to " + std::to_string(rates[i]) + " baud: " +
             std::strerror(errno) + ".";
      return nullptr;
    }
    why->clear();
    // The first rate gets the whole wait: a board resets when the port opens.
    if (port->Greet(i == 0 ? timings.helloMs : timings.helloMs / 2, why)) return port;
    if (!why->empty()) return nullptr;
  }
  *why = "No bridge answers on " + device +
         ".\nCheck that the board is plugged in and runs the Corvane bridge firmware "
         "(scripts/flash-bridge.sh).";
  return nullptr;
}

bool ProbeBridge(const std::string& device, BridgeHello* hello, std::string* why, int timeoutMs,
                 const SerialOpenOptions& serial) {
  BridgeTimings t;
  t.helloMs = timeoutMs;
  t.serial = serial;
  auto port = BridgePort::Open(device, 0x378, why, t);
  if (!port) return false;
  if (hello) *hello = port->hello();
  return true;
}

bool BridgePort::Greet(int timeoutMs, std::string* why) {
  const std::int64_t start = NowUs();
  const std::uint8_t seq = nextSeq_;
  while (ElapsedMs(start) < timeoutMs) {
    // Stop anything a previous program left running, then ask who is there.
    if (!WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0) || !WriteFrame(BRIDGE_CMD_HELLO, seq, nullptr, 0))
      return false;
    const std::int64_t asked = NowUs();
    while (ElapsedMs(asked) < 250 && ElapsedMs(start) < timeoutMs) {
      Frame f;
      Read r = ReadFrame(50, &f);
      if (r == Read::Lost) {
        *why = lost_;
        return false;
      }
      if (r != Read::Frame || f.type != BRIDGE_ANS_HELLO || f.seq != seq) continue;
      if (f.payload.size() < 10 || f.payload[0] != 'C' || f.payload[1] != 'V' || f.payload[2] != 'B') {
        *why = "The device on " + device_ + " answers, but it is not a Corvane bridge.";
        return false;
      }
      hello_.protocol = f.payload[3];
      hello_.firmwareMajor = f.payload[4];
      hello_.firmwareMinor = f.payload[5];
      hello_.ringSize = f.payload[6] << 8 | f.payload[7];
      hello_.maxData = f.payload[8];
      hello_.baud = f.payload[9] * 10000L;
      if (hello_.protocol != BRIDGE_PROTOCOL_VERSION) {
        *why = "The bridge on " + device_ + " speaks protocol " + std::to_string(hello_.protocol) +
               "; this program speaks " + std::to_string(BRIDGE_PROTOCOL_VERSION) +
               ".\nFlash the firmware that came with this program (scripts/flash-bridge.sh).";
        return false;
      }
      if (hello_.maxData < 1 || hello_.maxData > BRIDGE_MAX_DATA || hello_.ringSize < 512) {
        *why = "The bridge on " + device_ + " describes itself in a way this program cannot use.";
        return false;
      }
      // The hello's count takes in the HELLO itself; greetings sent after it are what the
      // slack is for.
      taken_ = f.taken;
      written_ = taken_;
      nextSeq_ = static_cast<std::uint8_t>(seq + 1);
      return true;
    }
  }
  return false;
}

int BridgePort::Budget() const { return std::max(hello_.ringSize - 1 - kRingSlack, 64); }

void BridgePort::MarkGone() {
  if (lost_.empty())
    lost_ = "The bridge on " + device_ + " is gone: it was unplugged or its line was closed.";
}

void BridgePort::MarkSilent() {
  if (lost_.empty()) lost_ = "The bridge on " + device_ + " stopped answering.";
}

void BridgePort::TraceFrame(bool out, std::uint8_t type, std::uint8_t seq, std::size_t len) {
  if (trace_) trace_->Frame(out, FrameName(type), seq, len, InFlight(), taken_);
}

bool BridgePort::WriteFrame(std::uint8_t type, std::uint8_t seq, const std::uint8_t* payload,
                            std::size_t len) {
  if (!lost_.empty()) return false;
  std::vector<std::uint8_t> frame;
  frame.reserve(len + BRIDGE_FRAME_OVERHEAD);
  frame.push_back(BRIDGE_SOF);
  frame.push_back(type);
  frame.push_back(seq);
  frame.push_back(static_cast<std::uint8_t>(len));
  frame.insert(frame.end(), payload, payload + len);
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 1; i < frame.size(); ++i) crc = Crc16(crc, frame[i]);
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc));
  ++counters_.framesSent;
  written_ = static_cast<std::uint16_t>(written_ + frame.size());
  counters_.mostInFlight = std::max<long>(counters_.mostInFlight, InFlight());
  TraceFrame(true, type, seq, len);

  std::size_t done = 0;
  const std::int64_t start = NowUs();
  while (done < frame.size()) {
    ssize_t n = ::write(fd_, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      MarkGone();
      return false;
    }
    if (ElapsedMs(start) > timings_.lostMs) {
      MarkSilent();
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, timings_.nowUs ? 2 : 20);
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      MarkGone();
      return false;
    }
  }
  return true;
}

bool BridgePort::AnswerArriving() const {
  return !in_.empty() && in_[0] == BRIDGE_SOF &&
         (in_.size() < 4 || in_.size() < in_[3] + std::size_t{BRIDGE_FRAME_OVERHEAD});
}

BridgePort::Read BridgePort::ReadFrame(int timeoutMs, Frame* frame) {
  const std::int64_t start = NowUs();
  for (;;) {
    // Frames first from what is here already.
    for (;;) {
      auto sof = std::find(in_.begin(), in_.end(), static_cast<std::uint8_t>(BRIDGE_SOF));
      in_.erase(in_.begin(), sof);
      if (in_.size() < 4) break;
      const std::size_t len = in_[3];
      if (len > BRIDGE_MAX_PAYLOAD || len < BRIDGE_COUNT_BYTES) {
        ++counters_.badFrames;
        in_.erase(in_.begin());
        continue;
      }
      if (in_.size() < len + BRIDGE_FRAME_OVERHEAD) break;
      std::uint16_t crc = 0xFFFF;
      for (std::size_t i = 1; i < 4 + len; ++i) crc = Crc16(crc, in_[i]);
      const std::uint16_t sent = static_cast<std::uint16_t>(in_[4 + len] << 8 | in_[5 + len]);
      if (crc != sent) {
        // Never taken: look for the next frame start inside it.
        ++counters_.badFrames;
        in_.erase(in_.begin());
        continue;
      }
      frame->type = in_[1];
      frame->seq = in_[2];
      const std::size_t own = len - BRIDGE_COUNT_BYTES;
      frame->payload.assign(in_.begin() + 4, in_.begin() + 4 + static_cast<long>(own));
      const std::uint16_t taken = static_cast<std::uint16_t>(in_[4 + own] << 8 | in_[5 + own]);
      frame->taken = taken;
      // Counts only grow; one from an old copy of an answer says less than we know. A count
      // past what we think we wrote means stray bytes of ours arrived after all.
      if (static_cast<std::int16_t>(taken - taken_) > 0) taken_ = taken;
      if (static_cast<std::int16_t>(written_ - taken_) < 0) written_ = taken_;
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(len + BRIDGE_FRAME_OVERHEAD));
      TraceFrame(false, frame->type, frame->seq, own);
      return Read::Frame;
    }
    const long left = timeoutMs - ElapsedMs(start);
    if (left <= 0) return Read::Timeout;
    pollfd p{fd_, POLLIN, 0};
    // On a clock of the caller's the wait is sliced, so that its time is looked at often.
    int r = ::poll(&p, 1, timings_.nowUs ? 2 : static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (timings_.nowUs) continue;
      return Read::Timeout;
    }
    std::uint8_t buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
      // A byte of an answer still arriving shows the board at work on it (a slow unit's bytes
      // trickle in); whole frames count only when they answer what we wait for, so that a
      // stream of stale answers cannot keep us waiting for ever.
      if (AnswerArriving()) lastByteUs_ = NowUs();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        MarkGone();
        return Read::Lost;
      }
      continue;
    }
    // End of file or an I/O error: the device went away.
    MarkGone();
    return Read::Lost;
  }
}

void BridgePort::SendStatusQuery() {
  ++counters_.statusAsked;
  statusAsked_ = WriteFrame(BRIDGE_CMD_STATUS, 0, nullptr, 0);
  statusAskedUs_ = NowUs();
  writtenAtStatus_ = written_;
}

bool BridgePort::Transact(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                          Frame* answer) {
  if (!lost_.empty()) return false;
  const std::uint8_t seq = nextSeq_++;
  if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
  std::int64_t heard = NowUs(), sent = heard;
  const std::int64_t first = heard;
  int copies = 1;
  for (;;) {
    const long wait = timings_.retryMs - ElapsedMs(std::max(heard, sent));
    Read r = ReadFrame(static_cast<int>(std::max(1L, wait)), answer);
    if (r == Read::Lost) return false;
    if (r == Read::Frame) {
      // Only an answer to this command, or the board saying it still works on it, counts as
      // being heard for the retry: a stream of stray frames must not keep us resending late.
      if (answer->type == BRIDGE_ANS_BUSY && answer->seq == seq) heard = NowUs();
      if (answer->type == BRIDGE_ANS_NAK && !answer->payload.empty() && answer->payload[0] == seq) {
        ++counters_.naks;
        ++counters_.resent;
        ++copies;
        if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
        sent = NowUs();
      } else if (answer->seq == seq && answer->type != BRIDGE_ANS_BUSY &&
                 answer->type != BRIDGE_ANS_NAK && answer->type != BRIDGE_ANS_ABORTED &&
                 answer->type != BRIDGE_ANS_STATUS) {
        // The board has taken everything up to this command; what may still be on its way
        // is the other copies of it we sent.
        const int behind = (copies - 1) * static_cast<int>(payload.size() + BRIDGE_FRAME_OVERHEAD);
        if (InFlight() > behind) written_ = static_cast<std::uint16_t>(taken_ + behind);
        return true;
      }
      // Otherwise a keep-alive, or a late answer to something earlier.
    }
    // No single command runs on the board for long (a turnaround's budget is about 2 s):
    // keep-alives that never end in an answer do not keep us here for ever either.
    if (ElapsedMs(std::max(heard, lastByteUs_)) >= timings_.lostMs ||
        ElapsedMs(first) >= 2 * timings_.lostMs) {
      MarkSilent();
      return false;
    }
    if (!AnswerArriving() && ElapsedMs(std::max(heard, sent)) >= timings_.retryMs) {
      ++counters_.resent;
      ++copies;
      if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
      sent = NowUs();
    }
  }
}

int BridgePort::ResultOf(std::uint8_t result, int failure) { return result == 0 ? 0 : failure; }

std::uint8_t BridgePort::ReadPort(std::uint16_t address) {
  Frame f;
  const std::uint8_t reg = static_cast<std::uint8_t>(address - base_);
  if (reg > 2 || !Transact(BRIDGE_CMD_READ, {reg}, &f) || f.type != BRIDGE_ANS_VALUE ||
      f.payload.empty())
    return 0xFF;
  return f.payload[0];
}

void BridgePort::WritePort(std::uint16_t address, std::uint8_t value) {
  Frame f;
  const std::uint8_t reg = static_cast<std::uint8_t>(address - base_);
  if (reg == 0 || reg == 2) Transact(BRIDGE_CMD_WRITE, {reg, value}, &f);
}

int BridgePort::EngineGetSync(bool controlGroup) {
  Frame f;
  const std::uint8_t flags = controlGroup ? BRIDGE_FLAG_CONTROL_GROUP : 0;
  if (!Transact(BRIDGE_CMD_GETSYNC, {flags}, &f) || f.type != BRIDGE_ANS_ACK || f.payload.empty())
    return -1;
  return ResultOf(f.payload[0], -1);
}

int BridgePort::EngineCheckSync() {
  Frame f;
  if (!Transact(BRIDGE_CMD_CHECKSYNC, {}, &f) || f.type != BRIDGE_ANS_ACK || f.payload.empty())
    return -1;
  return ResultOf(f.payload[0], -1);
}

bool BridgePort::StopAsked() {
  // Often enough to stop within a few frames; the check may drain a window's events.
  if (!stop_ || ElapsedMs(stopPolledUs_) < 5) return false;
  stopPolledUs_ = NowUs();
  if (!stop_()) return false;
  stopped_ = true;
  Abort();
  return true;
}

int BridgePort::EngineSendBytes(const std::uint8_t* bytes, int count, bool controlGroup,
                                LinkState& state) {
  stopped_ = false;
  if (!lost_.empty()) return 1;
  const int maxData = hello_.maxData;
  int offset = 0;
  bool first = true;
  const int total = std::max(count, 0);
  while (first || offset < total) {
    // One batch: at most kFramesPerBatch frames, answered cumulatively.
    std::vector<std::vector<std::uint8_t>> frames;
    while ((first || offset < total) && static_cast<int>(frames.size()) < kFramesPerBatch) {
      const int n = std::min(maxData, total - offset);
      std::vector<std::uint8_t> p;
      p.reserve(static_cast<std::size_t>(n) + 3);
      std::uint8_t flags = controlGroup ? BRIDGE_FLAG_CONTROL_GROUP : 0;
      if (first) {
        flags |= BRIDGE_FLAG_FIRST;
        if (state.HandshakeReset) flags |= BRIDGE_FLAG_RESET;
      }
      p.push_back(flags);
      p.push_back(state.StrobeValue);
      p.push_back(state.PendingLevel);
      p.insert(p.end(), bytes + offset, bytes + offset + n);
      frames.push_back(std::move(p));
      offset += n;
      if (first && !controlGroup) state.HandshakeReset = false;
      first = false;
    }
    const std::uint8_t base = nextSeq_;
    int end = static_cast<int>(frames.size());  // frames that will be sent at all
    int sentUpTo = 0, acked = 0, highestSent = 0, lastNak = -1;
    bool failed = false;
    // Sequence numbers go to the frames that were sent: after a failure or a stop the next
    // exchange starts where the board expects it.
    auto settle = [&] { nextSeq_ = static_cast<std::uint8_t>(base + highestSent); };
    std::int64_t heard = NowUs(), sent = heard;
    statusAsked_ = false;
    while (acked < end) {
      if (StopAsked()) return 1;  // Abort() took the board's own next number
      while (sentUpTo < end && sentUpTo - acked < BRIDGE_SEND_WINDOW && !statusAsked_) {
        const auto& p = frames[static_cast<std::size_t>(sentUpTo)];
        // Never more in flight than the board's ring holds, resends included.
        if (InFlight() + static_cast<int>(p.size()) + BRIDGE_FRAME_OVERHEAD > Budget()) break;
        if (sentUpTo < highestSent) ++counters_.resent;
        if (!WriteFrame(BRIDGE_CMD_SEND, static_cast<std::uint8_t>(base + sentUpTo), p.data(), p.size())) {
          settle();
          return 1;
        }
        ++sentUpTo;
        highestSent = std::max(highestSent, sentUpTo);
        sent = NowUs();
      }
      Frame f;
      const long wait = timings_.retryMs - ElapsedMs(std::max(heard, sent));
      Read r = ReadFrame(static_cast<int>(std::max(1L, std::min(wait, 20L))), &f);
      if (r == Read::Lost) {
        settle();
        return 1;
      }
      if (r == Read::Frame) {
        const int k = static_cast<std::uint8_t>(f.seq - base);
        if (f.type == BRIDGE_ANS_BUSY && k < highestSent) heard = NowUs();
        if (f.type == BRIDGE_ANS_ACK && k < highestSent && f.payload.size() >= 3) {
          if (k + 1 > acked) {
            heard = NowUs();
            for (int j = acked; j <= k; ++j)
              counters_.dataAcked += static_cast<long>(frames[static_cast<std::size_t>(j)].size()) - 3;
            acked = k + 1;
            lastNak = -1;
            state.StrobeValue = f.payload[1];
            state.PendingLevel = f.payload[2];
          }
          if (f.payload[0] != 0 && !failed) {
            // The unit stopped answering: the board sends nothing more of this call, and
            // neither do we. Frames already on their way are answered without effect.
            failed = true;
            end = highestSent;
          }
          if (sentUpTo < acked) sentUpTo = acked;
        } else if (f.type == BRIDGE_ANS_NAK && !f.payload.empty()) {
          const int e = static_cast<std::uint8_t>(f.payload[0] - base);
          if (e >= acked && e < highestSent && e != lastNak) {
            ++counters_.naks;
            lastNak = e;
            acked = std::max(acked, e);
            sentUpTo = e;
            heard = NowUs();
          }
        } else if (f.type == BRIDGE_ANS_STATUS && statusAsked_ && f.payload.size() >= 1) {
          // Everything the board had when it answered is taken or lost; what we wrote since
          // the query is all that can still be on its way.
          statusAsked_ = false;
          written_ = static_cast<std::uint16_t>(taken_ + static_cast<std::uint16_t>(written_ - writtenAtStatus_));
          heard = NowUs();
          sentUpTo = acked;  // the unanswered ones again; the board answers repeats from its copies
          lastNak = -1;
        }
      }
      if (ElapsedMs(std::max(heard, lastByteUs_)) >= timings_.lostMs) {
        MarkSilent();
        settle();
        return 1;
      }
      if (!AnswerArriving() && ElapsedMs(std::max(heard, sent)) >= timings_.retryMs &&
          (!statusAsked_ || ElapsedMs(statusAskedUs_) >= timings_.retryMs)) {
        // Silence: the board has nothing left to work on. Ask it where it stands before
        // sending again, so that nothing is sent twice into a ring that still holds it.
        SendStatusQuery();
        sent = NowUs();
      }
    }
    settle();
    if (failed) return 1;
  }
  return 0;
}

int BridgePort::EngineReceiveBytes(std::uint8_t* buffer, int count) {
  stopped_ = false;
  if (!lost_.empty()) return 1;
  const int maxData = hello_.maxData;
  int offset = 0;
  while (offset < count) {
    std::vector<int> starts, sizes;
    for (int at = offset; at < count && static_cast<int>(starts.size()) < kFramesPerBatch;) {
      const int n = std::min(maxData, count - at);
      starts.push_back(at);
      sizes.push_back(n);
      at += n;
    }
    const int requests = static_cast<int>(starts.size());
    const std::uint8_t base = nextSeq_;
    std::vector<bool> answered(static_cast<std::size_t>(requests), false);
    int sendAt = 0, firstOpen = 0, highestSent = 0, lastNak = -1;
    auto settle = [&] { nextSeq_ = static_cast<std::uint8_t>(base + highestSent); };
    std::int64_t heard = NowUs(), sent = heard;
    statusAsked_ = false;
    while (firstOpen < requests) {
      if (StopAsked()) return 1;
      while (sendAt < requests && sendAt - firstOpen < BRIDGE_RECEIVE_WINDOW && !statusAsked_) {
        if (sendAt < highestSent) ++counters_.resent;
        const std::uint8_t n = static_cast<std::uint8_t>(sizes[static_cast<std::size_t>(sendAt)]);
        if (!WriteFrame(BRIDGE_CMD_RECEIVE, static_cast<std::uint8_t>(base + sendAt), &n, 1)) {
          settle();
          return 1;
        }
        ++sendAt;
        highestSent = std::max(highestSent, sendAt);
        sent = NowUs();
      }
      Frame f;
      const long wait = timings_.retryMs - ElapsedMs(std::max(heard, sent));
      Read r = ReadFrame(static_cast<int>(std::max(1L, std::min(wait, 20L))), &f);
      if (r == Read::Lost) {
        settle();
        return 1;
      }
      if (r == Read::Frame) {
        const int k = static_cast<std::uint8_t>(f.seq - base);
        if (f.type == BRIDGE_ANS_BUSY && k < highestSent) heard = NowUs();
        if (f.type == BRIDGE_ANS_DATA && k < highestSent && !answered[static_cast<std::size_t>(k)]) {
          const int n = sizes[static_cast<std::size_t>(k)];
          if (static_cast<int>(f.payload.size()) != n + 1) continue;
          if (f.payload[static_cast<std::size_t>(n)] != 0) {  // the unit did not answer
            settle();
            return 1;
          }
          std::memcpy(buffer + starts[static_cast<std::size_t>(k)], f.payload.data(),
                      static_cast<std::size_t>(n));
          answered[static_cast<std::size_t>(k)] = true;
          heard = NowUs();
          while (firstOpen < requests && answered[static_cast<std::size_t>(firstOpen)]) ++firstOpen;
          lastNak = -1;
          if (sendAt < firstOpen) sendAt = firstOpen;
        } else if (f.type == BRIDGE_ANS_NAK && !f.payload.empty()) {
          const int e = static_cast<std::uint8_t>(f.payload[0] - base);
          if (e >= firstOpen && e < highestSent && e != lastNak) {
            ++counters_.naks;
            lastNak = e;
            sendAt = e;
            heard = NowUs();
          }
        } else if (f.type == BRIDGE_ANS_STATUS && statusAsked_) {
          statusAsked_ = false;
          written_ = static_cast<std::uint16_t>(taken_ + static_cast<std::uint16_t>(written_ - writtenAtStatus_));
          heard = NowUs();
          sendAt = firstOpen;
          lastNak = -1;
        }
      }
      // A slow unit's bytes trickle in inside one answer: each of them is progress.
      if (ElapsedMs(std::max(heard, lastByteUs_)) >= timings_.lostMs) {
        MarkSilent();
        settle();
        return 1;
      }
      if (!AnswerArriving() && ElapsedMs(std::max({heard, sent, lastByteUs_})) >= timings_.retryMs &&
          (!statusAsked_ || ElapsedMs(statusAskedUs_) >= timings_.retryMs)) {
        SendStatusQuery();
        sent = NowUs();
      }
    }
    settle();
    offset = starts.back() + sizes.back();
  }
  return 0;
}

bool BridgePort::Abort() {
  if (!WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0)) return false;
  const std::int64_t start = NowUs();
  while (ElapsedMs(start) < timings_.retryMs * 3) {
    Frame f;
    Read r = ReadFrame(timings_.retryMs, &f);
    if (r == Read::Lost) return false;
    if (r == Read::Frame && f.type == BRIDGE_ANS_ABORTED && !f.payload.empty()) {
      nextSeq_ = f.payload[0];
      // The ring was cut at the ABORT: nothing we wrote before it is left there.
      written_ = taken_;
      return true;
    }
  }
  return false;
}

bool BridgePort::Status(BridgeStatus* status) {
  if (!WriteFrame(BRIDGE_CMD_STATUS, 0, nullptr, 0)) return false;
  const std::int64_t start = NowUs();
  while (ElapsedMs(start) < timings_.retryMs * 3) {
    Frame f;
    Read r = ReadFrame(timings_.retryMs, &f);
    if (r == Read::Lost) return false;
    if (r == Read::Frame && f.type == BRIDGE_ANS_STATUS && f.payload.size() >= 11) {
      auto word = [&](int at) { return static_cast<long>(f.payload[at] << 8 | f.payload[at + 1]); };
      status->expect = f.payload[0];
      status->dropped = word(1);
      status->overruns = word(3);
      status->framingErrors = word(5);
      status->badFrames = word(7);
      status->partialFrames = word(9);
      return true;
    }
  }
  return false;
}

}  // namespace corvane
