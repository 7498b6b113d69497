#include "core/Commands.h"

namespace corvane {

namespace {

// Conditions a rule can ask for; each command lists the ones it needs.
enum Need : unsigned {
  kNone = 0,
  kImage = 1u << 0,           // kind is Image
  kSendable = 1u << 1,        // kind greater than zero (Image or Bios)
  kNotCompressed = 1u << 2,
  kCompressedOnly = 1u << 3,
  kNotIntel = 1u << 4,
  kNotNT = 1u << 5,           // transfers need direct port access
  kFileSelected = 1u << 6,    // an entry is selected and it is not a directory
};

struct Rule {
  CommandId id;
  unsigned needs;
};

constexpr Rule kRules[] = {
    {kCmdSend, kSendable | kNotNT},
    {kCmdReceive, kNotNT},
    {kCmdTruncatePad, kImage | kNotCompressed | kNotIntel},
    {kCmdFlip, kImage | kNotCompressed},  // either byte order
    // Patches are matched against the image in every byte order, so either order may be patched.
    {kCmdIpsPatch, kImage | kNotCompressed},
    {kCmdMakePatch, kImage | kNotCompressed},
    {kCmdChecksum, kImage | kNotCompressed | kNotIntel},
    {kCmdCompress, kImage | kNotCompressed | kNotIntel},
    {kCmdDecompress, kImage | kCompressedOnly | kNotIntel},
    {kCmdDelete, kFileSelected},
    {kCmdUpdateTitle, kImage},
};

unsigned NeedsOf(CommandId id) {
  for (const auto& r : kRules)
    if (r.id == id) return r.needs;
  return kNone;  // always enabled
}

// The first unmet condition, or kNone.
unsigned FirstUnmet(unsigned needs, const CommandState& s) {
  if ((needs & kNotNT) && s.runningOnNT) return kNotNT;
  if ((needs & kFileSelected) && (!s.hasSelection || s.isDirectory)) return kFileSelected;
  if ((needs & kSendable) && static_cast<int>(s.kind) <= 0) return kSendable;
  if ((needs & kImage) && s.kind != ImageKind::Image) return kImage;
  if ((needs & kNotCompressed) && s.compressed) return kNotCompressed;
  if ((needs & kCompressedOnly) && !s.compressed) return kCompressedOnly;
  if ((needs & kNotIntel) && (s.intelByteOrder || s.n64ByteOrder)) return kNotIntel;
  return kNone;
}

const char* KindPhrase(ImageKind kind) {
  switch (kind) {
    case ImageKind::IpsPatch: return "an IPS patch";
    case ImageKind::Bios: return "a BIOS file";
    case ImageKind::Image: return "a cartridge image";
    default: return "not a recognised image";
  }
}

}  // namespace

const std::vector<CommandInfo>& CommandTable() {
  static const std::vector<CommandInfo> table = {
      {kCmdSend, "File", "&Send\tCtrl+S", "Ctrl+S", "Send File\nSend"},
      {kCmdReceive, "File", "&Receive\tCtrl+R", "Ctrl+R", "Receive File\nReceive"},
      {kCmdTruncatePad, "File", "Truncate or Pad\tCtrl+T", "Ctrl+T",
       "Truncate or Pad a Rom Image\nTruncate or Pad"},
      {kCmdFlip, "File", "Flip", nullptr, "Byte Flip ROM Image\nByte Flip"},
      {kCmdIpsPatch, "File", "IPS Patch", nullptr, "Patch a ROM Image with an IPS File\nPatch"},
      {kCmdMakePatch, "File", "Make Patch...", nullptr,
       "Make a Patch from This ROM Image to a Modified One\nMake Patch"},
      {kCmdChecksum, "File", "Calculate Checksum", nullptr, "Calculate Checksum\nChecksum"},
      {kCmdCompress, "File", "Compress", nullptr, "Compress a ROM Image (PX Format)\nCompress (PX)"},
      {kCmdDecompress, "File", "Decompress", nullptr,
       "Decompress a ROM Image (PX Format)\nDecompress (PX)"},
      {kCmdDelete, "File", "Delete", nullptr, "Delete File\nDelete"},
      {kCmdExit, "File", "E&xit\tCtrl+X", "Ctrl+X", "Quit the application\nExit"},
      {kCmdRefresh, "View", "&Refresh", nullptr, "Refreshes the File List\nRefresh"},
      {kCmdProperties, "View", "&Properties\tCtrl P", "Ctrl+P", "Change the Properties\nProperties"},
      {kCmdHelpTopics, "Help", "Help Topics", nullptr, "Get Help\nHelp"},
      {kCmdGreetings, "Help", "&Greetings", nullptr, "Peltrix's Greetings\nGreetings"},
      {kCmdAbout, "Help", "&About Corvane...", nullptr, nullptr},
      {kCmdUpdateTitle, nullptr, "Update", nullptr, nullptr},
  };
  return table;
}

const CommandInfo* FindCommand(CommandId id) {
  for (const auto& c : CommandTable())
    if (c.id == id) return &c;
  return nullptr;
}

bool IsCommandEnabled(CommandId id, const CommandState& state) {
  return FirstUnmet(NeedsOf(id), state) == kNone;
}

std::string WhyDisabled(CommandId id, const CommandState& state) {
  switch (FirstUnmet(NeedsOf(id), state)) {
    case kNone: return "";
    case kNotNT: return "port transfers are not available on this system";
    case kFileSelected: return "not a file";
    case kSendable:
    case kImage: return std::string("not available: the file is ") + KindPhrase(state.kind);
    case kNotCompressed: return "not available for a compressed image";
    case kCompressedOnly: return "not available: the image is not compressed";
    case kNotIntel:
      return state.n64ByteOrder ? "not available for an image in n64 byte order"
                                : "not available for an image in Intel byte order";
  }
  return "";
}

}  // namespace corvane
