// The save commands: what a save file is (save info) and its conversion to another layout
// (save convert), on the narrow command context like every other command. The planning is
// pure (bytes in, files to write out) so that it can be tested and fuzzed without a disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Outcome.h"
#include "saves/GameSave.h"
#include "saves/SaveData.h"
#include "saves/SaveTypes.h"

namespace corvane::saves {

// Nothing larger is read as a save: the largest, RetroArch's combined file, is 296,960 bytes.
inline constexpr std::size_t kMaxSaveFile = 1 << 20;

struct SaveOptions {
  std::optional<SaveLayout> from;  // --from: the layout of the FILEs
  std::optional<SaveType> type;    // --type: the save type of the FILEs
  std::string image;               // --image: the game's image (full path), "" for none
  SaveTypeLookup lookup = DefaultSaveTypeLookup();
};

struct SaveConvertOptions : SaveOptions {
  SaveLayout to = SaveLayout::Cart;
  std::string out;   // --out: a file, or an existing folder; "" beside the first FILE
  bool rzip = false; // --rzip: RetroArch's combined file compressed
};

// One FILE as read from disk (an RZIP file already unpacked).
struct SaveInputFile {
  std::string path;
  SaveBytes bytes;
  bool rzip = false;
  std::size_t fileSize = 0;  // on disk
};

// What one FILE is.
struct SaveIdentity {
  bool combined = false;
  SaveType type = SaveType::Eeprom4k;  // single files
  std::string typeHow;                 // "from its size", "given", "the game's", ...
  std::optional<SaveLayout> layout;    // unset: unknown
  bool anyLayout = false;              // the bytes are alike in every layout (layout: cart)
  std::string layoutHow;
  std::string error;  // "" when told
};

// Tells the type and layout of `in` from the options, the game and its size, extension and
// contents. A conversion needs the layout surely when it matters; info reports a guess.
SaveIdentity IdentifySave(const SaveInputFile& in, const SaveOptions& o, const GameSaveType* game);

struct PlannedOutput {
  std::optional<SaveType> type;  // a single part's type; unset for a combined file
  std::string path;
  SaveBytes bytes;   // as written (RZIP-packed with --rzip)
  std::string what;  // "EEPROM 4 Kbit, pj64"
};

struct SavePlan {
  std::vector<PlannedOutput> outputs;
  std::vector<std::string> notes;  // padding dropped, guesses made
  std::string error;               // "" when every output is planned and checked
  bool ok() const { return error.empty(); }
};

// The files `inputs` become in o.to: single files convert one by one; several into a combined
// layout pack into one file; a combined file into a single-part layout unpacks into the parts
// that hold data (or the parts of o.type). Names: o.out, else the image's stem (with --image)
// or the FILE's, with the layout's extension, beside the first FILE (or in o.out, a folder);
// Controller Paks as Project64 names them (GAME_Cont_1.mpk to _4), one GAME.mpk of all four
// for mupen64plus, GAME.mpk (GAME-2.mpk ...) for the cart. Packing, a GAME_Cont_N.mpk goes to
// controller N, other single paks to the first free controllers in the order given.
// Every output is converted back and compared with what it came from before it is planned:
// a difference is the error. Nothing is written here.
SavePlan PlanConversion(const std::vector<SaveInputFile>& inputs, const SaveConvertOptions& o,
                        const GameSaveType* game, bool outIsFolder);

// `corvane-cli save info`: the lines that describe ctx.path (Done), or Failed after a message.
Outcome SaveInfoCommand(CommandContext& ctx, const SaveOptions& o, std::vector<std::string>* lines);

// `corvane-cli save convert`: reads `files`, plans, asks before replacing any existing output
// ("NAME already exists.\nDo you want to replace it?", default No), then writes every output
// through the safe rewrite. `report` gets a line per written file and the plan's notes.
// Results: Done; AnsweredNo (nothing written); Failed after a message (nothing written, or the
// message says which outputs are already in place).
Outcome SaveConvertCommand(CommandContext& ctx, const std::vector<std::string>& files,
                           const SaveConvertOptions& o, std::vector<std::string>* report);

// Reads a save FILE (at most kMaxSaveFile bytes; RZIP unpacked). false with *why set.
bool ReadSaveFile(FileSystem& files, const std::string& path, SaveInputFile* in, std::string* why);

}  // namespace corvane::saves
