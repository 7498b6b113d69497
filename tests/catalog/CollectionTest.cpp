// Collections checked against hand-written DATs of both variants and formats: a collection
// made here (every byte order, folders three deep, zip and 7z, a bad dump, an unknown image,
// duplicates, a symlink loop, an unreadable folder); the reports read back by Python's csv and
// json parsers; the fixdat read back by verify; the hash cache watched through the seam.
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "catalog/Collection.h"
#include "catalog/HashCache.h"
#include "catalog/Report.h"
#include "catalog/Sort.h"
#include "ops/Hashes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/RunProcess.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::Bytes;
using test::Order;
using test::RunCli;
using test::RunProcess;
using test::TempDir;

namespace fs = std::filesystem;

// Checks a small library, which SetUp builds afresh for each test, against DATs generated from the
// same images. Tests go either through the command line, where exit code, output and written files
// count, or through the catalog functions, whose entries can be compared one by one. MD5 and SHA-1
// values come from external tools, so the expected digests do not depend on the hashing under
// test. Where file access matters, a recording file system counts the calls or makes one fail.
// Tests that add to, rename or move files in the library rely on its being private to them.
class CollectionTest : public ::testing::Test {
 protected:
  // Leaves nine files under lib/: three verified images, three duplicates (two of them in
  // archives), a bad dump, an unknown image and a text file. Many counts below rest on this, so a
  // file added here changes them.
  void SetUp() override {
    if (!HashesAvailable() || !DatFilesAvailable()) GTEST_SKIP() << "built without OpenSSL or pugixml";
    // Each image is four bytes longer than the one before, 262144, 262148, 262152 and 262156, so a
    // size points to one game at most. The bad dump relies on that. Game 1 is replaced below by a
    // longer image, whose size is also its own.
    for (std::uint32_t i = 0; i < 4; ++i)
      games.push_back(test::MakeIntelImage(256 * 1024 + 4 * i, {"GAME", 'N', "G" + std::to_string(i), 'E'}, 40 + i));
    // Game 1 is long enough for a boot checksum, and its pair is made right.
    games[1] = test::MakeIntelImage(1052672 + 4, {"GAME", 'N', "G1", 'E'}, 41);
    {
      // A folder of its own keeps the working copy out of the collection. The image goes through
      // the tool in v64 order and is turned back afterwards, so games[1] is in z64 order like the
      // others.
      TempDir fix;
      fix.Write("g.v64", test::InModelOrder(games[1], Order::V64));
      ASSERT_EQ(RunCli({"checksum", "--fix", "--no-backup", "g.v64"}, fix.str()).exitCode, 0);
      games[1] = test::FromModelOrder(test::ReadFileBytes(fix.str() + "/g.v64"), Order::V64);
    }
    // Its 1052680 bytes match no game, the nearest being Game 1 with 1052676. That makes it
    // unknown; with a game's size it would be a bad dump.
    unknown = test::MakeIntelImage(1052672 + 8, {"OTHER", 'N', "OT", 'P'}, 77);  // a wrong pair
    // One flipped bit keeps Game 3's size of 262156 bytes but changes every hash. No other file
    // holds Game 3, so it is also the game reported missing.
    Bytes bad = games[3];
    bad[70000] ^= 0x10;
    // lib/: every order, three deep; a duplicate; a bad dump; an unknown image; archives.
    dir.Write("lib/a/one.z64", games[0]);
    dir.Write("lib/a/b/two.v64", test::InModelOrder(games[1], Order::V64));
    dir.Write("lib/a/b/c/three.n64", test::InModelOrder(games[2], Order::N64));
    // Game 0 again in another byte order: it can only be seen as a duplicate if images are
    // compared independently of the order they are stored in.
    dir.Write("lib/again.v64", test::InModelOrder(games[0], Order::V64));
    dir.Write("lib/bad.z64", bad);
    dir.Write("lib/unknown.z64", unknown);
    dir.Write("lib/readme.txt", std::string("notes"));
    dir.Write("pack/two.z64", games[1]);
    // The -j drops the folder from the member's name. Both archives hold Game 1 as two.z64, even
    // the one called three.7z, so both count as duplicates of two.v64.
    ASSERT_EQ(RunProcess({"/usr/bin/zip", "-q", "-j", "../lib/a/b/two.zip", "two.z64"}, dir.str() + "/pack").exitCode, 0);
    ASSERT_EQ(RunProcess({"/usr/bin/7z", "a", "-bd", "-bso0", "../lib/a/three.7z", "two.z64"}, dir.str() + "/pack").exitCode, 0);
    fs::remove_all(dir.path() / "pack");
    // The target is relative to the link's own folder, so lib/a/b/up leads to lib/a, an ancestor
    // of the link. Following it blindly would never end.
    fs::create_symlink("..", dir.path() / "lib/a/b/up");
    // Keeps the cache of command line runs inside the temporary folder, away from the user's own
    // and from other tests.
    env["XDG_CACHE_HOME"] = dir.str() + "/cache";
  }

