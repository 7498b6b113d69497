#include "carts/FtdiLink.h"

#ifdef CORVANE_WITH_LIBFTDI
#include <ftdi.h>

#include <algorithm>
#include <chrono>
#endif

namespace corvane {

#ifdef CORVANE_WITH_LIBFTDI
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProduct = "64drive USB device";
// libftdi's own waits are kept short, so that a Cancel is seen between them.
constexpr int kSliceMs = 20;
constexpr std::size_t kPiece = 64 * 1024;

class LibFtdiLink : public FtdiLink {
 public:
  LibFtdiLink(ftdi_context* ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  ~LibFtdiLink() override {
    ftdi_set_bitmode(ctx_, 0xFF, BITMODE_RESET);
    ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
  }

  Io Write(const std::uint8_t* data, std::size_t count, int idleMs,
           const SerialLine::StopCheck& stop) override {
    ctx_->usb_write_timeout = std::max(idleMs, kSliceMs);
    while (count > 0) {
      if (stop && stop()) return Io::Stopped;
      const int n = ftdi_write_data(ctx_, data, static_cast<int>(std::min(count, kPiece)));
      if (n < 0) return Failed(n);
      if (n == 0) {
        why_ = "nothing could be written";
        return Io::Timeout;
      }
      data += n;
      count -= static_cast<std::size_t>(n);
    }
    return Io::Ok;
  }

  Io Read(std::uint8_t* data, std::size_t count, int idleMs,
          const SerialLine::StopCheck& stop) override {
    ctx_->usb_read_timeout = kSliceMs;
    auto until = Clock::now() + std::chrono::milliseconds(idleMs);
    while (count > 0) {
      if (stop && stop()) return Io::Stopped;
      const int n = ftdi_read_data(ctx_, data, static_cast<int>(std::min(count, kPiece)));
      if (n < 0) return Failed(n);
      if (n > 0) {
        data += n;
        count -= static_cast<std::size_t>(n);
        until = Clock::now() + std::chrono::milliseconds(idleMs);
      } else if (Clock::now() > until) {
        return Io::Timeout;
      }
    }
    return Io::Ok;
  }

  std::string Why() const override { return why_; }
  std::string Name() const override { return name_; }

 private:
  Io Failed(int code) {
    why_ = ftdi_get_error_string(ctx_);
    // libusb's "no device" and "pipe" errors come through as these when the cart is unplugged.
    return code == -666 || code == -4 ? Io::Closed : Io::Error;
  }

  ftdi_context* ctx_;
  std::string name_;
  std::string why_;
};

}  // namespace

std::unique_ptr<FtdiLink> OpenLibFtdi64drive(const std::string& serial, std::string* why) {
  ftdi_context* ctx = ftdi_new();
  if (!ctx) {
    *why = "Cannot start libftdi for the 64drive.";
    return nullptr;
  }
  const char* wanted = serial.empty() ? nullptr : serial.c_str();
  std::string failure;
  for (int pid : {0x6014, 0x6010}) {
    const int r = ftdi_usb_open_desc(ctx, 0x0403, pid, kProduct, wanted);
    if (r == 0) {
      if (ftdi_set_bitmode(ctx, 0xFF, BITMODE_RESET) < 0 || ftdi_set_bitmode(ctx, 0xFF, BITMODE_SYNCFF) < 0 ||
          ftdi_tcioflush(ctx) < 0) {
        *why = std::string("Cannot set up the 64drive's USB chip: ") + ftdi_get_error_string(ctx);
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        return nullptr;
      }
      return std::make_unique<LibFtdiLink>(ctx, std::string("64drive") +
                                                    (serial.empty() ? "" : " (serial " + serial + ")"));
    }
    // -3: not found; anything else is a device that is there but cannot be claimed.
    if (r != -3) failure = ftdi_get_error_string(ctx);
  }
  ftdi_free(ctx);
  if (!failure.empty()) {
    *why = "The 64drive cannot be opened: " + failure +
           ".\nInstall the udev rule that comes with Corvane (60-corvane-flashcarts.rules).";
  } else {
    *why = serial.empty() ? std::string("No 64drive is plugged in: connect it by USB.")
                          : "No 64drive with serial " + serial + " is plugged in.";
  }
  return nullptr;
}
#else
std::unique_ptr<FtdiLink> OpenLibFtdi64drive(const std::string&, std::string* why) {
  *why = "not available in this build: the 64drive needs libftdi1";
  return nullptr;
}
#endif

}  // namespace corvane
