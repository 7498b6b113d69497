#include "tests/bridge/BridgeRig.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdarg>
#include <cstring>

extern "C" {
#include "avr_ioport.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_elf.h"
#include "sim_io.h"
#include "sim_irq.h"
}

#include "bridge/protocol.h"

// simavr keeps some of its allocations to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace corvane::test {

namespace {
constexpr std::uint16_t kBase = 0x378;
constexpr std::uint16_t kPinB = 0x23, kPinC = 0x26;  // data-space addresses
constexpr std::uint64_t kBatchCycles = 1600;         // 100 us between looks at the terminal

avr_t* Avr(void* p) { return static_cast<avr_t*>(p); }

void QuietLogger(avr_t*, const int, const char*, va_list) {}

void PortBWrite(avr_irq_t*, uint32_t value, void* param) {
  static_cast<BridgeRig*>(param)->OnPortWrite('B', static_cast<std::uint8_t>(value));
}
void PortDWrite(avr_irq_t*, uint32_t value, void* param) {
  static_cast<BridgeRig*>(param)->OnPortWrite('D', static_cast<std::uint8_t>(value));
}
void PortCWrite(avr_irq_t*, uint32_t value, void* param) {
  static_cast<BridgeRig*>(param)->OnPortWrite('C', static_cast<std::uint8_t>(value));
}
void DirBWrite(avr_irq_t*, uint32_t value, void* param) {
  static_cast<BridgeRig*>(param)->OnDirectionWrite(static_cast<std::uint8_t>(value));
}
void UartOut(avr_irq_t*, uint32_t value, void* param) {
  static_cast<BridgeRig*>(param)->OnUartOut(static_cast<std::uint8_t>(value));
}
void UartXon(avr_irq_t*, uint32_t, void* param) { static_cast<BridgeRig*>(param)->OnXoff(false); }
void UartXoff(avr_irq_t*, uint32_t, void* param) { static_cast<BridgeRig*>(param)->OnXoff(true); }
avr_cycle_count_t FeedTimer(avr_t*, avr_cycle_count_t when, void* param) {
  return static_cast<BridgeRig*>(param)->FeedOne(when);
}
avr_cycle_count_t LevelsTimer(avr_t*, avr_cycle_count_t, void* param) {
  static_cast<BridgeRig*>(param)->ApplyInputs();
  return 0;
}
}  // namespace

// Cuts a byte stream into frames so that one of them can be damaged or left out.
struct BridgeRig::FrameSplitter {
  long corrupt = 0, drop = 0, count = 0;
  long holdEvery = 0;
  std::atomic<long>* counted = nullptr;
  bool whole = false;  // every frame kept whole before it goes on
  std::vector<std::uint8_t> frame;
  // Frames held back: `hold(frame, true)` starts a hold; `hold(frame, false)` queues a frame
  // behind one still held (true) so that the line keeps its order.
  std::function<bool(const std::vector<std::uint8_t>&, bool)> hold;

  // Whether a frame now starting must be kept whole before it goes on (to be damaged, left
  // out or held); every other frame streams through byte by byte, as on a wire.
  bool special = false;
  std::function<bool()> holding;  // whether a hold is pending: later frames queue behind it

  void Feed(std::uint8_t b, std::vector<std::uint8_t>& out, std::atomic<int>& interventions) {
    if (frame.empty()) {
      if (b != BRIDGE_SOF) {
        out.push_back(b);
        return;
      }
      const long next = count + 1;
      special = whole || next == corrupt || next == drop || (holdEvery > 0 && next % holdEvery == 0) ||
                (holding && holding());
    }
    frame.push_back(b);
    if (!special) out.push_back(b);
    if (frame.size() == 4 && frame[3] > BRIDGE_MAX_PAYLOAD) {
      if (special) out.insert(out.end(), frame.begin(), frame.end());
      frame.clear();
      return;
    }
    if (frame.size() < 4 || frame.size() != 4u + frame[3] + 2u) return;
    ++count;
    if (counted) ++*counted;
    if (special) {
      if (count == drop) {
        ++interventions;
      } else {
        if (count == corrupt) {
          std::size_t at = frame[3] > 0 ? 4u + frame[3] / 2u : 2u;
          frame[at] ^= 0x10;
          ++interventions;
        }
        if (holdEvery > 0 && count % holdEvery == 0 && hold)
          hold(frame, true);
        else if (!(hold && hold(frame, false)))
          out.insert(out.end(), frame.begin(), frame.end());
      }
    }
    frame.clear();
  }
};

