#include "link/BridgePort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bridge/protocol.h"

namespace corvane {

namespace {
using Clock = std::chrono::steady_clock;

// Answers older than this many sequence numbers are stale: one exchange never spans more, so
// a late answer to an earlier exchange is never taken for one of the current.
constexpr int kFramesPerBatch = 100;

std::uint16_t Crc16(std::uint16_t crc, std::uint8_t b) {
  crc ^= static_cast<std::uint16_t>(b) << 8;
  for (int i = 0; i < 8; ++i)
    crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                         : static_cast<std::uint16_t>(crc << 1);
  return crc;
}

long Elapsed(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

speed_t SpeedOf(long baud) { return baud == 1000000 ? B1000000 : B2000000; }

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

bool SetRate(int fd, long baud) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, SpeedOf(baud));
  ::cfsetospeed(&t, SpeedOf(baud));
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

int OpenDevice(const std::string& device, std::string* why) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV)
      *why = "There is no " + device + ": " + std::strerror(e) +
             ".\nPlug the bridge in, or choose another port.";
    else if (e == EACCES || e == EPERM)
      *why = "Cannot open " + device + ": " + std::strerror(e) +
             ".\nJoin the group that owns the device (usually dialout) and log in again.";
    else if (e == EBUSY)
      *why = device + " is in use by another program.";
    else
      *why = "Cannot open " + device + ": " + std::strerror(e) + ".";
    return -1;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *why = device + " is not a serial device.";
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *why = device + " is in use by another program.";
    return -1;
  }
  ::ioctl(fd, TIOCEXCL);
  return fd;
}

void CloseDevice(int fd) {
  // The exclusive flag would outlive us on a terminal that someone else holds open.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}
}  // namespace

BridgePort::BridgePort(int fd, std::string device, std::uint16_t base, BridgeTimings timings)
    : fd_(fd), device_(std::move(device)), base_(base), timings_(timings) {}

BridgePort::~BridgePort() {
  // Whatever the board still runs stops now, not at the end of its read budget.
  if (lost_.empty()) WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0);
  CloseDevice(fd_);
}

std::unique_ptr<BridgePort> BridgePort::Open(const std::string& given, std::uint16_t base,
                                             std::string* why, const BridgeTimings& timings) {
  std::string device;
  long baud = 0;
  SplitRate(given, &device, &baud);
  int fd = OpenDevice(device, why);
  if (fd < 0) return nullptr;
  std::unique_ptr<BridgePort> port(new BridgePort(fd, device, base, timings));
  const long rates[] = {baud ? baud : 2000000, 1000000};
  const int tries = baud ? 1 : 2;
  for (int i = 0; i < tries; ++i) {
    if (!SetRate(fd, rates[i])) {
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

bool ProbeBridge(const std::string& device, BridgeHello* hello, std::string* why, int timeoutMs) {
  BridgeTimings t;
  t.helloMs = timeoutMs;
  auto port = BridgePort::Open(device, 0x378, why, t);
  if (!port) return false;
  if (hello) *hello = port->hello();
  return true;
}

bool BridgePort::Greet(int timeoutMs, std::string* why) {
  const auto start = Clock::now();
  const std::uint8_t seq = nextSeq_;
  while (Elapsed(start) < timeoutMs) {
    // Stop anything a previous program left running, then ask who is there.
    if (!WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0) || !WriteFrame(BRIDGE_CMD_HELLO, seq, nullptr, 0))
      return false;
    const auto asked = Clock::now();
    while (Elapsed(asked) < 250 && Elapsed(start) < timeoutMs) {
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
      nextSeq_ = static_cast<std::uint8_t>(seq + 1);
      return true;
    }
  }
  return false;
}

void BridgePort::MarkGone() {
  if (lost_.empty())
    lost_ = "The bridge on " + device_ + " is gone: it was unplugged or its line was closed.";
}

void BridgePort::MarkSilent() {
  if (lost_.empty()) lost_ = "The bridge on " + device_ + " stopped answering.";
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

  std::size_t done = 0;
  const auto start = Clock::now();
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
    if (Elapsed(start) > timings_.lostMs) {
      MarkSilent();
      return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 20);
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      MarkGone();
      return false;
    }
  }
  return true;
}

