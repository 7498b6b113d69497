// LoadDatFile on the input (Logiqx XML or clrmamepro text), then a match against what it read: any bytes, no crash, and every
// hash kept is the length its kind has.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ops/DatFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static const std::string path = fuzz::ScratchPath("set.dat");
  fuzz::WriteWholeFile(path, data, size);
  DatFile dat;
  std::string why;
  if (!LoadDatFile(path, &dat, &why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  for (const DatRom& rom : dat.roms) {
    FUZZ_CHECK(rom.crc.empty() || rom.crc.size() == 8);
    FUZZ_CHECK(rom.md5.empty() || rom.md5.size() == 32);
    FUZZ_CHECK(rom.sha1.empty() || rom.sha1.size() == 40);
    FUZZ_CHECK(!(rom.crc.empty() && rom.md5.empty() && rom.sha1.empty()));
    FUZZ_CHECK(rom.gameIndex < dat.games.size() && dat.games[rom.gameIndex].name == rom.game);
  }
  const Digests zero;
  const DatMatch match = MatchImage(dat, 12, [&](ByteOrder) { return &zero; });
  FUZZ_CHECK((match.verdict == DatVerdict::NotInDatabase) == (match.rom == nullptr));
  return 0;
}
