/*
 * Speaks a framed command-and-answer protocol to a flash cart over a SerialLine. The public calls
 * pack their arguments for Command, which writes one frame and then reads frames until the answer
 * comes, passing packets that arrive in between to onPacket. Fail keeps the kind and text of a
 * failure, and the next Command clears them, so a caller has to read them first. Connect comes
 * before other work: it brings the line into step, then checks identifier and firmware.
 * OpenSc64Session leads from a port name to a connected line and protocol.
 */
#include "carts/Sc64.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>

#include "carts/CartPorts.h"
#include "link/PortTrace.h"

namespace corvane {

namespace {

// A packet or answer longer than this is taken for noise on the line, not read.
constexpr std::uint32_t kMaxAnswer = 16u << 20;

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Be32(const std::uint8_t* p) {
  // The bytes are widened before the shift; as plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::string Hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

const char* CommandName(char id) {
  switch (id) {
    case sc64::kIdentifierGet: return "identifier get";
    case sc64::kVersionGet: return "version get";
    case sc64::kStateReset: return "state reset";
    case sc64::kCicParamsSet: return "CIC parameters set";
    case sc64::kConfigGet: return "config get";
    case sc64::kConfigSet: return "config set";
    case sc64::kMemoryRead: return "memory read";
    case sc64::kMemoryWrite: return "memory write";
    default: return "command";
  }
}

// Bytes from the line as a user can read them: printable ASCII as is, the rest in hex.
std::string Shown(const std::uint8_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The backslash is escaped too, as \x5C, so that an escape in the output cannot be mistaken
    // for text the device sent.
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
      out.push_back(static_cast<char>(p[i]));
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", p[i]);
      out += b;
    }
  }
  return out;
}

std::string Seconds(int ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", ms / 1000.0);
  return b;
}

}  // namespace

