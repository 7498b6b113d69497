// hash and verify as commands on a context: every read through the file-system seam (images,
// archive members, the DAT), faults there reported per image; the DAT's size cap; names from
// a DAT that could fool a terminal or the file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/CommandContext.h"
#include "core/ImageInfo.h"
#include "ops/Hashes.h"
#include "ops/ScanCommands.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RecordingFileSystem.h"
#include "tests/support/RunProcess.h"
#include "tests/support/ScriptedHost.h"

namespace corvane {
namespace {

using test::Bytes;
using test::RunCli;
using test::RunProcess;
using test::TempDir;

// Turns each sink callback into one text line, so a test can compare kind, order and number of
// events at once. The member goes straight after the tag with no space: a plain image gives
// "hashed 1234abcd", a member passed as ":game.z64" gives "hashed:game.z64 1234abcd".
struct Seen : VerifySink {
  std::vector<std::string> lines;
  void Hashed(const std::string& member, const ScannedImage& image) override {
    // Takes the checksum of the Z64 order, whatever order the file is stored in, so it can be
    // compared with Crc32Hex(z64). image.hashes is used unchecked and must be set by the time
    // Hashed is called.
    lines.push_back("hashed" + member + " " + image.hashes->InOrder(ByteOrder::Z64).Crc32Hex());
  }
  void Problem(const std::string& member, const std::string& why) override {
    lines.push_back("problem" + member + " " + why);
  }
  void Matched(const std::string& member, const ScannedImage&, const DatMatch& m) override {
    // A match can come without a rom entry; "-" then stands for the name.
    lines.push_back("matched" + member + " " + (m.rom ? m.rom->name : std::string("-")));
  }
  void Renamed(const std::string& name) override { lines.push_back("renamed " + name); }
  void NotRenamed(const std::string& why) override { lines.push_back("not renamed " + why); }
};

class ScanCommandTest : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running. The size asked for, 1048582
  // bytes, leaves 2 over a multiple of 4, so hashing also meets a tail that fills no whole 32-bit
  // word.
  void SetUp() override {
    if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
    z64 = test::MakeIntelImage(1024 * 1024 + 6, {"ZELDA", 'N', "ZL", 'P'}, 3);
    dir.Write("game.z64", z64);
    // Run inside the folder, so the member is stored as plain game.z64; the ":game.z64" lines
    // expected below depend on that.
    ASSERT_EQ(RunProcess({"/usr/bin/zip", "-q", "pack.zip", "game.z64"}, dir.str()).exitCode, 0);
  }
  // Fills a context for one file of the folder. IdentifyImage is not handed `files`, so what a
  // recorder counts starts with the command's own calls; FailOn's read numbers rely on this.
  CommandContext On(const std::string& name, FileSystem& files) {
    CommandContext ctx(host, Settings{}, files);
    ctx.path = dir.str() + "/" + name;
    ctx.entry = name;
    const IdentifyResult id = IdentifyImage(ctx.path);
    ctx.kind = id.kind;
    ctx.info = id.info;
    return ctx;
  }
  // One game with one rom whose size and CRC are those of z64, so game.z64 matches under whatever
  // name is given. romName goes in without XML escaping, which lets a test pass character
  // references for the parser to decode.
  std::string Dat(const std::string& romName) {
    return "<datafile><header><name>Nintendo - Nintendo 64 (BigEndian)</name></header>"
           "<game name=\"g\"><rom name=\"" + romName + "\" size=\"" + std::to_string(z64.size()) +
           "\" crc=\"" + test::Crc32Hex(z64) + "\"/></game></datafile>";
  }
  TempDir dir;
  Bytes z64;
  test::ScriptedHost host;
};

TEST_F(ScanCommandTest, ImagesAndArchiveMembersAreReadThroughTheSeam) {
  const std::string crc = test::Crc32Hex(z64);
  struct Row {
    const char* file;
    std::string line;
  };
  const Row rows[] = {{"game.z64", "hashed " + crc}, {"pack.zip", "hashed:game.z64 " + crc}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    test::RecordingFileSystem files;
    CommandContext ctx = On(row.file, files);
    Seen seen;
    EXPECT_TRUE(HashCommand(ctx, seen).IsDone());
    EXPECT_EQ(seen.lines, std::vector<std::string>{row.line});
    // IndexOf gives -1 when no such call was recorded. Right hashes alone would not show that the
    // bytes came through `files`; for pack.zip the read looked for is that of the archive itself.
    EXPECT_GE(files.IndexOf("readat", row.file), 0) << files.Trace();
  }
}

TEST_F(ScanCommandTest, AReadFailingInTheMiddleFailsThatImage) {
  struct Row {
    const char* file;
    // Counts readat calls from 1. A change in how many reads come before the data, such as another
    // header probe, moves the failure elsewhere, and the number must then be found again from the
    // trace.
    int nth;  // the first reads tell what the file is; this one is in the image's data
    const char* line;
  };
  const Row rows[] = {{"game.z64", 4, "problem reading: the disk reported an input/output error"},
                      {"pack.zip", 10, "problem:game.z64 "}};  // then libarchive's own words
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    test::RecordingFileSystem files;
    files.FailOn("readat", row.nth, EIO);
    CommandContext ctx = On(row.file, files);
    Seen seen;
    EXPECT_TRUE(HashCommand(ctx, seen).IsFailed()) << files.Trace();
    // Exactly one line: the problem is told once, and no "hashed" line gives a checksum of the
    // part read before the error.
    ASSERT_EQ(seen.lines.size(), 1u) << files.Trace();
    // Compares just the start of the line, because the ending of the archive's message is the
    // library's.
    EXPECT_EQ(seen.lines[0].substr(0, std::string(row.line).size()), row.line);
  }
}

