// corvane-cli save: what a save file is, and its conversion between the cartridge's and the
// emulators' layouts.
#include <cstdio>

#include <functional>
#include <memory>

#include "cli/Cli.h"
#include "saves/CartSave.h"
#include "saves/SaveCommands.h"
#ifdef CORVANE_WITH_CARTS
#include "carts/CartPorts.h"
#include "carts/Sc64.h"
#include "cli/CartSaveLink.h"
#endif

namespace corvane::cli {
namespace {

// The save library's names; the flashcarts keep a save type of their own in corvane::.
using saves::IsCombined;
using saves::LayoutFromName;
using saves::LayoutNames;
using saves::SaveConvertOptions;
using saves::SaveOptions;
using saves::SaveTypeFromName;
using saves::SaveTypeNames;

// --image, --type and --from, shared by the subcommands. false after the usage message.
bool TakeSaveOptions(Context& ctx, std::vector<std::string>& args, SaveOptions* o) {
  // The three options are collected as text first and turned into types only once none lacks its
  // value. The caller's args shrink to what was not taken here, which the subcommands then read as
  // file names. On false the usage message is already out, so a caller just returns kExitUsage,
  // and the partly filled options must not be used.
  std::string image, type, from;
  bool missing = false;
  // All three calls share one missing flag, so a single message covers them. It names --to and
  // --out as well because Convert uses the same wording for its own check.
  const bool haveImage = TakeValueOption(args, "--image", &image, &missing);
  const bool haveType = TakeValueOption(args, "--type", &type, &missing);
  const bool haveFrom = TakeValueOption(args, "--from", &from, &missing);
  if (missing) {
    ctx.Usage("--image, --type, --from, --to and --out need a value");
    return false;
  }
  // Only an option that was given is stored. Otherwise the field keeps what the caller's
  // SaveOptions started with.
  if (haveImage) o->image = image;
#ifdef CORVANE_WITH_CARTS
  // Set whether or not --image was given. In a build without the flashcarts, lookup keeps its
  // initial value.
  o->lookup = DatabaseSaveTypeLookup(kSaveDatabasePath);
#endif
  if (haveType) {
    // The parsed value goes straight into the options and is tested there: an unknown name leaves
    // it empty. An empty o->type after a successful return therefore means that --type was left
    // out, not that it was wrong.
    o->type = SaveTypeFromName(type);
    if (!o->type) {
      ctx.Usage("--type takes " + SaveTypeNames() + ", not " + type);
      return false;
    }
  }
  if (haveFrom) {
    o->from = LayoutFromName(from);
    if (!o->from) {
      ctx.Usage("--from takes " + LayoutNames() + ", not " + from);
      return false;
    }
  }
  return true;
}

// Each FILE is examined on its own, and a failure does not stop the ones after it. The exit code
// is the worst one met, folded together by WorseExit.
int Info(Context& ctx, std::vector<std::string>& args) {
  SaveOptions o;
  if (!TakeSaveOptions(ctx, args, &o)) return kExitUsage;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  int worst = kExitDone;
  // Tells whether a block has been printed yet, which the index i cannot. If the first of three
  // files fails, the second prints without a blank line above it and the third gets one.
  bool first = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Asked before each file, so Ctrl+C takes effect between files. At that point args[i] has not
    // been looked at yet, which is why SkipTheRest is given i, and its code is merged so that an
    // earlier, worse result is kept.
    if (ConsoleHost::Interrupted()) {
      worst = WorseExit(worst, SkipTheRest(ctx, args, i));
      break;
    }
    ctx.host.currentFile = args[i];
    CommandContext command(ctx.host, ctx.view.settings());
    command.path = args[i];
    command.entry = args[i];
    std::vector<std::string> lines;
    // The lines are collected and not printed at once, because they count only when the outcome is
    // done. A file that fails contributes its exit code but no partial block.
    const Outcome outcome = saves::SaveInfoCommand(command, o, &lines);
    if (outcome.IsDone()) {
      if (!first) PrintResult("");
      for (const std::string& line : lines) PrintResult(EscapeControls(line));
      // Puts this file's block out before the next file is started. Piped output is block buffered
      // and would otherwise arrive late, out of step with messages written elsewhere.
      std::fflush(stdout);
      first = false;
    }
    worst = WorseExit(worst, ExitCodeFor(outcome.kind));
  }
  ctx.host.currentFile.clear();
  return worst;
}

// Unlike Info, this hands all FILEs to one SaveConvertCommand call, because several parts can make
// up a single .srm. There is one outcome for the whole set and no loop to interrupt here.
int Convert(Context& ctx, std::vector<std::string>& args) {
  SaveConvertOptions o;
  std::string to, out;
  // Separate from the flag inside TakeSaveOptions, which reports its own options. This one is
  // tested before haveTo, so a --to at the end of the line gets the message about values and not
  // the one about a required option.
  bool missing = false;
  const bool haveTo = TakeValueOption(args, "--to", &to, &missing);
  const bool haveOut = TakeValueOption(args, "--out", &out, &missing);
  o.rzip = TakeFlag(args, "--rzip");
  // Takes the answers and backup choices that the usage text lists for convert. Info does not call
  // it, as its usage has none of them.
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  // SaveConvertOptions is passed where a SaveOptions pointer is expected, so the shared options
  // land in the same object as to, out and rzip.
  if (!TakeSaveOptions(ctx, args, &o)) return kExitUsage;
  if (missing) return ctx.Usage("--image, --type, --from, --to and --out need a value");
  if (!haveTo) return ctx.Usage("--to LAYOUT is required (" + LayoutNames() + ")");
  const std::optional<saves::SaveLayout> layout = LayoutFromName(to);
  if (!layout) return ctx.Usage("--to takes " + LayoutNames() + ", not " + to);
  o.to = *layout;
  // Has to follow the assignment of o.to, which it tests. With --to pj64 --rzip the command ends
  // here as a usage error, before any file is handled.
  if (o.rzip && !IsCombined(o.to)) return ctx.Usage("--rzip is for --to retroarch and retroarch-parallel");
  if (haveOut) o.out = out;
  if (!TakeOperands(ctx, args)) return kExitUsage;
  // A single file can be named as the current one. With several parts no one name would fit, so it
  // stays empty.
  ctx.host.currentFile = args.size() == 1 ? args[0] : "";
  CommandContext command(ctx.host, ctx.view.settings());
  // Reading args[0] counts on TakeOperands having refused an empty list. The first FILE stands for
  // the set in the command's context, while the full list travels separately as args.
  command.path = args[0];
  command.entry = args[0];
  std::vector<std::string> report;
  const Outcome outcome = saves::SaveConvertCommand(command, args, o, &report);
  // Printed whatever the outcome, so a refused or failed conversion can still explain itself.
  // Info, by contrast, drops the lines of a file that failed.
  for (const std::string& line : report) PrintResult(EscapeControls(line));
  std::fflush(stdout);
  ctx.host.currentFile.clear();
  return ExitCodeFor(outcome.kind);
}

// Opens the SummerCart64 `port` names ("sc64" or "sc64:DEVICE") as a send to it does and runs
// `fn` on its save memory. Every failure is said here.
int WithSc64(Context& ctx, const std::string& port,
             const std::function<Outcome(saves::SaveMemoryLink&)>& fn) {
#ifdef CORVANE_WITH_CARTS
  // The parsed cart serves only to check the kind of port. OpenSc64Session below gets the port
  // text again and does its own opening.
  CartPort cart;
  std::string error;
  if (!IsCartPort(port) || !ParseCartPort(port, &cart, &error) || cart.kind != CartKind::Sc64)
    return ctx.Usage(error.empty() ? "--port takes sc64 or sc64:DEVICE: the SummerCart64's save "
                                     "memory is read and written"
                                   : error);
  // Lives to the end of this function, so the cart stays open while fn runs. The link made from it
  // is declared later and therefore destroyed first.
  Sc64Session session;
  std::vector<std::string> notes;
  const bool open = OpenSc64Session(port, &session, &error, &notes);
  // Printed before open is tested, so the notes also appear ahead of the error when opening
  // failed.
  for (const std::string& note : notes) ctx.host.Print(note);
  if (!open) {
    ctx.host.Print(error);
    return kExitFailed;
  }
  // Ctrl+C stops a call that waits on the cart; between blocks it is the progress window's.
  session.cart->stop = [] { return ConsoleHost::Interrupted(); };
  // Only the exit code of fn's Outcome leaves this function. Anything else the caller wants, such
  // as its report lines, has to come back through what fn captured.
  Sc64SaveLink link(*session.cart);
  return ExitCodeFor(fn(link).kind);
#else
  (void)port;
  (void)fn;
  // Without the flashcarts fn is never called, so a caller's report stays empty. The result is a
  // failure and not a usage error, since the command line itself was accepted.
  ctx.host.Print("not available in this build: the flashcarts need POSIX serial lines");
  return kExitFailed;
#endif
}

// The whole command line is checked before WithSc64 opens the cart, so a mistyped option never
// reaches the device.
int Receive(Context& ctx, std::vector<std::string>& args) {
  std::string port, type;
  bool missing = false;
  const bool havePort = TakeValueOption(args, "--port", &port, &missing);
  const bool haveType = TakeValueOption(args, "--type", &type, &missing);
  if (!TakeCommonOptions(ctx, args)) return kExitUsage;
  if (missing) return ctx.Usage("--port and --type need a value");
  if (!havePort) return ctx.Usage("--port sc64 is required");
  // Left empty without --type, which asks ReceiveSave to go by the type the cart emulates.
  std::optional<saves::SaveType> saveType;
  if (haveType) {
    saveType = SaveTypeFromName(type);
    if (!saveType) return ctx.Usage("--type takes " + SaveTypeNames() + ", not " + type);
  }
  // The operand is called OUTFILE in messages because here it is the file to be written, not one
  // to be read.
  if (!TakeOperands(ctx, args, 1, "OUTFILE")) return kExitUsage;
  ctx.host.currentFile = args[0];
  std::vector<std::string> report;
  // The lambda runs, if at all, before WithSc64 returns, so capturing locals by reference holds.
  // The CommandContext is made inside it, once the cart is open.
  const int code = WithSc64(ctx, port, [&](saves::SaveMemoryLink& link) {
    CommandContext command(ctx.host, ctx.view.settings());
    return saves::ReceiveSave(command, link, saveType, args[0], &report);
  });
  // When the cart could not be opened the lambda never ran and report is empty, so nothing is
  // printed here. WithSc64 has then already given the reason.
  for (const std::string& line : report) PrintResult(EscapeControls(line));
  ctx.host.currentFile.clear();
  return code;
}

// Follows the same path as Receive, but takes the full save options, since the file's type and
// layout may have to be told. It has no TakeCommonOptions call, and its usage lists no --yes or
// --no.
int Send(Context& ctx, std::vector<std::string>& args) {
  std::string port;
  bool missing = false;
  const bool havePort = TakeValueOption(args, "--port", &port, &missing);
  SaveOptions o;
  if (!TakeSaveOptions(ctx, args, &o)) return kExitUsage;
  if (missing) return ctx.Usage("--port needs a value");
  if (!havePort) return ctx.Usage("--port sc64 is required");
  if (!TakeOperands(ctx, args, 1)) return kExitUsage;
  ctx.host.currentFile = args[0];
  std::vector<std::string> report;
  const int code = WithSc64(ctx, port, [&](saves::SaveMemoryLink& link) {
    CommandContext command(ctx.host, ctx.view.settings());
    // The options go along as a whole, so --image, --type and --from reach SendSave together with
    // the lookup set in TakeSaveOptions.
    return saves::SendSave(command, link, args[0], o, &report);
  });
  for (const std::string& line : report) PrintResult(EscapeControls(line));
  ctx.host.currentFile.clear();
  return code;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  // rfind with position 0 matches only at the start, so this is a prefix test. The subcommand must
  // come first: save --type cpak info is refused here.
  if (args.empty() || args[0].rfind("-", 0) == 0) return ctx.Usage("say info, convert, receive or send");
  // A copy, because the erase on the next line moves the other arguments down and args[0] is then
  // a different one. The subcommands see only their own arguments.
  const std::string sub = args[0];
  args.erase(args.begin());
  if (sub == "info") return Info(ctx, args);
  if (sub == "convert") return Convert(ctx, args);
  if (sub == "receive") return Receive(ctx, args);
  if (sub == "send") return Send(ctx, args);
  return ctx.Usage("unknown subcommand " + sub + ": say info, convert, receive or send");
}

// Constructing this object at program start is what makes the command known, as nothing in the
// file calls Run by itself. The first usage line omits the program name while the following ones
// spell it out, so a new form needs the same treatment.
Registrar reg{{"save", "what a save file is; convert it between the carts' and emulators' layouts",
               "save info [--image GAME] [--type TYPE] [--from LAYOUT] FILE...\n"
               "       corvane-cli save convert --to LAYOUT [--from LAYOUT] [--type TYPE] "
               "[--image GAME] [--out PATH] [--rzip] [--yes|--no] [--backup|--no-backup] FILE...\n"
               "       corvane-cli save receive --port sc64[:DEVICE] [--type TYPE] [--yes|--no] OUTFILE\n"
               "       corvane-cli save send --port sc64[:DEVICE] [--type TYPE] [--from LAYOUT] "
               "[--image GAME] FILE",
               "save info tells, for each save FILE, its save type, its layout (and how sure\n"
               "that is), whether it holds data, and for RetroArch's combined .srm which parts\n"
               "hold data. save convert writes FILE in another layout: a RetroArch .srm from\n"
               "the parts given, the parts from a .srm, or one file into another. Every result\n"
               "is converted back and compared before it is written; an existing file is only\n"
               "replaced after a yes; FILEs that cannot all be converted are none of them.\n"
               "RetroArch's compressed (RZIP) files are read as they are.\n"
               "Types: eeprom4k, eeprom16k, sram256k, sram768k, flash1m, sram1m, cpak.\n"
               "Layouts: cart (EverDrive, SummerCart64: the cartridge's own order), pj64 and\n"
               "mupen64plus (SRAM and FlashRAM byte-reversed per 32-bit word), retroarch\n"
               "(mupen64plus-next) and retroarch-parallel (parallel-n64).\n"
               "  --image GAME   the game's image: its save type from its homebrew header,\n"
               "                 the save database the flashcarts use (mupen64plus.ini) or a\n"
               "                 short table of known games; the result is named after it\n"
               "                 (GAME.eep, .srm, .fla, .mpk for the EverDrive; the\n"
               "                 SummerCart64's menu wants saves/GAME.sav beside the image:\n"
               "                 give --out for it)\n"
               "  --type TYPE    the save type of FILE, when its size cannot tell it\n"
               "  --from LAYOUT  the layout of FILE, when its name and contents cannot tell it\n"
               "  --to LAYOUT    the layout to write\n"
               "  --out PATH     the result's name, or a folder for the results (default:\n"
               "                 beside FILE)\n"
               "  --rzip         write RetroArch's .srm compressed\n"
               "  --yes, --no    answer the question whether to replace an existing file\n"
               "  --port sc64    save receive and save send: the SummerCart64 plugged in by USB\n"
               "                 (sc64:DEVICE names its serial device); receive reads the save\n"
               "                 memory of the type the cart emulates (or --type) into OUTFILE in\n"
               "                 the cart layout; send sets the cart to emulate FILE's type and\n"
               "                 writes it, read back and compared\n"
               "  --backup       keep a replaced file's old contents as NAME.BAK\n"
               "  --no-backup    keep no backup for this run\n"
               "Exit status: 0 done, 1 refused or failed (nothing written), 2 usage error,\n"
               "3 answered No.",
               80, Run}};

}  // namespace
}  // namespace corvane::cli
