// A pseudo-terminal for the cart simulators: the cart's end of a USB serial line.
#pragma once

#include <string>

namespace corvane::test {

// Opens a pseudo-terminal in raw mode, both ends close-on-exec (a program the test starts must
// not hold the cart's end, or the line could never go away) and the master non-blocking.
// *master is the simulator's end; *slaveKeep keeps the other open between the tool's runs.
// False with *why on failure.
bool OpenRawPty(int* master, int* slaveKeep, std::string* device, std::string* why);

}  // namespace corvane::test