  // Writes the bytes to one fixed name in scratch, overwriting the previous call's, and lets the
  // given tool digest that file.
  static std::string Hex(const Bytes& b, const char* tool, TempDir& scratch) {
    scratch.Write("x", b);
    return test::ToolDigest(tool, "x", scratch.str());
  }
  // One game per image; `order` is the order the set keeps its images in.
  std::string LogiqxDat(const std::string& name, Order order, const char* ext) {
    std::string out = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>" + name +
                      "</name></header>\n";
    TempDir scratch;
    for (std::size_t i = 0; i < games.size(); ++i) {
      // Size and digests are taken from the image as the set keeps it. For the same game a v64 set
      // therefore lists other hashes than a z64 set, though the size is equal.
      const Bytes kept = test::InModelOrder(games[i], order);
      // Game 2 alone carries a verified status, and the expected output treats it like the other
      // games.
      out += "<game name=\"Game " + std::to_string(i) + "\"><description>Game " + std::to_string(i) +
             "</description><rom name=\"Game " + std::to_string(i) + ext + "\" size=\"" +
             std::to_string(kept.size()) + "\" crc=\"" + test::Crc32Hex(kept) + "\" md5=\"" +
             Hex(kept, "/usr/bin/md5sum", scratch) + "\" sha1=\"" +
             Hex(kept, "/usr/bin/sha1sum", scratch) + "\"" + (i == 2 ? " status=\"verified\"" : "") +
             "/></game>\n";
    }
    // No file in the library is 8 bytes long, so this game is missing in every run and never
    // appears as a bad dump.
    out += "<game name=\"Lost\"><description>Lost</description><rom name=\"Lost.z64\" size=\"8\" crc=\"01234567\"/></game>\n";
    // A game with no known dump cannot be found, so it must not be listed as missing; the expected
    // output names only Game 3 and Lost.
    out += "<game name=\"Never\"><rom name=\"Never.z64\" size=\"8\" status=\"nodump\"/></game>\n";
    return out + "</datafile>\n";
  }
  // Gives only size and CRC, so matching has to work without MD5 and SHA-1. The header does not
  // name a variant either: it has to be told from the extension of the rom names.
  std::string ClrmameproDat(Order order, const char* ext) {
    std::string out = "clrmamepro (\n\tname \"Nintendo - Nintendo 64\"\n\tversion 1\n)\n\n";
    for (std::size_t i = 0; i < games.size(); ++i) {
      const Bytes kept = test::InModelOrder(games[i], order);
      out += "game (\n\tname \"Game " + std::to_string(i) + "\"\n\trom ( name \"Game " +
             std::to_string(i) + ext + "\" size " + std::to_string(kept.size()) + " crc " +
             test::Crc32Hex(kept) + " )\n)\n\n";
    }
    return out + "game (\n\tname \"Lost\"\n\trom ( name \"Lost.z64\" size 8 crc 01234567 )\n)\n";
  }

  // Loads the DAT and checks lib/ with three jobs, doing the file access through the given file
  // system. Paths are absolute here, so entry labels start with the temporary folder, unlike the
  // lib/ of command line runs.
  catalog::Result Check(const std::string& datName, FileSystem& files, bool cache = true) {
    DatFile dat;
    std::string why;
    EXPECT_TRUE(LoadDatFile(dir.str() + "/" + datName, &dat, &why)) << why;
    // Held in the fixture and not in the local, so the DAT that was checked against is still there
    // after this method returns. The next Check overwrites it.
    datKept = dat;
    catalog::Options options;
    options.recursive = true;
    options.jobs = 3;
    options.files = &files;
    // The same cache folder that env gives to command line runs, named directly because no
    // environment is read here.
    if (cache) options.cachePath = dir.str() + "/cache/corvane/hashes.sqlite";
    return catalog::CheckCollection(datKept, {dir.str() + "/lib"}, options);
  }

  TempDir dir;
  // In z64 order, whatever order the files are stored in; index i is "Game i" in the DATs.
  std::vector<Bytes> games;
  Bytes unknown;
  std::map<std::string, std::string> env;
  DatFile datKept;
};

