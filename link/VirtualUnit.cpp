#include "link/VirtualUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "link/UnitLink.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {
constexpr const char* kPartialPrefix = ".corvane-unit-";
constexpr std::size_t kChunk = 32768;
constexpr std::uint8_t kSizeAccepted = 0xA2;
constexpr std::uint8_t kSizeRefused = 0x5A;

mode_t CurrentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

bool IsValidSizeCode(const std::vector<std::uint8_t>& code) {
  return code.size() == 2 && code[0] == 0xFE &&
         (code[1] == 0x00 || code[1] == 0x07 || code[1] == 0x0E || code[1] == 0x15);
}
}  // namespace

VirtualUnit::VirtualUnit(std::uint16_t base, int biosCode, std::string directory)
    : base_(base),
      controlGroup_(biosCode == BungBefore130 || biosCode == BungAfter130),
      directory_(std::move(directory)) {}

VirtualUnit::~VirtualUnit() { DropPartialFile(); }

void VirtualUnit::ServeImage(std::vector<std::uint8_t> image, const std::string& fileName) {
  served_ = std::move(image);
  servedName_ = fileName;
}

std::uint8_t VirtualUnit::ReadPort(std::uint16_t address) {
  switch (static_cast<std::uint16_t>(address - base_)) {
    case kDataRegister:
      return data_;
    case kStatusRegister:
      if (phase_ == Phase::Giving) return status_;
      if (controlGroup_) return 0x00;
      return static_cast<std::uint8_t>((sync_ ? 0x10 : 0) | (ack_ ? 0x08 : 0));
    case kControlRegister: {
      // The unit pulls control bit 1 (its acknowledge, and the turnaround line for every
      // variant) and, for the control-line group, bit 3 (sync); the rest reads back as written.
      std::uint8_t v = control_ & ~0x0A;
      if (ack_) v |= 0x02;
      if (controlGroup_ && sync_) v |= 0x08;
      return v;
    }
    default:
      return 0xFF;
  }
}

void VirtualUnit::WritePort(std::uint16_t address, std::uint8_t value) {
  std::uint16_t reg = static_cast<std::uint16_t>(address - base_);
  if (reg == kDataRegister) {
    std::uint8_t before = data_;
    data_ = value;
    if (phase_ != Phase::Giving || giveDone_ || ((before ^ value) & 0x80) == 0) return;
    if (value & 0x80) {  // request: the low nibble of the next byte
      if (highShown_) {
        ++giveIndex_;
        highShown_ = false;
      }
      std::uint8_t b = giveIndex_ < giveTotal_ ? GiveByte(giveIndex_) : 0;
      status_ = static_cast<std::uint8_t>(0x80 | (b & 0x0F) << 3);
    } else {  // request dropped: the high nibble
      std::uint8_t b = giveIndex_ < giveTotal_ ? GiveByte(giveIndex_) : 0;
      status_ = static_cast<std::uint8_t>((b >> 4) << 3);
      highShown_ = true;
      if (giveIndex_ + 1 >= giveTotal_) giveDone_ = true;
    }
    return;
  }
  if (reg != kControlRegister) return;

  std::uint8_t before = control_;
  control_ = value;
  bool frozen = faults.stopAcknowledgingAfter >= 0 && taken_ >= faults.stopAcknowledgingAfter;
  if (phase_ == Phase::Giving) {
    // The PC has turned back to writing: whatever was left to give is abandoned.
    phase_ = Phase::Idle;
    serveFile_.Close();
  }
  if ((value & 0x04) == 0) {
    if (data_ == 0xAA) {
      DropPartialFile();
      phase_ = Phase::Idle;
      contactStep_ = 1;
      sync_ = !faults.neverAnswerContact;
    } else if (data_ == 0x55 && contactStep_ == 2) {
      contactStep_ = 3;
      sync_ = !faults.neverAnswerContact;
    }
  } else if (contactStep_ == 1) {
    sync_ = false;
    contactStep_ = faults.neverAnswerContact ? 0 : 2;
  } else if (contactStep_ == 3) {
    sync_ = false;
    contactStep_ = 0;
    StartTransfer();
  } else {
    contactStep_ = 0;
    // A byte is announced by a change of control bit 0; a unit that stopped answering has
    // stopped listening as well.
    if (phase_ == Phase::Taking && !frozen && ((before ^ value) & 0x01)) TakeByte(data_);
  }
  if (!frozen) ack_ = (value & 0x01) != 0;
}