std::string VersionText(const Sc64Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

Sc64::Sc64(SerialLine& line, Sc64Options options) : line_(line), options_(options) {}

bool Sc64::Fail(Failure failure, std::string text) {
  failure_ = failure;
  error_ = std::move(text);
  if (trace) trace->Note("failed: " + error_);
  return false;
}

std::string Sc64::Naming(char id, std::uint32_t arg0, std::uint32_t arg1) const {
  std::string text = std::string("'") + id + "' (" + CommandName(id) + ")";
  switch (id) {
    case sc64::kMemoryWrite:
    case sc64::kMemoryRead:
      return text + " at " + Hex32(arg0) + ", " + std::to_string(arg1) + " bytes";
    case sc64::kConfigSet:
      return text + " of config " + std::to_string(arg0) + " to " + std::to_string(arg1);
    case sc64::kConfigGet: return text + " of config " + std::to_string(arg0);
    case sc64::kCicParamsSet: return text + " with " + Hex32(arg0) + " " + Hex32(arg1);
    default: return text;
  }
}

// `what` matters only for a timeout: "answer" means the start of a frame did not come, "rest" that
// a frame broke off, anything else that the cart stopped taking data. Why() is left out of those
// messages because SerialLine sets no text when time runs out.
bool Sc64::FailIo(SerialLine::Io io, const std::string& what) {
  switch (io) {
    case SerialLine::Io::Timeout: {
      const std::string text =
          what == "answer"    ? "did not answer " + naming_ + " within " + Seconds(options_.answerMs) + "."
          : what == "rest"    ? "stopped in the middle of its answer to " + naming_ +
                                 ": nothing more came for " + Seconds(options_.answerMs) + "."
                              : "stopped taking data during " + naming_ + ": nothing moved for " +
                                 Seconds(options_.answerMs) + ".";
      return Fail(Failure::Timeout, "The SummerCart64 on " + line_.Device() + " " + text);
    }
    case SerialLine::Io::Closed:
      return Fail(Failure::Closed, "The SummerCart64 on " + line_.Device() +
                                       " went away (unplugged?) during " + naming_ + ": " +
                                       line_.Why() + ".");
    case SerialLine::Io::Stopped: return Fail(Failure::Stopped, "Cancelled during " + naming_ + ".");
    default:
      return Fail(Failure::Io, "The line to the SummerCart64 on " + line_.Device() +
                                   " failed during " + naming_ + ": " + line_.Why() + ".");
  }
}

// Sends one command and waits for its answer. The returned data go to *answer, whatever their
// size, or to `into`, where they must be exactly intoLength bytes. SetConfig(5, 1), for example,
// sends 43 4D 44 43, then 00 00 00 05, then 00 00 00 01.
bool Sc64::Command(char id, std::uint32_t arg0, std::uint32_t arg1, const std::uint8_t* data,
                   std::uint32_t length, std::vector<std::uint8_t>* answer, std::uint8_t* into,
                   std::uint32_t intoLength) {
  failure_ = Failure::None;
  error_.clear();
  naming_ = Naming(id, arg0, arg1);
  std::uint8_t head[12] = {'C', 'M', 'D', static_cast<std::uint8_t>(id)};
  PutBe32(head + 4, arg0);
  PutBe32(head + 8, arg1);
  if (trace)
    trace->Note("> CMD " + std::string(1, id) + " " + Hex32(arg0) + " " + Hex32(arg1) +
                (length ? " +" + std::to_string(length) + " bytes" : ""));
  SerialLine::Io io = line_.Write(head, sizeof head, options_.answerMs, stop);
  if (io == SerialLine::Io::Ok && length) {
    io = line_.Write(data, length, options_.answerMs, stop);
    // Counted once the whole payload has gone to the line but before the cart answers: a payload
    // that breaks off adds nothing, one that the cart then refuses still counts.
    if (io == SerialLine::Io::Ok) written_ += length;
  }
  if (io != SerialLine::Io::Ok) return FailIo(io, "data");

  for (;;) {
    std::uint8_t frame[8];
    // The head is read in two halves so that a timeout can tell a cart that did not begin to
    // answer from one that fell silent within a frame. Packets start the waiting time afresh, so a
    // command can last longer than answerMs.
    io = line_.Read(frame, 4, options_.answerMs, stop);
    if (io != SerialLine::Io::Ok) return FailIo(io, "answer");
    io = line_.Read(frame + 4, 4, options_.answerMs, stop);
    if (io != SerialLine::Io::Ok) return FailIo(io, "rest");
    const std::string tag(reinterpret_cast<const char*>(frame), 3);
    const char got = static_cast<char>(frame[3]);
    const std::uint32_t size = Be32(frame + 4);
    const bool success = tag == "CMP" || tag == "RSP";
    if (tag != "PKT" && !success && tag != "ERR")
      return Fail(Failure::Unexpected, "The SummerCart64 on " + line_.Device() +
                                           " sent something that is no answer (\"" +
                                           Shown(frame, 8) + "\") to " + naming_ + ".");
    // Checked before the buffer is sized, because the length comes from the line and may be
    // garbage. It binds good answers too: one ReadMemory can fetch at most 16 MiB (16777216
    // bytes).
    if (size > kMaxAnswer)
      return Fail(Failure::Unexpected, "The SummerCart64 on " + line_.Device() + " announced " +
                                           std::to_string(size) + " bytes of " + tag +
                                           " data in its answer to " + naming_ + ".");
    if (trace)
      trace->Note("< " + tag + " " + Shown(frame + 3, 1) + " " + std::to_string(size) + " bytes");
    // The data go straight where the caller wants them when they are what it asked for.
    const bool direct = into && success && got == id && size == intoLength;
    std::vector<std::uint8_t> body;
    if (!direct) body.resize(size);
    if (size) {
      io = line_.Read(direct ? into : body.data(), size, options_.answerMs, stop);
      if (io != SerialLine::Io::Ok) return FailIo(io, "rest");
    }
    if (tag == "PKT") {
      // The handler runs while the command still awaits its answer, so it must not send commands
      // on this Sc64: the nested Command would take the outer one's answer for its own.
      if (onPacket) onPacket(got, body);
      continue;
    }
    if (got != id)
      return Fail(Failure::Unexpected, "The SummerCart64 on " + line_.Device() +
                                           " answered command '" + Shown(frame + 3, 1) +
                                           "' when " + naming_ + " was sent.");
    if (!success) {
      std::string code;
      // Only a body of exactly four bytes is read as a code; with any other size the message goes
      // without one.
      if (size == 4) code = " (code " + Hex32(Be32(body.data())) + ")";
      return Fail(Failure::ErrAnswer,
                  "The SummerCart64 on " + line_.Device() + " refused " + naming_ + code + ".");
    }
    if (into && !direct)
      return Fail(Failure::Unexpected, "The SummerCart64 on " + line_.Device() + " answered " +
                                           naming_ + " with " + std::to_string(size) +
                                           " bytes instead of " + std::to_string(intoLength) + ".");
    if (answer) *answer = std::move(body);
    return true;
  }
}

bool Sc64::Identify(std::string* identifier) {
  std::vector<std::uint8_t> answer;
  if (!Command(sc64::kIdentifierGet, 0, 0, nullptr, 0, &answer)) return false;
  *identifier = std::string(answer.begin(), answer.end());
  return true;
}

bool Sc64::GetVersion(Sc64Version* version) {
  std::vector<std::uint8_t> answer;
  if (!Command(sc64::kVersionGet, 0, 0, nullptr, 0, &answer)) return false;
  if (answer.size() != 8)
    return Fail(Failure::Unexpected, "The SummerCart64 on " + line_.Device() +
                                         " answered its version with " +
                                         std::to_string(answer.size()) + " bytes instead of 8.");
  // Two big-endian 16-bit numbers, then a 32-bit one: 00 02 00 0C 00 00 00 01 is 2.12.1.
  version->major = static_cast<std::uint16_t>(answer[0] << 8 | answer[1]);
  version->minor = static_cast<std::uint16_t>(answer[2] << 8 | answer[3]);
  version->revision = Be32(answer.data() + 4);
  return true;
}

bool Sc64::ResetState() { return Command(sc64::kStateReset, 0, 0, nullptr, 0, nullptr); }

bool Sc64::SetConfig(std::uint32_t id, std::uint32_t value) {
  return Command(sc64::kConfigSet, id, value, nullptr, 0, nullptr);
}

bool Sc64::GetConfig(std::uint32_t id, std::uint32_t* value) {
  std::uint8_t b[4];
  if (!Command(sc64::kConfigGet, id, 0, nullptr, 0, nullptr, b, 4)) return false;
  *value = Be32(b);
  return true;
}

// The seed and the upper 16 bits of the checksum share the first argument, and the lower 32 bits
// fill the second. Seed 0x3F with checksum 0x123456789ABC gives 0x003F1234 and 0x56789ABC; bits
// above the 48th are dropped.
bool Sc64::SetCicParams(std::uint8_t seed, std::uint64_t checksum) {
  const std::uint32_t arg0 =
      std::uint32_t{seed} << 16 | static_cast<std::uint32_t>((checksum >> 32) & 0xFFFF);
  return Command(sc64::kCicParamsSet, arg0, static_cast<std::uint32_t>(checksum), nullptr, 0,
                 nullptr);
}

bool Sc64::WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  // `length` goes out as the second argument and also sets how many bytes follow the head. The two
  // must agree, since nothing else in the frame marks where the data end.
  return Command(sc64::kMemoryWrite, address, length, data, length, nullptr);
}

