// corvane-cli info: what each file is and what its header says, as the info panel shows it.
#include <cstdint>
#include <cstdio>

#include "ops/Archive.h"
#include "ops/BootChecksum.h"
#include "ops/ImageSource.h"
#include "cli/Cli.h"
#include "cli/CliText.h"
#ifdef CORVANE_WITH_CARTS
#include "carts/CartInfo.h"
#else
namespace corvane {
struct CartFacts {
  std::string cic, seed, checksum, goodName, saveType;
};
}  // namespace corvane
#endif

namespace corvane::cli {
namespace {

// The boot chip of an image of any order; a compressed one is decoded as far as its boot code.
std::string ChipOf(const std::string& path, const ImageInfo& info, FileSystem& files) {
  if (!info.Compressed) return BootChipName(IdentifyBootChip(path, info.Order, files));
  ScanRequest request;
  request.headOnly = true;
  request.files = &files;
  const std::vector<ScannedImage> scanned = ScanImages(path, request);
  if (scanned.empty() || scanned[0].head.size() < header::kBootCodeEnd) return "unknown";
  return BootChipName(BootChipOfHead(scanned[0].head.data(), ByteOrder::V64));
}

void PrintInfo(const std::string& label, ImageKind kindValue, const ImageInfo& info,
               const std::string& chip, const CartFacts& cart, bool json) {
  const char* kind = ImageKindName(kindValue);
  const std::string order =
      kindValue == ImageKind::Image ? std::string(ByteOrderName(info.Order)) : std::string();
  if (json) {
    PrintResult(
        "{\"Path\":" + JsonString(label) + ",\"Kind\":\"" + kind + "\",\"Title\":" +
        JsonString(Latin1ToUtf8(info.Title)) + ",\"Maker\":" + JsonString(Latin1ToUtf8(info.Maker)) +
        ",\"CartridgeId\":" + JsonString(Latin1ToUtf8(info.CartridgeId)) +
        ",\"SizeMbit\":" + JsonString(info.SizeMbit) + ",\"Territory\":" +
        JsonString(info.Territory) + ",\"FileSize\":" + JsonString(info.FileSize) +
        ",\"Compressed\":" + (info.Compressed ? "true" : "false") +
        ",\"IntelByteOrder\":" + (info.IntelByteOrder ? "true" : "false") +
        ",\"ByteOrder\":" + JsonString(order) + ",\"Cic\":" + JsonString(cart.cic) +
        ",\"CicSeed\":" + JsonString(cart.seed) + ",\"Ipl3Checksum\":" +
        JsonString(cart.checksum) + ",\"GoodName\":" + JsonString(Latin1ToUtf8(cart.goodName)) +
        ",\"SaveType\":" + JsonString(cart.saveType) + "}");
  } else {
    PrintRecord("Path: " + EscapeControls(label) + "\nKind: " + kind + "\nTitle: " +
                Printable(info.Title) + "\nMaker: " + Printable(info.Maker) +
                "\nCartridgeId: " + Printable(info.CartridgeId) + "\nSizeMbit: " + info.SizeMbit +
                "\nTerritory: " + info.Territory + "\nFileSize: " + info.FileSize +
                "\nCompressed: " + (info.Compressed ? "yes" : "no") +
                "\nIntelByteOrder: " + (info.IntelByteOrder ? "yes" : "no") +
                "\nByteOrder: " + order + "\nBootChip: " + chip + "\nCic: " + cart.cic +
                "\nCicSeed: " + cart.seed + "\nIpl3Checksum: " + cart.checksum +
                "\nGoodName: " + Printable(cart.goodName) + "\nSaveType: " + cart.saveType + "\n");
  }
}

// Each image inside an archive, read from it directly. false when the archive cannot be read.
bool InfoOfArchive(CommandContext& command, ConsoleHost& host, const std::string& file, bool json) {
  if (!ArchivesAvailable()) {
    host.Print("not available in this build: needs libarchive");
    return false;
  }
  bool ok = true;
  ScanRequest request;
  request.files = &command.files;
  for (const ScannedImage& image : ScanImages(command.path, request)) {
    const std::string label =
        file + image.label.substr(std::min(image.label.size(), command.path.size()));
    if (!image.error.empty()) {
      host.currentFile = label;
      host.Print(image.error);
      host.currentFile = file;
      ok = false;
      continue;
    }
    std::string chip;
    CartFacts cart;
    if (image.IsImage()) {
      chip = image.head.size() >= header::kBootCodeEnd
                 ? BootChipName(BootChipOfHead(image.head.data(), image.order))
                 : "unknown";
#ifdef CORVANE_WITH_CARTS
      if (image.head.size() >= kCartHeadSize) {
        std::vector<std::uint8_t> head(image.head.begin(), image.head.begin() + kCartHeadSize);
        ConvertByteOrder(head.data(), head.size(), image.order, ByteOrder::Z64);
        cart = CartFactsOfHead(head.data());
      }
#endif
    }
    PrintInfo(label, image.id.kind, image.id.info, chip, cart, json);
  }
  return ok;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  bool json = TakeFlag(args, "--json");
  if (!TakeJobsOption(ctx, args)) return kExitUsage;
  DropSeparator(args);
  if (std::string bad = UnknownOption(args); !bad.empty()) return ctx.Usage("unknown option " + bad);
  if (args.empty()) return ctx.Usage("no FILE given");
  ctx.outcomeLines = false;
  return ForEachFile(ctx, kCmdInfo, args, [&](CommandContext& command) {
    auto& host = static_cast<ConsoleHost&>(command.host);
    const std::string file = host.currentFile;
    if (command.kind == ImageKind::Invalid && LooksLikeArchive(command.path, &command.files))
      return InfoOfArchive(command, host, file, json) ? Outcome::Done() : Outcome::Failed();
    // The chip the boot code was made for decides how its checksum is computed.
    std::string chip;
    CartFacts cart;
    if (command.kind == ImageKind::Image) {
      chip = ChipOf(command.path, command.info, command.files);
#ifdef CORVANE_WITH_CARTS
      cart = CartFactsOf(command);
#endif
    }
    PrintInfo(file, command.kind, command.info, chip, cart, json);
    return Outcome::Done();
  });
}

Registrar reg{{"info", "show what each file is and its header fields",
               "info [--json] [-j N] FILE...",
               "Shows, for each FILE, its kind (Image, IpsPatch, Bios or Invalid) and the header\n"
               "fields of the info panel, one 'Field: value' line each, with its byte order\n"
               "(v64, z64 or n64) and the boot chip its checksum follows (6101, 6102/7101, ...,\n"
               "7102, or unknown); for the flashcarts the boot chip its boot code's checksum\n"
               "names (Cic, with CicSeed and the 48-bit Ipl3Checksum a cart is told) and, when\n"
               "mupen64plus-data is installed, its GoodName and SaveType from that database.\n"
               "Images inside a .zip, .7z or .gz file are read from it\n"
               "directly, each shown as ARCHIVE:MEMBER.\n"
               "  --json   one JSON object per line per file, for scripts\n"
               "  -j N     files read at once (default: one per core)",
               10, Run}};

}  // namespace
}  // namespace corvane::cli
