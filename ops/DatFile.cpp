#include "ops/DatFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/FileIo.h"

#ifdef CORVANE_WITH_PUGIXML
#include <pugixml.hpp>
#endif

namespace corvane {

namespace {

// Lower-case hex of exactly `digits` digits, "" for anything else.
std::string HexField(const std::string& text, std::size_t digits) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!std::isxdigit(c)) return "";
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out.size() == digits ? out : "";
}

std::optional<std::uint64_t> SizeField(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

DatStatus StatusField(const std::string& text) {
  if (text == "baddump") return DatStatus::BadDump;
  if (text == "nodump") return DatStatus::NoDump;
  if (text == "verified") return DatStatus::Verified;
  return DatStatus::Good;
}

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// The set's variant from its header name ("... (BigEndian)", "... (ByteSwapped)"); failing
// that, from the names its roms go by (.z64 against .n64 and .v64).
DatVariant VariantOf(const DatFile& dat) {
  if (Contains(dat.name, "ByteSwapped") || Contains(dat.description, "ByteSwapped"))
    return DatVariant::ByteSwapped;
  if (Contains(dat.name, "BigEndian") || Contains(dat.description, "BigEndian"))
    return DatVariant::BigEndian;
  std::size_t z64 = 0, swapped = 0;
  for (const DatRom& rom : dat.roms) {
    std::string ext = rom.name.size() >= 4 ? rom.name.substr(rom.name.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".z64") ++z64;
    if (ext == ".n64" || ext == ".v64") ++swapped;
  }
  if (z64 > swapped) return DatVariant::BigEndian;
  if (swapped > z64) return DatVariant::ByteSwapped;
  return DatVariant::Unknown;
}

// Adds one rom of game `gameIndex`; a rom without any hash can match nothing.
void AddRom(DatFile* dat, DatRom r, std::size_t gameIndex) {
  r.game = dat->games[gameIndex].name;
  r.gameIndex = gameIndex;
  if (r.crc.empty() && r.md5.empty() && r.sha1.empty()) return;
  dat->roms.push_back(std::move(r));
}

// The game's roms take its name, which the text format may give after them; a game whose roms
// all are listed as not dumped (or that lists none with a hash) can match nothing.
void CloseGame(DatFile* dat, std::size_t gameIndex, std::size_t romsBefore) {
  for (std::size_t i = romsBefore; i < dat->roms.size(); ++i) dat->roms[i].game = dat->games[gameIndex].name;
  dat->games[gameIndex].noDump = dat->roms.size() == romsBefore;
}

// --- clrmamepro's text format: blocks of "key value" pairs and nested "key ( ... )" blocks,
// values bare words or "quoted strings" ---
class CmpReader {
 public:
  explicit CmpReader(const std::string& text) : text_(text) {}

  bool Parse(DatFile* dat, std::string* why) {
    std::string word;
    while (Next(&word)) {
      if (quoted_ || word == "(" || word == ")") return Fail(why, "a block without a name");
      if (!Expect("(", why)) return false;
      if (word == "clrmamepro") {
        if (!Block(why, [&](const std::string& key, const std::string& value) {
              if (key == "name") dat->name = value;
              if (key == "description") dat->description = value;
            }, nullptr))
          return false;
      } else if (word == "game" || word == "machine" || word == "resource") {
        const std::size_t gameIndex = dat->games.size();
        dat->games.emplace_back();
        const std::size_t romsBefore = dat->roms.size();
        if (!Block(why, [&](const std::string& key, const std::string& value) {
              if (key == "name") dat->games[gameIndex].name = value;
              if (key == "description") dat->games[gameIndex].description = value;
            }, [&](const std::string& key) {
              if (key != "rom") return SkipBlock(why);
              DatRom r;
              const bool ok = Block(why, [&](const std::string& k, const std::string& v) {
                if (k == "name") r.name = v;
                if (k == "size") r.size = SizeField(v);
                if (k == "crc") r.crc = HexField(v, 8);
                if (k == "md5") r.md5 = HexField(v, 32);
                if (k == "sha1") r.sha1 = HexField(v, 40);
                if (k == "status" || k == "flags") r.status = StatusField(v);
              }, nullptr);
              if (ok) AddRom(dat, std::move(r), gameIndex);
              return ok;
            }))
          return false;
        CloseGame(dat, gameIndex, romsBefore);
      } else if (!SkipBlock(why)) {
        return false;
      }
    }
    if (dat->games.empty() && dat->name.empty()) return Fail(why, "no clrmamepro header and no game");
    return true;
  }

 private:
  using PairFn = std::function<void(const std::string&, const std::string&)>;
  using NestedFn = std::function<bool(const std::string&)>;

  bool Fail(std::string* why, const char* what) {
    *why = std::string("not a valid clrmamepro DAT file: ") + what;
    return false;
  }

  // After "key (": pairs up to the closing ")".
  bool Block(std::string* why, const PairFn& pair, const NestedFn& nested) {
    std::string key, value;
    for (;;) {
      if (!Next(&key)) return Fail(why, "a block is not closed");
      if (!quoted_ && key == ")") return true;
      if (!quoted_ && key == "(") return Fail(why, "a block without a name");
      if (!Next(&value)) return Fail(why, "a block is not closed");
      if (!quoted_ && value == "(") {
        if (nested ? !nested(key) : !SkipBlock(why)) return false;
        continue;
      }
      if (!quoted_ && value == ")") return Fail(why, "a key without a value");
      pair(key, value);
    }
  }

  bool SkipBlock(std::string* why) {
    int depth = 1;
    std::string word;
    while (depth > 0) {
      if (!Next(&word)) return Fail(why, "a block is not closed");
      if (quoted_) continue;
      if (word == "(") ++depth;
      if (word == ")") --depth;
    }
    return true;
  }

  bool Expect(const char* token, std::string* why) {
    std::string word;
    if (!Next(&word) || quoted_ || word != token) return Fail(why, "a name without its block");
    return true;
  }

  // The next token; false at the end.
  bool Next(std::string* out) {
    out->clear();
    quoted_ = false;
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '(' || c == ')') {
      out->push_back(c);
      ++at_;
      return true;
    }
    if (c == '"') {
      quoted_ = true;
      for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        out->push_back(text_[at_]);
      }
      ++at_;  // the closing quote (or the end)
      return true;
    }
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
           text_[at_] != '(' && text_[at_] != ')')
      out->push_back(text_[at_++]);
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
  bool quoted_ = false;
};