// What every run over lib/ says, whichever set and format the DAT is.
std::string Expected(const std::string& ext, const std::string& order) {
  // The remark depends on the set's order and not on the file's: a v64 set gives it even for
  // two.v64, which is already in that order.
  const std::string kept = order == "z64" ? "" : " (the set keeps its images in " + order + " order)";
  // Lines come in path order, and the first copy of a game is the verified one. "two.v64" sorts
  // before "two.zip" and "a/" before "again", so the later ones are the duplicates. The extension
  // in the game's name is the DAT's, not the file's.
  return "lib/a/b/c/three.n64: verified: Game 2" + ext + kept + "\n"
         "lib/a/b/two.v64: verified: Game 1" + ext + kept + "\n"
         "lib/a/b/two.zip:two.z64: duplicate of lib/a/b/two.v64: Game 1" + ext + kept + "\n"
         "lib/a/one.z64: verified: Game 0" + ext + kept + "\n"
         "lib/a/three.7z:two.z64: duplicate of lib/a/b/two.v64: Game 1" + ext + kept + "\n"
         "lib/again.v64: duplicate of lib/a/one.z64: Game 0" + ext + kept + "\n"
         "lib/bad.z64: bad dump: the size of Game 3" + ext + " matches but the hashes do not\n"
         "lib/unknown.z64: not in the database\n"
         "missing: Game 3\n"
         "missing: Lost\n";
}

TEST_F(CollectionTest, BothVariantsInBothFormatsGiveEveryStatus) {
  struct Row {
    const char* name;
    std::string dat;
    const char* ext;
    const char* order;
  };
  // The byte-swapped sets name their roms .n64 while keeping them in v64 order, so extension and
  // order are separate columns.
  const Row rows[] = {
      {"be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"), ".z64", "z64"},
      {"bs.dat", LogiqxDat("Nintendo - Nintendo 64 (ByteSwapped)", Order::V64, ".n64"), ".n64", "v64"},
      {"cmp-be.dat", ClrmameproDat(Order::Z64, ".z64"), ".z64", "z64"},
      {"cmp-bs.dat", ClrmameproDat(Order::V64, ".n64"), ".n64", "v64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.Write(row.name, row.dat);
    // All four runs share one cache folder, so hashes stored under one DAT must also serve the
    // next, whose set may use another order.
    auto r = RunCli({"verify", "--dat", row.name, "--recursive", "--missing", "-j", "3", "lib"},
                    dir.str(), env);
    // A run that finishes but finds bad, unknown or missing items ends with 1.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, Expected(row.ext, row.order));
    // Skipped links and files that are no images go to the error stream, which keeps standard
    // output to results alone.
    EXPECT_NE(r.err.find("lib/a/b/up: symbolic link, not followed (give --follow)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lib/readme.txt: not a cartridge image\n"), std::string::npos) << r.err;
    // The parts add up to the total: 3 + 1 + 1 + 3 + 1 + 0 = 9. Each archive counts once, as it
    // holds a single member.
    EXPECT_NE(r.err.find("verify: 9 files: 3 verified, 1 bad dumps, 1 not in the database, "
                         "3 duplicates, 1 not images, 0 unreadable; 2 games missing\n"),
              std::string::npos)
        << r.err;
  }
  DatFile dat;
  std::string why;
  ASSERT_TRUE(LoadDatFile(dir.str() + "/bs.dat", &dat, &why));
  EXPECT_EQ(dat.variant, DatVariant::ByteSwapped);
  ASSERT_TRUE(LoadDatFile(dir.str() + "/cmp-bs.dat", &dat, &why));
  EXPECT_EQ(dat.variant, DatVariant::ByteSwapped);  // from its rom names
  // Game 0 to Game 3 and Lost; this format's DAT has no entry for Never.
  EXPECT_EQ(dat.games.size(), 5u);
}

