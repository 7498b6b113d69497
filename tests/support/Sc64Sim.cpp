/*
 * Plays the cart's end of a serial line over a pseudo-terminal, on a thread of its own. Run reads
 * whatever bytes have arrived and passes them to Feed, which puts frames together and calls
 * Execute when one is complete; Execute applies a due fault or carries out the command, and
 * replies through Answer and Send. The thread owns the memory, tables and counters without a lock,
 * so tests read them only after Stop has joined it; stop_ and bytesSoFar_ are atomic for use while
 * it runs.
 */
#include "tests/support/Sc64Sim.h"

#include "tests/support/RawPty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane::test {

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The documented range of each config option; 12 (the button's state) can only be read.
bool ConfigValueValid(std::uint32_t id, std::uint32_t v) {
  switch (id) {
    case 0: case 1: case 2: case 9: case 14: return v <= 1;
    case 3: case 8: case 13: return v <= 3;
    case 4: return v == 0 || (v >= 4 && v <= 0x03FFFFFC && v % 4 == 0);
    case 5: return v <= 4;
    case 6: return v <= 7;
    case 7: return v <= 0xFF || v == 0xFFFF;
    case 10: return v <= 1;
    case 11: return v <= 2;
    default: return false;
  }
}

}  // namespace

void Sc64Sim::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

Sc64Sim::Sc64Sim(Sc64SimOptions options)
    // calloc: the 64 MiB cost pages only where an image lands.
    : options_(std::move(options)), sdram_(static_cast<std::uint8_t*>(std::calloc(kSdramSize, 1))) {
  ResetState();
}

// The thread must be joined before the descriptors close, as it polls and writes to master_. After
// a closeOn fault both are -1 and are not closed again.
Sc64Sim::~Sc64Sim() {
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
}

// Shared by the constructor and the 'R' command. Memory contents, recorded frames and the counts
// in seen_ stay as they are.
void Sc64Sim::ResetState() {
  static constexpr std::uint32_t kDefaults[kConfigCount] = {1, 0, 0, 0, 0, 0, 0, 0xFFFF,
                                                            3, 0, 0, 0, 0, 0, 0};
  std::memcpy(config_, kDefaults, sizeof config_);
  cicDisabled_ = false;
  cicSeed_ = 0x3F;
  cicChecksum_ = 0xA536C0F1D859ULL;
}

void Sc64Sim::TouchMemory() { std::memset(sdram_.get(), 0, kSdramSize); }

bool Sc64Sim::Start(std::string* why) {
  if (!OpenRawPty(&master_, &slaveKeep_, &device_, why)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// May be called twice or without Start. The 50 ms poll limits in Run and Send let the thread
// notice stop_ on a quiet line. The flag is never cleared, so a stopped simulator cannot be
// started again.
void Sc64Sim::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Sc64Sim::Run() {
  std::vector<std::uint8_t> in(1u << 20);
  while (!stop_) {
    const bool reading = !closed_ && (options_.stopReadingAfter < 0 ||
                                      static_cast<long long>(hostBytes_) < options_.stopReadingAfter);
    // When not reading, poll is only a 50 ms pause: it asks for no events, and skips a descriptor
    // of -1. Unread bytes pile up until the host's writes stall.
    pollfd p{master_, static_cast<short>(reading ? POLLIN : 0), 0};
    if (::poll(&p, 1, 50) <= 0 || !reading || !(p.revents & POLLIN)) continue;
    std::size_t want = in.size();
    if (options_.stopReadingAfter >= 0)
      want = std::min<std::size_t>(want, static_cast<std::size_t>(options_.stopReadingAfter - static_cast<long long>(hostBytes_)));
    const ssize_t n = ::read(master_, in.data(), want);
    if (n <= 0) continue;
    hostBytes_ += static_cast<std::uint64_t>(n);
    bytesSoFar_ = hostBytes_;
    Feed(in.data(), static_cast<std::size_t>(n));
  }
}

std::uint8_t* Sc64Sim::Memory(std::uint32_t address, std::uint32_t length) {
  struct Region {
    std::uint32_t base, size;
    std::uint8_t* at;
  } regions[] = {
      {0x00000000, kSdramSize, sdram_.get()},
      {0x05000000, sizeof buffer_, buffer_},
      {0x05002000, sizeof eeprom_, eeprom_},
  };
  for (const Region& r : regions) {
    // Summed in 64 bits, since 0xFFFFFFFF + 2 would wrap to 1 and pass as SDRAM. A range must lie
    // within one region: two bytes at 0x05001FFF run from buffer_ into eeprom_ and give null.
    const std::uint64_t end = std::uint64_t{address} + length;
    if (address >= r.base && end <= std::uint64_t{r.base} + r.size) return r.at + (address - r.base);
  }
  return nullptr;
}

void Sc64Sim::Feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // Tested on every turn because Execute can set either flag halfway through a chunk; the rest
    // is then dropped.
    if (stalled_ || closed_) return;
    if (dataLeft_ > 0) {
      const std::size_t take = std::min<std::size_t>(n, dataLeft_);
      if (dataTo_) {
        std::memcpy(dataTo_, p, take);
        dataTo_ += take;
      }
      dataLeft_ -= static_cast<std::uint32_t>(take);
      p += take;
      n -= take;
      if (dataLeft_ == 0) Execute();
      continue;
    }
    const std::uint8_t b = *p++;
    --n;
    // Finds the next head after noise: in "CCMD" the second C is a mismatch but may begin a frame,
    // so it becomes head_[0] and M and D complete the tag.
    if (headHave_ < 3 && b != static_cast<std::uint8_t>("CMD"[headHave_])) {
      ++stray_;
      headHave_ = b == 'C' ? 1 : 0;
      if (headHave_) head_[0] = b;
      continue;
    }
    head_[headHave_++] = b;
    if (headHave_ < 12) continue;
    headHave_ = 0;
    SimFrame f;
    f.id = static_cast<char>(head_[3]);
    f.arg0 = Be32(head_ + 4);
    f.arg1 = Be32(head_ + 8);
    // Only these two are followed by data, arg1 bytes of it; for the others arg1 is a plain
    // argument.
    if (f.id == 'M' || f.id == 'U') f.dataLength = f.arg1;
    frames_.push_back(f);
    dataLeft_ = f.dataLength;
    dataTo_ = f.id == 'M' ? Memory(f.arg0, f.arg1) : nullptr;
    if (f.id == 'M' && dataTo_ && f.arg0 < kSdramSize)
      sdramHigh_ = std::max<std::uint64_t>(sdramHigh_, std::uint64_t{f.arg0} + f.arg1);
    if (dataLeft_ == 0) Execute();
  }
}