void VirtualUnit::StartTransfer() {
  ++contacts_;
  phase_ = Phase::Taking;
  mode_ = Mode::None;
  taken_ = 0;
  command_.clear();
  length_ = 0;
  dataTaken_ = 0;
}

void VirtualUnit::TakeByte(std::uint8_t b) {
  ++taken_;
  if (command_.size() < 64) command_.push_back(b);
  auto starts = [&](const auto& block) {
    return command_.size() >= block.size() &&
           std::equal(block.begin(), block.end(), command_.begin());
  };
  switch (mode_) {
    case Mode::None:
      if (taken_ == 4 && starts(kReceiveCommand)) mode_ = Mode::Receive;
      else if (taken_ == 5 && starts(kSendCommand)) mode_ = Mode::Send;
      else if (taken_ == 5 && starts(kExpandedHeader)) mode_ = Mode::Expanded;
      else if (taken_ >= 5) mode_ = Mode::Unknown;
      break;
    case Mode::Send:
      if (taken_ <= 9) {
        length_ |= static_cast<std::uint32_t>(b) << (8 * (taken_ - 6));
      } else if (taken_ <= 20) {
        if (taken_ == 10) delivery_ = Delivery{};
        delivery_.name[taken_ - 10] = b;
        if (taken_ == 20) {
          delivery_.length = length_;
          if (!directory_.empty()) {
            std::string tmpl = (fs::path(directory_) / (std::string(kPartialPrefix) + "XXXXXX")).string();
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            partialFd_ = mkstemp(buf.data());
            if (partialFd_ < 0) {
              delivery_.storeError = std::strerror(errno);
            } else {
              partialPath_ = buf.data();
              ::fchmod(partialFd_, 0666 & ~CurrentUmask());
            }
          }
          if (length_ == 0) FinishDelivery();
        }
      } else {
        StoreDataByte(b);
        if (++dataTaken_ == length_) FinishDelivery();
      }
      break;
    case Mode::Receive:
      if (taken_ == 15) {
        std::vector<std::uint8_t> prefix{0x00};  // the first byte: not examined by the PC
        std::string name = servedName_;
        serveLength_ = served_.size();
        if (!directory_.empty()) {
          std::string path = NewestImageIn(directory_);
          serveLength_ = 0;
          name = "UNIT.V64";
          if (!path.empty() && serveFile_.Open(path)) {
            serveLength_ = static_cast<std::uint64_t>(serveFile_.Size());
            name = fs::path(path).filename().string();
          }
        }
        std::uint32_t announced = static_cast<std::uint32_t>(serveLength_);
        if (faults.negativeLength) announced |= 0x80000000u;
        for (auto x : LengthBlock(announced)) prefix.push_back(x);
        for (auto x : NameBlock(name)) prefix.push_back(x);
        StartGiving(std::move(prefix), true);
      }
      break;
    case Mode::Expanded:
      if (taken_ == 6) sizeCode_.clear();
      if (taken_ <= 7) sizeCode_.push_back(b);
      if (taken_ == 7) {
        bool ok = IsValidSizeCode(sizeCode_) && !faults.wrongSizeAnswer;
        StartGiving({ok ? kSizeAccepted : kSizeRefused}, false);
      }
      break;
    case Mode::Unknown:
      break;
  }
}

void VirtualUnit::StartGiving(std::vector<std::uint8_t> prefix, bool withImage) {
  prefix_ = std::move(prefix);
  giveImage_ = withImage;
  giveTotal_ = prefix_.size() + (withImage ? serveLength_ : 0);
  giveIndex_ = 0;
  highShown_ = false;
  giveDone_ = false;
  chunk_.clear();
  chunkStart_ = 0;
  status_ = 0x00;
  phase_ = Phase::Giving;
}