#ifdef CORVANE_WITH_PUGIXML
bool ParseXml(std::string& text, DatFile* dat, std::string* why) {
  pugi::xml_document doc;
  // Default parsing: no DOCTYPE processing, no external entities.
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(text.data(), text.size());
  if (!parsed) {
    *why = std::string("not a valid XML file: ") + parsed.description();
    return false;
  }
  const pugi::xml_node root = doc.child("datafile");
  if (!root) {
    *why = "not a DAT file (no <datafile> element)";
    return false;
  }
  const pugi::xml_node header = root.child("header");
  dat->name = header.child_value("name");
  dat->description = header.child_value("description");
  // clrmamepro files also call their entries <machine>.
  for (pugi::xml_node game : root.children()) {
    if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
    const std::size_t gameIndex = dat->games.size();
    dat->games.push_back({game.attribute("name").value(), game.child_value("description"), false});
    const std::size_t romsBefore = dat->roms.size();
    for (pugi::xml_node rom : game.children("rom")) {
      DatRom r;
      r.name = rom.attribute("name").value();
      r.size = SizeField(rom.attribute("size").value());
      r.crc = HexField(rom.attribute("crc").value(), 8);
      r.md5 = HexField(rom.attribute("md5").value(), 32);
      r.sha1 = HexField(rom.attribute("sha1").value(), 40);
      r.status = StatusField(rom.attribute("status").value());
      if (r.status == DatStatus::NoDump) continue;
      AddRom(dat, std::move(r), gameIndex);
    }
    CloseGame(dat, gameIndex, romsBefore);
  }
  return true;
}
#endif

// Hex of each digest, made once per image rather than once per rom.
struct HexDigests {
  std::string crc, md5, sha1;
  explicit HexDigests(const Digests& d) : crc(d.Crc32Hex()), md5(d.Md5Hex()), sha1(d.Sha1Hex()) {}
};

bool Agrees(const DatRom& rom, const HexDigests& d) {
  if (!rom.crc.empty() && rom.crc != d.crc) return false;
  if (!rom.md5.empty() && rom.md5 != d.md5) return false;
  if (!rom.sha1.empty() && rom.sha1 != d.sha1) return false;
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

const char* DatVariantName(DatVariant variant) {
  switch (variant) {
    case DatVariant::BigEndian: return "BigEndian";
    case DatVariant::ByteSwapped: return "ByteSwapped";
    case DatVariant::Unknown: break;
  }
  return "unknown";
}

bool LoadDatFile(const std::string& path, DatFile* dat, std::string* why) {
  return LoadDatFile(SystemFiles(), path, dat, why);
}

bool LoadDatFile(FileSystem& fs, const std::string& path, DatFile* dat, std::string* why) {
  // One descriptor, checked itself: a pipe or a device would block or never end, and a name
  // checked apart from its opening may be swapped in between.
  ReadOnlyFile file(fs);
  if (!file.Open(path)) {
    *why = "cannot be opened";
    return false;
  }
  if (file.Size() > kMaxDatBytes) {
    *why = "too large for a DAT file (more than 256 MiB)";
    return false;
  }
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  errno = 0;
  const std::size_t got = text.empty() ? 0 : file.ReadAt(0, text.data(), text.size());
  if (got != text.size()) {
    *why = "cannot be read";
    return false;
  }
  file.Close();
  *dat = DatFile{};
  std::size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  // XML starts with '<' (after a byte-order mark at most); the text format with a word.
  const bool xml = first >= text.size() || text[first] == '<' ||
                   static_cast<unsigned char>(text[first]) == 0xEF;
  bool ok = false;
  if (!xml) {
    ok = CmpReader(text).Parse(dat, why);
  } else {
#ifdef CORVANE_WITH_PUGIXML
    ok = ParseXml(text, dat, why);
#else
    *why = "not available in this build: needs pugixml";
#endif
  }
  if (!ok) return false;
  dat->variant = VariantOf(*dat);
  return true;
}

DatMatch MatchImage(const DatFile& dat, std::uint64_t length,
                    const std::function<const Digests*(ByteOrder)>& digestsIn) {
  DatMatch match;
  for (ByteOrder order : {ByteOrder::Z64, ByteOrder::V64, ByteOrder::N64}) {
    const Digests* d = digestsIn(order);
    if (!d) continue;
    const HexDigests hex(*d);
    for (const DatRom& rom : dat.roms) {
      if (rom.size && *rom.size != length) continue;
      if (Agrees(rom, hex)) return DatMatch{DatVerdict::Verified, &rom, order};
    }
  }
  for (const DatRom& rom : dat.roms)
    if (rom.size && *rom.size == length) return DatMatch{DatVerdict::BadDump, &rom, ByteOrder::Z64};
  return match;
}

}  // namespace corvane