bool Sc64::ReadMemory(std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
  return Command(sc64::kMemoryRead, address, length, nullptr, 0, nullptr, out, length);
}

bool Sc64::Connect(std::vector<std::string>* notes) {
  naming_ = "the reset handshake";
  if (!line_.HasModemLines()) {
    notes->push_back(line_.Device() + " has no modem lines: the reset handshake is skipped");
    if (trace) trace->Note("no modem lines: reset handshake skipped");
    line_.Purge();
  } else {
    if (trace) trace->Note("reset handshake: DTR up, waiting for DSR");
    // DSR is read in short slices until it shows `level` or the bound passes.
    auto waitDsr = [&](bool level) {
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(options_.handshakeMs);
      for (;;) {
        bool dsr = false;
        // The level is tested before the clock, so a DSR that already stands as wanted succeeds
        // without any sleep.
        if (line_.Dsr(&dsr) && dsr == level) return true;
        if ((stop && stop()) || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    if (!line_.SetDtr(true) || !waitDsr(true))
      return Fail(Failure::Timeout, "The SummerCart64 on " + line_.Device() +
                                        " did not raise DSR within " + Seconds(options_.handshakeMs) + " of DTR: it does not "
                                        "take part in the reset handshake.");
    // Stale bytes are dropped before the first command goes out; left in the buffer, they would be
    // read as the start of its answer and Command would reject them.
    line_.Purge();
    if (!line_.SetDtr(false) || !waitDsr(false))
      return Fail(Failure::Timeout, "The SummerCart64 on " + line_.Device() +
                                        " did not drop DSR within " + Seconds(options_.handshakeMs) + " of DTR.");
  }
  std::string id;
  if (!Identify(&id)) return false;
  if (id != sc64::kIdentifier)
    return Fail(Failure::Unexpected, "The device on " + line_.Device() +
                                         " is no SummerCart64: it names itself \"" +
                                         Shown(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()) +
                                         "\", not \"SCv2\".");
  if (!GetVersion(&version_)) return false;
  // The minor number counts only within the lowest accepted major: 2.11 is refused, 2.12.0 passes,
  // and 3.0 passes with the note below. The revision is not compared.
  if (version_.major < sc64::kMinMajor ||
      (version_.major == sc64::kMinMajor && version_.minor < sc64::kMinMinor))
    return Fail(Failure::Unexpected,
                "The SummerCart64 on " + line_.Device() + " runs firmware " + VersionText(version_) +
                    "; Corvane needs " + std::to_string(sc64::kMinMajor) + "." +
                    std::to_string(sc64::kMinMinor) +
                    ".0 or newer. Update the cart's firmware with its own tool.");
  if (version_.major > sc64::kMinMajor)
    notes->push_back("firmware " + VersionText(version_) + " is newer than the protocol " +
                     std::to_string(sc64::kMinMajor) + ".x Corvane speaks; trying all the same");
  return true;
}

bool OpenSc64Session(const std::string& port, Sc64Session* session, std::string* why,
                     std::vector<std::string>* notes, Sc64Options options, const UsbRoots& roots) {
  CartPort cart;
  if (!ParseCartPort(port, &cart, why)) return false;
  if (cart.kind != CartKind::Sc64) {
    *why = "'" + port + "' names no SummerCart64";
    return false;
  }
  std::string device;
  if (!ResolveCartDevice(cart, &device, why, roots)) return false;
  auto line = SerialLine::Open(device, why);
  if (!line) return false;
  // The Sc64 keeps a reference to *line, so the line has to outlive it. Its stop, trace and
  // onPacket are still unset during Connect, so packets that arrive then are dropped.
  auto sc64 = std::make_unique<Sc64>(*line, options);
  if (!sc64->Connect(notes)) {
    *why = sc64->Error();
    return false;
  }
  // Moving the unique_ptr hands over ownership but leaves the SerialLine where it is, so the
  // reference inside the Sc64 stays valid. The session is not touched before this point; on
  // failure the locals go out of scope and the line is closed.
  session->line = std::move(line);
  session->cart = std::move(sc64);
  return true;
}

}  // namespace corvane
