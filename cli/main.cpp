// corvane-cli: the image commands and the unit transfers for scripts and machines without a
// display, over the very same procedures as the desktop program.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/Version.h"
#include "link/UnitLink.h"
#ifdef _WIN32
#include "cli/ConsoleWin.h"
#endif

// On Linux the settings file is read and written without Qt, which keeps the tool small; the
// file and its format are the desktop's. Elsewhere the store is the platform's (the registry).
#ifdef __linux__
#include "core/IniSettingsStore.h"
using ConsoleStore = corvane::IniSettingsStore;
#elif defined(_WIN32)
#include "core/RegistrySettingsStore.h"
using ConsoleStore = corvane::RegistrySettingsStore;
#else
#include "ui/store/QtSettingsStore.h"
using ConsoleStore = corvane::QtSettingsStore;
#endif

using namespace corvane;
using namespace corvane::cli;

namespace {

void PrintToolHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: corvane-cli COMMAND [OPTIONS] [ARGS]\n"
               "\n"
               "Nintendo 64 cartridge images and the cartridge backup unit on the printer port.\n"
               "\n"
               "Commands:\n");
  for (const auto& c : RegisteredCommands()) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n"
               "Run 'corvane-cli COMMAND --help' for a command's options.\n"
               "Commands over several files run them on all cores: -j N sets how many at once\n"
               "(-j 1 one after another); each file's messages come whole, in order.\n"
               "Exit status: 0 done, 1 failed or refused, 2 usage error, 3 answered No or cancelled.\n");
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // From the start: a Ctrl+C is never the default end of the process while a file is changed.
  ConsoleHost::InstallInterruptHandler();
#ifdef _WIN32
  // File names as UTF-8, whatever the ANSI code page could hold.
  std::vector<std::string> utf8 = Utf8Arguments();
  std::vector<char*> utf8Argv;
  for (auto& a : utf8) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  if (!utf8.empty()) {
    argc = static_cast<int>(utf8.size());
    argv = utf8Argv.data();
  }
#endif
  if (argc < 2) {
    PrintToolHelp(stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintToolHelp(stdout);
    return kExitDone;
  }
  if (name == "--version") {
    std::printf("corvane-cli %s\n", kVersion);
    return kExitDone;
  }
  const Command* command = nullptr;
  for (const auto& c : RegisteredCommands())
    if (name == c.name) command = &c;
  if (!command) {
    std::fprintf(stderr, "corvane-cli: unknown command '%s'\n", EscapeControls(name).c_str());
    PrintToolHelp(stderr);
    return kExitUsage;
  }

  std::vector<std::string> args(argv + 2, argv + argc);
  if (WantsHelp(args)) {
    std::printf("usage: corvane-cli %s\n\n%s\n", command->usage, command->help);
    return kExitDone;
  }

  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  ConsoleStore store;
  ConsoleHost host;
  ViewModel view(host, store);
  view.settings() = LoadSettings(store);
  // The link's toggle state, kept for the run as the window keeps it for its life.
  LinkState linkState;
  Context ctx{host, store, view, *command, cwd, linkState};
  return command->run(ctx, args);
}
