// corvane-cli receive: reads the image out of the backup unit into OUTFILE.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cli/Cli.h"
#include "cli/LinkOptions.h"
#include "core/FsPath.h"
#include "link/PortSelect.h"
#include "link/Transfer.h"
#include "link/VirtualUnit.h"
#include "sound/SoundModule.h"

namespace fs = std::filesystem;

namespace corvane::cli {
namespace {

int Run(Context& ctx, std::vector<std::string>& args) {
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  bool missing = false;
  const LinkOptions link = LinkOptions::Take(args, &missing);
  std::string size;
  bool haveSize = TakeValueOption(args, "--size", &size, &missing);
  if (missing) return ctx.Usage("--port, --bios, --trace and --size need a value");
  if (!TakeOperands(ctx, args, 1, "OUTFILE")) return kExitUsage;

  if (!link.ApplyBios(ctx)) return kExitUsage;
  Settings& s = ctx.view.settings();
  if (haveSize) {
    if (size != "64" && size != "128" && size != "192" && size != "256")
      return ctx.Usage("--size takes 64, 128, 192 or 256");
    ctx.host.receiveMbit = std::atoi(size.c_str());
  } else if (s.BIOSCODE == BungAfter130) {
    return ctx.Usage("the variant Bung > 1.30 reads the size first: give --size 64, 128, 192 or 256");
  }
  PortChoice choice;
  if (!link.ChoosePort(ctx, &choice)) return kExitUsage;

  std::error_code ec;
  fs::path out = fs::absolute(FsPath(ctx.originalCwd) / FsPath(args[0]), ec).lexically_normal();
  ctx.host.currentFile = args[0];
  if (args[0].empty() || out.filename().empty() || fs::is_directory(out, ec)) {
    ctx.host.Print("is a directory, not a file name");
    return kExitFailed;
  }
  // The model lists the destination's directory, so that the received file is selected and
  // identified there as in the window.
  if (!ctx.view.ChangeDirectory(out.parent_path().string())) {
    ctx.host.Print("its directory cannot be entered");
    return kExitFailed;
  }
  if (!ctx.view.IsEnabled(kCmdReceive)) {
    ctx.host.Print(std::string("receive refused: ") + WhyDisabled(kCmdReceive, ctx.view.State()));
    return kExitFailed;
  }
  if (choice.kind == PortChoice::Kind::Virtual && VirtualUnit::NewestImageIn(choice.directory).empty()) {
    ctx.host.Print("the virtual unit in " + choice.directory + " holds no image: send one to it first");
    return kExitFailed;
  }
  PortEnvironment env;
  std::unique_ptr<PortTrace> trace;
  if (!link.OpenTrace(ctx, &trace, &env)) return kExitFailed;
  if (trace)
    trace->Note("receive " + out.string() + ", port " + PortChoiceText(choice) + ", BIOS variant " +
                std::to_string(s.BIOSCODE) + " (" + BiosVariantName(s.BIOSCODE) + ")");
  // The port first: no question is asked for a receive that cannot start.
  std::string why;
  std::unique_ptr<PortIo> port =
      OpenTransferPort(choice, s.BIOSCODE, TransferKind::Receive, &why, env);
  if (!port) {
    if (trace) trace->Note("refused: " + why);
    ctx.host.MessageBox(why, MsgIcon::Error, MsgButtons::Ok, Answer::Ok);
    return kExitFailed;
  }
  if (fs::exists(out, ec)) {
    Answer a = ctx.host.MessageBox(out.filename().string() + " already exists.\nDo you want to replace it?",
                                   MsgIcon::Question, MsgButtons::YesNo, Answer::No);
    if (a != Answer::Yes) return kExitCancelled;
  }

  ctx.host.saveFile = out.string();
  ctx.host.showStatus = true;
  ctx.host.soundPlayer = [](const std::string& path, bool) { PlaySoundFromModule(path, true); };
  const int code = RunOnSelection(ctx, [&](CommandContext& command) {
    return RunWithTraceSteps(command, trace.get(), [&](CommandContext& c) {
      return ReceiveImage(c, TransferLink{choice, ctx.linkState, port.get()});
    });
  });
  if (trace) {
    std::string traceWhy;
    if (!trace->Flush(&traceWhy)) ctx.host.Print(traceWhy);
  }
  ctx.host.currentFile.clear();
  return code;
}

Registrar reg{{"receive", "read the image out of the backup unit into a file",
               "receive [--size MBIT] [--port ADDR|DEVICE|bridge:DEVICE|virtual:DIR] [--bios N] [--trace FILE] [--yes|--no] OUTFILE",
               "Reads the cartridge image held by the backup unit into OUTFILE, step by step as\n"
               "the status lines say. OUTFILE is only replaced once the image has arrived in\n"
               "full; a failed or cancelled receive leaves it as it was. Ctrl+C cancels while\n"
               "contact is made and between blocks.\n"
               "  --size MBIT         the cartridge size the unit reads first (64, 128, 192 or\n"
               "                      256); needed by the variant Bung > 1.30\n"
               "  --port ...          as for send (an address, a device, bridge:DEVICE or\n"
               "                      virtual:DIR); virtual:DIR serves the newest file in DIR\n"
               "  --bios N            the unit's BIOS variant for this run (1 to 4)\n"
               "  --trace FILE        write every port access of the receive to FILE\n"
               "  --yes, --no         answer the question whether to replace an existing OUTFILE\n"
               "Exit status: 0 received, 1 failed or refused, 2 usage error, 3 cancelled.",
               71, Run}};

}  // namespace
}  // namespace corvane::cli