BridgeRig::BridgeRig(RigOptions options) : options_(std::move(options)) {
  unit_ = std::make_unique<VirtualUnit>(kBase, options_.biosCode, options_.directory);
  unit_->faults = options_.faults;
  fromHost_ = std::make_unique<FrameSplitter>();
  fromHost_->corrupt = options_.corruptToBoard;
  fromHost_->drop = options_.dropToBoard;
  fromBoard_ = std::make_unique<FrameSplitter>();
  fromBoard_->corrupt = options_.corruptToHost;
  fromBoard_->drop = options_.dropToHost;
  unitDelay_ = options_.unitDelayCycles;
  fromHost_->counted = &framesToBoard_;
  fromBoard_->counted = &framesToHost_;
  fromHost_->holdEvery = options_.holdToBoardEvery;
  auto holder = [this](bool toBoard, std::uint64_t cycles) {
    return [this, toBoard, cycles](const std::vector<std::uint8_t>& f, bool start) {
      if (start) {
        held_.push_back({Avr(avr_)->cycle + cycles, toBoard, f});
        return true;
      }
      for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if (it->toBoard == toBoard) {
          it->bytes.insert(it->bytes.end(), f.begin(), f.end());
          return true;
        }
      return false;
    };
  };
  fromHost_->hold = holder(true, options_.holdToBoardCycles);
  auto pending = [this](bool toBoard) {
    return [this, toBoard] {
      for (const Held& h : held_)
        if (h.toBoard == toBoard) return true;
      return false;
    };
  };
  fromHost_->holding = pending(true);
  fromBoard_->holding = pending(false);
  fromBoard_->whole = options_.wholeAnswers;
  fromBoard_->holdEvery = options_.holdToHostEvery;
  fromBoard_->hold = holder(false, options_.holdToHostCycles);
  // Ten bits a byte at the firmware's rate, in 16 MHz cycles.
  cyclesPerByte_ = static_cast<std::uint32_t>(16000000ull * 10 / options_.baud);
}

BridgeRig::~BridgeRig() {
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  if (avr_) avr_terminate(Avr(avr_));
}

bool BridgeRig::Start(std::string* why) {
  avr_global_logger_set(QuietLogger);
  elf_firmware_t fw;
  std::memset(&fw, 0, sizeof fw);
  if (elf_read_firmware(options_.elf.c_str(), &fw) != 0) {
    *why = "cannot load the firmware " + options_.elf;
    return false;
  }
  std::strcpy(fw.mmcu, "atmega328p");
  fw.frequency = 16000000;
  avr_t* avr = avr_make_mcu_by_name(fw.mmcu);
  if (!avr) {
    *why = "simavr knows no atmega328p";
    return false;
  }
  avr_init(avr);
  avr_load_firmware(avr, &fw);
  avr->frequency = 16000000;
  avr_ = avr;

  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_REG_PORT),
                          PortBWrite, this);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_REG_PORT),
                          PortDWrite, this);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), IOPORT_IRQ_REG_PORT),
                          PortCWrite, this);
  avr_irq_register_notify(
      avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_DIRECTION_ALL), DirBWrite, this);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), UartOut,
                          this);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), UartXon,
                          this);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          UartXoff, this);

  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    *why = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    *why = "no pseudo-terminal name";
    return false;
  }
  device_ = name;
  // Not held open: a board's USB serial line is opened by the host alone, and a host refuses
  // a terminal that another program has open. Raw for a first look; each host sets its own.
  {
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
      termios t{};
      if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
      }
      ::close(slave);
    }
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void BridgeRig::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();

}

