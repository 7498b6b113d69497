// corvane-cli send: sends an image or BIOS file to the backup unit, as a double-click would.
#include <cstdio>
#include <cstdlib>

#include "cli/Cli.h"
#include "link/PortSelect.h"
#include "link/Sound.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"

namespace corvane::cli {
namespace {

// Options shared with receive: --port and --bios. false after a usage message.
bool TakeLinkOptions(Context& ctx, std::vector<std::string>& args, int* exitCode) {
  std::string port, bios;
  bool missing = false;
  bool havePort = TakeValueOption(args, "--port", &port, &missing);
  bool haveBios = TakeValueOption(args, "--bios", &bios, &missing);
  if (missing) {
    *exitCode = ctx.Usage("--port and --bios need a value");
    return false;
  }
  if (haveBios) {
    char* end = nullptr;
    long v = std::strtol(bios.c_str(), &end, 10);
    if (bios.empty() || *end != '\0' || v < 1 || v > 4) {
      *exitCode = ctx.Usage("--bios takes 1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64)");
      return false;
    }
    ctx.view.settings().BIOSCODE = static_cast<int>(v);
  }
  PortSpec choice;
  int address = 0;
  if (havePort) {
    std::string error;
    if (!ParsePortSpec(port, &choice, &address, &error)) {
      *exitCode = ctx.Usage(error);
      return false;
    }
  }
  ApplyPortChoice(ctx.view.settings(), choice, address);
  return true;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  int exitCode = kExitDone;
  if (!TakeLinkOptions(ctx, args, &exitCode)) return exitCode;
  bool onTheFly = TakeFlag(args, "--on-the-fly");
  bool noOnTheFly = TakeFlag(args, "--no-on-the-fly");
  if (onTheFly && noOnTheFly) return ctx.Usage("--on-the-fly and --no-on-the-fly exclude each other");
  if (onTheFly) ctx.view.settings().OnTheFly = 1;
  if (noOnTheFly) ctx.view.settings().OnTheFly = 0;
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;

  ctx.host.showStatus = true;
  // The process ends right after the send: the sound plays to its end.
  ctx.host.soundPlayer = [](const std::string& path, bool) { PlayFinishedSound(path, true); };
  return ForEachFile(ctx, kCmdSend, args, [&](ViewModel& view) {
    std::string why;
    std::unique_ptr<PortIo> port = OpenTransferPort(view.settings(), PortOverride(), TransferKind::Send, &why);
    if (!port) {
      view.host().MessageBox(why, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
      return -1;
    }
    int r = SendImage(view, port.get());
    if (auto* unit = dynamic_cast<VirtualUnit*>(port.get()); unit && r == 0) {
      if (!unit->delivered().storeError.empty()) {
        view.host().MessageBox("The virtual unit could not keep the image: " +
                                   unit->delivered().storeError,
                               MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
        return -1;
      }
      std::printf("%s\n", unit->delivered().storedPath.c_str());
    }
    return r;
  });
}

Registrar reg{{"send", "send an image or BIOS file to the backup unit",
               "send [--port ADDR|DEVICE|virtual:DIR] [--bios N] [--on-the-fly|--no-on-the-fly] FILE",
               "Sends FILE to the backup unit on the printer port, step by step as the status\n"
               "lines say. Ctrl+C cancels while contact is made and between blocks.\n"
               "  --port ADDR         the port at ADDR (0x378, 0x278, 0x3BC): raw port I/O when\n"
               "                      granted, else the /dev/parportN mapped to it; 0x1BC is the\n"
               "                      TEST port (every step succeeds, nothing is touched)\n"
               "  --port DEVICE       a parport device such as /dev/parport0 (group lp); the\n"
               "                      variants 1 and 2 need raw port I/O instead\n"
               "  --port virtual:DIR  a simulated unit that keeps what it receives as a file in\n"
               "                      DIR; the stored file's path is printed\n"
               "  --bios N            the unit's BIOS variant for this run: 1 Bung < 1.30,\n"
               "                      2 Bung > 1.30, 3 Vellum, 4 SPC-64\n"
               "  --on-the-fly        send a compressed image while unpacking it (no copy)\n"
               "  --no-on-the-fly     unpack a compressed image to a temporary copy first\n"
               "Without options the stored settings (OutPort, BIOSCODE, OnTheFly) apply.\n"
               "Exit status: 0 sent, 1 failed or refused, 2 usage error, 3 cancelled.",
               70, Run}};

}  // namespace
}  // namespace corvane::cli
