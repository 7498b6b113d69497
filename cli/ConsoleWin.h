// Windows only: what the console tool needs from the Windows console beyond the C run-time.
#pragma once
#ifdef _WIN32

#include <string>
#include <vector>

namespace corvane::cli {

// Ctrl+C and Ctrl+Break reach `onInterrupt` (on the console's own thread, as a signal handler
// would be called), instead of ending the process; UTF-8 is the console's code page both ways.
void InstallConsoleInterrupt(void (*onInterrupt)(int));

// Calls the handler InstallConsoleInterrupt set up, as the console does for `event` (a
// CTRL_..._EVENT); whether it took the event (true) or left it to the system's default.
bool DeliverConsoleControl(unsigned long event);

// The command line as the system holds it (UTF-16), in UTF-8: argv in the ANSI code page
// would lose every file name character outside it.
std::vector<std::string> Utf8Arguments();

}  // namespace corvane::cli

#endif