void BridgeRig::OnPortWrite(char port, std::uint8_t value) {
  if (port == 'B') {
    portB_ = value;
    // The firmware writes PORTD, then PORTB: the data lines are settled with the second write,
    // as a unit that latches them at the strobe would take them.
    ForwardToUnit();
  } else if (port == 'D') {
    portD_ = value;
  }
  DriveInputs();
}

void BridgeRig::OnDirectionWrite(std::uint8_t value) {
  ddrB_ = value;

  ForwardToUnit();
  DriveInputs();
}

void BridgeRig::ForwardToUnit() {
  const std::uint64_t cycle = Avr(avr_)->cycle;
  const std::uint8_t data = static_cast<std::uint8_t>((portD_ >> 2) | ((portB_ & 0x03) << 6));
  // A control line is low where the firmware drives it; released lines stand high.
  const std::uint8_t levels = static_cast<std::uint8_t>(~(ddrB_ >> 2) & 0x0F);
  const std::uint8_t control = static_cast<std::uint8_t>((levels ^ 0x0B) & 0x0F);
  if (data != dataSeen_) {
    dataSeen_ = data;
    unit_->WritePort(kBase + 0, data);
    if (options_.trace) trace_.push_back({cycle, 0, data});
  }
  if (control != controlSeen_) {
    controlSeen_ = control;
    unit_->WritePort(kBase + 2, control);
    if (options_.trace) trace_.push_back({cycle, 2, control});
  }
}

void BridgeRig::DriveInputs() {
  if (!avr_) return;
  avr_t* avr = Avr(avr_);
  const std::uint8_t status = unit_->ReadPort(kBase + 1);
  const std::uint8_t sLevels = static_cast<std::uint8_t>(((status ^ 0x80) >> 3) & 0x1F);
  if (unitDelay_.load() == 0 && levels_.empty())
    avr->data[kPinC] = static_cast<std::uint8_t>((avr->data[kPinC] & ~0x1F) | sLevels);
  const std::uint8_t control = unit_->ReadPort(kBase + 2);
  const std::uint8_t cLevels = static_cast<std::uint8_t>((control ^ 0x0B) & 0x0F);
  const std::uint64_t delay = unitDelay_.load();
  if (delay == 0 && levels_.empty()) {
    lastC_ = lastB_ = 0xFF;
    appliedC_ = sLevels;
    appliedB_ = cLevels;
    avr->data[kPinB] = static_cast<std::uint8_t>((avr->data[kPinB] & ~0x3C) | (cLevels << 2));
    return;
  }
  // What the board sees stays what it last got, whatever the simulator does with the pins.
  avr->data[kPinC] = static_cast<std::uint8_t>((avr->data[kPinC] & ~0x1F) | appliedC_);
  avr->data[kPinB] = static_cast<std::uint8_t>((avr->data[kPinB] & ~0x3C) | (appliedB_ << 2));
  if (sLevels == lastC_ && cLevels == lastB_) return;
  lastC_ = sLevels;
  lastB_ = cLevels;
  levels_.push_back({avr->cycle + std::max<std::uint64_t>(delay, 1), sLevels, cLevels});
  avr_cycle_timer_register(avr, std::max<std::uint64_t>(delay, 1), LevelsTimer, this);
}

void BridgeRig::ApplyInputs() {
  avr_t* avr = Avr(avr_);
  std::size_t n = 0;
  while (n < levels_.size() && levels_[n].at <= avr->cycle) {
    appliedC_ = levels_[n].c;
    appliedB_ = levels_[n].b;
    avr->data[kPinC] = static_cast<std::uint8_t>((avr->data[kPinC] & ~0x1F) | appliedC_);
    avr->data[kPinB] = static_cast<std::uint8_t>((avr->data[kPinB] & ~0x3C) | (appliedB_ << 2));
    ++n;
  }
  levels_.erase(levels_.begin(), levels_.begin() + static_cast<long>(n));
}

void BridgeRig::ReleaseHeld() {
  const std::uint64_t now = Avr(avr_)->cycle;
  for (std::size_t i = 0; i < held_.size();) {
    if (held_[i].at > now) {
      ++i;
      continue;
    }
    auto& to = held_[i].toBoard ? toBoard_ : toHost_;
    to.insert(to.end(), held_[i].bytes.begin(), held_[i].bytes.end());
    held_.erase(held_.begin() + static_cast<long>(i));
  }
}

