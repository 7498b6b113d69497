// Dump databases: Logiqx XML DAT files (No-Intro's: <datafile><header><name>...</name></header>
// <game name=...><rom name=... size=... crc=... md5=... sha1=... status=.../></game></datafile>)
// read with pugixml behind this header, clrmamepro's text format (libretro's databases:
// game ( name "..." rom ( name "..." size N crc ... ) )), and the matching of an image's hashes
// against them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "ops/Hashes.h"

namespace corvane {

class FileSystem;

// Larger files are refused before anything is read: the largest real databases are a few MiB.
inline constexpr std::int64_t kMaxDatBytes = 256ll << 20;

// What the database says of a dump.
enum class DatStatus { Good, BadDump, NoDump, Verified };

struct DatRom {
  std::string game;  // the game's name
  std::string name;  // the rom's file name as the set names it ("Game (USA).z64")
  std::optional<std::uint64_t> size;
  // Lower-case hex, "" when the DAT gives none (or a malformed one).
  std::string crc, md5, sha1;
  DatStatus status = DatStatus::Good;
  std::size_t gameIndex = 0;  // into DatFile::games
};

// Which of the two No-Intro sets of this console a database is.
enum class DatVariant {
  Unknown,
  BigEndian,    // z64 contents under .z64 names
  ByteSwapped,  // v64-order contents under .n64 names (the old naming)
};

struct DatGame {
  std::string name;
  std::string description;
  bool noDump = false;  // every rom of it is listed as not dumped: nothing can match it
};

struct DatFile {
  std::string name;         // the header's name ("Nintendo - Nintendo 64 (BigEndian)")
  std::string description;  // the header's description
  DatVariant variant = DatVariant::Unknown;
  std::vector<DatGame> games;  // every game, in the database's order
  std::vector<DatRom> roms;    // roms with at least one hash
};

// false in a build without pugixml ("not available in this build: needs pugixml").
bool DatFilesAvailable();

// Reads the DAT at `path` through `fs`: opened once, that descriptor checked to be a regular
// file and its size capped at kMaxDatBytes. false with `why` set: "cannot be opened" (missing,
// not a regular file), "cannot be read", "too large for a DAT file (more than 256 MiB)",
// "not a valid XML file: ...", "not a DAT file (no <datafile> element)", "not a valid
// clrmamepro DAT file: ...". Roms without any hash are skipped.
bool LoadDatFile(FileSystem& fs, const std::string& path, DatFile* dat, std::string* why);
bool LoadDatFile(const std::string& path, DatFile* dat, std::string* why);

// "BigEndian", "ByteSwapped", "unknown".
const char* DatVariantName(DatVariant variant);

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