TEST_F(ScanCommandTest, VerifyMatchesAndRenamesThroughTheSeam) {
  const std::string datPath = dir.Write("n64.dat", Dat("Zelda (USA).z64"));
  test::RecordingFileSystem files;
  DatFile dat;
  std::string why;
  ASSERT_TRUE(LoadDatFile(files, datPath, &dat, &why)) << why;
  EXPECT_EQ(dat.variant, DatVariant::BigEndian);
  EXPECT_GE(files.IndexOf("open", "n64.dat"), 0);
  CommandContext ctx = On("game.z64", files);
  Seen seen;
  const Outcome outcome = VerifyCommand(ctx, dat, true, seen);
  EXPECT_TRUE(outcome.IsDone());
  // The outcome carries the new name, so the caller can select the file where it now is.
  EXPECT_EQ(outcome.select, "Zelda (USA).z64");
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"matched Zelda (USA).z64", "renamed Zelda (USA).z64"}));
  // The new name is made with link, which fails if the name exists, where a plain rename would
  // replace that file.
  EXPECT_GE(files.IndexOf("link", "Zelda (USA).z64"), 0) << files.Trace();
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/Zelda (USA).z64"), z64);
}

TEST_F(ScanCommandTest, TheDatIsOpenedOnceAndItsDescriptorChecked) {
  const std::string datPath = dir.Write("n64.dat", Dat("Zelda (USA).z64"));
  test::RecordingFileSystem files;
  // The open itself succeeds and the check of its descriptor fails; the loader must report this
  // like a file it could not open.
  files.FailOn("fstat", 1, EIO);
  DatFile dat;
  std::string why;
  EXPECT_FALSE(LoadDatFile(files, datPath, &dat, &why));
  EXPECT_EQ(why, "cannot be opened");
  // Drops the calls of the failed load, so the count below covers the second load alone.
  files.Reset();
  ASSERT_TRUE(LoadDatFile(files, datPath, &dat, &why)) << why;
  int opens = 0;
  // Counts lookups by path, not just opens. A stat before the open would make 2, and the file
  // could then be swapped between the check and the open.
  for (const auto& call : files.calls) opens += call.op == "open" || call.op == "stat" || call.op == "lstat";
  EXPECT_EQ(opens, 1) << files.Trace();

  // A FIFO is refused at once, not waited on.
  const std::string fifo = dir.str() + "/pipe.dat";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadDatFile(SystemFiles(), fifo, &dat, &why));
  EXPECT_EQ(why, "cannot be opened");
}

