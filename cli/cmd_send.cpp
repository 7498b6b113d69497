// corvane-cli send: sends an image or BIOS file to the backup unit, as a double-click would.
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/LinkOptions.h"
#include "link/PortSelect.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"
#include "sound/SoundModule.h"

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  bool missing = false;
  const LinkOptions link = LinkOptions::Take(args, &missing);
  if (missing) return ctx.Usage("--port, --bios and --trace need a value");
  if (!link.ApplyBios(ctx)) return kExitUsage;
  PortChoice choice;
  if (!link.ChoosePort(ctx, &choice)) return kExitUsage;
  bool onTheFly = TakeFlag(args, "--on-the-fly");
  bool noOnTheFly = TakeFlag(args, "--no-on-the-fly");
  if (onTheFly && noOnTheFly) return ctx.Usage("--on-the-fly and --no-on-the-fly exclude each other");
  if (onTheFly) ctx.view.settings().OnTheFly = 1;
  if (noOnTheFly) ctx.view.settings().OnTheFly = 0;
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  PortEnvironment env;
  std::unique_ptr<PortTrace> trace;
  if (!link.OpenTrace(ctx, &trace, &env)) return kExitFailed;

  ctx.host.showStatus = true;
  // The process ends right after the send: the sound plays to its end.
  ctx.host.soundPlayer = [](const std::string& path, bool) { PlaySoundFromModule(path, true); };
  return ForEachFile(ctx, kCmdSend, args, [&](CommandContext& command) {
    std::string why;
    const int bios = command.settings.BIOSCODE;
    if (trace)
      trace->Note("send " + command.path + ", port " + PortChoiceText(choice) + ", BIOS variant " +
                  std::to_string(bios) + " (" + BiosVariantName(bios) + ")");
    std::unique_ptr<PortIo> port = OpenTransferPort(choice, bios, TransferKind::Send, &why, env);
    if (!port) {
      if (trace) trace->Note("refused: " + why);
      command.host.MessageBox(why, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
      return Outcome::Failed(why);
    }
    Outcome sent = RunWithTraceSteps(command, trace.get(), [&](CommandContext& c) {
      return SendImage(c, TransferLink{choice, ctx.linkState, port.get()});
    });
    if (trace) {
      std::string traceWhy;
      if (!trace->Flush(&traceWhy)) ctx.host.Print(traceWhy);
    }
    if (auto* unit = dynamic_cast<VirtualUnit*>(&UntracedPort(*port)); unit && sent.IsDone()) {
      if (!unit->delivered().storeError.empty()) {
        const std::string text =
            "The virtual unit could not keep the image: " + unit->delivered().storeError;
        command.host.MessageBox(text, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
        return Outcome::Failed(text);
      }
      std::printf("%s\n", EscapeControls(unit->delivered().storedPath).c_str());
    }
    return sent;
  });
}

Registrar reg{{"send", "send an image or BIOS file to the backup unit",
               "send [--port ADDR|DEVICE|bridge:DEVICE|virtual:DIR] [--bios N] [--trace FILE] [--on-the-fly|--no-on-the-fly] FILE",
               "Sends FILE to the backup unit on the printer port, step by step as the status\n"
               "lines say. Ctrl+C cancels while contact is made and between blocks.\n"
               "  --port ADDR         the port at ADDR (0x378, 0x278, 0x3BC, a card's 0xD010):\n"
               "                      raw port I/O when granted, else the /dev/parportN mapped\n"
               "                      to it; 0x1BC is the TEST port (every step succeeds,\n"
               "                      nothing is touched); corvane-cli ports lists the ports\n"
               "  --port DEVICE       a parport device such as /dev/parport0 (group lp); the\n"
               "                      variants 1 and 2 need raw port I/O instead\n"
               "  --port bridge:DEVICE\n"
               "                      the USB bridge on a serial device such as /dev/ttyUSB0\n"
               "                      or /dev/ttyACM0 (group dialout); every variant, send\n"
               "                      and receive\n"
               "  --port virtual:DIR  a simulated unit that keeps what it receives as a file in\n"
               "                      DIR; the stored file's path is printed\n"
               "  --bios N            the unit's BIOS variant for this run: 1 Bung < 1.30,\n"
               "                      2 Bung > 1.30, 3 Vellum, 4 SPC-64\n"
               "  --trace FILE        write every port access of the send to FILE (see the\n"
               "                      README, \"Connecting the unit\")\n"
               "  --on-the-fly        send a compressed image while unpacking it (no copy)\n"
               "  --no-on-the-fly     unpack a compressed image to a temporary copy first\n"
               "Without options the stored settings (the bridge chosen in the Properties, else\n"
               "OutPort; BIOSCODE, OnTheFly) apply.\n"
               "Exit status: 0 sent, 1 failed or refused, 2 usage error, 3 cancelled.",
               70, Run}};

}  // namespace
}  // namespace corvane::cli
