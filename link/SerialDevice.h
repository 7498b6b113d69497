// A serial terminal held by this program alone, for the bridge and the flashcarts: nothing is
// changed on a device before it is known to be free. Open() refuses a device that a live UUCP
// lock file names or that another program has open (named when /proc tells), opens it with
// O_NOCTTY | O_NONBLOCK, takes TIOCEXCL and an exclusive flock, writes a lock file of its own
// and keeps the terminal's settings; closing gives all of that back, the settings first.
#pragma once

#include <memory>
#include <string>

struct termios;

namespace corvane {

struct SerialOpenOptions {
  std::string lockDir = "/run/lock";  // UUCP lock files (LCK..ttyUSB0); "" for none
  std::string procRoot = "/proc";     // where other programs' open files are looked up
  std::string sysRoot = "/sys";       // where a device node's class is looked up
};

class SerialDevice {
 public:
  // The device at `path` (a node or a link to one). nullptr with *why set, naming the device:
  // "There is no DEV: ...", "Cannot open DEV: ... Join the group ...", "DEV is not a serial
  // device.", "DEV is in use by another program: NAME (pid N).", "DEV is locked by NAME (pid
  // N): LOCKFILE." A lock file whose process is gone is removed; a lock directory this user
  // may not write to is used for reading only.
  static std::unique_ptr<SerialDevice> Open(const std::string& path, std::string* why,
                                            const SerialOpenOptions& options = SerialOpenOptions());
  ~SerialDevice();  // waits briefly for output to leave, restores the settings, unlocks, closes
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Raw 8N1 at `baud` (B-constants' rates: 9600 ... 4000000), CLOCAL, no flow control, reads
  // that never wait; both queues flushed. false with errno set when the driver refuses.
  bool SetRaw(long baud);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The settings found at open, restored on close.
  const struct termios& saved() const { return *saved_; }

 private:
  SerialDevice(int fd, std::string path, std::string lockFile, const struct termios& saved);

  int fd_;
  std::string path_;
  std::string lockFile_;  // "" when none was made
  std::unique_ptr<struct termios> saved_;
};

// Who else has `device` open: "NAME (pid N)" for the first other process found under
// `procRoot` whose open files include it; "" when none is found (or none may be looked at).
std::string OtherHolder(const std::string& device, const std::string& procRoot = "/proc");

// The UUCP lock file of `device` in `lockDir`: LCK..ttyUSB0; a node below /dev/ keeps its
// folders with '_' (LCK..pts_3).
std::string LockFileOf(const std::string& device, const std::string& lockDir);

}  // namespace corvane
