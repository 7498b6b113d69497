// The EverDrive-64's USB protocol (X7 and V3, through the cart's menu OS), over its serial line.
//
// Every command is 16 bytes: "cmd", a letter, a big-endian 32-bit address, a 32-bit length in
// 512-byte units and a 32-bit argument. Only the test command is answered: 16 bytes starting
// "cmdr" ("cmdk" from an old cart OS). A write is followed by its data, padded to 512 bytes.
// The console must be on and in the cart's menu; the cart takes no boot chip over USB (its OS
// finds it), and the save type travels in the image's header (the "ED" marker).
#pragma once

#include <cstdint>
#include <string>

#include "carts/SerialLine.h"

namespace corvane {

class PortTrace;

namespace ed64 {
inline constexpr std::uint32_t kRomBase = 0x10000000;
// An image shorter than this gets the area the boot checksum covers cleared first.
inline constexpr std::uint32_t kChecksumArea = 0x101000;
inline constexpr std::uint32_t kUnit = 512;
inline constexpr std::size_t kSaveNameSize = 256;
}  // namespace ed64

struct Ed64Options {
  int answerMs = 2000;  // for the test command's answer and for a stalled write
};

class Ed64 {
 public:
  explicit Ed64(SerialLine& line, Ed64Options options = {});

  enum class Failure { None, NoAnswer, OldOs, Unexpected, Timeout, Closed, Stopped, Io };
  Failure LastFailure() const { return failure_; }
  const std::string& Error() const { return error_; }

  SerialLine::StopCheck stop;
  PortTrace* trace = nullptr;

  // 't': the cart answers "cmdr". NoAnswer: the console is off or not in the menu; OldOs:
  // "cmdk".
  bool Test();
  // 'c': `bytes` (a multiple of 512) from `address` set to `value`.
  bool Fill(std::uint32_t address, std::uint32_t bytes, std::uint32_t value);
  // 'W': `bytes` (a multiple of 512) follow at `address`; then Data() with them, in pieces.
  bool BeginWrite(std::uint32_t address, std::uint32_t bytes);
  bool Data(const std::uint8_t* data, std::size_t n);
  // 's': starts the image; `saveName` (under 256 bytes; "" for none) names its save file on
  // the cart's SD card.
  bool Start(const std::string& saveName);

 private:
  bool Send(char letter, std::uint32_t address, std::uint32_t units, std::uint32_t arg);
  bool FailIo(SerialLine::Io io, const std::string& during);
  bool Fail(Failure f, std::string text);

  SerialLine& line_;
  Ed64Options options_;
  Failure failure_ = Failure::None;
  std::string error_;
};

}  // namespace corvane
