// The 64drive's line: its FTDI chip in synchronous FIFO mode, which a tty cannot give, so it is
// reached through libftdi. Everything above talks to this seam; tests put a model behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "carts/SerialLine.h"

namespace corvane {

class FtdiLink {
 public:
  virtual ~FtdiLink() = default;
  using Io = SerialLine::Io;
  // As SerialLine's: all `count` bytes, `idleMs` bounding each wait, the stop check between
  // pieces.
  virtual Io Write(const std::uint8_t* data, std::size_t count, int idleMs,
                   const SerialLine::StopCheck& stop) = 0;
  virtual Io Read(std::uint8_t* data, std::size_t count, int idleMs,
                  const SerialLine::StopCheck& stop) = 0;
  virtual std::string Why() const = 0;
  // "64drive (serial RA3B53SW)", for messages.
  virtual std::string Name() const = 0;
};

// Opens the 64drive with `serial` ("" : the one plugged in; HW2 first, then HW1) through
// libftdi: the chip reset, then put in synchronous FIFO mode. nullptr with *why set when none
// is found, it cannot be claimed (permissions, the ftdi_sio driver holding it), or this build
// has no libftdi.
std::unique_ptr<FtdiLink> OpenLibFtdi64drive(const std::string& serial, std::string* why);

}  // namespace corvane