bool Sc64Sim::Send(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && !stop_) {
    const ssize_t w = ::write(master_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    // No room to write at the moment: wait for some, but wake every 50 ms so that Stop works when
    // the host does not read.
    pollfd pf{master_, POLLOUT, 0};
    ::poll(&pf, 1, 50);
  }
  return n == 0;
}

void Sc64Sim::Answer(bool ok, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < options_.packetsBeforeAnswers; ++i) {
    static const char kText[] = "hello from the N64\n";
    out.insert(out.end(), {'P', 'K', 'T', 'I'});
    PutBe32(out, sizeof kText - 1);
    out.insert(out.end(), kText, kText + sizeof kText - 1);
  }
  const std::string& tag = ok ? options_.successTag : std::string("ERR");
  out.insert(out.end(), tag.begin(), tag.end());
  out.push_back(static_cast<std::uint8_t>(frames_.back().id));
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  frames_.back().answeredOk = ok;
  Send(out.data(), out.size());
}

void Sc64Sim::Execute() {
  SimFrame& f = frames_.back();
  const auto id = static_cast<std::uint8_t>(f.id);
  // Counts per id, so with faultNth 2 the second command of that id is hit and the third is served
  // again. The test for 0 keeps an id of 0 from matching the unset switches.
  if (f.id != 0 && ++seen_[id] == options_.faultNth) {
    if (f.id == options_.stallOn) {
      stalled_ = true;
      return;
    }
    if (f.id == options_.closeOn) {
      ::close(master_);
      ::close(slaveKeep_);
      master_ = slaveKeep_ = -1;
      closed_ = true;
      return;
    }
    if (f.id == options_.truncateOn) {
      std::vector<std::uint8_t> out(options_.successTag.begin(), options_.successTag.end());
      out.push_back(id);
      PutBe32(out, 8);
      out.insert(out.end(), {1, 2, 3});
      Send(out.data(), out.size());
      // Later replies would otherwise supply the 5 missing bytes.
      stalled_ = true;
      return;
    }
    if (f.id == options_.wrongIdOn) {
      std::vector<std::uint8_t> out(options_.successTag.begin(), options_.successTag.end());
      out.push_back(f.id == 'v' ? 'V' : 'v');
      PutBe32(out, 0);
      Send(out.data(), out.size());
      return;
    }
    // The command is not carried out, but an 'M' has already put its data in memory by now.
    if (f.id == options_.refuseOn) return Answer(false, {});
    if (f.id == options_.garbageOn) {
      static const std::uint8_t kNoise[] = {'H', 'E', 'L', 'L', 'O', 0x00, 0xFF, 0x7F};
      Send(kNoise, sizeof kNoise);
      return;
    }
  }

  std::vector<std::uint8_t> data;
  switch (f.id) {
    case 'v':
      data.assign(options_.identifier.begin(), options_.identifier.end());
      return Answer(true, data);
    case 'V':
      data = {static_cast<std::uint8_t>(options_.major >> 8), static_cast<std::uint8_t>(options_.major),
              static_cast<std::uint8_t>(options_.minor >> 8), static_cast<std::uint8_t>(options_.minor)};
      PutBe32(data, options_.revision);
      return Answer(true, data);
    case 'R':
      ResetState();
      return Answer(true, data);
    case 'B':
      // arg0 holds the flag in bit 24, the seed in bits 16 to 23 and the checksum's top 16 bits:
      // 0x013FA536 with arg1 0xC0F1D859 gives true, 0x3F and 0xA536C0F1D859.
      cicDisabled_ = (f.arg0 >> 24) & 1;
      cicSeed_ = static_cast<std::uint8_t>(f.arg0 >> 16);
      cicChecksum_ = std::uint64_t{f.arg0 & 0xFFFF} << 32 | f.arg1;
      return Answer(true, data);
    case 'c':
      if (f.arg0 >= kConfigCount) return Answer(false, data);
      PutBe32(data, config_[f.arg0]);
      return Answer(true, data);
    case 'C':
      if (f.arg0 >= kConfigCount || !ConfigValueValid(f.arg0, f.arg1)) return Answer(false, data);
      config_[f.arg0] = f.arg1;
      return Answer(true, data);
    case 'm':
      if (std::uint8_t* at = Memory(f.arg0, f.arg1)) {
        data.assign(at, at + f.arg1);
        return Answer(true, data);
      }
      return Answer(false, data);
    case 'M':
      // Out of range: the data were read all the same, then refused.
      return Answer(Memory(f.arg0, f.arg1) != nullptr, data);
    case 'U':
      return;  // no answer, as documented
    default:
      PutBe32(data, 0xFFFFFFFF);
      return Answer(false, data);
  }
}

}  // namespace corvane::test
