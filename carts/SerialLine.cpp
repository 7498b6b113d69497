/*
 * Moves bytes over a tty in raw, non-blocking mode, with a limit on idle time and a way to cancel.
 * Open takes the device exclusively and keeps its settings, which the destructor puts back before
 * it closes the descriptor. Read and Write try the system call first and turn to Wait when the
 * line has nothing to give or no room. Their result is an Io value; for Error and Closed, why_
 * holds the text.
 */
#include "carts/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvane {

namespace {
using Clock = std::chrono::steady_clock;

// Short enough that a Cancel is seen well within a tenth of a second.
constexpr int kSliceMs = 20;

std::string Errno(int e) { return std::strerror(e); }

// Errors that mean the device itself is gone, as when a USB adapter is unplugged. Read and Write
// report them as Closed rather than Error, so that the caller can say so.
bool GoneErrno(int e) { return e == EIO || e == ENODEV || e == ENXIO || e == EPIPE; }
}  // namespace

struct SerialLine::Saved {
  termios tio{};
};

SerialLine::SerialLine(int fd, std::string device)
    : fd_(fd), device_(std::move(device)), settings_(std::make_unique<Saved>()) {}

SerialLine::SerialLine(SerialLine&& line)
    : fd_(line.fd_), device_(std::move(line.device_)), saved_(line.saved_),
      settings_(std::move(line.settings_)) {
  // The descriptor now has one owner; with -1 here, the destructor of the emptied object returns
  // before it touches the settings it gave away.
  line.fd_ = -1;
}

std::unique_ptr<SerialLine> SerialLine::Open(const std::string& device, std::string* why) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    *why = "Cannot open " + device + ": " + Errno(e);
    if (e == EACCES || e == EPERM)
      *why += ".\nJoin the group dialout (then log in again), or install the udev rule that "
              "comes with Corvane (60-corvane-flashcarts.rules).";
    else if (e == EBUSY)
      *why += ".\nAnother program is using it; close that program first.";
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *why = device + " is not a serial terminal.";
    return nullptr;
  }
  // Exclusive from here: a second opener (another tool, a modem manager) is refused.
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int e = errno;
    ::close(fd);
    *why = "Cannot take " + device + " for this program alone: " + Errno(e);
    return nullptr;
  }
  // From here on the object owns fd, so the error returns below leave closing to the destructor;
  // those above have to close it themselves.
  std::unique_ptr<SerialLine> line(new SerialLine(fd, device));
  if (::tcgetattr(fd, &line->settings_->tio) != 0) {
    *why = "Cannot read the settings of " + device + ": " + Errno(errno);
    return nullptr;
  }
  // Set only after the settings were read, or the destructor would write an empty termios to the
  // device.
  line->saved_ = true;
  termios raw = line->settings_->tio;
  ::cfmakeraw(&raw);
  // CLOCAL makes the driver ignore the carrier line, and CREAD turns the receiver on.
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // The rate is not used by the carts' USB chips; a usual one is set for drivers that care.
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    *why = "Cannot set up " + device + ": " + Errno(errno);
    return nullptr;
  }
  return line;
}

SerialLine::~SerialLine() {
  if (fd_ < 0) return;
  if (saved_) ::tcsetattr(fd_, TCSANOW, &settings_->tio);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

bool SerialLine::HasModemLines() const {
  int bits = 0;
  // A pseudo-terminal, for one, refuses this request; Sc64::Connect then goes on without the
  // handshake.
  return ::ioctl(fd_, TIOCMGET, &bits) == 0;
}

bool SerialLine::SetDtr(bool on) {
  int bit = TIOCM_DTR;
  // These requests change the named bit alone, so RTS and the other outputs keep their state.
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialLine::Dsr(bool* on) {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  *on = (bits & TIOCM_DSR) != 0;
  return true;
}

void SerialLine::Purge() { ::tcflush(fd_, TCIOFLUSH); }

// Waits until the line is ready for `events`. The deadline is fixed on entry, and polling goes in
// slices so that `stop` is asked between them: 50 ms run as about 20, 20 and 10. An idleMs of 0
// times out without polling.
SerialLine::Io SerialLine::Wait(short events, int idleMs, const StopCheck& stop) {
  const auto until = Clock::now() + std::chrono::milliseconds(idleMs);
  for (;;) {
    if (stop && stop()) return Io::Stopped;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Io::Timeout;
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (n < 0) {
      if (errno == EINTR) continue;
      why_ = Errno(errno);
      return Io::Error;
    }
    if (n == 0) continue;
    // Readiness is tested before hang-up, so data that came in before the line closed can still be
    // read.
    if (p.revents & events) return Io::Ok;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      why_ = "the line was closed";
      return Io::Closed;
    }
  }
}

SerialLine::Io SerialLine::Write(const std::uint8_t* data, std::size_t count, int idleMs,
                                 const StopCheck& stop) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n > 0) {
      data += n;
      count -= static_cast<std::size_t>(n);
      // A short write means the line is full now: wait for room instead of a write that fails.
      if (count > 0) {
        const Io waited = Wait(POLLOUT, idleMs, stop);
        if (waited != Io::Ok) return waited;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int e = errno;
      why_ = GoneErrno(e) ? "the line was closed" : Errno(e);
      return GoneErrno(e) ? Io::Closed : Io::Error;
    }
    // Each wait gets the full idleMs again, so the limit is on silence and not on the whole
    // transfer.
    const Io waited = Wait(POLLOUT, idleMs, stop);
    if (waited != Io::Ok) return waited;
  }
  return Io::Ok;
}

SerialLine::Io SerialLine::Read(std::uint8_t* data, std::size_t count, int idleMs,
                                const StopCheck& stop) {
  bool readable = false;  // poll said so just before this read
  while (count > 0) {
    const ssize_t n = ::read(fd_, data, count);
    if (n > 0) {
      data += n;
      count -= static_cast<std::size_t>(n);
      // This read used up what poll had promised, so a 0 from the next one may again mean "nothing
      // yet" and has to go through Wait first.
      readable = false;
      continue;
    }
    if (n == 0) {
      // Raw mode with VMIN 0 reads 0 both for "nothing yet" and at hang-up; a 0 right after
      // poll said there was something is the hang-up.
      if (readable) {
        why_ = "the line was closed";
        return Io::Closed;
      }
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int e = errno;
      why_ = GoneErrno(e) ? "the line was closed" : Errno(e);
      return GoneErrno(e) ? Io::Closed : Io::Error;
    }
    const Io waited = Wait(POLLIN, idleMs, stop);
    if (waited != Io::Ok) return waited;
    readable = true;
  }
  return Io::Ok;
}

}  // namespace corvane