TEST_F(CollectionTest, FollowedLinksAreWalkedAndLoopsToldOnce) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  dir.Write("elsewhere/four.z64", games[3]);
  // From lib/a the target is the elsewhere folder next to lib/. Game 3 can be found only through
  // this link, so its verified line proves the link was walked.
  fs::create_symlink("../../elsewhere", dir.path() / "lib/a/far");
  auto r = RunCli({"verify", "--dat", "be.dat", "--recursive", "--follow", "--no-cache", "lib"}, dir.str(), env);
  EXPECT_NE(r.out.find("lib/a/far/four.z64: verified: Game 3.z64\n"), std::string::npos) << r.out;
  // The up link leads back into a folder already on the walk. It is reported and left, while the
  // far link beside it is followed.
  EXPECT_NE(r.err.find("lib/a/b/up: symbolic link loop, not entered\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "cache")) << "--no-cache made a cache";
}

TEST_F(CollectionTest, AnUnreadableFolderIsToldAndTheRestChecked) {
  fs::create_directories(dir.path() / "lib/locked");
  dir.Write("lib/locked/hidden.z64", games[3]);
  // Root is not held back by permission bits, so the walk below runs without privileges. The
  // temporary tree first has to be opened to other users, or that walk could not even reach lib/.
  test::OpenToEveryone(dir.path());
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Must come after the loop above, which would otherwise add read and enter rights to this folder
  // again.
  fs::permissions(dir.path() / "lib/locked", fs::perms::none);
  test::RunWithoutPrivileges([&] {
    std::vector<std::string> notes;
    catalog::Options options;
    options.recursive = true;
    const auto found = catalog::WalkPaths({dir.str() + "/lib"}, options, &notes);
    // The nine files from SetUp: hidden.z64 is not among them, and the locked folder did not end
    // the walk early.
    EXPECT_EQ(found.size(), 9u);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        dir.str() + "/lib/locked: cannot be read: permission denied"),
              notes.end())
        << (notes.empty() ? "" : notes[0]);
  });
  // Given back so that the folder can be removed with the rest, also when the tests run as an
  // ordinary user.
  fs::permissions(dir.path() / "lib/locked", fs::perms::owner_all);
}

