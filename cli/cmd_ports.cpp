// corvane-cli ports: the printer ports of this machine and what each can do for the unit, and
// a check of one port before a transfer.
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/LinkOptions.h"
#include "core/JsonText.h"
#include "link/PortCheck.h"
#include "link/PortDiscovery.h"
#include "link/PortSelect.h"
#include "link/PortTrace.h"
#ifdef CORVANE_WITH_CARTS
#include "carts/CartPorts.h"
#endif

namespace corvane::cli {
namespace {

std::string Variants(const std::vector<int>& bios) {
  std::string out;
  for (int b : bios) out += (out.empty() ? "" : ", ") + std::to_string(b);
  return out;
}

std::string Served(const FoundPort& port) {
  std::string out;
  for (const auto& s : port.serves)
    out += (out.empty() ? "" : "; ") + std::string("BIOS ") + Variants(s.bios) +
           (s.receive ? ": send and receive" : ": send only") + " through " + s.through;
  return out;
}

void PrintText(const std::vector<FoundPort>& ports) {
  for (const FoundPort& p : ports) {
    char base[16] = "-";
    if (p.base > 0) std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(p.base));
    std::string about;
    for (const std::string* part : {&p.driver, &p.card})
      if (!part->empty()) about += (about.empty() ? "" : ", ") + *part;
    if (!p.modes.empty()) about += (about.empty() ? "modes " : ", modes ") + p.modes;
    std::printf("%s  %s  %s%s%s\n", p.label.c_str(), base,
                p.device.empty() ? "(no device node)" : p.device.c_str(),
                about.empty() ? "" : "  ", about.c_str());
    if (p.kind == "usb-printer" || p.kind == "serial") {
      std::printf("  %s\n", p.why.c_str());
      continue;
    }
    std::printf("  serves: %s\n", Served(p).c_str());
    if (p.usable) {
      std::printf("  now: usable through %s (--port %s)\n", p.how.c_str(), p.portName.c_str());
      if (!p.why.empty()) std::printf("  but: %s\n", p.why.c_str());
    } else {
      std::printf("  now: not usable: %s\n", p.why.c_str());
    }
  }
}

// `more`: further objects of the array (the flashcarts), "" for none.
void PrintJson(const std::vector<FoundPort>& ports, const std::string& more) {
  std::printf("[");
  bool first = true;
  for (const FoundPort& p : ports) {
    std::printf("%s\n  {\"kind\": %s, \"label\": %s, \"port\": %s, \"base\": %d, \"device\": %s, "
                "\"driver\": %s, \"card\": %s, \"modes\": %s, \"serves\": [",
                first ? "" : ",", JsonString(p.kind).c_str(), JsonString(p.label).c_str(),
                JsonString(p.portName).c_str(), p.base, JsonString(p.device).c_str(), JsonString(p.driver).c_str(),
                JsonString(p.card).c_str(), JsonString(p.modes).c_str());
    first = false;
    for (std::size_t i = 0; i < p.serves.size(); ++i) {
      const auto& s = p.serves[i];
      std::printf("%s{\"bios\": [%s], \"receive\": %s, \"through\": %s}", i ? ", " : "",
                  Variants(s.bios).c_str(), s.receive ? "true" : "false", JsonString(s.through).c_str());
    }
    std::printf("], \"usable\": %s, \"how\": %s, \"why\": %s}", p.usable ? "true" : "false",
                JsonString(p.how).c_str(), JsonString(p.why).c_str());
  }
  if (!more.empty()) std::printf("%s\n%s", first ? "" : ",", more.c_str());
  std::printf("%s]\n", ports.empty() && more.empty() ? "" : "\n");
}

int Check(Context& ctx, const std::string& given, const LinkOptions& link) {
  if (!link.ApplyBios(ctx)) return kExitUsage;
  const int bios = ctx.view.settings().BIOSCODE;
  PortChoice choice;
  std::string error;
  if (!ChoosePort(given, ctx.view.settings(), &choice, &error)) return ctx.Usage(error);
  PortEnvironment env;
  std::unique_ptr<PortTrace> trace;
  if (!link.OpenTrace(ctx, &trace, &env)) return kExitFailed;
  const std::string variant =
      "BIOS variant " + std::to_string(bios) + " (" + BiosVariantName(bios) + ")";
  if (trace) trace->Note("port check " + PortChoiceText(choice) + ", " + variant);

  PortReach how;
  std::string device, why;
  std::unique_ptr<PortIo> port = OpenCheckPort(choice, bios, &how, &device, &why, env);
  if (!port) {
    if (trace) trace->Note("refused: " + why);
    ctx.host.Print(why);
    return kExitFailed;
  }
  // A device the address was mapped to is named; a device the user named already is.
  const std::string mapped =
      device.empty() || choice.kind == PortChoice::Kind::Device ? "" : " (" + device + ")";
  std::printf("port %s through %s%s, %s\n", PortChoiceText(choice).c_str(), PortAccessName(how),
              mapped.c_str(), variant.c_str());
  const PortCheckReport report =
      CheckPort(*port, static_cast<std::uint16_t>(choice.base), bios, how, ctx.linkState);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  if (trace) {
    trace->Note(report.unitAnswered ? "the unit answered" : "the unit did not answer");
    std::string traceWhy;
    if (!trace->Flush(&traceWhy)) ctx.host.Print(traceWhy);
  }
  return report.portAnswers && report.unitAnswered ? kExitDone : kExitFailed;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  bool missing = false;
  std::string given;
  const bool check = TakeValueOption(args, "--check", &given, &missing);
  const LinkOptions link = LinkOptions::Take(args, &missing);
  const bool json = TakeFlag(args, "--json");
  const bool probeAll = TakeFlag(args, "--probe-all");
  if (missing) return ctx.Usage("--check, --bios and --trace need a value");
  DropSeparator(args);
  if (const std::string unknown = UnknownOption(args); !unknown.empty())
    return ctx.Usage("unknown option " + unknown);
  if (!args.empty()) return ctx.Usage("ports takes no operands");
  if (link.havePort) return ctx.Usage("name the port to check with --check PORT");
  if (check) {
    if (json) return ctx.Usage("--json lists the ports; a check prints its findings");
    if (probeAll) return ctx.Usage("--probe-all goes with the list; a check opens the one port named");
    if (given.empty()) return ctx.Usage("--check needs a port");
    return Check(ctx, given, link);
  }
  if (link.haveBios || link.haveTrace) return ctx.Usage("--bios and --trace go with --check PORT");
  PortEnvironment env;
  // The stored bridge is asked whatever it is: the user chose it.
  env.namedBridges.push_back(ctx.view.settings().BridgeDevice);
  env.probeAllSerial = probeAll;
  const std::vector<FoundPort> ports = DiscoverPorts(env);
  // The flashcarts follow the ports, found from sysfs alone.
  std::string cartsJson, cartsText;
#ifdef CORVANE_WITH_CARTS
  const std::vector<FoundCart> carts = FindCarts();
  cartsJson = CartsJson(carts);
  cartsText = CartsText(carts);
#endif
  if (json) {
    PrintJson(ports, cartsJson);
  } else {
    PrintText(ports);
    std::printf("%s", cartsText.c_str());
  }
  return kExitDone;
}

Registrar reg{{"ports", "list the printer ports and what each can do; check one",
               "ports [--json] [--probe-all] | ports --check PORT [--bios N] [--trace FILE]",
               "Lists LPT1 to LPT3 and every printer port the kernel knows (cards at any\n"
               "address), with base address, device node, driver and card, the BIOS variants\n"
               "each can serve and how (raw access: all, send and receive; a /dev/parportN:\n"
               "sends of 3 and 4), and whether this user can open it now, or why not. USB\n"
               "printer adapters are listed too: they cannot drive the unit. USB serial\n"
               "terminals are listed with what sysfs says they are; only those with a bridge's\n"
               "identity (USB serial string CVB..., the udev name /dev/corvane-bridgeN) and the\n"
               "stored BridgeDevice are asked for the USB bridge's hello (all at once, about 2 s\n"
               "at most) and listed as bridge:DEVICE; a terminal another program has open or\n"
               "locks is never opened. The flashcarts (SummerCart64, EverDrive-64, 64drive)\n"
               "plugged in by USB follow, told apart from sysfs without opening them, each with\n"
               "the port name send takes.\n"
               "  --json              the list as a JSON array\n"
               "  --probe-all         ask every USB serial terminal for the bridge's hello\n"
               "                      (each gets a few bytes; its settings are restored)\n"
               "  --check PORT        checks PORT (an address, device, bridge:DEVICE or\n"
               "                      virtual:DIR) before a transfer: whether anything\n"
               "                      answers there, whether control reads follow writes,\n"
               "                      and one contact attempt with the unit; no command is\n"
               "                      ever sent to the unit\n"
               "  --bios N            the variant for the contact attempt (1 to 4)\n"
               "  --trace FILE        write every port access of the check to FILE\n"
               "Exit status: 0 listed, or the port answers and so did the unit; 1 the port\n"
               "cannot be opened or the unit did not answer; 2 usage error.",
               72, Run}};

}  // namespace
}  // namespace corvane::cli