TEST_F(ScanCommandTest, AHugeSparseDatIsRefusedBeforeAnyRead) {
  const std::string path = dir.str() + "/huge.dat";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 2ll << 30 is 2 GiB, eight times the cap, yet as a hole it takes next to no disk space.
  ASSERT_EQ(::ftruncate(fd, 2ll << 30), 0);
  ::close(fd);
  test::RecordingFileSystem files;
  DatFile dat;
  std::string why;
  EXPECT_FALSE(LoadDatFile(files, path, &dat, &why));
  EXPECT_EQ(why, "too large for a DAT file (more than 256 MiB)");
  // The size must come from the file's metadata: with no readat at all, neither time nor memory
  // goes into a file that will be refused.
  EXPECT_EQ(files.IndexOf("readat", "huge.dat"), -1) << files.Trace();
  auto r = RunCli({"verify", "--dat", "huge.dat", "game.z64"}, dir.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "corvane-cli: verify: huge.dat: too large for a DAT file (more than 256 MiB)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(ScanCommandTest, NamesThatFoolATerminalAreEscapedAndNeverUsedAsFileNames) {
  struct Row {
    const char* name;     // as the DAT gives it (XML character references)
    const char* shown;    // on the terminal
    const char* json;     // in --json output
  };
  // U+202E turns the text after it right to left, so "46z.exe" would be displayed as "exe.z64" and
  // a program would look like an image. U+0085 and U+009B are C1 controls; the latter starts an
  // escape sequence, which makes "31m" a colour change. The last two rows hold invisible direction
  // marks.
  const Row rows[] = {
      {"Zelda&#x202E;46z.exe", "Zelda\\u202e46z.exe", "Zelda\\u202e46z.exe"},
      {"Zelda&#x85;.z64", "Zelda\\u0085.z64", "Zelda\\u0085.z64"},
      {"Zelda&#x9B;31m.z64", "Zelda\\u009b31m.z64", "Zelda\\u009b31m.z64"},
      {"A&#x2066;B&#x2069;.z64", "A\\u2066B\\u2069.z64", "A\\u2066B\\u2069.z64"},
      {"A&#x200F;.z64", "A\\u200f.z64", "A\\u200f.z64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    dir.Write("n64.dat", Dat(row.name));
    auto r = RunCli({"verify", "--rename", "--dat", "n64.dat", "game.z64"}, dir.str());
    // The image is verified and the run still exits with 1, because the rename that was asked for
    // did not happen.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string("game.z64: verified: ") + row.shown + "\n");
    EXPECT_EQ(r.err, "game.z64: not renamed: the database name is not a plain file name\n");
    auto j = RunCli({"verify", "--json", "--dat", "n64.dat", "game.z64"}, dir.str());
    EXPECT_NE(j.out.find(std::string("\"Name\":\"") + row.json + "\""), std::string::npos) << j.out;
    // Neither run may leave a file under the DAT's name, escaped or not.
    EXPECT_EQ(test::ListDir(dir.path()),
              (std::vector<std::string>{"game.z64", "n64.dat", "pack.zip"}));
  }
  // Text around them stays as it is.
  EXPECT_TRUE(IsPlainFileName("Pok\xC3\xA9mon Stadium (Europe) (Rev 1).z64"));
  // These are a dash and a quotation mark. Their last bytes, 0x94 and 0x9C, look like C1 controls
  // when taken singly, and they begin with E2 80 just as U+202E does, so the check has to work on
  // decoded characters, not on bytes.
  EXPECT_TRUE(IsPlainFileName("\xE2\x80\x94 dash \xE2\x80\x9C.z64"));
}

TEST_F(ScanCommandTest, ClrmameproTextGivesGamesRomsAndStatuses) {
  struct Row {
    const char* what;
    std::string text;
    std::string why;  // "" when it loads
  };
  // In the first row the game's name follows its rom, so a rom can get its game's name only once
  // the block is complete. The second game's rom has a size but no hash.
  const Row rows[] = {
      {"name after the rom",
       "clrmamepro ( name \"N64\" )\ngame ( rom ( name \"a.z64\" size 4 crc 0A0B0C0D flags baddump ) "
       "name \"Late (USA)\" )\ngame ( name \"Gone\" rom ( name \"g.z64\" size 4 ) )\n",
       ""},
      {"cut short", "clrmamepro ( name \"N64\" )\ngame ( name \"x\" rom ( name \"a\" ",
       "not a valid clrmamepro DAT file: a block is not closed"},
      {"no block", "clrmamepro name\n", "not a valid clrmamepro DAT file: a name without its block"},
      {"a key without a value", "game ( name )\n", "not a valid clrmamepro DAT file: a key without a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    dir.Write("t.dat", row.text);
    DatFile dat;
    std::string why;
    EXPECT_EQ(LoadDatFile(dir.str() + "/t.dat", &dat, &why), row.why.empty()) << why;
    EXPECT_EQ(why, row.why);
    // The checks below describe the first row, the one that loads.
    if (!row.why.empty()) continue;
    // One rom for two games: the rom without a hash is left out of the list, while its game stays
    // in dat.games.
    ASSERT_EQ(dat.roms.size(), 1u);
    EXPECT_EQ(dat.roms[0].game, "Late (USA)");
    // Hex digits are lowered on loading, 0A0B0C0D to 0a0b0c0d, so CRCs can be compared as text.
    EXPECT_EQ(dat.roms[0].crc, "0a0b0c0d");
    EXPECT_EQ(dat.roms[0].status, DatStatus::BadDump);
    ASSERT_EQ(dat.games.size(), 2u);
    EXPECT_FALSE(dat.games[0].noDump);
    EXPECT_TRUE(dat.games[1].noDump);  // no hash: nothing can match it
    EXPECT_EQ(dat.name, "N64");
  }
}

TEST_F(ScanCommandTest, FilesReadAtOnceGiveTheLinesOfOneAfterAnother) {
  dir.Write("b.v64", test::InModelOrder(z64, test::Order::V64));
  // A file that is no image sits between good ones, so its result too must keep its place when
  // files are read at once.
  dir.Write("notes.txt", std::string("text"));
  for (const char* command : {"info", "hash"}) {
    SCOPED_TRACE(command);
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> args = {command, "-j", "1", "game.z64", "pack.zip", "notes.txt", "b.v64"};
      if (*json) args.insert(args.begin() + 1, json);
      auto serial = RunCli(args, dir.str());
      // Replaces the number after -j: it is at index 2, or at 3 once --json has been inserted
      // before it.
      args[*json ? 3 : 2] = "4";
      auto parallel = RunCli(args, dir.str());
      EXPECT_EQ(parallel.exitCode, serial.exitCode) << parallel.err;
      EXPECT_EQ(parallel.out, serial.out);
      EXPECT_EQ(parallel.err, serial.err);
      // Three newlines in a row would be two blank lines, a sign of doubled separators between
      // files.
      EXPECT_EQ(serial.out.find("\n\n\n"), std::string::npos) << serial.out;
      EXPECT_NE(serial.out.find("b.v64"), std::string::npos) << serial.out;
    }
  }
  // Once a usage error; now the files read at once.
  EXPECT_EQ(RunCli({"info", "-j", "4", "game.z64"}, dir.str()).exitCode, 0);
  EXPECT_EQ(RunCli({"info", "-j", "0", "game.z64"}, dir.str()).exitCode, 2);
}

}  // namespace
}  // namespace corvane
