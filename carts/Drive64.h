// The 64drive's USB protocol over its FIFO line: a command byte, "CMD", big-endian 32-bit
// arguments, then the command's data; the cart answers with any data the command returns,
// then "CMP" and the command byte. There is no boot command: the console is switched on after
// the upload.
#pragma once

#include <cstdint>
#include <string>

#include "carts/FtdiLink.h"

namespace corvane {

class PortTrace;

namespace drive64 {
inline constexpr std::uint8_t kUpload = 0x20;
inline constexpr std::uint8_t kSetSaveType = 0x70;
inline constexpr std::uint8_t kSetCic = 0x72;  // HW2 only
inline constexpr std::uint8_t kVersion = 0x80;
inline constexpr std::uint8_t kBankCartRom = 1;
inline constexpr std::uint32_t kMagic = 0x55444556;  // "UDEV"
inline constexpr std::uint16_t kVariantHw1 = 0x4100;
inline constexpr std::uint16_t kVariantHw2 = 0x4200;
inline constexpr std::uint32_t kMaxChunk = (16u << 20) - 512;  // the length has 24 bits
}  // namespace drive64

struct Drive64Version {
  std::uint16_t variant = 0;
  std::uint16_t firmware = 0;  // 205 is 2.05
  std::uint32_t magic = 0;
};

struct Drive64Options {
  int answerMs = 3000;
};

class Drive64 {
 public:
  explicit Drive64(FtdiLink& link, Drive64Options options = {});

  enum class Failure { None, Timeout, Closed, Stopped, Unexpected, Io };
  Failure LastFailure() const { return failure_; }
  const std::string& Error() const { return error_; }

  SerialLine::StopCheck stop;
  PortTrace* trace = nullptr;

  // 0x80; false for a device whose magic is not "UDEV".
  bool GetVersion(Drive64Version* version);
  // 0x70 with the 64drive's own numbering.
  bool SetSaveType(std::uint32_t type);
  // 0x72 with the 64drive's numbering of the chips.
  bool SetCic(std::uint32_t type);
  // 0x20 to the cartridge ROM bank at `offset`; `length` a multiple of 512, under 16 MiB.
  bool Upload(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);

 private:
  bool Command(std::uint8_t cmd, std::initializer_list<std::uint32_t> args, const std::uint8_t* data,
               std::size_t length, std::uint8_t* answer, std::size_t answerLength);
  bool Fail(Failure f, std::string text);

  FtdiLink& link_;
  Drive64Options options_;
  Failure failure_ = Failure::None;
  std::string error_;
};

}  // namespace corvane
