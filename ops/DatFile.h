// Dump databases: No-Intro / clrmamepro XML DAT files (<datafile><game name=...><rom name=...
// size=... crc=... md5=... sha1=.../></game></datafile>), read with pugixml behind this header,
// and the matching of an image's hashes against them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "ops/Hashes.h"

namespace corvane {

struct DatRom {
  std::string game;  // the game's name
  std::string name;  // the rom's file name as the set names it ("Game (USA).z64")
  std::optional<std::uint64_t> size;
  // Lower-case hex, "" when the DAT gives none (or a malformed one).
  std::string crc, md5, sha1;
};

struct DatFile {
  std::vector<DatRom> roms;
};

// false in a build without pugixml ("not available in this build: needs pugixml").
bool DatFilesAvailable();

// Reads the DAT at `path`. false with `why` set when it cannot be read or is not such a file
// (not XML, no <datafile> root); roms without any hash are skipped.
bool LoadDatFile(const std::string& path, DatFile* dat, std::string* why);

enum class DatVerdict { Verified, BadDump, NotInDatabase };

struct DatMatch {
  DatVerdict verdict = DatVerdict::NotInDatabase;
  const DatRom* rom = nullptr;  // Verified: the rom matched; BadDump: one of the same size
  ByteOrder order = ByteOrder::Z64;  // Verified: the order the set keeps its images in
};

// Matches an image of `length` bytes whose digests in each order `digestsIn` gives (nullptr
// for an order not hashed). Every hash a rom lists must agree; z64 order is tried first, as
// the sets of this console mostly keep it. A rom of the same size whose hashes differ in every
// order makes a bad dump; no rom of that size, not in the database.
DatMatch MatchImage(const DatFile& dat, std::uint64_t length,
                    const std::function<const Digests*(ByteOrder)>& digestsIn);

}  // namespace corvane
