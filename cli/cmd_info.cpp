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
std::string ChipOf(const std::string& path, const ImageInfo& info) {
  if (!info.Compressed) return BootChipName(IdentifyBootChip(path, info.Order));
  ScanRequest request;
  request.headOnly = true;
  const std::vector<ScannedImage> scanned = ScanImages(path, request);
  if (scanned.empty() || scanned[0].head.size() < header::kBootCodeEnd) return "unknown";
  return BootChipName(BootChipOfHead(scanned[0].head.data(), ByteOrder::V64));
}

void PrintInfo(const std::string& label, ImageKind kindValue, const ImageInfo& info,
               const std::string& chip, const CartFacts& cart, bool json, bool first) {
  const char* kind = ImageKindName(kindValue);
  const std::string order =
      kindValue == ImageKind::Image ? std::string(ByteOrderName(info.Order)) : std::string();
  if (json) {
    std::printf(
        "{\"Path\":%s,\"Kind\":\"%s\",\"Title\":%s,\"Maker\":%s,\"CartridgeId\":%s,"
        "\"SizeMbit\":%s,\"Territory\":%s,\"FileSize\":%s,\"Compressed\":%s,"
        "\"IntelByteOrder\":%s,\"ByteOrder\":%s,\"Cic\":%s,\"CicSeed\":%s,"
        "\"Ipl3Checksum\":%s,\"GoodName\":%s,\"SaveType\":%s}\n",
        JsonString(label).c_str(), kind, JsonString(Latin1ToUtf8(info.Title)).c_str(),
        JsonString(Latin1ToUtf8(info.Maker)).c_str(),
        JsonString(Latin1ToUtf8(info.CartridgeId)).c_str(), JsonString(info.SizeMbit).c_str(),
        JsonString(info.Territory).c_str(), JsonString(info.FileSize).c_str(),
        info.Compressed ? "true" : "false", info.IntelByteOrder ? "true" : "false",
        JsonString(order).c_str(), JsonString(cart.cic).c_str(), JsonString(cart.seed).c_str(),
        JsonString(cart.checksum).c_str(), JsonString(Latin1ToUtf8(cart.goodName)).c_str(),
        JsonString(cart.saveType).c_str());
  } else {
    if (!first) std::printf("\n");
    std::printf(
        "Path: %s\nKind: %s\nTitle: %s\nMaker: %s\nCartridgeId: %s\nSizeMbit: %s\n"
        "Territory: %s\nFileSize: %s\nCompressed: %s\nIntelByteOrder: %s\nByteOrder: %s\n"
        "BootChip: %s\nCic: %s\nCicSeed: %s\nIpl3Checksum: %s\nGoodName: %s\nSaveType: %s\n",
        EscapeControls(label).c_str(), kind, Printable(info.Title).c_str(),
        Printable(info.Maker).c_str(), Printable(info.CartridgeId).c_str(),
        info.SizeMbit.c_str(), info.Territory.c_str(), info.FileSize.c_str(),
        info.Compressed ? "yes" : "no", info.IntelByteOrder ? "yes" : "no", order.c_str(),
        chip.c_str(), cart.cic.c_str(), cart.seed.c_str(), cart.checksum.c_str(),
        Printable(cart.goodName).c_str(), cart.saveType.c_str());
  }
  std::fflush(stdout);
}

// Each image inside an archive, read from it directly. false when the archive cannot be read.
bool InfoOfArchive(Context& ctx, const std::string& file, bool json, bool* first) {
  if (!ArchivesAvailable()) {
    ctx.host.Print("not available in this build: needs libarchive");
    return false;
  }
  bool ok = true;
  for (const ScannedImage& image : ScanImages(ctx.view.SelectedPath(), ScanRequest{})) {
    const std::string label = file + image.label.substr(std::min(
                                         image.label.size(), ctx.view.SelectedPath().size()));
    if (!image.error.empty()) {
      ctx.host.currentFile = label;
      ctx.host.Print(image.error);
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
    PrintInfo(label, image.id.kind, image.id.info, chip, cart, json, *first);
    *first = false;
  }
  return ok;
}

int Run(Context& ctx, std::vector<std::string>& args) {
  bool json = TakeFlag(args, "--json");
  DropSeparator(args);
  if (std::string bad = UnknownOption(args); !bad.empty()) return ctx.Usage("unknown option " + bad);
  if (args.empty()) return ctx.Usage("no FILE given");

  int worst = kExitDone;
  bool first = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& file = args[i];
    if (ConsoleHost::Interrupted()) {  // as for the commands that change files
      worst = WorseExit(worst, SkipTheRest(ctx, args, i));
      break;
    }
    if (!SelectFile(ctx, file)) {
      worst = WorseExit(worst, kExitFailed);
      continue;
    }
    if (ctx.view.kind() == ImageKind::Invalid && LooksLikeArchive(ctx.view.SelectedPath())) {
      if (!InfoOfArchive(ctx, file, json, &first)) worst = WorseExit(worst, kExitFailed);
      continue;
    }
    const ImageInfo& info = ctx.view.info();
    // The chip the boot code was made for decides how its checksum is computed.
    std::string chip;
    CartFacts cart;
    if (ctx.view.kind() == ImageKind::Image) {
      chip = ChipOf(ctx.view.SelectedPath(), info);
#ifdef CORVANE_WITH_CARTS
      CommandContext command(ctx.host, ctx.view.settings());
      command.path = ctx.view.SelectedPath();
      command.kind = ctx.view.kind();
      command.info = info;
      cart = CartFactsOf(command);
#endif
    }
    PrintInfo(file, ctx.view.kind(), info, chip, cart, json, first);
    first = false;
  }
  ctx.host.currentFile.clear();
  return worst;
}

Registrar reg{{"info", "show what each file is and its header fields",
               "info [--json] FILE...",
               "Shows, for each FILE, its kind (Image, IpsPatch, Bios or Invalid) and the header\n"
               "fields of the info panel, one 'Field: value' line each, with its byte order\n"
               "(v64, z64 or n64) and the boot chip its checksum follows (6101, 6102/7101, ...,\n"
               "7102, or unknown); for the flashcarts the boot chip its boot code's checksum\n"
               "names (Cic, with CicSeed and the 48-bit Ipl3Checksum a cart is told) and, when\n"
               "mupen64plus-data is installed, its GoodName and SaveType from that database.\n"
               "Images inside a .zip, .7z or .gz file are read from it\n"
               "directly, each shown as ARCHIVE:MEMBER.\n"
               "  --json   one JSON object per line per file, for scripts",
               10, Run}};

}  // namespace
}  // namespace corvane::cli
