#include "carts/Ed64.h"

#include <cstdio>
#include <cstring>

#include "link/PortTrace.h"

namespace corvane {

namespace {

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::string Hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

Ed64::Ed64(SerialLine& line, Ed64Options options) : line_(line), options_(options) {}

bool Ed64::Fail(Failure f, std::string text) {
  failure_ = f;
  error_ = std::move(text);
  if (trace) trace->Note("failed: " + error_);
  return false;
}

bool Ed64::FailIo(SerialLine::Io io, const std::string& during) {
  const std::string on = "The EverDrive-64 on " + line_.Device();
  switch (io) {
    case SerialLine::Io::Timeout:
      return Fail(Failure::Timeout, on + " stopped taking data during " + during +
                                        ": nothing moved for " + std::to_string(options_.answerMs / 1000) +
                                        " s.");
    case SerialLine::Io::Closed:
      return Fail(Failure::Closed, on + " went away (unplugged?) during " + during + ".");
    case SerialLine::Io::Stopped: return Fail(Failure::Stopped, "Cancelled during " + during + ".");
    default: return Fail(Failure::Io, on + " failed during " + during + ": " + line_.Why() + ".");
  }
}

bool Ed64::Send(char letter, std::uint32_t address, std::uint32_t units, std::uint32_t arg) {
  failure_ = Failure::None;
  error_.clear();
  std::uint8_t cmd[16] = {'c', 'm', 'd', static_cast<std::uint8_t>(letter)};
  PutBe32(cmd + 4, address);
  PutBe32(cmd + 8, units);
  PutBe32(cmd + 12, arg);
  if (trace)
    trace->Note("> cmd" + std::string(1, letter) + " " + Hex32(address) + " " + Hex32(units) + " " +
                Hex32(arg));
  const SerialLine::Io io = line_.Write(cmd, sizeof cmd, options_.answerMs, stop);
  if (io != SerialLine::Io::Ok) return FailIo(io, std::string("the command '") + letter + "'");
  return true;
}

bool Ed64::Test() {
  if (!Send('t', 0, 0, 0)) return false;
  std::uint8_t answer[16];
  const SerialLine::Io io = line_.Read(answer, sizeof answer, options_.answerMs, stop);
  const std::string on = "The EverDrive-64 on " + line_.Device();
  if (io == SerialLine::Io::Timeout)
    return Fail(Failure::NoAnswer, on + " did not answer: switch the console on and leave it in "
                                        "the cart's menu, then send again.");
  if (io != SerialLine::Io::Ok) return FailIo(io, "the test command");
  if (trace) trace->Note("< " + std::string(reinterpret_cast<char*>(answer), 4));
  if (std::memcmp(answer, "cmdr", 4) == 0) return true;
  if (std::memcmp(answer, "cmdk", 4) == 0)
    return Fail(Failure::OldOs, on + " runs an old cart OS (it answers \"cmdk\"): uploads over "
                                     "USB need an OS that answers \"cmdr\"; update the cart's OS.");
  return Fail(Failure::Unexpected, on + " answered the test command with something else: is "
                                        "it an EverDrive-64?");
}

bool Ed64::Fill(std::uint32_t address, std::uint32_t bytes, std::uint32_t value) {
  return Send('c', address, bytes / ed64::kUnit, value);
}

bool Ed64::BeginWrite(std::uint32_t address, std::uint32_t bytes) {
  return Send('W', address, bytes / ed64::kUnit, 0);
}

bool Ed64::Data(const std::uint8_t* data, std::size_t n) {
  const SerialLine::Io io = line_.Write(data, n, options_.answerMs, stop);
  return io == SerialLine::Io::Ok || FailIo(io, "the image write");
}

bool Ed64::Start(const std::string& saveName) {
  if (!Send('s', 0, 0, saveName.empty() ? 0 : 1)) return false;
  if (saveName.empty()) return true;
  std::uint8_t name[ed64::kSaveNameSize] = {};
  std::memcpy(name, saveName.data(), std::min(saveName.size(), sizeof name - 1));
  return Data(name, sizeof name);
}

}  // namespace corvane
