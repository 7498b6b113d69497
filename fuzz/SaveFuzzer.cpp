// The input is a save file. save info reads it under one of the names saves have; every
// conversion of it is planned (each plan converts back and compares by itself); an RZIP input
// is unpacked and must pack and unpack to the same bytes. Then the .srm unpacker reads a
// combined file made from the input: its first three bytes say where the rest goes in a file
// of 0xFF, so that pak ID blocks, EEPROM tails and region borders are within reach.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/QuietHost.h"
#include "fuzz/FuzzSupport.h"
#include "saves/Rzip.h"
#include "saves/SaveCommands.h"

namespace {

using namespace corvane;
using namespace corvane::saves;

constexpr const char* kNames[] = {"s.eep", "s.sra", "s.srm", "s.fla", "s.mpk", "s.sav", "s.bin"};

void CheckRzip(const SaveBytes& in) {
  if (!IsRzip(in.data(), in.size())) return;
  SaveBytes out;
  std::string why;
  const bool ok = RzipUnpack(in, &out, &why);
  FUZZ_CHECK(ok ? !out.empty() && out.size() <= kRzipMaxSize : out.empty() && !why.empty());
  if (!ok) return;
  SaveBytes again;
  FUZZ_CHECK(RzipUnpack(RzipPack(out), &again, &why));
  FUZZ_CHECK(again == out);
}

void CheckInfoAndPlans(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::ScratchPath(kNames[size ? data[0] % std::size(kNames) : 0]);
  fuzz::WriteWholeFile(path, data, size);
  QuietHost host;
  CommandContext ctx(host, Settings{});
  ctx.path = path;
  std::vector<std::string> lines;
  const Outcome info = SaveInfoCommand(ctx, SaveOptions{}, &lines);
  FUZZ_CHECK(info.IsDone() == !lines.empty());

  SaveInputFile in;
  std::string why;
  if (!ReadSaveFile(SystemFiles(), path, &in, &why)) return;
  for (SaveLayout to : kAllLayouts) {
    SaveConvertOptions o;
    o.to = to;
    const SavePlan plan = PlanConversion({in}, o, nullptr, false);
    FUZZ_CHECK(plan.ok() != plan.outputs.empty());
    for (const PlannedOutput& out : plan.outputs) FUZZ_CHECK(!out.bytes.empty());
  }
}

void CheckCombined(const std::uint8_t* data, std::size_t size) {
  SaveBytes file(kCombinedSize, 0xFF);
  if (size >= 3) {
    const std::size_t at = (static_cast<std::size_t>(data[0]) << 16 | data[1] << 8 | data[2]) %
                           kCombinedSize;
    for (std::size_t i = 3; i < size && at + i - 3 < kCombinedSize; ++i) file[at + i - 3] = data[i];
  }
  const LayoutGuess guess = GuessCombinedLayout(file);
  FUZZ_CHECK(guess.layout.has_value() == (guess.how.rfind("sure: ", 0) == 0));
  // The game's EEPROM type, or none, from the input: one reading per layout keeps runs fast.
  const std::optional<SaveType> hints[] = {std::nullopt, SaveType::Eeprom4k, SaveType::Eeprom16k};
  const std::optional<SaveType> hint = hints[size > 3 ? data[3] % 3 : 0];
  for (SaveLayout layout : {SaveLayout::RetroArch, SaveLayout::RetroArchParallel}) {
    {
      const CombinedRead read = ReadCombined(layout, file, hint);
      if (!read.ok()) {
        FUZZ_CHECK(hint == SaveType::Eeprom4k);  // the only refusal of a file of the right size
        continue;
      }
      FUZZ_CHECK(read.parts.size() == 7 && read.holdsData.size() == 7);
      // What holds data packs into a file that reads back the same.
      std::vector<SavePart> kept;
      for (std::size_t r = 0; r < read.parts.size(); ++r)
        if (read.holdsData[r]) kept.push_back(read.parts[r]);
      std::string error;
      const SaveBytes again = WriteCombined(layout, kept, &error);
      FUZZ_CHECK(error.empty() && again.size() == kCombinedSize);
      const CombinedRead back = ReadCombined(layout, again, read.parts[0].type);
      FUZZ_CHECK(back.ok());
      for (std::size_t r = 0; r < read.parts.size(); ++r)
        if (read.holdsData[r]) FUZZ_CHECK(back.parts[r].data == read.parts[r].data);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRzip(SaveBytes(data, data + size));
  CheckInfoAndPlans(data, size);
  CheckCombined(data, size);
  return 0;
}