TEST_F(CollectionTest, ReportsReadBackByCsvAndJsonParsers) {
  dir.Write("bs.dat", LogiqxDat("Nintendo - Nintendo 64 (ByteSwapped)", Order::V64, ".n64"));
  auto r = RunCli({"verify", "--dat", "bs.dat", "--recursive", "--report", "out.csv", "lib"}, dir.str(), env);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  auto j = RunCli({"verify", "--dat", "bs.dat", "--recursive", "--report", "out.json", "lib"}, dir.str(), env);
  ASSERT_EQ(j.exitCode, 1) << j.err;
  TempDir scratch;
  // The report carries two MD5s: that of the file as stored and that of the image in z64 order.
  // Game 2 is stored as n64, so the two differ and a mix-up would show.
  const std::string md5 = Hex(games[2], "/usr/bin/md5sum", scratch);
  const std::string storedMd5 = Hex(test::InModelOrder(games[2], Order::N64), "/usr/bin/md5sum", scratch);
  // One line per file the parsers give back: the fields a collector reads.
  const std::string script =
      "import csv, json, sys\n"
      "rows = list(csv.DictReader(open('out.csv', newline='')))\n"
      "doc = json.load(open('out.json'))\n"
      "assert doc['Complete'] is True and doc['Variant'] == 'ByteSwapped', doc['Variant']\n"
      "assert doc['Missing'] == ['Game 3', 'Lost'], doc['Missing']\n"
      "assert [dict((k, str(v)) for k, v in f.items()) for f in doc['Files']] == rows\n"
      "for f in rows:\n"
      "    print('|'.join([f['Path'], f['Status'], f['ByteOrder'], f['Size'], f['MD5'], f['Z64MD5'],\n"
      "                    f['BootChecksumValid'],\n"
      "                    f['DatName'], f['SetByteOrder'], f['DuplicateOf'], f['CartridgeId'],\n"
      "                    f['Title'], f['SaveType'], f['GoodName']]))\n";
  auto py = RunProcess({"/usr/bin/python3", "-c", script}, dir.str());
  ASSERT_EQ(py.exitCode, 0) << py.err;
  const std::string lines = py.out;
  // Game 2 is too short for a boot checksum; Game 1's pair holds, in every copy of it.
  EXPECT_NE(lines.find("lib/a/b/c/three.n64|verified|n64|262152|" + storedMd5 + "|" + md5 +
                       "||Game 2.n64|v64||G2|GAME||\n"),
            std::string::npos)
      << lines;
  // Such rows are checked by head and tail, because the digests between them are not spelled out.
  EXPECT_NE(lines.find("lib/again.v64|duplicate|v64|262144|"), std::string::npos) << lines;
  EXPECT_NE(lines.find("||Game 0.n64|v64|lib/a/one.z64|G0|GAME||\n"), std::string::npos) << lines;
  // A file that is no image still gets its row, but everything after the status is empty, even the
  // size.
  EXPECT_NE(lines.find("lib/readme.txt|not an image||||||||||||\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("lib/a/b/two.v64|verified|v64|1052676|"), std::string::npos) << lines;
  EXPECT_NE(lines.find("|yes|Game 1.n64|v64||G1|GAME||\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("lib/unknown.z64|not in the database|z64|1052680|"), std::string::npos) << lines;
  // An unknown image has no name or order from the set, yet the fields read from the image itself
  // are filled in.
  EXPECT_NE(lines.find("|no||||OT|OTHER||\n"), std::string::npos) << lines;
  // The byte order is that of the member inside the archive, and the path joins archive and member
  // with a colon.
  EXPECT_NE(lines.find("lib/a/three.7z:two.z64|duplicate|z64|"), std::string::npos) << lines;
}

// The flashcarts' save database names an image the report knows by its MD5 in z64 order.
TEST_F(CollectionTest, TheReportTakesSaveTypeAndGoodNameFromTheSaveDatabase) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  TempDir scratch;
  std::string md5 = Hex(games[2], "/usr/bin/md5sum", scratch);
  // The md5sum tool prints lower case. The section name is put in upper case, so the lookup has to
  // match whatever case the report's own digests use.
  for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ini =
      dir.Write("mupen64plus.ini", "[" + md5 + "]\nGoodName=Game Two (E) [!]\nSaveType=Eeprom 4KB\n");
  DatFile dat;
  std::string why;
  ASSERT_TRUE(LoadDatFile(dir.str() + "/be.dat", &dat, &why)) << why;
  catalog::Options options;
  options.recursive = true;
  const catalog::Result r = catalog::CheckCollection(dat, {dir.str() + "/lib"}, options);
  const std::string csv = catalog::ReportText(r, dat, catalog::ReportFormat::Csv, ini);
  // The row starts with an absolute path, so the search is for its tail; the trailing comma makes
  // the match end with the path field.
  const std::size_t row = csv.find("/lib/a/b/c/three.n64,");
  ASSERT_NE(row, std::string::npos) << csv;
  // Cuts out this one row, up to its CRLF, so the fields checked next cannot be matched in another
  // file's row.
  const std::string line = csv.substr(row, csv.find("\r\n", row) - row);
  // The database's "Eeprom 4KB" appears in the report as eeprom4k, while the good name is taken
  // over unchanged.
  EXPECT_NE(line.find(",G2,GAME,eeprom4k,Game Two (E) [!],"), std::string::npos) << line;
  // An image the database does not list, and no database at all: both columns empty.
  EXPECT_NE(csv.find(",G0,GAME,,,"), std::string::npos) << csv;
  // A database file that does not exist is no error: the report is still made, without the name.
  EXPECT_EQ(catalog::ReportText(r, dat, catalog::ReportFormat::Csv, dir.str() + "/none.ini")
                .find("Game Two"),
            std::string::npos);
}

TEST_F(CollectionTest, TheFixdatIsReadBackByVerify) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  auto r = RunCli({"verify", "--dat", "be.dat", "--recursive", "--fixdat", "fix.dat", "lib"}, dir.str(), env);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  DatFile fix;
  std::string why;
  ASSERT_TRUE(LoadDatFile(dir.str() + "/fix.dat", &fix, &why)) << why;
  // Game 3 is in the fixdat although lib/bad.z64 has its size, because a bad dump does not count
  // as having the game. Never is left out, as it is from the missing list.
  ASSERT_EQ(fix.games.size(), 2u);
  EXPECT_EQ(fix.games[0].name, "Game 3");
  EXPECT_EQ(fix.games[1].name, "Lost");
  // The missing game, once found, verifies against the fixdat; nothing is missing then.
  dir.Write("found/four.z64", games[3]);
  // Without --recursive, the files directly inside a named folder are still checked, and a single
  // file can be named beside it.
  auto again = RunCli({"verify", "--dat", "fix.dat", "--missing", "found", "lib/bad.z64"}, dir.str(), env);
  // The fixdat keeps size and hashes: the good copy verifies, and the bad one is still recognised
  // by its size. Lost has no file and stays missing.
  EXPECT_EQ(again.out, "found/four.z64: verified: Game 3.z64\n"
                       "lib/bad.z64: bad dump: the size of Game 3.z64 matches but the hashes do not\n"
                       "missing: Lost\n");
}

TEST_F(CollectionTest, RenameInFoldersNeverReplaces) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  // Takes the very name that two.v64 would be given.
  dir.Write("lib/a/b/Game 1.v64", std::string("mine"));
  auto r = RunCli({"verify", "--dat", "be.dat", "--recursive", "--rename", "lib"}, dir.str(), env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("lib/a/one.z64: renamed to Game 0.z64\n"), std::string::npos) << r.out;
  // Renaming takes the name from the DAT but the extension from the file: the DAT says Game 2.z64,
  // yet the file is n64 and its contents are not converted.
  EXPECT_NE(r.out.find("lib/a/b/c/three.n64: renamed to Game 2.n64\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lib/a/b/two.v64: not renamed to Game 1.v64: a file of that name exists; "
                       "it was not replaced\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/lib/a/b/Game 1.v64"), Bytes({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/lib/a/Game 0.z64"), games[0]);
  // Its new name, Game 0.v64, would have been free in that folder, so it is its being a duplicate
  // that keeps it from being renamed.
  EXPECT_TRUE(fs::exists(dir.path() / "lib/again.v64")) << "a duplicate was renamed";
}

TEST_F(CollectionTest, SortCopiesInTheSetsOrderAndNeverReplaces) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  // Occupies the target of Game 0, so one step must be refused while the other two go on.
  dir.Write("sorted/Game 0.z64", std::string("mine"));
  auto r = RunCli({"verify", "--dat", "be.dat", "--recursive", "--sort", "sorted", "lib"}, dir.str(), env);
  EXPECT_EQ(r.exitCode, 1);
  // Unlike renaming, sorting converts: the v64 file becomes a z64 one, since that is the order of
  // this set.
  EXPECT_NE(r.out.find("lib/a/b/two.v64: copied to sorted/Game 1.z64\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lib/a/b/c/three.n64: copied to sorted/Game 2.z64\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lib/a/one.z64: not sorted: Game 0.z64 exists in the folder; it was not replaced\n"),
            std::string::npos) << r.err;
  // The whole content of the folder: one copy per verified game, nothing for duplicates, the bad
  // dump or the unknown image, and no temporary left over.
  EXPECT_EQ(test::ListDir(dir.path() / "sorted"),
            (std::vector<std::string>{"Game 0.z64", "Game 1.z64", "Game 2.z64"}));
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/sorted/Game 1.z64"), games[1]);  // converted
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/sorted/Game 2.z64"), games[2]);
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/sorted/Game 0.z64"), Bytes({'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::exists(dir.path() / "lib/a/b/two.v64"));

  // Moved in v64 order: the sources go once their copies are checked.
  auto m = RunCli({"verify", "--dat", "be.dat", "--recursive", "--sort", "moved", "--move",
                   "--order", "v64", "lib/a"}, dir.str(), env);
  // Below lib/a there are only verified images and duplicates, so this run ends with 0; the bad
  // dump, the unknown image and the text file lie directly in lib/.
  EXPECT_EQ(m.exitCode, 0) << m.err;
  EXPECT_NE(m.out.find("lib/a/one.z64: moved to moved/Game 0.v64\n"), std::string::npos) << m.out;
  // The order given on the command line overrides the set's, for the contents as well as for the
  // extension.
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/moved/Game 0.v64"), test::InModelOrder(games[0], Order::V64));
  EXPECT_FALSE(fs::exists(dir.path() / "lib/a/one.z64"));
  EXPECT_FALSE(fs::exists(dir.path() / "lib/a/b/two.v64"));
  EXPECT_TRUE(fs::exists(dir.path() / "lib/a/b/two.zip")) << "an archive was moved";
  // Moving makes sense only together with --sort; alone it is refused with 2, not the 1 of a check
  // that found something.
  EXPECT_EQ(RunCli({"verify", "--dat", "be.dat", "--move", "lib"}, dir.str(), env).exitCode, 2);
}

TEST_F(CollectionTest, ASortStepThatFailsLeavesTheSourceAndNoTemporary) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  fs::create_directories(dir.path() / "out");
  // Each round breaks another stage of a move: flushing a file, flushing a folder, or removing a
  // name.
  for (const char* op : {"fsync", "syncdir", "unlink"}) {
    SCOPED_TRACE(op);
    test::RecordingFileSystem files;
    // The check goes through the same file system without a cache, and the failure is set only
    // afterwards, so it strikes the sorting and not the reading.
    const catalog::Result result = Check("be.dat", files, false);
    files.Reset();
    files.FailOn(op, 1, EIO);
    catalog::SortOptions options;
    options.dir = dir.str() + "/out";
    options.move = true;
    options.files = &files;
    const auto steps = catalog::SortVerified(result, options);
    // One step for each verified image; duplicates and the others get none. The failure is
    // expected in the first.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_FALSE(steps[0].why.empty()) << files.Trace();
    // A failed move may leave an extra copy but must never lose the source, which is why the
    // source is looked for in every round.
    EXPECT_TRUE(fs::exists(steps[0].entry->file)) << "the source went: " << steps[0].why;
    // The search is tied to position 0, so only names that begin with the prefix count as
    // temporaries.
    for (const std::string& name : test::ListDir(dir.path() / "out"))
      EXPECT_EQ(name.rfind("CV.", 0), std::string::npos) << name;
    // A copy left by this round would block the next one, as sorting does not replace an existing
    // file.
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out");
    // Whatever the later steps moved is put back for the next row.
    dir.Write("lib/a/one.z64", games[0]);
    dir.Write("lib/a/b/two.v64", test::InModelOrder(games[1], Order::V64));
    dir.Write("lib/a/b/c/three.n64", test::InModelOrder(games[2], Order::N64));
  }
}

// Opens of the collection's files (the cache's own are not the collection's).
int ImageOpens(const test::RecordingFileSystem& files, const std::string& lib) {
  int n = 0;
  // Counts opening as well as reading, so 0 means that no contents were touched through this file
  // system. A full file path as the prefix narrows the count to that one file.
  for (const auto& call : files.calls)
    if ((call.op == "open" || call.op == "readat") && call.path.rfind(lib, 0) == 0) ++n;
  return n;
}

TEST_F(CollectionTest, TheCacheSparesEveryReadUntilAFileChanges) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  const std::string lib = dir.str() + "/lib/";
  test::RecordingFileSystem first;
  const catalog::Result one = Check("be.dat", first);
  EXPECT_GT(ImageOpens(first, lib), 10);
  // A recorder of its own for each run keeps the calls of the first out of the count.
  test::RecordingFileSystem second;
  const catalog::Result two = Check("be.dat", second);
  // Zero holds for the archives and the text file too: what was found out about them is also
  // served from the cache.
  EXPECT_EQ(ImageOpens(second, lib), 0) << second.Trace();
  ASSERT_EQ(two.entries.size(), one.entries.size());
  for (std::size_t i = 0; i < one.entries.size(); ++i) {
    EXPECT_EQ(two.entries[i].status, one.entries[i].status) << one.entries[i].label;
    EXPECT_EQ(two.entries[i].image.z64, one.entries[i].image.z64) << one.entries[i].label;
    EXPECT_TRUE(two.entries[i].fromCache) << one.entries[i].label;
  }
  // Changed in place: same size, a new time. Read again, and the new contents count.
  struct stat before;
  ASSERT_EQ(::stat((lib + "a/one.z64").c_str(), &before), 0);
  const int fd = ::open((lib + "a/one.z64").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // One bit changes and the size stays at 262144, so the cache cannot notice the change by size
  // and has to go by the time.
  const std::uint8_t flipped = games[0][1000] ^ 1;
  ASSERT_EQ(::pwrite(fd, &flipped, 1, 1000), 1);
  // A time surely unlike the first, whatever the file system's clock granularity.
  const struct timespec times[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 5, 0}};
  // Must follow the write, which itself sets the modification time. The new time is five seconds
  // after the old one, in whole seconds.
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  test::RecordingFileSystem third;
  const catalog::Result three = Check("be.dat", third);
  EXPECT_GE(third.IndexOf("readat", "a/one.z64"), 0);
  // The opens of this file equal those of the whole library, so no unchanged file was read again.
  EXPECT_EQ(ImageOpens(third, lib + "a/one.z64"), ImageOpens(third, lib)) << third.Trace();
  for (const catalog::Entry& e : three.entries) {
    if (e.label == lib + "a/one.z64") {
      // Still the size of Game 0 but with other hashes; a stale cache entry would have said
      // verified.
      EXPECT_EQ(e.status, catalog::Status::BadDump);
    }
  }
}

TEST_F(CollectionTest, ADamagedOrForeignCacheIsMadeAnew) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  const std::string cache = dir.str() + "/cache/corvane/hashes.sqlite";
  test::RecordingFileSystem files;
  const catalog::Result good = Check("be.dat", files);
  // A cache that does not exist yet is simply made; only one that had to be replaced earns a note.
  ASSERT_TRUE(good.cacheNote.empty()) << good.cacheNote;
  struct Row {
    const char* what;
    // Returns void, as ASSERT_EQ inside one of the rows needs; a failure there leaves only the
    // lambda, not the test.
    std::function<void()> spoil;
  };
  const Row rows[] = {
      {"garbage", [&] { test::WriteFileBytes(cache, Bytes(9000, 0x5A)); }},
      {"cut short", [&] { fs::resize_file(cache, 700); }},
      {"someone else's database", [&] {
         fs::remove(cache);
         // A sound SQLite database that even has a meta table with a format entry, but another
         // value in it. Opening without error is therefore not enough: the content has to be
         // recognised.
         ASSERT_EQ(RunProcess({"/usr/bin/python3", "-c",
                               "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                               "c.execute('create table meta(key, value)'); "
                               "c.execute(\"insert into meta values('format','x')\"); c.commit()",
                               cache}).exitCode, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // SQLite's side files belong to the database being spoiled. Left in place, they could be
    // applied to the new file and blur what the row is testing.
    for (const char* tail : {"-wal", "-shm"}) fs::remove(cache + tail);
    row.spoil();
    test::RecordingFileSystem again;
    const catalog::Result r = Check("be.dat", again);
    EXPECT_EQ(r.cacheNote, "the hash cache " + cache + " was damaged or not ours; it was made anew");
    ASSERT_EQ(r.entries.size(), good.entries.size());
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
      EXPECT_EQ(r.entries[i].status, good.entries[i].status) << r.entries[i].label;
      // Nothing is salvaged from the old cache: each entry is worked out again, with the same
      // status as in the good run.
      EXPECT_FALSE(r.entries[i].fromCache);
    }
  }
  // The cache made anew serves the next run.
  test::RecordingFileSystem next;
  const catalog::Result served = Check("be.dat", next);
  EXPECT_TRUE(served.cacheNote.empty());
  // Follows the last row, so it shows that a replaced cache is written in full and not just
  // emptied.
  EXPECT_EQ(ImageOpens(next, dir.str() + "/lib/"), 0);
}

TEST_F(CollectionTest, AsACommandItShowsProgressAndStopsOnTheHostsWord) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  DatFile dat;
  std::string why;
  ASSERT_TRUE(LoadDatFile(dir.str() + "/be.dat", &dat, &why));
  test::ScriptedHost host;
  test::RecordingFileSystem files;
  CommandContext ctx(host, Settings{}, files);
  catalog::Options options;
  options.recursive = true;
  options.jobs = 2;
  catalog::Result result;
  const Outcome outcome = catalog::CheckCollectionCommand(ctx, dat, {dir.str() + "/lib"}, options, &result);
  // The check itself ran to its end; the outcome reflects what was found.
  EXPECT_EQ(outcome.kind, OutcomeKind::Failed);  // a bad dump, an unknown image, a text file
  ASSERT_FALSE(host.StatusTexts().empty());
  // The last status text must show the final count, 9 of 9, even if earlier updates were skipped.
  EXPECT_EQ(host.StatusTexts().back().rfind("Verifying: 9/9 files, ", 0), 0u) << host.StatusTexts().back();
  EXPECT_GE(host.drains, 1);
  EXPECT_GE(files.IndexOf("readat", "lib/a/one.z64"), 0) << "not read through the context's files";

  host.stopRequested = true;
  // The same result object is passed again, still filled from the first run. Being empty
  // afterwards shows that a cancelled run does not leave old entries behind.
  const Outcome stopped = catalog::CheckCollectionCommand(ctx, dat, {dir.str() + "/lib"}, options, &result);
  EXPECT_EQ(stopped.kind, OutcomeKind::Cancelled);
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(result.entries.empty());
}

TEST_F(CollectionTest, AStoppedRunIsMarkedIncomplete) {
  dir.Write("be.dat", LogiqxDat("Nintendo - Nintendo 64 (BigEndian)", Order::Z64, ".z64"));
  DatFile dat;
  std::string why;
  ASSERT_TRUE(LoadDatFile(dir.str() + "/be.dat", &dat, &why));
  catalog::Options options;
  options.recursive = true;
  // Atomic because the stop question may be asked from more than one thread.
  std::atomic<int> asked{0};
  // Stops once the first file is under way.
  options.stopRequested = [&] { return ++asked > 3; };
  const catalog::Result r = catalog::CheckCollection(dat, {dir.str() + "/lib"}, options);
  EXPECT_FALSE(r.complete);
  EXPECT_LT(r.entries.size(), 10u);
  const std::string csv = catalog::ReportText(r, dat, catalog::ReportFormat::Csv);
  // CSV has no place for a flag on the whole report, so an extra row says that it is incomplete
  // and why. JSON carries the same fact in its Complete field.
  EXPECT_NE(csv.find(",incomplete,"), std::string::npos);
  EXPECT_NE(csv.find(",stopped before every file was read\r\n"), std::string::npos);
  EXPECT_NE(catalog::ReportText(r, dat, catalog::ReportFormat::Json).find("\"Complete\":false"),
            std::string::npos);
}

}  // namespace
}  // namespace corvane
