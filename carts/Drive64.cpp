#include "carts/Drive64.h"

#include <cstdio>
#include <vector>

#include "link/PortTrace.h"

namespace corvane {

namespace {

std::string CommandName(std::uint8_t cmd) {
  char b[48];
  const char* what = cmd == drive64::kUpload        ? "upload"
                     : cmd == drive64::kSetSaveType ? "save type"
                     : cmd == drive64::kSetCic      ? "CIC"
                     : cmd == drive64::kVersion     ? "version"
                                                    : "command";
  std::snprintf(b, sizeof b, "0x%02X (%s)", cmd, what);
  return b;
}

}  // namespace

Drive64::Drive64(FtdiLink& link, Drive64Options options) : link_(link), options_(options) {}

bool Drive64::Fail(Failure f, std::string text) {
  failure_ = f;
  error_ = std::move(text);
  if (trace) trace->Note("failed: " + error_);
  return false;
}

bool Drive64::Command(std::uint8_t cmd, std::initializer_list<std::uint32_t> args,
                      const std::uint8_t* data, std::size_t length, std::uint8_t* answer,
                      std::size_t answerLength) {
  failure_ = Failure::None;
  error_.clear();
  std::vector<std::uint8_t> head = {cmd, 'C', 'M', 'D'};
  for (std::uint32_t a : args)
    for (int s = 24; s >= 0; s -= 8) head.push_back(static_cast<std::uint8_t>(a >> s));
  const std::string name = CommandName(cmd);
  if (trace) trace->Note("> " + name + " +" + std::to_string(length) + " bytes");
  const std::string on = "The " + link_.Name();
  auto io = [&](FtdiLink::Io r, const std::string& what) {
    switch (r) {
      case FtdiLink::Io::Timeout:
        return Fail(Failure::Timeout, on + " " + what + " " + name + " within " +
                                          std::to_string(options_.answerMs / 1000) + " s.");
      case FtdiLink::Io::Closed:
        return Fail(Failure::Closed, on + " went away (unplugged?) during " + name + ".");
      case FtdiLink::Io::Stopped: return Fail(Failure::Stopped, "Cancelled during " + name + ".");
      default: return Fail(Failure::Io, on + " failed during " + name + ": " + link_.Why() + ".");
    }
  };
  FtdiLink::Io r = link_.Write(head.data(), head.size(), options_.answerMs, stop);
  if (r == FtdiLink::Io::Ok && length) r = link_.Write(data, length, options_.answerMs, stop);
  if (r != FtdiLink::Io::Ok) return io(r, "stopped taking data for");
  if (answerLength) {
    r = link_.Read(answer, answerLength, options_.answerMs, stop);
    if (r != FtdiLink::Io::Ok) return io(r, "did not answer");
  }
  std::uint8_t done[4];
  r = link_.Read(done, 4, options_.answerMs, stop);
  if (r != FtdiLink::Io::Ok) return io(r, "did not complete");
  if (done[0] != 'C' || done[1] != 'M' || done[2] != 'P' || done[3] != cmd) {
    char got[32];
    std::snprintf(got, sizeof got, "%02X %02X %02X %02X", done[0], done[1], done[2], done[3]);
    return Fail(Failure::Unexpected, on + " ended " + name + " with " + got + " instead of \"CMP\" and the command.");
  }
  if (trace) trace->Note("< CMP " + name);
  return true;
}

bool Drive64::GetVersion(Drive64Version* v) {
  std::uint8_t a[8];
  if (!Command(drive64::kVersion, {}, nullptr, 0, a, sizeof a)) return false;
  v->variant = static_cast<std::uint16_t>(a[0] << 8 | a[1]);
  v->firmware = static_cast<std::uint16_t>(a[2] << 8 | a[3]);
  v->magic = std::uint32_t{a[4]} << 24 | std::uint32_t{a[5]} << 16 | std::uint32_t{a[6]} << 8 | a[7];
  if (v->magic != drive64::kMagic)
    return Fail(Failure::Unexpected, "The " + link_.Name() + " is no 64drive: its version answer lacks \"UDEV\".");
  return true;
}

bool Drive64::SetSaveType(std::uint32_t type) { return Command(drive64::kSetSaveType, {type}, nullptr, 0, nullptr, 0); }

bool Drive64::SetCic(std::uint32_t type) {
  return Command(drive64::kSetCic, {0x80000000u | type}, nullptr, 0, nullptr, 0);
}

bool Drive64::Upload(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
  return Command(drive64::kUpload, {offset, std::uint32_t{drive64::kBankCartRom} << 24 | length}, data, length,
                 nullptr, 0);
}

}  // namespace corvane
