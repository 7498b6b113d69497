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
  kOneFile = 1u << 7,         // not for several entries at once
  kAnyEntry = 1u << 8,        // an entry is selected, a folder included
};

struct Rule {
  CommandId id;
  unsigned needs;
};

constexpr Rule kRules[] = {
    {kCmdSend, kSendable | kNotNT | kOneFile},
    {kCmdReceive, kNotNT | kOneFile},
    {kCmdTruncatePad, kImage | kNotCompressed | kNotIntel | kOneFile},
    {kCmdFlip, kImage | kNotCompressed},  // either byte order
    // The console's convert goes by the flip's rule: a plain image of any order.
    {kCmdConvertV64, kImage | kNotCompressed},
    {kCmdConvertZ64, kImage | kNotCompressed},
    {kCmdConvertN64, kImage | kNotCompressed},
    // Patches are matched against the image in every byte order, so either order may be patched.
    {kCmdIpsPatch, kImage | kNotCompressed | kOneFile},
    {kCmdMakePatch, kImage | kNotCompressed | kOneFile},
    // Hashes read any file: an image, a compressed one, an archive holding images.
    {kCmdHashes, kFileSelected},
    // A folder is verified with everything below it.
    {kCmdVerify, kAnyEntry},
    {kCmdChecksum, kImage | kNotCompressed | kNotIntel},
    {kCmdCompress, kImage | kNotCompressed | kNotIntel},
    {kCmdDecompress, kImage | kCompressedOnly | kNotIntel},
    {kCmdDelete, kFileSelected},
    {kCmdUpdateTitle, kImage | kOneFile},
};

unsigned NeedsOf(CommandId id) {
  for (const auto& r : kRules)
    if (r.id == id) return r.needs;
  return kNone;  // always enabled
}

// The first unmet condition, or kNone.
unsigned FirstUnmet(unsigned needs, const CommandState& s) {
  if ((needs & kOneFile) && s.multipleSelection) return kOneFile;
  if ((needs & kNotNT) && s.runningOnNT) return kNotNT;
  if ((needs & kFileSelected) && (!s.hasSelection || s.isDirectory)) return kFileSelected;
  if ((needs & kAnyEntry) && !s.hasSelection) return kAnyEntry;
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
      {kCmdConvertV64, "Convert", "to &V64", nullptr,
       "Convert the Image to V64 Byte Order (the Unit's Own)\nConvert to V64"},
      {kCmdConvertZ64, "Convert", "to &z64", nullptr,
       "Convert the Image to z64 Byte Order (the Cartridge's Own)\nConvert to z64"},
      {kCmdConvertN64, "Convert", "to &n64", nullptr,
       "Convert the Image to n64 Byte Order (32-Bit Words Reversed)\nConvert to n64"},
      {kCmdConvertRename, "Convert", "&Rename the Extension", nullptr,
       "Give a Converted File the Extension of Its New Byte Order\nRename the Extension"},
      {kCmdIpsPatch, "File", "IPS Patch", nullptr, "Patch a ROM Image with an IPS File\nPatch"},
      {kCmdMakePatch, "File", "Make Patch...", nullptr,
       "Make a Patch from This ROM Image to a Modified One\nMake Patch"},
      {kCmdChecksum, "File", "Calculate Checksum", nullptr, "Calculate Checksum\nChecksum"},
      {kCmdHashes, "File", "&Hashes...\tCtrl+H", "Ctrl+H",
       "Show the CRC32, MD5 and SHA-1 of the Image\nHashes"},
      {kCmdVerify, "File", "&Verify...", nullptr,
       "Check the Images against a Dump Database (DAT)\nVerify"},
      {kCmdSaveData, "File", "Save &Data...", nullptr,
       "Show a Save File and Convert It to Another Layout\nSave Data"},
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

bool CommandHasRule(CommandId id) { return NeedsOf(id) != kNone; }

bool WorksOnOneFile(CommandId id) { return (NeedsOf(id) & kOneFile) != 0; }

bool IsCommandEnabled(CommandId id, const CommandState& state) {
  return FirstUnmet(NeedsOf(id), state) == kNone;
}

std::string WhyDisabled(CommandId id, const CommandState& state) {
  switch (FirstUnmet(NeedsOf(id), state)) {
    case kNone: return "";
    case kOneFile: return "works on one file at a time: select a single file";
    case kNotNT: return "port transfers are not available on this system";
    case kFileSelected: return "not a file";
    case kAnyEntry: return "nothing is selected";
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
