/*
 * Simulates the cart on a pseudo-terminal, from a thread that Start launches. Run reads what the
 * host sends and hands it to Feed, which takes it as 16-byte commands, ROM data or a file name;
 * Execute acts on a command and sets which of these comes next. The options can make it go quiet,
 * stop reading or close the port after a number of bytes.
 */
#include "tests/support/Ed64Sim.h"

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
constexpr std::uint32_t kRomBase = 0x10000000;
}  // namespace

// rom_ comes from calloc, so it has to go back through free, not delete.
void Ed64Sim::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

Ed64Sim::Ed64Sim(Ed64SimOptions options)
    : options_(options), rom_(static_cast<std::uint8_t*>(std::calloc(kRomSize, 1))) {}

Ed64Sim::~Ed64Sim() {
  // The thread uses master_, so it has to end before the descriptors are closed.
  Stop();
  if (master_ >= 0) ::close(master_);
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
}

bool Ed64Sim::Start(std::string* why) {
  if (!OpenRawPty(&master_, &slaveKeep_, &device_, why)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Ed64Sim::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Ed64Sim::Run() {
  std::vector<std::uint8_t> in(1u << 20);
  while (!stop_) {
    long long limit = -1;
    if (options_.stopReadingAfter >= 0) limit = options_.stopReadingAfter;
    // The smaller limit wins: 1000 for stopReadingAfter and 500 for closeAfter give 500, and -1
    // means none.
    if (options_.closeAfter >= 0 && (limit < 0 || options_.closeAfter < limit)) limit = options_.closeAfter;
    const bool reading = !closed_ && (limit < 0 || static_cast<long long>(hostBytes_) < limit);
    if (!closed_ && options_.closeAfter >= 0 && static_cast<long long>(hostBytes_) >= options_.closeAfter) {
      ::close(master_);
      ::close(slaveKeep_);
      master_ = slaveKeep_ = -1;
      closed_ = true;
      continue;
    }
    pollfd p{master_, static_cast<short>(reading ? POLLIN : 0), 0};
    if (::poll(&p, 1, 50) <= 0 || !reading || !(p.revents & POLLIN)) continue;
    std::size_t want = in.size();
    // Cutting the read makes the count stop exactly at the limit: with 900 of 1000 bytes in, at
    // most 100 are asked for.
    if (limit >= 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(limit - static_cast<long long>(hostBytes_)));
    const ssize_t n = ::read(master_, in.data(), want);
    if (n <= 0) continue;
    hostBytes_ += static_cast<std::uint64_t>(n);
    bytesSoFar_ = hostBytes_;
    Feed(in.data(), static_cast<std::size_t>(n));
  }
}

void Ed64Sim::Reply(const char* tag) {
  if (options_.consoleOff) return;
  std::uint8_t out[16] = {};
  std::memcpy(out, tag, 4);
  const std::uint8_t* p = out;
  std::size_t n = sizeof out;
  // A terminal may take only part of the 16 bytes, so the rest is retried, with waits of at most
  // 50 ms so that Stop is noticed.
  while (n > 0 && !stop_) {
    const ssize_t w = ::write(master_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd pf{master_, POLLOUT, 0};
      ::poll(&pf, 1, 50);
    }
  }
}

void Ed64Sim::Feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (dataLeft_ > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, dataLeft_));
      if (dataAt_ + take <= kRomSize) std::memcpy(rom_.get() + dataAt_, p, take);
      dataAt_ += take;
      written_ += take;
      dataLeft_ -= take;
      p += take;
      n -= take;
      continue;
    }
    if (readingName_) {
      const std::size_t take = std::min<std::size_t>(n, 256 - nameBuffer_.size());
      nameBuffer_.append(reinterpret_cast<const char*>(p), take);
      p += take;
      n -= take;
      if (nameBuffer_.size() == 256) {
        readingName_ = false;
        // Without a zero byte, find returns npos and all 256 characters are kept.
        saveName_ = nameBuffer_.substr(0, nameBuffer_.find('\0'));
        started_ = true;
      }
      continue;
    }
    const std::uint8_t b = *p++;
    --n;
    if (have_ < 3 && b != static_cast<std::uint8_t>("cmd"[have_])) {
      ++stray_;
      // A wrong byte may itself start a command: "ccmd" counts one stray c and still matches.
      have_ = b == 'c' ? 1 : 0;
      if (have_) cmd_[0] = b;
      continue;
    }
    cmd_[have_++] = b;
    if (have_ == 16) {
      have_ = 0;
      Execute();
    }
  }
}

void Ed64Sim::Execute() {
  Ed64Frame f{static_cast<char>(cmd_[3]), Be32(cmd_ + 4), Be32(cmd_ + 8), Be32(cmd_ + 12)};
  frames_.push_back(f);
  // Widened first, since a 32-bit count of blocks times 512 could overflow.
  const std::uint64_t bytes = std::uint64_t{f.units} * 512;
  switch (f.letter) {
    case 't': return Reply(options_.oldOs ? "cmdk" : "cmdr");
    case 'c':
      if (f.address >= kRomBase && f.address - kRomBase + bytes <= kRomSize)
        std::memset(rom_.get() + (f.address - kRomBase), static_cast<int>(f.arg & 0xFF), bytes);
      return;
    case 'W':
      // No answer is sent; Feed takes the next `bytes` bytes as ROM data before it looks for a
      // command again.
      dataLeft_ = bytes;
      dataAt_ = f.address - kRomBase;
      written_ = 0;
      return;
    case 's':
      if (f.arg == 1) {
        readingName_ = true;
        nameBuffer_.clear();
      } else {
        started_ = true;
      }
      return;
    default: return;
  }
}

}  // namespace corvane::test
