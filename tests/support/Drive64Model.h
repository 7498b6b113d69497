// A 64drive behind the libftdi seam, from the cart's public USB protocol: commands with "CMD",
// the version answer, uploads into the cartridge ROM bank, save type and CIC kept; answers end
// "CMP" and the command byte. It answers as the bytes arrive, so a read finds its answer or
// nothing. Switches for a stall, a wrong completion, an unplugged cart, a HW1 and a stranger.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "carts/FtdiLink.h"

namespace corvane::test {

struct Drive64ModelOptions {
  bool hw1 = false;
  bool badMagic = false;
  std::uint8_t stallOn = 0;     // the nth command with this byte is never completed
  std::uint8_t wrongCmpOn = 0;  // completed with another command byte
  std::uint8_t unplugOn = 0;    // the cart goes away when this command arrives
  int faultNth = 1;
};

struct Drive64Frame {
  std::uint8_t cmd = 0;
  std::vector<std::uint32_t> args;
  std::uint32_t dataLength = 0;
};

// What the cart holds; shared with the link so that a test can read it after the send.
struct Drive64State {
  std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(64u << 20, 0);
  std::uint64_t romHigh = 0;
  std::int64_t saveType = -1;
  std::int64_t cic = -1;  // the argument as given
  std::vector<Drive64Frame> frames;
  std::uint64_t strayBytes = 0;
  bool opened = false;
};

class Drive64Model : public FtdiLink {
 public:
  Drive64Model(Drive64ModelOptions options, std::shared_ptr<Drive64State> state);
  Io Write(const std::uint8_t* data, std::size_t count, int idleMs,
           const SerialLine::StopCheck& stop) override;
  Io Read(std::uint8_t* data, std::size_t count, int idleMs,
          const SerialLine::StopCheck& stop) override;
  std::string Why() const override { return why_; }
  std::string Name() const override { return "64drive (serial MODEL1)"; }

 private:
  void Feed(std::uint8_t b);
  void Complete();
  std::size_t ArgCount(std::uint8_t cmd) const;

  Drive64ModelOptions options_;
  std::shared_ptr<Drive64State> state_;
  std::vector<std::uint8_t> head_;
  std::uint32_t dataLeft_ = 0;
  std::uint64_t dataAt_ = 0;
  std::deque<std::uint8_t> out_;
  bool unplugged_ = false;
  bool stalled_ = false;
  int seen_[256] = {};
  std::string why_;
};

}  // namespace corvane::test
