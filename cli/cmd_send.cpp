// corvane-cli send: sends an image or BIOS file to the backup unit, as a double-click would.
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/LinkOptions.h"
#include "link/PortSelect.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"
#include "sound/SoundModule.h"
#ifdef CORVANE_WITH_CARTS
#include "carts/CartSend.h"
#endif

namespace corvane::cli {
namespace {

#ifdef CORVANE_WITH_CARTS
// A send to a flashcart: the cart's own options, then the same selection of the file.
int RunCart(Context& ctx, std::vector<std::string>& args, const LinkOptions& link,
            const std::string& saveType, const std::string& tv) {
  CartSendOptions options;
  if (!saveType.empty()) {
    options.saveType = SaveTypeFromName(saveType);
    if (!options.saveType)
      return ctx.Usage("--save-type takes none, eeprom4k, eeprom16k, sram, flashram, sram768k or sram1m");
  }
  if (!tv.empty()) {
    options.tv = TvTypeFromName(tv);
    if (!options.tv) return ctx.Usage("--tv takes ntsc, pal or mpal");
  }
  if (link.haveBios) return ctx.Usage("--bios is for the backup unit, not a flashcart");
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  PortEnvironment env;
  std::unique_ptr<PortTrace> trace;
  if (!link.OpenTrace(ctx, &trace, &env)) return kExitFailed;
  options.trace = trace.get();
  ctx.host.showStatus = true;
  return ForEachFile(ctx, kCmdSend, args, [&](CommandContext& command) {
    Outcome sent = SendToCart(command, link.port, options);
    if (trace) {
      std::string traceWhy;
      if (!trace->Flush(&traceWhy)) ctx.host.Print(traceWhy);
    }
    return sent;
  });
}
#endif

int Run(Context& ctx, std::vector<std::string>& args) {
  bool missing = false;
  const LinkOptions link = LinkOptions::Take(args, &missing);
  std::string saveType, tv;
  const bool haveSaveType = TakeValueOption(args, "--save-type", &saveType, &missing);
  const bool haveTv = TakeValueOption(args, "--tv", &tv, &missing);
  if (missing) return ctx.Usage("--port, --bios, --trace, --save-type and --tv need a value");
#ifdef CORVANE_WITH_CARTS
  if (link.havePort && IsCartPort(link.port)) {
    TakeFlag(args, "--on-the-fly");  // a cart always gets a compressed image unpacked on the way
    TakeFlag(args, "--no-on-the-fly");
    return RunCart(ctx, args, link, saveType, tv);
  }
#endif
  if (haveSaveType || haveTv) return ctx.Usage("--save-type and --tv go with a flashcart's --port");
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
               "send [--port ADDR|DEVICE|bridge:DEVICE|virtual:DIR|sc64[:DEVICE]|ed64[:DEVICE]|64drive[:SERIAL]] [--bios N] [--trace FILE] [--on-the-fly|--no-on-the-fly] [--save-type T] [--tv ntsc|pal|mpal] FILE",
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
               "  --port sc64[:DEVICE]\n"
               "                      the SummerCart64 plugged in by USB (or the one on\n"
               "                      DEVICE): the image goes to its memory in z64 order\n"
               "                      with its boot chip and save type; Cancel and Ctrl+C\n"
               "                      stop it; corvane-cli ports lists the carts found\n"
               "  --port ed64[:DEVICE]\n"
               "                      the EverDrive-64 (console on, in the cart's menu): the\n"
               "                      image in z64 order with the save type in its header,\n"
               "                      then the game is started\n"
               "  --port 64drive[:SERIAL]\n"
               "                      the 64drive (the one plugged in, or the one with that\n"
               "                      USB serial) through libftdi; switch the console on\n"
               "                      after the send\n"
               "  --save-type T       a flashcart's save type: none, eeprom4k, eeprom16k,\n"
               "                      sram, flashram, sram768k, sram1m (default: the\n"
               "                      header's ED marker, else mupen64plus-data's save\n"
               "                      database, else none)\n"
               "  --tv ntsc|pal|mpal  a flashcart's TV type (default: the console's own)\n"
               "  --bios N            the unit's BIOS variant for this run: 1 Bung < 1.30,\n"
               "                      2 Bung > 1.30, 3 Vellum, 4 SPC-64\n"
               "  --trace FILE        write every port access of the send (every frame, for a\n"
               "                      flashcart) to FILE (see the README, \"Connecting the\n"
               "                      unit\")\n"
               "  --on-the-fly        send a compressed image while unpacking it (no copy)\n"
               "  --no-on-the-fly     unpack a compressed image to a temporary copy first\n"
               "Without options the stored settings (the bridge chosen in the Properties, else\n"
               "OutPort; BIOSCODE, OnTheFly) apply.\n"
               "Exit status: 0 sent, 1 failed or refused, 2 usage error, 3 cancelled.",
               70, Run}};

}  // namespace
}  // namespace corvane::cli
