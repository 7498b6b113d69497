/*
 * Plays the cart's end of the USB link in memory, with no thread. Write passes bytes to Feed,
 * which gathers a command; once its upload data, if it has some, is in, Complete records what the
 * command sets and queues the answer that Read takes out. What a test checks goes to the shared
 * state, and faults come from the options.
 */
#include "tests/support/Drive64Model.h"

namespace corvane::test {

Drive64Model::Drive64Model(Drive64ModelOptions options, std::shared_ptr<Drive64State> state)
    : options_(options), state_(std::move(state)) {
  state_->opened = true;
}

std::size_t Drive64Model::ArgCount(std::uint8_t cmd) const {
  switch (cmd) {
    case 0x20: case 0x30: return 2;
    case 0x70: case 0x72: return 1;
    default: return 0;
  }
}

FtdiLink::Io Drive64Model::Write(const std::uint8_t* data, std::size_t count, int,
                                 const SerialLine::StopCheck& stop) {
  if (stop && stop()) return Io::Stopped;
  for (std::size_t i = 0; i < count; ++i) {
    if (unplugged_) {
      why_ = "LIBUSB_ERROR_NO_DEVICE";
      return Io::Closed;
    }
    if (dataLeft_ > 0) {
      // The rest of an upload's data in one go.
      const std::size_t take = std::min<std::size_t>(count - i, dataLeft_);
      // A piece that would run past the ROM is not stored, yet it still moves dataAt_ and romHigh,
      // so a test can see the overrun.
      if (dataAt_ + take <= state_->rom.size()) std::copy(data + i, data + i + take, state_->rom.begin() + static_cast<long>(dataAt_));
      dataAt_ += take;
      dataLeft_ -= static_cast<std::uint32_t>(take);
      state_->romHigh = std::max(state_->romHigh, dataAt_);
      i += take - 1;
      if (dataLeft_ == 0) Complete();
      continue;
    }
    Feed(data[i]);
  }
  return Io::Ok;
}

void Drive64Model::Feed(std::uint8_t b) {
  static const std::uint8_t kCmd[] = {'C', 'M', 'D'};
  // The command byte comes first, then C, M, D. A wrong letter drops the whole head, itself
  // included, and counts as one stray.
  if (head_.size() >= 1 && head_.size() <= 3 && b != kCmd[head_.size() - 1]) {
    ++state_->strayBytes;
    head_.clear();
    return;
  }
  head_.push_back(b);
  const std::size_t need = 4 + 4 * ArgCount(head_[0]);
  if (head_.size() < need) return;
  Drive64Frame f;
  f.cmd = head_[0];
  for (std::size_t a = 4; a < need; a += 4)
    f.args.push_back(std::uint32_t{head_[a]} << 24 | std::uint32_t{head_[a + 1]} << 16 |
                     std::uint32_t{head_[a + 2]} << 8 | head_[a + 3]);
  head_.clear();
  if (f.cmd == 0x20) {
    f.dataLength = f.args[1] & 0xFFFFFF;
    dataLeft_ = f.dataLength;
    dataAt_ = f.args[0];
  }
  state_->frames.push_back(f);
  // An upload completes in Write after its last data byte; a command without data, or an upload of
  // length 0, completes here.
  if (dataLeft_ == 0) Complete();
}

void Drive64Model::Complete() {
  const Drive64Frame& f = state_->frames.back();
  // Each command byte has its own count, so a faultNth of 2 strikes the second such command. Byte
  // 0 is left out because 0 in the options means no fault.
  if (f.cmd != 0 && ++seen_[f.cmd] == options_.faultNth) {
    if (f.cmd == options_.unplugOn) {
      unplugged_ = true;
      return;
    }
    if (f.cmd == options_.stallOn) return;
  }
  switch (f.cmd) {
    case 0x80: {
      const std::uint16_t variant = options_.hw1 ? 0x4100 : 0x4200;
      const std::uint8_t v[8] = {static_cast<std::uint8_t>(variant >> 8), static_cast<std::uint8_t>(variant), 0, 205,
                                 'U', 'D', 'E', static_cast<std::uint8_t>(options_.badMagic ? 'X' : 'V')};
      out_.insert(out_.end(), v, v + 8);
      break;
    }
    case 0x70: state_->saveType = f.args[0]; break;
    case 0x72: state_->cic = f.args[0]; break;
    default: break;
  }
  const bool wrong = f.cmd == options_.wrongCmpOn && seen_[f.cmd] == options_.faultNth;
  out_.insert(out_.end(), {'C', 'M', 'P', static_cast<std::uint8_t>(wrong ? f.cmd ^ 0x01 : f.cmd)});
}

FtdiLink::Io Drive64Model::Read(std::uint8_t* data, std::size_t count, int,
                                const SerialLine::StopCheck& stop) {
  if (stop && stop()) return Io::Stopped;
  if (unplugged_) {
    why_ = "LIBUSB_ERROR_NO_DEVICE";
    return Io::Closed;
  }
  // Everything the cart will say has been said: what is not there now never comes.
  if (out_.size() < count) return Io::Timeout;
  // Only a full `count` gets here; a shorter queue is left untouched.
  for (std::size_t i = 0; i < count; ++i) {
    data[i] = out_.front();
    out_.pop_front();
  }
  return Io::Ok;
}

}  // namespace corvane::test