std::uint8_t VirtualUnit::GiveByte(std::uint64_t index) {
  if (index < prefix_.size()) return prefix_[index];
  std::uint64_t j = index - prefix_.size();
  if (directory_.empty()) return j < served_.size() ? served_[j] : 0;
  if (j < chunkStart_ || j >= chunkStart_ + chunk_.size()) {
    chunk_.resize(kChunk);
    std::size_t n = serveFile_.ReadAt(static_cast<std::int64_t>(j), chunk_.data(), kChunk);
    chunk_.resize(n);
    chunkStart_ = j;
    if (n == 0) return 0;
  }
  return chunk_[j - chunkStart_];
}

void VirtualUnit::StoreDataByte(std::uint8_t b) {
  if (directory_.empty()) {
    delivery_.data.push_back(b);
    return;
  }
  if (partialFd_ < 0) return;
  fileBuffer_.push_back(b);
  if (fileBuffer_.size() >= kChunk) FlushFileBuffer();
}

void VirtualUnit::FlushFileBuffer() {
  const std::uint8_t* p = fileBuffer_.data();
  std::size_t left = fileBuffer_.size();
  while (left > 0 && partialFd_ >= 0) {
    ssize_t n = ::write(partialFd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      delivery_.storeError = std::strerror(n < 0 ? errno : ENOSPC);
      DropPartialFile();
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  fileBuffer_.clear();
}

void VirtualUnit::FinishDelivery() {
  phase_ = Phase::Idle;
  delivery_.complete = true;
  ++sendsCompleted_;
  if (directory_.empty()) {
    served_ = delivery_.data;
    servedName_ = FileNameFor(delivery_.name);
    return;
  }
  if (partialFd_ < 0) return;
  FlushFileBuffer();
  if (partialFd_ < 0) return;
  bool ok = ::fsync(partialFd_) == 0;
  ok = ::close(partialFd_) == 0 && ok;
  partialFd_ = -1;
  std::string target = (fs::path(directory_) / FileNameFor(delivery_.name)).string();
  std::error_code ec;
  if (ok) fs::rename(partialPath_, target, ec);
  if (!ok || ec) {
    delivery_.storeError = ok ? ec.message() : "the file could not be written";
    fs::remove(partialPath_, ec);
  } else {
    delivery_.storedPath = target;
  }
  partialPath_.clear();
}

void VirtualUnit::DropPartialFile() {
  fileBuffer_.clear();
  if (partialFd_ >= 0) ::close(partialFd_);
  partialFd_ = -1;
  if (!partialPath_.empty()) {
    std::error_code ec;
    fs::remove(partialPath_, ec);
    partialPath_.clear();
  }
}

std::string VirtualUnit::NewestImageIn(const std::string& directory) {
  std::error_code ec;
  std::string best;
  fs::file_time_type bestTime{};
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kPartialPrefix, 0) == 0) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    auto t = it->last_write_time(e2);
    if (e2) continue;
    if (best.empty() || t > bestTime || (t == bestTime && it->path().string() < best)) {
      best = it->path().string();
      bestTime = t;
    }
  }
  return best;
}

std::string VirtualUnit::FileNameFor(const std::array<std::uint8_t, 11>& name) {
  auto part = [&](std::size_t from, std::size_t n) {
    std::string s;
    for (std::size_t i = from; i < from + n; ++i) {
      unsigned char c = name[i];
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::strchr(" !#$%&'()+,-.;=@[]^_`{}~", c) != nullptr;
      s.push_back(ok && c != 0 ? static_cast<char>(c) : '_');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string base = part(0, 8), ext = part(8, 3);
  std::string file = ext.empty() ? base : base + "." + ext;
  // Never a hidden name, and never "." or "..".
  while (!file.empty() && file[0] == '.') file[0] = '_';
  if (file.empty()) file = "UNNAMED";
  return file;
}

}  // namespace corvane
