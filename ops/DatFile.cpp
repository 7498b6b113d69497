#include "ops/DatFile.h"

#include <cctype>

#include "core/FileIo.h"

#ifdef CORVANE_WITH_PUGIXML
#include <pugixml.hpp>
#endif

namespace corvane {

namespace {

// Lower-case hex of exactly `digits` digits, "" for anything else.
std::string HexField(const char* text, std::size_t digits) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isxdigit(c)) return "";
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out.size() == digits ? out : "";
}

std::optional<std::uint64_t> SizeField(const char* text) {
  if (!*text) return std::nullopt;
  std::uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  return v;
}

bool Agrees(const DatRom& rom, const Digests& d) {
  if (!rom.crc.empty() && rom.crc != d.Crc32Hex()) return false;
  if (!rom.md5.empty() && rom.md5 != d.Md5Hex()) return false;
  if (!rom.sha1.empty() && rom.sha1 != d.Sha1Hex()) return false;
  return true;
}

}  // namespace

bool DatFilesAvailable() {
#ifdef CORVANE_WITH_PUGIXML
  return true;
#else
  return false;
#endif
}

#ifdef CORVANE_WITH_PUGIXML
bool LoadDatFile(const std::string& path, DatFile* dat, std::string* why) {
  // A pipe or a device would block or never end.
  if (!IsRegularFile(path)) {
    *why = "cannot be opened";
    return false;
  }
  pugi::xml_document doc;
  // Default parsing: no DOCTYPE processing, no external entities.
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) {
    *why = parsed.status == pugi::status_file_not_found ? "cannot be opened"
           : parsed.status == pugi::status_io_error       ? "cannot be read"
                                                          : std::string("not a valid XML file: ") +
                                                                parsed.description();
    return false;
  }
  const pugi::xml_node root = doc.child("datafile");
  if (!root) {
    *why = "not a DAT file (no <datafile> element)";
    return false;
  }
  dat->roms.clear();
  // clrmamepro files also call their entries <machine>.
  for (const char* entry : {"game", "machine"}) {
    for (pugi::xml_node game : root.children(entry)) {
      for (pugi::xml_node rom : game.children("rom")) {
        DatRom r;
        r.game = game.attribute("name").value();
        r.name = rom.attribute("name").value();
        r.size = SizeField(rom.attribute("size").value());
        r.crc = HexField(rom.attribute("crc").value(), 8);
        r.md5 = HexField(rom.attribute("md5").value(), 32);
        r.sha1 = HexField(rom.attribute("sha1").value(), 40);
        if (r.crc.empty() && r.md5.empty() && r.sha1.empty()) continue;
        dat->roms.push_back(std::move(r));
      }
    }
  }
  return true;
}
#else
bool LoadDatFile(const std::string&, DatFile*, std::string* why) {
  *why = "not available in this build: needs pugixml";
  return false;
}
#endif

DatMatch MatchImage(const DatFile& dat, std::uint64_t length,
                    const std::function<const Digests*(ByteOrder)>& digestsIn) {
  DatMatch match;
  for (ByteOrder order : {ByteOrder::Z64, ByteOrder::V64, ByteOrder::N64}) {
    const Digests* d = digestsIn(order);
    if (!d) continue;
    for (const DatRom& rom : dat.roms) {
      if (rom.size && *rom.size != length) continue;
      if (Agrees(rom, *d)) return DatMatch{DatVerdict::Verified, &rom, order};
    }
  }
  for (const DatRom& rom : dat.roms)
    if (rom.size && *rom.size == length) return DatMatch{DatVerdict::BadDump, &rom, ByteOrder::Z64};
  return match;
}

}  // namespace corvane
