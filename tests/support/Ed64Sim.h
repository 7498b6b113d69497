// An EverDrive-64 in its menu, in software, from the cart's public USB protocol: 16-byte
// commands over a pseudo-terminal, the test command answered, fills and writes kept in 64 MiB
// of cartridge memory, the start command with its save-file name. Switches for a console that
// is off, an old cart OS, a cart that stops reading, and a line that goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct Ed64SimOptions {
  bool consoleOff = false;     // nothing is ever answered
  bool oldOs = false;          // the test command is answered "cmdk"
  long long stopReadingAfter = -1;  // bytes from the host, then the cart reads no more
  long long closeAfter = -1;        // bytes from the host, then the line goes away
};

struct Ed64Frame {
  char letter = 0;
  std::uint32_t address = 0, units = 0, arg = 0;
};

class Ed64Sim {
 public:
  explicit Ed64Sim(Ed64SimOptions options = {});
  ~Ed64Sim();
  Ed64Sim(const Ed64Sim&) = delete;
  Ed64Sim& operator=(const Ed64Sim&) = delete;

  bool Start(std::string* why);
  const std::string& Device() const { return device_; }
  void Stop();

  // After Stop.
  const std::vector<Ed64Frame>& Frames() const { return frames_; }
  const std::uint8_t* Rom() const { return rom_.get(); }
  std::uint64_t Written() const { return written_; }  // bytes of the last write
  bool Started() const { return started_; }
  const std::string& SaveName() const { return saveName_; }
  std::uint64_t StrayBytes() const { return stray_; }
  std::uint64_t BytesSoFar() const { return bytesSoFar_.load(); }

  static constexpr std::uint32_t kRomSize = 64u << 20;

 private:
  void Run();
  void Feed(const std::uint8_t* p, std::size_t n);
  void Execute();
  void Reply(const char* tag);

  Ed64SimOptions options_;
  int master_ = -1, slaveKeep_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytesSoFar_{0};
  bool closed_ = false;

  struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> rom_;
  std::uint8_t cmd_[16] = {};
  std::size_t have_ = 0;
  std::uint64_t dataLeft_ = 0;   // bytes still to come for a W
  std::uint64_t dataAt_ = 0;     // where they go in the cartridge memory
  bool readingName_ = false;
  std::string nameBuffer_;
  std::vector<Ed64Frame> frames_;
  std::uint64_t hostBytes_ = 0, written_ = 0, stray_ = 0;
  bool started_ = false;
  std::string saveName_;
};

}  // namespace corvane::test
