// --port and --bios, the options send and receive share.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "link/PortSelect.h"

namespace corvane::cli {

struct LinkOptions {
  bool havePort = false;
  bool haveBios = false;
  std::string port;
  std::string bios;

  // Takes --port and --bios out of `args`; *missing is set when one is given without a value.
  // The caller says so, naming its own value options with them.
  static LinkOptions Take(std::vector<std::string>& args, bool* missing);

  // --bios: the unit's BIOS variant for this run. false after the usage message.
  bool ApplyBios(Context& ctx) const;
  // --port, or the stored OutPort without one: the port of this run. false after the usage
  // message.
  bool ChoosePort(Context& ctx, PortChoice* choice) const;
};

}  // namespace corvane::cli
