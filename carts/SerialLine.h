// The serial line of a flashcart that shows itself as a USB serial terminal. Opened without
// becoming the controlling terminal and without waiting for carrier, taken exclusively while it
// is ours, and given back with the settings it had. Every read and write is bounded in time and
// can be stopped between pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

class SerialLine {
 public:
  // How one read or write ended.
  enum class Io {
    Ok,
    Timeout,  // nothing moved for the whole bound
    Closed,   // the other end went away (unplugged, hung up)
    Stopped,  // the stop check said so
    Error,    // any other failure; Why() names it
  };

  // Opens `device` read-write with O_NOCTTY | O_NONBLOCK, takes it exclusively (TIOCEXCL) and
  // puts it in raw mode. nullptr with *why set (naming the device and, for a permission
  // refusal, what grants access) when it cannot be opened, is no terminal, or another program
  // holds it.
  static std::unique_ptr<SerialLine> Open(const std::string& device, std::string* why);
  // Restores the terminal's settings, gives up the exclusive hold and closes it.
  virtual ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  const std::string& Device() const { return device_; }

  // Whether the terminal has modem lines (a pseudo-terminal has none). The modem-line calls
  // are virtual so that a test can give a pseudo-terminal the lines a cart's chip has.
  virtual bool HasModemLines() const;
  virtual bool SetDtr(bool on);
  // *on is DSR's level; false when it cannot be read.
  virtual bool Dsr(bool* on);
  // Drops whatever is waiting in both directions.
  virtual void Purge();

  // Called between pieces of a read or write: true stops it (Io::Stopped).
  using StopCheck = std::function<bool()>;

  // Writes all `count` bytes. `idleMs` bounds how long it waits while nothing can be written.
  Io Write(const std::uint8_t* data, std::size_t count, int idleMs, const StopCheck& stop);
  // Reads exactly `count` bytes, waiting at most `idleMs` for each piece.
  Io Read(std::uint8_t* data, std::size_t count, int idleMs, const StopCheck& stop);

  // What the last Io::Error (or Closed) was.
  const std::string& Why() const { return why_; }

 protected:
  // Takes over `line` (a test's wrapper keeps the descriptor and its settings).
  SerialLine(SerialLine&& line);

 private:
  SerialLine(int fd, std::string device);
  Io Wait(short events, int idleMs, const StopCheck& stop);

  int fd_;
  std::string device_;
  bool saved_ = false;
  std::string why_;
  struct Saved;
  std::unique_ptr<Saved> settings_;
};

}  // namespace corvane
