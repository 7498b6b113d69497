/*
 * Turns the result of a collection check into a CSV or JSON report or a fixdat, and writes such
 * text to disk. ReportText makes a Row of strings for each entry and joins it as CSV fields or
 * JSON members. Row's cells and kReportColumns are matched by position alone, so a column is
 * added, moved or dropped in both at once. KnownGames is loaded once per report and asked by Row
 * for the save type and name. FixdatText works from the missing games and uses no rows.
 * WriteTextFile stands apart: it takes finished text and gives the reason for a failure in *why.
 */
#include "catalog/Report.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "core/JsonText.h"

#ifdef CORVANE_WITH_CARTS
#include "carts/SaveDatabase.h"
#endif

namespace corvane::catalog {

const char* const kReportColumns[] = {
    "Path",      "Status",     "ByteOrder",    "Size",      "CRC32",        "MD5",
    "SHA1",      "Z64CRC32",   "Z64MD5",       "Z64SHA1",   "DatName",      "DatGame",
    "SetByteOrder", "DuplicateOf", "BootChip", "BootChecksumValid", "CartridgeId", "Title",
    "SaveType",  "GoodName",   "Note"};
const std::size_t kReportColumnCount = sizeof kReportColumns / sizeof kReportColumns[0];

namespace {

// Latin-1 header bytes as UTF-8, control bytes as '?'.
std::string HeaderText(const std::string& latin1) {
  // Latin-1 code points equal Unicode's, so two bytes are enough above 0x9F: 0xE9 becomes 0xC3
  // 0xA9. Trailing spaces are trimmed at the end, so a field of nothing but spaces comes out
  // empty.
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out.push_back('?');
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The save database's name and save type for an image, by its MD5 in z64 order.
struct Known {
  std::string saveType, goodName;
};

// Without CORVANE_WITH_CARTS, or when the database does not load, Of still answers, with both
// strings empty; Row needs no case of its own for that.
class KnownGames {
 public:
  explicit KnownGames(const std::string& database) {
#ifdef CORVANE_WITH_CARTS
    loaded_ = db_.Load(database.empty() ? kSaveDatabasePath : database);
#else
    (void)database;
#endif
  }
  Known Of(const std::string& md5) const {
    Known k;
#ifdef CORVANE_WITH_CARTS
    if (!loaded_ || md5.empty()) return k;
    if (const auto game = db_.Find(md5)) {
      k.goodName = game->goodName;
      // A game can be listed without a save type; its name is still given and the type stays
      // empty.
      if (game->saveType) k.saveType = SaveTypeName(*game->saveType);
    }
#else
    (void)md5;
#endif
    return k;
  }

 private:
#ifdef CORVANE_WITH_CARTS
  SaveDatabase db_;
  bool loaded_ = false;
#endif
};

// The cells must keep the order of kReportColumns. An entry that is Verified or Duplicate must
// have its rom set, since it is read here without a test.
std::vector<std::string> Row(const Entry& e, const KnownGames& known) {
  const ImageRecord& r = e.image;
  // A record with an error counts as no image, so its header cells stay empty; the digest cells
  // hang on r.hashed alone.
  const bool image = r.kind == ImageKind::Image && r.error.empty();
  const bool matched = e.status == Status::Verified || e.status == Status::Duplicate;
  const Known game = image && r.hashed ? known.Of(r.z64.Md5Hex()) : Known();
  std::string note = r.error;
  // For a matched entry the bad dump note takes the place of the record's own error text.
  if (matched && e.rom->status == DatStatus::BadDump) note = "the database lists it as a bad dump";
  // checksumValid has three states: below 0 leaves the cell empty, 0 gives "no", anything above
  // gives "yes".
  return {e.label,
          StatusName(e.status),
          image ? std::string(ByteOrderName(r.order)) : "",
          image ? std::to_string(r.length) : "",
          r.hashed ? r.stored.Crc32Hex() : "",
          r.hashed ? r.stored.Md5Hex() : "",
          r.hashed ? r.stored.Sha1Hex() : "",
          r.hashed ? r.z64.Crc32Hex() : "",
          r.hashed ? r.z64.Md5Hex() : "",
          r.hashed ? r.z64.Sha1Hex() : "",
          e.rom && matched ? e.rom->name : e.rom ? e.rom->name : "",
          e.rom ? e.rom->game : "",
          matched ? std::string(ByteOrderName(e.setOrder)) : "",
          e.duplicateOf,
          image ? BootChipName(r.chip) : "",
          !image || r.checksumValid < 0 ? "" : r.checksumValid ? "yes" : "no",
          image ? HeaderText(r.cartridgeId) : "",
          image ? HeaderText(r.title) : "",
          game.saveType,
          HeaderText(game.goodName),
          note};
}

std::string Csv(const std::string& field) {
  bool quote = false;
  for (char c : field) quote = quote || c == ',' || c == '"' || c == '\n' || c == '\r';
  // A field a spreadsheet would run as a formula is quoted and led by an apostrophe.
  const bool formula = !field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' ||
                                          field[0] == '@');
  if (!quote && !formula) return field;
  // Inner quotes are doubled and the apostrophe goes inside the quotes: a"b becomes "a""b", and -5
  // becomes "'-5".
  std::string out = "\"";
  if (formula) out.push_back('\'');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Bytes that are not valid UTF-8 become U+FFFD, so that the JSON stays valid.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks a byte that starts no valid sequence. Just that one byte is replaced and
    // passed over, so good text right after it is kept.
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

// Both kinds of quote are escaped, so the result fits element text and attribute values alike.
std::string Xml(const std::string& text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // The cast matters where char is signed: the bytes of a multi-byte character would be
        // negative, pass as below 0x20 and turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "?";  // XML 1.0 has no way to write these
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace

ReportFormat ReportFormatFor(const std::string& path) {
  // A path shorter than five characters cannot end in ".json" and falls to Csv.
  std::string tail = path.size() >= 5 ? path.substr(path.size() - 5) : "";
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".json" ? ReportFormat::Json : ReportFormat::Csv;
}

std::string ReportText(const Result& result, const DatFile& dat, ReportFormat format,
                       const std::string& database) {
  // Loaded here once, not in Row, which runs for every entry.
  const KnownGames known(database);
  std::string out;
  if (format == ReportFormat::Csv) {
    for (std::size_t c = 0; c < kReportColumnCount; ++c) out += (c ? "," : "") + std::string(kReportColumns[c]);
    out += "\r\n";
    for (const Entry& e : result.entries) {
      const std::vector<std::string> row = Row(e, known);
      for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + Csv(row[c]);
      out += "\r\n";
    }
    // The row needs as many fields as the header. With 21 columns, the text before the loop holds
    // 1 comma, the loop adds 18 and the note brings 1: 20 commas, 21 fields.
    if (!result.complete) {
      out += ",incomplete";
      for (std::size_t c = 2; c < kReportColumnCount - 1; ++c) out += ",";
      out += ",stopped before every file was read\r\n";
    }
    return out;
  }
  out = "{\"Database\":" + JsonString(dat.name) + ",\"Variant\":\"" +
        DatVariantName(dat.variant) + "\",\"Complete\":" + (result.complete ? "true" : "false") +
        ",\"Files\":[";
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    const std::vector<std::string> row = Row(result.entries[i], known);
    out += i ? ",\n{" : "\n{";
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += (c ? "," : "") + std::string("\"") + kReportColumns[c] + "\":";
      // Numbers where they are numbers; the rest as strings.
      if (std::string(kReportColumns[c]) == "Size" && !row[c].empty()) {
        out += row[c];
      } else {
        out += JsonString(row[c]);
      }
    }
    out += "}";
  }
  // The missing list holds indexes into dat.games, so `dat` must be the one the check was run
  // against. The CSV has returned by now and does not list these games.
  out += "],\n\"Missing\":[";
  for (std::size_t i = 0; i < result.missing.size(); ++i)
    out += (i ? "," : "") + JsonString(dat.games[result.missing[i]].name);
  return out + "]}\n";
}

std::string FixdatText(const Result& result, const DatFile& dat) {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n\t\t<name>" +
      Xml("fixdat " + dat.name) + "</name>\n\t\t<description>" +
      Xml("the games of " + dat.name + " that no file matched") +
      "</description>\n\t</header>\n";
  for (std::size_t g : result.missing) {
    const DatGame& game = dat.games[g];
    out += "\t<game name=\"" + Xml(game.name) + "\">\n\t\t<description>" +
           Xml(game.description.empty() ? game.name : game.description) + "</description>\n";
    // The roms are one flat list tied to games by gameIndex, so it is walked whole for each
    // missing game. Attributes the database does not give are left out, not written empty.
    for (const DatRom& rom : dat.roms) {
      if (rom.gameIndex != g) continue;
      out += "\t\t<rom name=\"" + Xml(rom.name) + "\"";
      if (rom.size) out += " size=\"" + std::to_string(*rom.size) + "\"";
      if (!rom.crc.empty()) out += " crc=\"" + rom.crc + "\"";
      if (!rom.md5.empty()) out += " md5=\"" + rom.md5 + "\"";
      if (!rom.sha1.empty()) out += " sha1=\"" + rom.sha1 + "\"";
      if (rom.status == DatStatus::BadDump) out += " status=\"baddump\"";
      out += "/>\n";
    }
    out += "\t</game>\n";
  }
  return out + "</datafile>\n";
}

bool WriteTextFile(FileSystem& fs, const std::string& path, const std::string& text,
                   std::string* why) {
  // There is no O_TRUNC: nothing may be cut before Fstat has shown a regular file. O_NOFOLLOW
  // makes a link at the last part of the path fail with ELOOP, and O_NONBLOCK keeps the open from
  // waiting on a FIFO with no reader.
  const int fd = fs.Open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = errno == ELOOP ? "is a symbolic link; it was not written" : PlainReason(errno);
    return false;
  }
  struct stat st;
  if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fs.Close(fd);
    *why = "not a regular file; it was not written";
    return false;
  }
  // Each step runs only if the one before succeeded. Once Truncate is done the old contents are
  // gone, whatever happens to the write.
  const bool ok = fs.Truncate(fd, 0) == 0 && WriteFully(fs, fd, text.data(), text.size()) &&
                  fs.Fsync(fd) == 0;
  // Saved before Close, which may set errno itself; the first failure is the one to report.
  const int err = errno;
  if (fs.Close(fd) != 0 && ok) {
    *why = PlainReason(errno);
    return false;
  }
  if (!ok) *why = PlainReason(err);
  return ok;
}

}  // namespace corvane::catalog
