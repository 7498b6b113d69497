/*
 * Identifies save files, converts them between layouts and reports on them. ReadSaveFile loads and
 * unpacks a file, IdentifySave settles its type and layout, and PlanConversion splits the inputs
 * into parts, regroups them for the target layout and reads each result back, all in memory.
 * SaveInfoCommand prints what was identified; SaveConvertCommand carries out a plan, and it alone
 * writes files. It does so only after the plan, the questions and the locks have all succeeded.
 */
#include "saves/SaveCommands.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>

#include "core/ImageLock.h"
#include "core/Messages.h"
#include "core/SafeRewrite.h"
#include "saves/Rzip.h"
#include "saves/SaveTexts.h"

namespace corvane::saves {

namespace {


std::string Count(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to come are not shifted: 1234567 becomes 1234,567 at
  // i = 4 and 1,234,567 at i = 1. The index is signed because it drops below zero for short
  // numbers.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Without a slash the folder is empty, and Join then returns the bare name, which keeps a
  // relative path relative. The root keeps its slash.
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Stem(const std::string& path) {
  const std::string name = FileName(path);
  const std::size_t dot = name.find_last_of('.');
  // Only the last dot counts, so game.v1.srm gives game.v1. A name that starts with its only dot
  // is all stem, and Extension finds none in it.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& path) {
  const std::string name = FileName(path);
  const std::size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII names;
  // hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsEeprom(SaveType t) { return t == SaveType::Eeprom4k || t == SaveType::Eeprom16k; }

// The region of a combined file a part belongs to, as ReadCombined lists them.
int RegionOf(const SavePart& p) {
  // These numbers index CombinedRead::parts: 0 EEPROM, 1 to 4 the paks by slot, 5 SRAM, 6
  // FlashRAM. -1 marks a type without a region, such as SRAM 768 Kbit, and the check in
  // PlanConversion takes it as a failure.
  switch (p.type) {
    case SaveType::Eeprom4k:
    case SaveType::Eeprom16k: return 0;
    case SaveType::ControllerPak: return 1 + p.slot;
    case SaveType::Sram256k: return 5;
    case SaveType::Flash1m: return 6;
    default: return -1;
  }
}

std::string PartName(const SavePart& p) {
  if (p.type == SaveType::ControllerPak) return "Controller Pak " + std::to_string(p.slot + 1);
  return Facts(p.type).label;
}

// A part of an input, and the file it came from.
struct Source {
  std::size_t input;
  SavePart part;
};

std::optional<SaveType> EepromHint(const SaveOptions& o, const GameSaveType* game) {
  // An explicit --type outranks the game: if it names a type other than EEPROM, the game's EEPROM
  // size is not used either.
  if (o.type && IsEeprom(*o.type)) return o.type;
  if (!o.type && game && game->type && IsEeprom(*game->type)) return game->type;
  return std::nullopt;
}

}  // namespace

bool ReadSaveFile(FileSystem& files, const std::string& path, SaveInputFile* in, std::string* why) {
  ReadOnlyFile file(files);
  if (!file.Open(path)) {
    *why = std::string(msg::kErrorOpeningFile) + FileName(path) + ": " + PlainReason(errno);
    return false;
  }
  // Checked before the buffer is allocated, so a huge file picked by mistake is refused without
  // being loaded.
  if (file.Size() > static_cast<std::int64_t>(kMaxSaveFile)) {
    *why = Count(static_cast<std::size_t>(file.Size())) + " bytes is larger than any save";
    return false;
  }
  in->path = path;
  // Stays the size on disk, while `bytes` is swapped for the unpacked data below. SaveInfoCommand
  // prints both for an RZIP file.
  in->fileSize = static_cast<std::size_t>(file.Size());
  in->bytes.assign(in->fileSize, 0);
  // A read that merely comes up short may set no errno. Clearing it first keeps an older error out
  // of the message, and EIO is used when none was set.
  errno = 0;
  if (file.ReadAt(0, in->bytes.data(), in->bytes.size()) != in->bytes.size()) {
    *why = std::string(msg::kErrorOpeningFile) + FileName(path) + ": " +
           PlainReason(errno ? errno : EIO);
    return false;
  }
  // Told from the content, not the extension. From here on the rest of the code sees only unpacked
  // bytes and this flag.
  in->rzip = IsRzip(in->bytes.data(), in->bytes.size());
  if (in->rzip) {
    SaveBytes plain;
    std::string damage;
    if (!RzipUnpack(in->bytes, &plain, &damage)) {
      *why = "a RetroArch compressed (RZIP) file, but " + damage;
      return false;
    }
    in->bytes = std::move(plain);
  }
  return true;
}

// Settles the combined file first, then the type, then the layout, since the layout rules depend
// on the type. An undecided layout is not an error here: id.layout stays empty, which
// SaveInfoCommand reports and PlanConversion refuses.
SaveIdentity IdentifySave(const SaveInputFile& in, const SaveOptions& o, const GameSaveType* game) {
  SaveIdentity id;
  const std::size_t size = in.bytes.size();
  const std::string ext = Extension(in.path);
  // Without --from the size alone decides. With a combined --from the size must still match, or
  // the fixed regions would not be where they are looked for.
  if ((o.from && IsCombined(*o.from)) || (!o.from && size == kCombinedSize)) {
    id.combined = true;
    if (size != kCombinedSize) {
      id.error = Count(size) + " bytes is not the size of RetroArch's combined file (" +
                 Count(kCombinedSize) + " bytes)";
      return id;
    }
    if (o.from) {
      id.layout = o.from;
      id.layoutHow = "given";
    } else {
      const LayoutGuess guess = GuessCombinedLayout(in.bytes);
      id.layout = guess.layout;
      id.layoutHow = guess.how;
    }
    return id;
  }
  // Reached only when --from names a single-save layout; without --from this size was taken as
  // combined above.
  if (size == kCombinedSize) {
    id.error = "296,960 bytes is RetroArch's combined file: --from takes retroarch or "
               "retroarch-parallel for it";
    return id;
  }
  // The type.
  if (o.type) {
    // The sources are tried from the surest down: --type, the .mpk extension, the game, then the
    // size.
    id.type = *o.type;
    id.typeHow = "given";
  } else if (ext == ".mpk") {
    id.type = SaveType::ControllerPak;
    id.typeHow = "from its .mpk extension";
  } else if (game && game->type &&
             ReadSingleFile(*game->type, o.from.value_or(SaveLayout::Cart), in.bytes).ok()) {
    // The game's type is taken only if the file can be read as that type; otherwise the size
    // decides as if no image had been given. The cart layout fills in for a missing --from in that
    // trial.
    id.type = *game->type;
    id.typeHow = "the game's";
  } else {
    switch (size) {
      case 512: id.type = SaveType::Eeprom4k; break;
      // A 32,768-byte Controller Pak has this size too, so without an .mpk extension or --type it
      // is taken as SRAM.
      case 2048: id.type = SaveType::Eeprom16k; break;
      case 32768: id.type = SaveType::Sram256k; break;
      case 98304: id.type = SaveType::Sram768k; break;
      case 131072:
        if (ext == ".fla") {
          id.type = SaveType::Flash1m;
        } else if (ext == ".sra" || ext == ".srm") {
          id.type = SaveType::Sram1m;
        } else {
          id.error = "131,072 bytes is FlashRAM 1 Mbit or SRAM 1 Mbit: give --type flash1m or "
                     "--type sram1m (or --image GAME)";
          return id;
        }
        // Set here so that the general wording after the switch, used only when this is still
        // empty, does not replace it.
        id.typeHow = "from its size and its " + ext + " extension";
        break;
      default:
        id.error = Count(size) + " bytes is the size of no save type (give --type TYPE for a "
                                 "padded file)";
        return id;
    }
    if (id.typeHow.empty()) id.typeHow = "from its size";
  }
  // The layout.
  const bool fourPaks = id.type == SaveType::ControllerPak && size == 4 * 32768;
  // Four paks make 131,072 bytes, the size of FlashRAM as well, so the test above needs the type
  // and not just the size. An explicit --from wins over all the guesses below.
  if (o.from) {
    id.layout = o.from;
    id.layoutHow = "given";
  } else if (Facts(id.type).eeprom && !fourPaks) {
    // Cart is only a nominal choice that lets the file be read; anyLayout makes SaveInfoCommand
    // print "any" instead.
    id.layout = SaveLayout::Cart;
    id.anyLayout = true;
    id.layoutHow = "every layout keeps its bytes alike";
  } else if (fourPaks) {
    id.layout = SaveLayout::Mupen64plus;
    id.layoutHow = "sure: four Controller Paks in one file";
  } else if (ext == ".sra") {
    id.layout = SaveLayout::Pj64;
    id.layoutHow = "likely: the .sra extension of Project64 and mupen64plus (the same bytes)";
  } else if (ext == ".srm") {
    id.layout = SaveLayout::Cart;
    id.layoutHow = "likely: the EverDrive's .srm extension";
  } else if (ext == ".sav") {
    id.layout = SaveLayout::Cart;
    id.layoutHow = "likely: the SummerCart64's .sav extension";
  } else {
    id.layoutHow = "unknown: cart and the emulators keep " + std::string(Facts(id.type).label) +
                   " in different byte orders" +
                   (ext.empty() ? std::string() : " and all use " + ext);
  }
  return id;
}

// Works in three stages: collect the parts of all inputs, then build either one combined file or a
// file per group, and read each result back before adding it to the plan. It stops at the first
// error, and callers must test ok() before using the outputs, as some may already be in the plan
// by then.
SavePlan PlanConversion(const std::vector<SaveInputFile>& inputs, const SaveConvertOptions& o,
                        const GameSaveType* game, bool outIsFolder) {
  SavePlan plan;
  if (inputs.empty()) {
    plan.error = "no FILE given";
    return plan;
  }
  const bool many = inputs.size() > 1;
  auto named = [&](std::size_t i, const std::string& text) {
    // Messages name the file only when there are several to confuse it with.
    return many ? FileName(inputs[i].path) + ": " + text : text;
  };
  const std::optional<SaveType> eepromHint = EepromHint(o, game);

  std::vector<Source> sources;
  bool combinedInput = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SaveInputFile& in = inputs[i];
    const SaveIdentity id = IdentifySave(in, o, game);
    if (!id.error.empty()) {
      plan.error = named(i, id.error);
      return plan;
    }
    if (id.combined) {
      combinedInput = true;
      if (!id.layout) {
        plan.error = named(i, "cannot tell which RetroArch core wrote it (" + id.layoutHow +
                                  "): give --from retroarch or --from retroarch-parallel");
        return plan;
      }
      const CombinedRead read = ReadCombined(*id.layout, in.bytes, eepromHint);
      if (!read.ok()) {
        plan.error = named(i, read.error);
        return plan;
      }
      bool any = false;
      for (std::size_t r = 0; r < read.parts.size(); ++r) {
        const SavePart& p = read.parts[r];
        // Blank regions are left out. --type with either EEPROM size accepts the EEPROM region,
        // since both sizes share it and the hint has already told ReadCombined which one to take.
        const bool wanted = read.holdsData[r] &&
                            (!o.type || p.type == *o.type || (IsEeprom(p.type) && IsEeprom(*o.type)));
        if (!wanted) continue;
        if (IsEeprom(p.type) && read.eepromTypeGuessed)
          plan.notes.push_back(named(i, p.type == SaveType::Eeprom4k
                                            ? "its EEPROM is taken as 4 Kbit: its bytes past 512 "
                                              "are blank (--type or --image says otherwise)"
                                            : "its EEPROM is taken as 16 Kbit: it holds data past "
                                              "512 bytes"));
        sources.push_back({i, p});
        any = true;
      }
      // Blank regions and those --type rules out were both skipped, so the message depends on
      // whether a type was asked for.
      if (!any) {
        plan.error = named(i, o.type ? std::string("it holds no ") + Facts(*o.type).label
                                     : std::string("it holds no save data: every part is blank"));
        return plan;
      }
      continue;
    }
    if (!id.layout) {
      plan.error = named(i, "cannot tell its layout (" + id.layoutHow +
                                "): give --from cart, --from pj64 or --from mupen64plus");
      return plan;
    }
    const PartsRead read = ReadSingleFile(id.type, *id.layout, in.bytes);
    if (!read.ok()) {
      plan.error = named(i, read.error);
      return plan;
    }
    if (read.paddingDropped > 0)
      plan.notes.push_back(named(i, Count(read.paddingDropped) + " bytes of padding (" +
                                        (read.paddingByte == 0xFF ? "0xFF" : "0x00") +
                                        ") dropped"));
    // Of a file of four paks, the ones nobody used stay behind (the first, if none was).
    const bool allBlank = std::none_of(read.parts.begin(), read.parts.end(), PartHoldsData);
    // A file with one part is kept even when blank. Of a four-pak file with data in slots 0 and 2,
    // those two go on and keep their slot numbers.
    for (const SavePart& p : read.parts)
      if (read.parts.size() == 1 || PartHoldsData(p) || (allBlank && p.slot == 0))
        sources.push_back({i, p});
  }
  // Tested after the loop, so the combined file is noticed wherever it stands among the inputs.
  if (combinedInput && many) {
    plan.error = "a RetroArch combined file converts on its own, not with other FILEs";
    return plan;
  }

  // With an image given, results take the game's name; otherwise all of them take the first
  // input's, even those made from other inputs.
  const std::string stem = !o.image.empty() ? Stem(o.image) : Stem(inputs[0].path);
  auto place = [&](std::size_t input, const std::string& name) {
    // Without an output folder, a result goes beside the input it came from.
    return outIsFolder ? Join(o.out, name) : Join(Folder(inputs[input].path), name);
  };

  if (IsCombined(o.to)) {
    // Single paks take the first free controllers, in the order given.
    std::set<int> taken;
    bool singlePak = false;
    for (const Source& s : sources)
      if (s.part.type == SaveType::ControllerPak) {
        // Paks out of a combined or four-pak file already have a real slot, which is reserved
        // here. A file of 32,768 bytes says nothing of its slot in its content, so it is given one
        // below.
        if (combinedInput || inputs[s.input].bytes.size() != 32768)
          taken.insert(s.part.slot);
        else
          singlePak = true;
      }
    if (singlePak) {
      // Project64's GAME_Cont_N.mpk is controller N's; the others take the first free ones.
      auto named = [&](const Source& s) {
        // Hides the outer `named`, which prefixes messages. For GAME_Cont_3 the text ends 7
        // characters after the match begins and the digit gives slot 2. The length must be tested
        // before st[at + 6] is read, or a name ending in _Cont_ would be indexed at its end.
        const std::string st = Stem(inputs[s.input].path);
        const std::size_t at = st.rfind("_Cont_");
        if (at == std::string::npos || at + 7 != st.size() || st[at + 6] < '1' || st[at + 6] > '4')
          return -1;
        return st[at + 6] - '1';
      };
      auto single = [&](const Source& s) {
        return s.part.type == SaveType::ControllerPak && !combinedInput &&
               inputs[s.input].bytes.size() == 32768;
      };
      // Two rounds, so that a pak without a number cannot take a slot a later name asks for: given
      // a.mpk and G_Cont_1.mpk, the second gets slot 0 and the first slot 1. If the slot in the
      // name is already taken, the pak waits for the second round like the rest.
      std::vector<bool> placed(sources.size(), false);
      for (std::size_t k = 0; k < sources.size(); ++k)
        if (single(sources[k]) && named(sources[k]) >= 0 && !taken.count(named(sources[k]))) {
          sources[k].part.slot = named(sources[k]);
          taken.insert(sources[k].part.slot);
          placed[k] = true;
        }
      for (std::size_t k = 0; k < sources.size(); ++k) {
        Source& s = sources[k];
        if (!single(s) || placed[k]) continue;
        int slot = 0;
        while (taken.count(slot)) ++slot;
        s.part.slot = slot;
        taken.insert(slot);
      }
    }
    std::vector<SavePart> parts;
    std::string what;
    for (const Source& s : sources) {
      parts.push_back(s.part);
      what += (what.empty() ? "" : ", ") + PartName(s.part);
    }
    std::string error;
    SaveBytes file = WriteCombined(o.to, parts, &error);
    if (!error.empty()) {
      plan.error = error;
      return plan;
    }
    // The check: the file read back holds every part as it came.
    std::optional<SaveType> eepromType;
    for (const SavePart& p : parts)
      if (IsEeprom(p.type)) eepromType = p.type;
    // The EEPROM type is passed along because a guess could be wrong: a 16 Kbit save that is blank
    // past 512 bytes would be read back as 4 Kbit and seem to differ.
    const CombinedRead back = ReadCombined(o.to, file, eepromType);
    for (const SavePart& p : parts) {
      // ok() is tested before the index is used, since a failed read need not have filled the
      // parts. The index relies on ReadCombined listing blank regions as well.
      const int r = RegionOf(p);
      if (!back.ok() || r < 0 || back.parts[static_cast<std::size_t>(r)].data != p.data) {
        plan.error = "the check failed: " + PartName(p) + " does not read back as it was";
        return plan;
      }
    }
    if (o.rzip) {
      SaveBytes packed = RzipPack(file);
      SaveBytes unpacked;
      std::string why;
      // Unpacked with our own reader and compared, so the compressed form is checked as well as
      // the layout inside it.
      if (!RzipUnpack(packed, &unpacked, &why) || unpacked != file) {
        plan.error = "the check failed: the compressed file does not unpack to what was packed";
        return plan;
      }
      file = std::move(packed);
    }
    if (!o.rzip && inputs[0].rzip)
      plan.notes.push_back("the result is not compressed, as " + FileName(inputs[0].path) +
                           " was (RZIP): give --rzip for that");
    const std::string path = !o.out.empty() && !outIsFolder ? o.out : place(0, stem + ".srm");
    // The empty type marks a combined file, which has no single save type.
    plan.outputs.push_back({std::nullopt, path, std::move(file),
                            std::string("RetroArch combined file, ") + LayoutName(o.to) +
                                (o.rzip ? ", RZIP" : "") + ": " + what});
    return plan;
  }

  if (o.rzip) {
    plan.error = "--rzip is for the retroarch layouts";
    return plan;
  }
  // Single-part layouts: one file per part, a mupen64plus pak file per input for its paks.
  struct Group {
    std::size_t input;
    std::vector<SavePart> parts;
  };
  std::vector<Group> groups;
  for (const Source& s : sources) {
    // Tested for all the parts before any file is built, so a part the layout cannot hold ends the
    // conversion instead of being dropped.
    if (!LayoutHolds(o.to, s.part.type)) {
      plan.error = std::string("the ") + LayoutName(o.to) + " layout has no room for " +
                   Facts(s.part.type).label;
      return plan;
    }
    if (s.part.type == SaveType::ControllerPak && o.to == SaveLayout::Mupen64plus) {
      // Paks join a group only if they come from the same input, so two pak files stay two
      // results. A group is created with a part in it, so parts[0] exists.
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
        return x.input == s.input && x.parts[0].type == SaveType::ControllerPak;
      });
      if (g != groups.end()) {
        g->parts.push_back(s.part);
        continue;
      }
    }
    groups.push_back({s.input, {s.part}});
  }
  // Counts groups, not parts: four paks going to mupen64plus are one file and may use a file name
  // in --out, while for Project64 they are four and need a folder.
  if (!o.out.empty() && !outIsFolder && groups.size() > 1) {
    plan.error = "--out names one file, but " + std::to_string(groups.size()) +
                 " files come out: give a folder";
    return plan;
  }
  std::set<std::string> paths;
  for (const Group& g : groups) {
    const SavePart& first = g.parts[0];
    // For the cart layout the first pak keeps the plain name and later ones get a number: slot 0
    // gives game, slot 2 gives game-3. Without it, paks from one file would collide in the test
    // below.
    std::string name = stem;
    // Project64 keeps a file per controller, GAME_Cont_1.mpk to GAME_Cont_4.mpk.
    if (first.type == SaveType::ControllerPak && o.to == SaveLayout::Pj64)
      name += "_Cont_" + std::to_string(first.slot + 1);
    else if (first.type == SaveType::ControllerPak && o.to == SaveLayout::Cart && first.slot > 0)
      name += "-" + std::to_string(first.slot + 1);
    name += ExtensionFor(o.to, first.type);
    const std::string path = !o.out.empty() && !outIsFolder ? o.out : place(g.input, name);
    // Since results share one stem, a.sra and b.sra from the same folder would both be named after
    // a. They are refused here, before one could overwrite the other.
    if (!paths.insert(path).second) {
      plan.error = "two of the results would be named " + FileName(path);
      return plan;
    }
    SaveBytes file = WriteSingleFile(o.to, g.parts);
    const PartsRead back = ReadSingleFile(first.type, o.to, file);
    for (const SavePart& p : g.parts) {
      // A file of one pak holds it as the first; mupen64plus's file keeps every slot.
      const bool same =
          back.ok() && std::any_of(back.parts.begin(), back.parts.end(), [&](const SavePart& b) {
            return b.data == p.data && (back.parts.size() == 1 || b.slot == p.slot);
          });
      if (!same) {
        plan.error = "the check failed: " + PartName(p) + " does not read back as it was";
        return plan;
      }
    }
    std::string what = std::string(Facts(first.type).label) + ", " + LayoutName(o.to);
    if (first.type == SaveType::ControllerPak) {
      what = "";
      for (const SavePart& p : g.parts) what += (what.empty() ? "" : ", ") + PartName(p);
      what += std::string(", ") + LayoutName(o.to);
    }
    plan.outputs.push_back({first.type, path, std::move(file), what});
  }
  return plan;
}

