#include "link/UnitLink.h"

#include "core/Layout.h"
#include "core/Path.h"
#include "link/PortTrace.h"

namespace corvane {

LengthBlockBytes LengthBlock(std::uint32_t length) {
  LengthBlockBytes block;
  WriteLe32(block.data(), length);
  return block;
}

NameBlockBytes NameBlock(const std::string& path) {
  NameBlockBytes block;
  block.fill(0x20);
  std::string file = FileNameOf(path);
  std::size_t dot = file.find_last_of('.');
  std::string name = dot == std::string::npos ? file : file.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  auto upper = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
  };
  for (std::size_t i = 0; i < 8 && i < name.size(); ++i) block[i] = upper(name[i]);
  for (std::size_t i = 0; i < 3 && i < ext.size(); ++i) block[8 + i] = upper(ext[i]);
  return block;
}

UnitLink::UnitLink(PortIo& port, std::uint16_t base, int biosCode, LinkState& state)
    : port_(port),
      trace_(port.Trace()),
      engine_(dynamic_cast<LinkEngine*>(&port)),
      base_(base),
      biosCode_(biosCode),
      state_(state) {}

void UnitLink::Mark(const char* name) { trace_->SetCall(name); }

void UnitLink::WriteControl(std::uint8_t value) {
  Call("WriteControl");
  port_.WritePort(Base() + kControlRegister, value);
}

bool UnitLink::WaitFor(std::uint16_t reg, std::uint8_t mask, std::uint8_t level, int budget) {
  for (int misses = 0; misses < budget; ++misses)
    if ((port_.ReadPort(reg) & mask) == level) return true;
  return false;
}

int UnitLink::GetSync() {
  if (IsTestPort()) return 0;
  Call("GetSync");
  if (engine_) return engine_->EngineGetSync(ControlLineGroup());
  const std::uint16_t base = Base();
  const std::uint16_t data = base + kDataRegister;
  const std::uint16_t control = base + kControlRegister;
  const std::uint16_t syncReg = ControlLineGroup() ? control : base + kStatusRegister;
  const std::uint8_t mask = ControlLineGroup() ? 0x08 : 0x10;

  // The five waits share one budget of unsuccessful reads.
  int misses = 0;
  auto wait = [&](std::uint8_t level) {
    while ((port_.ReadPort(syncReg) & mask) != level)
      if (++misses >= kSyncReadBudget) return false;
    return true;
  };
  auto fail = [&] {
    port_.WritePort(control, 0x04);
    return -1;
  };

  port_.WritePort(data, 0x00);
  port_.WritePort(control, 0x04);
  if (!wait(0)) return fail();
  port_.WritePort(data, 0xAA);
  port_.WritePort(control, 0x00);
  if (!wait(mask)) return fail();
  port_.WritePort(control, 0x04);
  if (!wait(0)) return fail();
  port_.WritePort(data, 0x55);
  port_.WritePort(control, 0x00);
  if (!wait(mask)) return fail();
  port_.WritePort(control, 0x04);
  if (!wait(0)) return fail();
  return 0;
}

int UnitLink::SendBytes(const std::uint8_t* bytes, int count) {
  if (IsTestPort()) return 0;
  Call("SendBytes");
  if (engine_) return engine_->EngineSendBytes(bytes, count, ControlLineGroup(), state_);
  const std::uint16_t base = Base();
  const std::uint16_t data = base + kDataRegister;
  const std::uint16_t control = base + kControlRegister;
  const bool controlGroup = ControlLineGroup();
  const std::uint16_t ackReg = controlGroup ? control : base + kStatusRegister;
  const std::uint8_t mask = controlGroup ? 0x02 : 0x08;

  if (controlGroup) {
    // The unit's answer to the last byte follows control bit 0, so the wires say where we are.
    if (port_.ReadPort(control) & 0x01) {
      state_.StrobeValue = 0x04;
      state_.PendingLevel = 0x00;
    } else {
      state_.StrobeValue = 0x05;
      state_.PendingLevel = 0x02;
    }
  } else if (state_.HandshakeReset) {
    state_.StrobeValue = 0x05;
    state_.PendingLevel = 0x08;
    state_.HandshakeReset = false;
  }
  if (count <= 0) return 0;

  std::uint8_t strobe = state_.StrobeValue;
  std::uint8_t pending = state_.PendingLevel;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    int reads = 0;
    while ((port_.ReadPort(ackReg) & mask) == pending)
      if (++reads >= kByteWaitReads) break;
    if (reads >= kByteWaitReads) {
      result = 1;
      break;
    }
    port_.WritePort(data, bytes[i]);
    port_.WritePort(control, strobe);
    if (strobe == 0x05) {
      strobe = 0x04;
      pending = 0x00;
    } else {
      strobe = 0x05;
      pending = mask;
    }
  }
  state_.StrobeValue = strobe;
  state_.PendingLevel = pending;
  return result;
}

int UnitLink::ReceiveBytes(std::uint8_t* buffer, int count) {
  if (IsTestPort() || count <= 0) return 0;
  Call("ReceiveBytes");
  if (engine_) return engine_->EngineReceiveBytes(buffer, count);
  const std::uint16_t base = Base();
  const std::uint16_t data = base + kDataRegister;
  const std::uint16_t status = base + kStatusRegister;
  for (int i = 0; i < count; ++i) {
    port_.WritePort(data, 0x80);
    if (!WaitFor(status, 0x80, 0x80, kByteWaitReads)) return 1;
    std::uint8_t low = (port_.ReadPort(status) >> 3) & 0x0F;
    port_.WritePort(data, 0x00);
    if (!WaitFor(status, 0x80, 0x00, kByteWaitReads)) return 1;
    std::uint8_t high = (port_.ReadPort(status) >> 3) & 0x0F;
    buffer[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return 0;
}

int UnitLink::CheckSync() {
  if (IsTestPort()) return 0;
  Call("CheckSync");
  if (engine_) return engine_->EngineCheckSync();
  const std::uint16_t base = Base();
  const std::uint16_t control = base + kControlRegister;
  bool settled = false;
  for (int pass = 0; pass < kTurnaroundPasses && !settled; ++pass) {
    if ((port_.ReadPort(control) & 0x03) == 0x03) settled = true;
    else if ((port_.ReadPort(control) & 0x03) == 0x00) settled = true;
  }
  if (!settled) return -1;
  port_.WritePort(base + kDataRegister, 0x00);
  // A unit that never drops its handshake gets the same bound as a byte.
  if (!WaitFor(base + kStatusRegister, 0x80, 0x00, kByteWaitReads)) return -1;
  port_.WritePort(base + kDataRegister, 0x80);
  return 0;
}

}  // namespace corvane
