#include "tests/support/RawPty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace corvane::test {

bool OpenRawPty(int* master, int* slaveKeep, std::string* device, std::string* why) {
  char name[256];
  if (::openpty(master, slaveKeep, name, nullptr, nullptr) != 0) {
    *why = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  *device = name;
  ::fcntl(*master, F_SETFD, FD_CLOEXEC);
  ::fcntl(*slaveKeep, F_SETFD, FD_CLOEXEC);
  termios raw{};
  ::tcgetattr(*slaveKeep, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(*slaveKeep, TCSANOW, &raw);
  ::fcntl(*master, F_SETFL, ::fcntl(*master, F_GETFL) | O_NONBLOCK);
  return true;
}

}  // namespace corvane::test
