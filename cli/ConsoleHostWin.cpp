#include "cli/ConsoleWin.h"

#include <windows.h>
#include <shellapi.h>

#include <csignal>

#include "core/WinText.h"

namespace corvane::cli {

namespace {
void (*g_onInterrupt)(int) = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // close, logoff: as usual
  if (g_onInterrupt) g_onInterrupt(SIGINT);
  return TRUE;
}
}  // namespace

void InstallConsoleInterrupt(void (*onInterrupt)(int)) {
  g_onInterrupt = onInterrupt;
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool DeliverConsoleControl(unsigned long event) { return OnConsoleControl(event) != FALSE; }

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace corvane::cli