Outcome SaveInfoCommand(CommandContext& ctx, const SaveOptions& o, std::vector<std::string>* lines) {
  SaveInputFile in;
  std::string why;
  // From here to the identification, any failure ends the command before a line is added.
  if (!ReadSaveFile(ctx.files, ctx.path, &in, &why)) return ShowFailure(ctx, why);
  GameSaveType game;
  if (!o.image.empty()) game = o.lookup(ctx.files, o.image);
  const GameSaveType* g = o.image.empty() ? nullptr : &game;
  const SaveIdentity id = IdentifySave(in, o, g);
  if (!id.error.empty()) return ShowFailure(ctx, id.error);

  std::vector<std::string>& out = *lines;
  out.push_back("Path: " + (ctx.entry.empty() ? ctx.path : ctx.entry));
  out.push_back("Size: " + Count(in.fileSize) + " bytes");
  out.push_back(in.rzip ? "Compressed: RZIP, " + Count(in.bytes.size()) + " bytes unpacked"
                        : std::string("Compressed: no"));
  auto blankOrData = [](const SaveBytes& b) {
    const int fill = UniformByte(b.data(), b.size());
    // A negative result from UniformByte means the bytes differ, which counts as data; otherwise
    // it is the byte that fills the save.
    if (fill < 0) return std::string("yes");
    char text[40];
    std::snprintf(text, sizeof text, "blank (every byte 0x%02X)", fill);
    return std::string(text);
  };
  // Stays empty when the game's type is unknown or a combined file's layout is, and the Fits line
  // is then left out.
  std::string fits;
  if (id.combined) {
    out.push_back("Type: RetroArch combined file");
    out.push_back("Layout: " + (id.layout ? std::string(LayoutName(*id.layout)) + " (" + id.layoutHow + ")"
                                          : id.layoutHow));
    // Without a layout the parts cannot be read out reliably, so they are not listed.
    if (id.layout) {
      const CombinedRead read = ReadCombined(*id.layout, in.bytes, EepromHint(o, g));
      if (!read.ok()) return ShowFailure(ctx, read.error);
      for (std::size_t r = 0; r < read.parts.size(); ++r) {
        const SavePart& p = read.parts[r];
        if (IsEeprom(p.type)) {
          out.push_back(std::string("EEPROM: ") + Facts(p.type).label +
                        (read.eepromTypeGuessed ? " (told from its bytes past 512)" : "") + ", data: " +
                        blankOrData(p.data));
        } else if (p.type == SaveType::ControllerPak) {
          out.push_back("Controller Pak " + std::to_string(p.slot + 1) + ": " + PakState(p.data));
        } else {
          out.push_back(std::string(p.type == SaveType::Sram256k ? "SRAM" : "FlashRAM") +
                        ": data: " + blankOrData(p.data));
        }
      }
      if (g && game.type) {
        // For a combined file the question is whether its layout has a region for the game's type;
        // for a single save, further down, it is whether the file reads as that type.
        if (!LayoutHolds(*id.layout, *game.type)) {
          fits = std::string("no: the ") + LayoutName(*id.layout) + " layout has no room for " +
                 Facts(*game.type).label;
        } else {
          fits = "yes";
        }
      }
    }
  } else {
    out.push_back(std::string("Type: ") + Facts(id.type).label + " (" + id.typeHow + ")");
    out.push_back("Layout: " + (id.anyLayout ? "any (" + id.layoutHow + ")"
                                : id.layout  ? std::string(LayoutName(*id.layout)) + " (" + id.layoutHow + ")"
                                             : id.layoutHow));
    // An unknown layout is read as cart. The Data line asks only whether all bytes are equal,
    // which byte order does not change.
    const PartsRead read = ReadSingleFile(id.type, id.layout.value_or(SaveLayout::Cart), in.bytes);
    if (!read.ok()) {
      // A read error becomes a line of the report here, so the type and layout already found are
      // still shown.
      out.push_back("Data: cannot be read: " + read.error);
    } else {
      if (read.paddingDropped)
        out.push_back("Padding: " + Count(read.paddingDropped) + " bytes of " +
                      (read.paddingByte == 0xFF ? "0xFF" : "0x00"));
      for (const SavePart& p : read.parts) {
        if (p.type == SaveType::ControllerPak)
          out.push_back("Controller Pak " + std::to_string(p.slot + 1) + ": " + PakState(p.data));
        else
          out.push_back("Data: " + blankOrData(p.data));
      }
    }
    if (g && game.type) {
      const PartsRead asGame =
          ReadSingleFile(*game.type, id.layout.value_or(SaveLayout::Cart), in.bytes);
      fits = asGame.ok() ? "yes" : "no: " + asGame.error;
    }
  }
  if (g) {
    const std::string name = FileName(o.image);
    if (game.type)
      out.push_back("Game: " + name + ": " + Facts(*game.type).label + ", from " + game.source);
    else if (game.noSave)
      out.push_back("Game: " + name + ": saves nothing on the cartridge, from " + game.source);
    else
      out.push_back("Game: " + name + ": save type unknown: " + game.error);
    if (!fits.empty()) out.push_back("Fits: " + fits);
  }
  return Outcome::Done();
}

