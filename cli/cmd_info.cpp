// corvane-cli info: what each file is and what its header says, as the info panel shows it.
#include <cstdio>

#include "ops/BootChecksum.h"
#include "cli/Cli.h"

namespace corvane::cli {
namespace {

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// A terminal must not see control bytes from a header (C0, DEL and the C1 range, which some
// terminals take as escape sequences); everything else shows as its Latin-1 character.
std::string Printable(const std::string& latin1) {
  std::string shown;
  for (unsigned char c : latin1)
    shown.push_back((c < 0x20 || (c >= 0x7F && c < 0xA0)) ? '?' : static_cast<char>(c));
  return Latin1ToUtf8(shown);
}

int Run(Context& ctx, std::vector<std::string>& args) {
  bool json = TakeFlag(args, "--json");
  DropSeparator(args);
  if (std::string bad = UnknownOption(args); !bad.empty()) return ctx.Usage("unknown option " + bad);
  if (args.empty()) return ctx.Usage("no FILE given");

  int worst = kExitDone;
  bool first = true;
  for (const auto& file : args) {
    if (!SelectFile(ctx, file)) {
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    const ImageInfo& info = ctx.view.info();
    const char* kind = ImageKindName(ctx.view.kind());
    if (json) {
      std::printf(
          "{\"Path\":%s,\"Kind\":\"%s\",\"Title\":%s,\"Maker\":%s,\"CartridgeId\":%s,"
          "\"SizeMbit\":%s,\"Territory\":%s,\"FileSize\":%s,\"Compressed\":%s,"
          "\"IntelByteOrder\":%s}\n",
          JsonString(file).c_str(), kind, JsonString(Latin1ToUtf8(info.Title)).c_str(),
          JsonString(Latin1ToUtf8(info.Maker)).c_str(),
          JsonString(Latin1ToUtf8(info.CartridgeId)).c_str(),
          JsonString(info.SizeMbit).c_str(), JsonString(info.Territory).c_str(),
          JsonString(info.FileSize).c_str(), info.Compressed ? "true" : "false",
          info.IntelByteOrder ? "true" : "false");
    } else {
      // The chip the boot code was made for decides how its checksum is computed.
      std::string chip;
      if (ctx.view.kind() == ImageKind::Image && !info.Compressed && !info.IntelByteOrder)
        chip = BootChipName(IdentifyBootChip(ctx.view.SelectedPath()));
      if (!first) std::printf("\n");
      std::printf(
          "Path: %s\nKind: %s\nTitle: %s\nMaker: %s\nCartridgeId: %s\nSizeMbit: %s\n"
          "Territory: %s\nFileSize: %s\nCompressed: %s\nIntelByteOrder: %s\nBootChip: %s\n",
          file.c_str(), kind, Printable(info.Title).c_str(), Printable(info.Maker).c_str(),
          Printable(info.CartridgeId).c_str(), info.SizeMbit.c_str(), info.Territory.c_str(),
          info.FileSize.c_str(), info.Compressed ? "yes" : "no",
          info.IntelByteOrder ? "yes" : "no", chip.c_str());
    }
    std::fflush(stdout);
    first = false;
  }
  ctx.host.currentFile.clear();
  return worst;
}

Registrar reg{{"info", "show what each file is and its header fields",
               "info [--json] FILE...",
               "Shows, for each FILE, its kind (Image, IpsPatch, Bios or Invalid) and the header\n"
               "fields of the info panel, one 'Field: value' line each, and for a V64-order\n"
               "image the boot chip its checksum follows (6101 ... 7102, or unknown).\n"
               "  --json   one JSON object per line per file, for scripts",
               10, Run}};

}  // namespace
}  // namespace corvane::cli