BridgePort::Read BridgePort::ReadFrame(int timeoutMs, Frame* frame) {
  const auto start = Clock::now();
  for (;;) {
    // Frames first from what is here already.
    for (;;) {
      auto sof = std::find(in_.begin(), in_.end(), static_cast<std::uint8_t>(BRIDGE_SOF));
      in_.erase(in_.begin(), sof);
      if (in_.size() < 4) break;
      const std::size_t len = in_[3];
      if (len > BRIDGE_MAX_PAYLOAD) {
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
      frame->payload.assign(in_.begin() + 4, in_.begin() + 4 + static_cast<long>(len));
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(len + BRIDGE_FRAME_OVERHEAD));
      return Read::Frame;
    }
    const long left = timeoutMs - Elapsed(start);
    if (left <= 0) return Read::Timeout;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Read::Timeout;
    std::uint8_t buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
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

bool BridgePort::Transact(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                          Frame* answer) {
  if (!lost_.empty()) return false;
  const std::uint8_t seq = nextSeq_++;
  if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
  auto heard = Clock::now(), sent = heard;
  for (;;) {
    const long wait = timings_.retryMs - Elapsed(std::max(heard, sent));
    Read r = ReadFrame(static_cast<int>(std::max(1L, wait)), answer);
    if (r == Read::Lost) return false;
    if (r == Read::Frame) {
      // Only an answer to this command, or the board saying it still works on it, counts as
      // being heard: a stream of stray frames must not keep us waiting for ever.
      if (answer->type == BRIDGE_ANS_BUSY && answer->seq == seq) heard = Clock::now();
      if (answer->type == BRIDGE_ANS_NAK && !answer->payload.empty() && answer->payload[0] == seq) {
        ++counters_.naks;
        ++counters_.resent;
        if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
        sent = Clock::now();
      } else if (answer->seq == seq && answer->type != BRIDGE_ANS_BUSY && answer->type != BRIDGE_ANS_NAK &&
          answer->type != BRIDGE_ANS_ABORTED)
        return true;
      // Otherwise a keep-alive, or a late answer to something earlier.
    }
    if (Elapsed(heard) >= timings_.lostMs) {
      MarkSilent();
      return false;
    }
    if (Elapsed(std::max(heard, sent)) >= timings_.retryMs) {
      ++counters_.resent;
      if (!WriteFrame(type, seq, payload.data(), payload.size())) return false;
      sent = Clock::now();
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
  if (!stop_ || Elapsed(stopPolled_) < 20) return false;
  stopPolled_ = Clock::now();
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
  const int window = std::max(1, std::min(BRIDGE_SEND_WINDOW,
                                          hello_.ringSize / (maxData + 3 + BRIDGE_FRAME_OVERHEAD)));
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
    nextSeq_ = static_cast<std::uint8_t>(nextSeq_ + frames.size());
    int end = static_cast<int>(frames.size());  // frames that will be sent at all
    int sentUpTo = 0, acked = 0, highestSent = 0, lastNak = -1;
    bool failed = false;
    auto heard = Clock::now(), sent = heard;
    while (acked < end) {
      if (StopAsked()) return 1;
      while (sentUpTo < end && sentUpTo - acked < window) {
        if (sentUpTo < highestSent) ++counters_.resent;
        const auto& p = frames[static_cast<std::size_t>(sentUpTo)];
        if (!WriteFrame(BRIDGE_CMD_SEND, static_cast<std::uint8_t>(base + sentUpTo), p.data(), p.size()))
          return 1;
        ++sentUpTo;
        highestSent = std::max(highestSent, sentUpTo);
        sent = Clock::now();
      }
      Frame f;
      const long wait = timings_.retryMs - Elapsed(std::max(heard, sent));
      Read r = ReadFrame(static_cast<int>(std::max(1L, wait)), &f);
      if (r == Read::Lost) return 1;
      if (r == Read::Frame) {
        const int k = static_cast<std::uint8_t>(f.seq - base);
        if (f.type == BRIDGE_ANS_BUSY && k < highestSent) heard = Clock::now();
        if (f.type == BRIDGE_ANS_ACK && k < highestSent && f.payload.size() >= 3) {
          if (k + 1 > acked) {
            heard = Clock::now();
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
          }
        }
      }
      if (Elapsed(heard) >= timings_.lostMs) {
        MarkSilent();
        return 1;
      }
      if (Elapsed(std::max(heard, sent)) >= timings_.retryMs) {
        sentUpTo = acked;  // everything unanswered again
        lastNak = -1;
        // Resending marks `sent`; with nothing left to send, wait a whole retry again.
        if (sentUpTo >= end) sent = Clock::now();
      }
    }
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
    nextSeq_ = static_cast<std::uint8_t>(nextSeq_ + requests);
    std::vector<bool> answered(static_cast<std::size_t>(requests), false);
    int sendAt = 0, firstOpen = 0, highestSent = 0, lastNak = -1;
    auto heard = Clock::now(), sent = heard;
    while (firstOpen < requests) {
      if (StopAsked()) return 1;
      while (sendAt < requests && sendAt - firstOpen < BRIDGE_RECEIVE_WINDOW) {
        if (sendAt < highestSent) ++counters_.resent;
        const std::uint8_t n = static_cast<std::uint8_t>(sizes[static_cast<std::size_t>(sendAt)]);
        if (!WriteFrame(BRIDGE_CMD_RECEIVE, static_cast<std::uint8_t>(base + sendAt), &n, 1)) return 1;
        ++sendAt;
        highestSent = std::max(highestSent, sendAt);
        sent = Clock::now();
      }
      Frame f;
      const long wait = timings_.retryMs - Elapsed(std::max(heard, sent));
      Read r = ReadFrame(static_cast<int>(std::max(1L, wait)), &f);
      if (r == Read::Lost) return 1;
      if (r == Read::Frame) {
        const int k = static_cast<std::uint8_t>(f.seq - base);
        if (f.type == BRIDGE_ANS_BUSY && k < highestSent) heard = Clock::now();
        if (f.type == BRIDGE_ANS_DATA && k < highestSent && !answered[static_cast<std::size_t>(k)]) {
          const int n = sizes[static_cast<std::size_t>(k)];
          if (static_cast<int>(f.payload.size()) != n + 1) continue;
          if (f.payload[static_cast<std::size_t>(n)] != 0) return 1;  // the unit did not answer
          std::memcpy(buffer + starts[static_cast<std::size_t>(k)], f.payload.data(),
                      static_cast<std::size_t>(n));
          answered[static_cast<std::size_t>(k)] = true;
          heard = Clock::now();
          while (firstOpen < requests && answered[static_cast<std::size_t>(firstOpen)]) ++firstOpen;
          lastNak = -1;
          if (sendAt < firstOpen) sendAt = firstOpen;
        } else if (f.type == BRIDGE_ANS_NAK && !f.payload.empty()) {
          const int e = static_cast<std::uint8_t>(f.payload[0] - base);
          if (e >= firstOpen && e < highestSent && e != lastNak) {
            ++counters_.naks;
            lastNak = e;
            sendAt = e;
          }
        }
      }
      if (Elapsed(heard) >= timings_.lostMs) {
        MarkSilent();
        return 1;
      }
      if (Elapsed(std::max(heard, sent)) >= timings_.retryMs) {
        sendAt = firstOpen;
        lastNak = -1;
      }
    }
    offset = starts.back() + sizes.back();
  }
  return 0;
}

bool BridgePort::Abort() {
  if (!WriteFrame(BRIDGE_CMD_ABORT, 0, nullptr, 0)) return false;
  const auto start = Clock::now();
  while (Elapsed(start) < timings_.retryMs * 3) {
    Frame f;
    Read r = ReadFrame(timings_.retryMs, &f);
    if (r == Read::Lost) return false;
    if (r == Read::Frame && f.type == BRIDGE_ANS_ABORTED && !f.payload.empty()) {
      nextSeq_ = f.payload[0];
      return true;
    }
  }
  return false;
}

}  // namespace corvane
