// --port, --bios and --trace, the options send, receive and the port check share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "link/PortSelect.h"
#include "link/PortTrace.h"

namespace corvane::cli {

struct LinkOptions {
  bool havePort = false;
  bool haveBios = false;
  bool haveTrace = false;
  std::string port;
  std::string bios;
  std::string trace;

  // Takes --port, --bios and --trace out of `args`; *missing is set when one is given without
  // a value.
  // The caller says so, naming its own value options with them.
  static LinkOptions Take(std::vector<std::string>& args, bool* missing);

  // --bios: the unit's BIOS variant for this run. false after the usage message.
  bool ApplyBios(Context& ctx) const;
  // --port, or the stored OutPort without one: the port of this run. false after the usage
  // message.
  bool ChoosePort(Context& ctx, PortChoice* choice) const;
  // --trace FILE: the trace of this run, created (relative to where the tool was started) and
  // put into *env. true without --trace; false after saying why the file cannot be written.
  bool OpenTrace(Context& ctx, std::unique_ptr<PortTrace>* out, PortEnvironment* env) const;
};

}  // namespace corvane::cli