void BridgeRig::OnUartOut(std::uint8_t byte) {
  if (unplugged_ || muted_) return;
  fromBoard_->Feed(byte, toHost_, interventions_);
}

std::uint64_t BridgeRig::FeedOne(std::uint64_t when) {
  // One byte per byte time, as the wire would deliver them.
  if (toBoardAt_ >= toBoard_.size() || xoff_) {
    feeding_ = false;
    return 0;
  }
  avr_raise_irq(avr_io_getirq(Avr(avr_), AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT),
                toBoard_[toBoardAt_++]);
  if (toBoardAt_ == toBoard_.size()) {
    toBoard_.clear();
    toBoardAt_ = 0;
  }
  return when + cyclesPerByte_;
}

void BridgeRig::OnXoff(bool off) {
  xoff_ = off;
  // The receiver has room again: the line goes on at once, not at the next look at the
  // terminal, as a wire with flow control would.
  if (!off && !feeding_ && toBoardAt_ < toBoard_.size() && avr_) {
    feeding_ = true;
    avr_cycle_timer_register(Avr(avr_), cyclesPerByte_, FeedTimer, this);
  }
}

void BridgeRig::Unplug() {
  unplugged_ = true;
  ::close(master_);
  master_ = -1;
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  slaveKeep_ = -1;
  toHost_.clear();
  toBoard_.clear();
  toBoardAt_ = 0;
}

void BridgeRig::PumpTerminal() {
  if (master_ < 0) return;
  if (!held_.empty()) ReleaseHeld();
  std::uint8_t buf[4096];
  // Only as much as the board could take soon: the terminal's buffer holds the rest, and the
  // host feels the back-pressure as a real line's would.
  // Nothing before the firmware has its receiver on, a millisecond in: bytes would be lost.
  if (Avr(avr_)->cycle > 16000 && toBoard_.size() - toBoardAt_ < 2048) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (options_.unplugAfter >= 0 && hostBytes_ >= options_.unplugAfter) {
          Unplug();
          return;
        }
        if (options_.muteAfter >= 0 && hostBytes_ >= options_.muteAfter) {
          muted_ = true;
          toHost_.clear();
          continue;
        }
        ++hostBytes_;
        fromHost_->Feed(buf[i], toBoard_, interventions_);
      }
    }
  }
  if (!feeding_ && toBoardAt_ < toBoard_.size() && !xoff_) {
    feeding_ = true;
    avr_cycle_timer_register(Avr(avr_), cyclesPerByte_, FeedTimer, this);
  }
  if (!toHost_.empty()) {
    ssize_t n = ::write(master_, toHost_.data(), toHost_.size());
    if (n > 0) toHost_.erase(toHost_.begin(), toHost_.begin() + n);
    // No host has the line open: its bytes go nowhere, as on a real port nobody reads.
    else if (n < 0 && errno == EIO) toHost_.clear();
  }
}

void BridgeRig::Run() {
  avr_t* avr = Avr(avr_);
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t nextLook = 0;
  while (!stop_) {
    int state = avr_run(avr);
    if (state == cpu_Done || state == cpu_Crashed) break;
    if (avr->cycle < nextLook) continue;
    nextLook = avr->cycle + kBatchCycles;
    cycles_ = avr->cycle;
    DriveInputs();
    // A board that talks to a host nobody reads waits, as the host's buffers would make it.
    if (toHost_.size() > 65536 && master_ >= 0) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
    PumpTerminal();
    if (options_.realTime) {
      const double sim = static_cast<double>(avr->cycle) / 16e6;
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (sim > wall + 0.002) {
        // Idle until the wall clock catches up or the host writes; with no host on the line
        // the terminal only says so (POLLHUP) at once.
        pollfd p{master_, POLLIN, 0};
        if (master_ < 0 || (::poll(&p, 1, 1) > 0 && (p.revents & POLLHUP))) ::usleep(1000);
      }
    }
  }
  cycles_ = avr->cycle;
}

}  // namespace corvane::test
