// The cart's serial line: exclusive while open, given back with its settings, refused for what
// is no terminal, every wait bounded.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "carts/SerialLine.h"
#include "tests/support/Fixtures.h"

namespace corvane::test {
namespace {

// Drives SerialLine against a pseudo-terminal instead of real hardware. The line opens the slave
// by its path, while the test keeps its own descriptors for both ends. Through the slave it reads
// the settings and the exclusive flag; through the master it plays the device, sending bytes or
// hanging up. A descriptor set to -1 is skipped at cleanup.
struct Pty {
  Pty() {
    char name[256];
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    device = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  int master = -1, slave = -1;
  std::string device;
};

TEST(SerialLine, ExclusiveWhileOpenAndSettingsRestoredOnClose) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh terminal is cooked
  {
    std::string why;
    // Lives only in this inner block: by the time the settings are read again below, the line has
    // been destroyed.
    auto line = SerialLine::Open(pty.device, &why);
    ASSERT_NE(line, nullptr) << why;
    int excl = 0;
    ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    termios during{};
    ::tcgetattr(pty.slave, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_FALSE(line->HasModemLines());
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // Starts at 1, so the 0 expected below has to come from the ioctl.
  int excl = 1;
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0);
}

TEST(SerialLine, RefusesWhatIsNoTerminalOrCannotBeOpened) {
  TempDir dir;
  const std::string file = dir.Write("plain", "x");
  std::string why;
  EXPECT_EQ(SerialLine::Open(file, &why), nullptr);
  EXPECT_EQ(why, file + " is not a serial terminal.");
  EXPECT_EQ(SerialLine::Open(dir.str() + "/ttyUSB9", &why), nullptr);
  EXPECT_EQ(why, "Cannot open " + dir.str() + "/ttyUSB9: No such file or directory");
}

TEST(SerialLine, ReadsAreBoundedAndSeeTheOtherEndGo) {
  Pty pty;
  std::string why;
  auto line = SerialLine::Open(pty.device, &why);
  ASSERT_NE(line, nullptr) << why;
  std::uint8_t b[4];
  EXPECT_EQ(line->Read(b, 4, 200, {}), SerialLine::Io::Timeout);
  ASSERT_EQ(::write(pty.master, "ab", 2), 2);
  EXPECT_EQ(line->Read(b, 4, 200, {}), SerialLine::Io::Timeout);  // two of four
  ::close(pty.master);
  // Keeps ~Pty from closing the same number twice; by then it could belong to another descriptor.
  pty.master = -1;
  EXPECT_EQ(line->Read(b, 2, 2000, {}), SerialLine::Io::Closed);
}

}  // namespace
}  // namespace corvane::test
