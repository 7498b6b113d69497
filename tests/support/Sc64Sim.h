// A SummerCart64 that exists only in software, written from the cart's public USB
// documentation: it speaks over a pseudo-terminal (the host opens Device() as it would open
// /dev/ttyUSB0), keeps the cart's memory (64 MiB SDRAM, the EEPROM, the data buffer), its
// config table and CIC parameters, and answers every command as the documentation says,
// ERR cases included. Switches make it misbehave the ways a real line can.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct Sc64SimOptions {
  std::uint16_t major = 2, minor = 20;
  std::uint32_t revision = 0;
  std::string identifier = "SCv2";
  std::string successTag = "CMP";  // "RSP" in the current documentation

  // PKT frames (an IS-Viewer text) sent before every answer.
  int packetsBeforeAnswers = 0;
  // The nth (1-based) command with this id is handled as the fault says; 0: none.
  char stallOn = 0;      // read, never answered
  char truncateOn = 0;   // answered with a header that promises 8 bytes, 3 of them sent
  char wrongIdOn = 0;    // answered with another command byte
  char garbageOn = 0;    // answered with bytes that are no frame
  char closeOn = 0;      // the line goes away instead of the answer (unplugged)
  char refuseOn = 0;     // answered ERR whatever it asked
  int faultNth = 1;
  // The cart stops reading after this many bytes from the host (a write stalls); -1: never.
  long long stopReadingAfter = -1;
};

// One command as the cart received it.
struct SimFrame {
  char id = 0;
  std::uint32_t arg0 = 0, arg1 = 0;
  std::uint32_t dataLength = 0;
  bool answeredOk = false;
};

class Sc64Sim {
 public:
  explicit Sc64Sim(Sc64SimOptions options = {});
  ~Sc64Sim();
  Sc64Sim(const Sc64Sim&) = delete;
  Sc64Sim& operator=(const Sc64Sim&) = delete;

  // Touches all of SDRAM now, so that a benchmark's timed send does not pay for the pages.
  void TouchMemory();
  // Opens the pseudo-terminal and starts answering on a thread. false with *why set.
  bool Start(std::string* why);
  const std::string& Device() const { return device_; }
  // Stops the thread; what the cart holds may be read after this.
  void Stop();

  // After Stop.
  const std::vector<SimFrame>& Frames() const { return frames_; }
  const std::uint8_t* Sdram() const { return sdram_.get(); }
  std::uint32_t Config(std::uint32_t id) const { return config_[id]; }
  std::uint8_t CicSeed() const { return cicSeed_; }
  std::uint64_t CicChecksum() const { return cicChecksum_; }
  bool CicDisabled() const { return cicDisabled_; }
  std::uint64_t BytesFromHost() const { return hostBytes_; }
  // The same while it runs, for a test that waits for the host to be under way.
  std::uint64_t BytesSoFar() const { return bytesSoFar_.load(); }
  // The highest SDRAM byte written, plus one.
  std::uint64_t SdramHigh() const { return sdramHigh_; }
  // Bytes that arrived outside any frame ("CMD" expected).
  std::uint64_t StrayBytes() const { return stray_; }

  static constexpr std::uint32_t kSdramSize = 64u << 20;
  static constexpr std::uint32_t kConfigCount = 15;

 private:
  void Run();
  void Feed(const std::uint8_t* p, std::size_t n);
  void Execute();
  void ResetState();
  bool Send(const std::uint8_t* p, std::size_t n);
  void Answer(bool ok, const std::vector<std::uint8_t>& data);
  std::uint8_t* Memory(std::uint32_t address, std::uint32_t length);

  Sc64SimOptions options_;
  int master_ = -1;
  int slaveKeep_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytesSoFar_{0};
  bool closed_ = false;
  bool stalled_ = false;  // a stall fault: everything after is read and ignored

  // The cart's state (the thread's while it runs).
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> sdram_;
  std::uint8_t eeprom_[2048] = {};
  std::uint8_t buffer_[8192] = {};
  std::uint32_t config_[kConfigCount] = {};
  std::uint8_t cicSeed_ = 0;
  std::uint64_t cicChecksum_ = 0;
  bool cicDisabled_ = false;

  // The frame being received.
  std::uint8_t head_[12] = {};
  std::size_t headHave_ = 0;
  std::uint32_t dataLeft_ = 0;
  std::uint8_t* dataTo_ = nullptr;  // where an M's data go (null: out of range, dropped)
  std::vector<SimFrame> frames_;
  std::uint64_t hostBytes_ = 0;
  std::uint64_t sdramHigh_ = 0;
  std::uint64_t stray_ = 0;
  int seen_[256] = {};
};

}  // namespace corvane::test
