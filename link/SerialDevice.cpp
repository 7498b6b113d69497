#include "link/SerialDevice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace corvane {

namespace {

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

std::string ProgramName(const std::string& procRoot, long pid) {
  std::ifstream in(fs::path(procRoot) / std::to_string(pid) / "comm");
  std::string name;
  if (!in || !std::getline(in, name) || name.empty()) name = "a program";
  return name + " (pid " + std::to_string(pid) + ")";
}

// The pid a lock file holds: ASCII (the usual "%10d\n") or, from old programs, a binary int.
long LockPid(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() == sizeof(int) && (text[0] < ' ' || text[sizeof(int) - 1] < ' ')) {
    int pid = 0;
    std::memcpy(&pid, text.data(), sizeof pid);
    return pid;
  }
  return std::strtol(text.c_str(), nullptr, 10);
}

// Whether the node at `path` is plainly no terminal, from its inode and sysfs, without opening
// it: not a character device, or one that sysfs files under another class (mem/null).
bool PlainlyNoTerminal(const std::string& path, const std::string& sysRoot) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISCHR(st.st_mode)) return true;
  std::error_code ec;
  const fs::path node = fs::path(sysRoot) / "dev/char" /
                        (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  const fs::path target = fs::read_symlink(node, ec);
  if (ec) return false;  // pseudo-terminals have no entry there
  return target.string().find("/tty/") == std::string::npos;
}

bool Alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

speed_t Speed(long baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

}  // namespace

std::string LockFileOf(const std::string& device, const std::string& lockDir) {
  std::string name = Canonical(device);
  if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
  else name = fs::path(name).filename().string();
  for (char& c : name)
    if (c == '/') c = '_';
  return (fs::path(lockDir) / ("LCK.." + name)).string();
}

std::string OtherHolder(const std::string& device, const std::string& procRoot) {
  const std::string real = Canonical(device);
  const long self = static_cast<long>(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid == self) continue;
    std::error_code fdEc;
    for (fs::directory_iterator fd(it->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
         fd.increment(fdEc)) {
      std::error_code linkEc;
      const fs::path target = fs::read_symlink(fd->path(), linkEc);
      if (!linkEc && target.string() == real) return ProgramName(procRoot, pid);
    }
  }
  return "";
}

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string* why,
                                                 const SerialOpenOptions& options) {
  // Everything that can be told without opening first: opening alone raises DTR, which
  // resets an Arduino-class board and may disturb whatever else is on the line.
  std::string lockFile;
  if (!options.lockDir.empty()) {
    lockFile = LockFileOf(path, options.lockDir);
    std::error_code ec;
    if (fs::exists(lockFile, ec)) {
      const long pid = LockPid(lockFile);
      if (pid == static_cast<long>(::getpid())) {
        *why = path + " is in use by this program already.";
        return nullptr;
      }
      if (Alive(pid)) {
        *why = path + " is locked by " + ProgramName(options.procRoot, pid) + ": " + lockFile + ".";
        return nullptr;
      }
      ::unlink(lockFile.c_str());  // stale: its process is gone
    }
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    *why = "There is no " + path + ": " + std::strerror(ENOENT) +
           ".\nPlug the bridge in, or choose another port.";
    return nullptr;
  }
  if (PlainlyNoTerminal(path, options.sysRoot)) {
    *why = path + " is not a serial device.";
    return nullptr;
  }
  if (!options.procRoot.empty()) {
    const std::string holder = OtherHolder(path, options.procRoot);
    if (!holder.empty()) {
      *why = path + " is in use by another program: " + holder + ".";
      return nullptr;
    }
  }
  // Our own lock file, made before the device is opened as UUCP locking has it.
  std::string made;
  if (!lockFile.empty()) {
    const int lf = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lf >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      const bool ok = ::write(lf, text, static_cast<std::size_t>(n)) == n;
      ::close(lf);
      if (ok) made = lockFile;
      else ::unlink(lockFile.c_str());
    } else if (errno == EEXIST) {
      *why = path + " is locked by another program: " + lockFile + ".";
      return nullptr;
    }
    // A lock directory we may not write to: the locks of others were honoured all the same.
  }
  auto refuse = [&](std::string text, int fd) -> std::unique_ptr<SerialDevice> {
    if (fd >= 0) ::close(fd);
    if (!made.empty()) ::unlink(made.c_str());
    *why = std::move(text);
    return nullptr;
  };

  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV)
      return refuse("There is no " + path + ": " + std::strerror(e) +
                        ".\nPlug the bridge in, or choose another port.",
                    -1);
    if (e == EACCES || e == EPERM)
      return refuse("Cannot open " + path + ": " + std::strerror(e) +
                        ".\nJoin the group that owns the device (usually dialout) and log in again.",
                    -1);
    if (e == EBUSY) return refuse(path + " is in use by another program.", -1);
    return refuse("Cannot open " + path + ": " + std::strerror(e) + ".", -1);
  }
  if (!::isatty(fd)) return refuse(path + " is not a serial device.", fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(path + " is in use by another program.", fd);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0)
    return refuse("Cannot read the settings of " + path + ": " + std::strerror(errno) + ".", fd);
  ::ioctl(fd, TIOCEXCL);
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd, path, made, saved));
}

SerialDevice::SerialDevice(int fd, std::string path, std::string lockFile, const termios& saved)
    : fd_(fd),
      path_(std::move(path)),
      lockFile_(std::move(lockFile)),
      saved_(std::make_unique<termios>(saved)) {}

SerialDevice::~SerialDevice() {
  // The last frame written should leave at the rate it was written at: a bounded wait, since
  // a device that stopped taking bytes would hold tcdrain for ever.
  for (int i = 0; i < 50; ++i) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::tcsetattr(fd_, TCSANOW, saved_.get());
  // The exclusive flag would outlive us on a terminal that someone else holds open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  if (!lockFile_.empty()) ::unlink(lockFile_.c_str());
}

bool SerialDevice::SetRaw(long baud) {
  const speed_t speed = Speed(baud);
  if (speed == B0) {
    errno = EINVAL;
    return false;
  }
  termios t = *saved_;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

}  // namespace corvane