// The order matters: load all inputs, plan in memory, refuse conflicts, ask, lock, and only then
// write. Up to the write loop, any return leaves the files as they were.
Outcome SaveConvertCommand(CommandContext& ctx, const std::vector<std::string>& files,
                           const SaveConvertOptions& o, std::vector<std::string>* report) {
  std::vector<SaveInputFile> inputs;
  for (const std::string& f : files) {
    SaveInputFile in;
    std::string why;
    if (!ReadSaveFile(ctx.files, f, &in, &why))
      return ShowFailure(ctx, (files.size() > 1 ? FileName(f) + ": " : "") + why + savemsg::kNothingWritten);
    inputs.push_back(std::move(in));
  }
  GameSaveType game;
  const GameSaveType* g = nullptr;
  if (!o.image.empty()) {
    game = o.lookup(ctx.files, o.image);
    // An image that cannot be read or is none stops the command, while a game of unknown type only
    // adds a note, and the type then comes from the options or the file itself.
    if (!game.opened || !game.isImage)
      return ShowFailure(ctx, FileName(o.image) + ": " + game.error + savemsg::kNothingWritten);
    g = &game;
    if (!game.type && !game.noSave)
      report->push_back("the game's save type is unknown: " + game.error);
  }
  struct stat st {};
  // Only a folder that already exists counts as one; any other --out is taken as the name of a
  // single file.
  const bool outIsFolder = !o.out.empty() && ctx.files.Stat(o.out, &st) == 0 && S_ISDIR(st.st_mode);
  const SavePlan plan = PlanConversion(inputs, o, g, outIsFolder);
  if (!plan.ok()) return ShowFailure(ctx, plan.error + savemsg::kNothingWritten);

  // A result never takes the place of what it is made from (a RetroArch game.srm unpacks to
  // an EverDrive game.srm): it would be the only copy of the parts not taken out.
  for (const PlannedOutput& out : plan.outputs) {
    struct stat o1 {};
    if (ctx.files.Stat(out.path, &o1) != 0) continue;
    for (const SaveInputFile& in : inputs) {
      struct stat i1 {};
      // Device and inode are compared rather than paths, so a link or another spelling of the same
      // path is caught too. An output that does not exist yet was skipped above, as it cannot be
      // an input.
      if (ctx.files.Stat(in.path, &i1) == 0 && i1.st_dev == o1.st_dev && i1.st_ino == o1.st_ino)
        return ShowFailure(ctx, "the result " + FileName(out.path) + " would replace " +
                                    FileName(in.path) + ", which it is made from: give --out" +
                                    savemsg::kNothingWritten);
    }
  }
  // Every question first: an answer No leaves everything as it was.
  std::vector<bool> existed;
  std::map<std::string, std::string> backups;
  const bool keepBackups = ctx.settings.CreateBackups != 0;
  for (const PlannedOutput& out : plan.outputs) {
    struct stat there {};
    const bool exists = ctx.files.Lstat(out.path, &there) == 0;
    if (exists && S_ISDIR(there.st_mode))
      return ShowFailure(ctx, FileName(out.path) + " is a folder" + savemsg::kNothingWritten);
    if (exists && keepBackups) {
      const std::string bak = BackupPathFor(out.path);
      // With one backup name for two outputs, the second backup would take the place of the first
      // and the first file's old contents would be lost.
      if (backups.count(bak))
        return ShowFailure(ctx, backups[bak] + " and " + FileName(out.path) +
                                    " would both keep their old contents as " + FileName(bak) +
                                    ": convert with --no-backup or one at a time" +
                                    savemsg::kNothingWritten);
      backups[bak] = FileName(out.path);
    }
    // One entry per output, in plan order; the question loop and the write loop both index it by
    // output number.
    existed.push_back(exists);
  }
  // A loop of its own, so that nobody is asked about the first file when a later one is going to
  // be refused as a folder or for its backup name.
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    if (!existed[i]) continue;
    const std::string text = FileName(plan.outputs[i].path) +
                             savemsg::kReplaceQuestion;
    if (ctx.host.MessageBox(text, MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
      return Outcome::AnsweredNo(FileName(plan.outputs[i].path) + " was not replaced");
  }
  // Sized once, so the locks stay in place and are held together until the command returns. All
  // are taken before the first write, so an output that cannot be locked stops the command with
  // nothing written.
  std::vector<ImageLock> locks(plan.outputs.size());
  for (std::size_t i = 0; i < plan.outputs.size(); ++i)
    if (Outcome locked = LockImage(ctx, locks[i], plan.outputs[i].path); !locked.IsDone())
      return locked;

  // Outputs are committed one at a time and not rolled back: if the second fails, the first stays.
  // This list of names lets the messages say so.
  std::string written;
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    const PlannedOutput& out = plan.outputs[i];
    // Worked out afresh for each output: it says nothing was written only while that is still
    // true.
    const std::string already = written.empty() ? std::string(savemsg::kNothingWritten)
                                                : "\nAlready written: " + written + ".";
    Replacement next(ctx);
    if (Outcome made = next.Create(out.path); !made.IsDone()) {
      // The outcome of Create is returned unchanged, so the files already in place need a message
      // of their own.
      if (!written.empty()) ShowFailure(ctx, "Already written: " + written + ".");
      return made;
    }
    if (!WriteFully(ctx.files, next.fd(), out.bytes.data(), out.bytes.size()))
      return ShowFailure(ctx, std::string(kErrorWritingOutput) + FileName(out.path) + ": " +
                                  PlainReason(errno) + already);
    // Uses the existence noted before the questions, so a backup is asked for only when there was
    // an old file to keep.
    Outcome done = next.Commit(out.path, keepBackups && existed[i]);
    if (!done.IsDone()) {
      if (!written.empty()) ShowFailure(ctx, "Already written: " + written + ".");
      return done;
    }
    written += (written.empty() ? "" : ", ") + FileName(out.path);
    report->push_back("wrote " + out.path + ": " + out.what);
  }
  // Notes such as dropped padding or a guessed EEPROM size are added only once all outputs are
  // written.
  for (const std::string& note : plan.notes) report->push_back(note);
  return Outcome::Done().Refresh(ListRefresh::KeepSelection);
}

}  // namespace corvane::saves
