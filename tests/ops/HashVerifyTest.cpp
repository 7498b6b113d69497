// Hashes of every order against md5sum, sha1sum and zlib; images inside archives and PX files;
// verification against a DAT written here.
#include <gtest/gtest.h>
#include <zlib.h>


#include "ops/Hashes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::Order;
using test::RunCli;
using test::RunProcess;
using test::TempDir;

// A PX file of `v64`: its header with byte 3 set to 0x13, the length, one zlib stream.
Bytes MakePx(const Bytes& v64) {
  Bytes px(v64.begin(), v64.begin() + 64);
  px[3] = 0x13;
  for (int i = 0; i < 4; ++i) px.push_back(static_cast<std::uint8_t>(v64.size() >> (8 * i)));
  uLongf n = compressBound(static_cast<uLong>(v64.size() - 64));
  Bytes z(n);
  EXPECT_EQ(compress(z.data(), &n, v64.data() + 64, static_cast<uLong>(v64.size() - 64)), Z_OK);
  px.insert(px.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
  return px;
}

std::string Field(const std::string& out, const std::string& key) {
  const std::string start = "\n" + key + ": ";
  const std::size_t at = ("\n" + out).find(start);
  if (at == std::string::npos) return "<no " + key + ">";
  const std::size_t from = at + start.size() - 1;
  return out.substr(from, out.find('\n', from) - from);
}

class HashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HashesAvailable()) GTEST_SKIP() << "built without OpenSSL";
    // A few blocks of the hasher and a ragged end of three bytes.
    z64 = test::MakeIntelImage(2 * 1024 * 1024 + 4099, {"BANJO", 'N', "BK", 'E'}, 5);
    dir.Write("game.z64", z64);
    auto dd = RunProcess({"/usr/bin/dd", "if=game.z64", "of=game.v64", "conv=swab", "status=none"},
                         dir.str());
    ASSERT_EQ(dd.exitCode, 0) << dd.err;
    dir.Write("game.n64", test::InModelOrder(z64, Order::N64));
  }
  TempDir dir;
  Bytes z64;
};

TEST_F(HashTest, EveryOrderHashesAsTheCartridgeAndAsStored) {
  const std::string md5 = test::ToolDigest("/usr/bin/md5sum", "game.z64", dir.str());
  const std::string sha1 = test::ToolDigest("/usr/bin/sha1sum", "game.z64", dir.str());
  for (const char* order : {"v64", "z64", "n64"}) {
    SCOPED_TRACE(order);
    const std::string file = std::string("game.") + order;
    auto r = RunCli({"hash", file}, dir.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Field(r.out, "ByteOrder"), order);
    EXPECT_EQ(Field(r.out, "Size"), std::to_string(z64.size()));
    EXPECT_EQ(Field(r.out, "CRC32"), test::Crc32Hex(z64));
    EXPECT_EQ(Field(r.out, "MD5"), md5);
    EXPECT_EQ(Field(r.out, "SHA1"), sha1);
    EXPECT_EQ(Field(r.out, "FileCRC32"), test::Crc32Hex(test::ReadFileBytes(dir.str() + "/" + file)));
    EXPECT_EQ(Field(r.out, "FileMD5"), test::ToolDigest("/usr/bin/md5sum", file, dir.str()));
    EXPECT_EQ(Field(r.out, "FileSHA1"), test::ToolDigest("/usr/bin/sha1sum", file, dir.str()));
  }
  auto json = RunCli({"hash", "--json", "game.v64"}, dir.str());
  EXPECT_EQ(json.out, "{\"Path\":\"game.v64\",\"ByteOrder\":\"v64\",\"Compressed\":false,\"Size\":" +
                          std::to_string(z64.size()) + ",\"CRC32\":\"" + test::Crc32Hex(z64) + "\",\"MD5\":\"" +
                          md5 + "\",\"SHA1\":\"" + sha1 + "\",\"FileCRC32\":\"" +
                          test::Crc32Hex(test::ReadFileBytes(dir.str() + "/game.v64")) + "\",\"FileMD5\":\"" +
                          test::ToolDigest("/usr/bin/md5sum", "game.v64", dir.str()) + "\",\"FileSHA1\":\"" +
                          test::ToolDigest("/usr/bin/sha1sum", "game.v64", dir.str()) + "\"}\n");
}

TEST_F(HashTest, HasherTakesAnyPiecesAndTheEmptyStream) {
  // Pieces that split words and blocks anywhere give the digests of the whole, and so do two
  // orders hashed side by side (the third alone) against each order on its own thread.
  const Bytes v64 = test::ReadFileBytes(dir.str() + "/game.v64");
  ImageHasher whole(ByteOrder::V64, {ByteOrder::Z64, ByteOrder::N64}, HashSpread::Quickest);
  whole.Update(v64.data(), v64.size());
  whole.Finish();
  ImageHasher pieces(ByteOrder::V64, {ByteOrder::Z64, ByteOrder::N64}, HashSpread::LeastWork);
  for (std::size_t at = 0, step = 1; at < v64.size(); at += step, step = step * 7 % 100003 + 1)
    pieces.Update(v64.data() + at, std::min(step, v64.size() - at));
  pieces.Finish();
  for (ByteOrder o : kAllByteOrders) EXPECT_EQ(pieces.InOrder(o), whole.InOrder(o));
  EXPECT_EQ(whole.InOrder(ByteOrder::Z64).Crc32Hex(), test::Crc32Hex(z64));
  EXPECT_EQ(whole.InOrder(ByteOrder::N64).Crc32Hex(), test::Crc32Hex(test::InModelOrder(z64, Order::N64)));
  ImageHasher empty(ByteOrder::N64, {ByteOrder::Z64});
  empty.Finish();
  EXPECT_EQ(empty.InOrder(ByteOrder::Z64).Md5Hex(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(empty.AsStored().Sha1Hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(empty.AsStored().Crc32Hex(), "00000000");
}

TEST_F(HashTest, StreamsLongerThanTheRingKeepEveryBlock) {
  // Far more blocks than the hasher holds at once: the reader refills every slot many times
  // while the slower digests are still behind it (most of all in z64, where it converts
  // nothing), in each order.
  const Bytes big = test::MakeIntelImage(12 * 1024 * 1024 + 2, {"BANJO", 'N', "BK", 'E'}, 9);
  dir.Write("big.z64", big);
  for (Order order : {Order::Z64, Order::V64, Order::N64}) {
    const ByteOrder stored = order == Order::Z64   ? ByteOrder::Z64
                             : order == Order::V64 ? ByteOrder::V64
                                                   : ByteOrder::N64;
    SCOPED_TRACE(std::string(ByteOrderName(stored)));
    const Bytes file = test::InModelOrder(big, order);
    dir.Write("big.img", file);
    ImageHasher h(stored, {ByteOrder::Z64});
    for (std::size_t at = 0; at < file.size(); at += 300007)
      h.Update(file.data() + at, std::min<std::size_t>(300007, file.size() - at));
    h.Finish();
    EXPECT_EQ(h.Length(), file.size());
    const Digests& z64 = h.InOrder(ByteOrder::Z64);
    EXPECT_EQ(z64.Crc32Hex(), test::Crc32Hex(big));
    EXPECT_EQ(z64.Md5Hex(), test::ToolDigest("/usr/bin/md5sum", "big.z64", dir.str()));
    EXPECT_EQ(z64.Sha1Hex(), test::ToolDigest("/usr/bin/sha1sum", "big.z64", dir.str()));
    EXPECT_EQ(h.AsStored().Crc32Hex(), test::Crc32Hex(file));
    EXPECT_EQ(h.AsStored().Md5Hex(), test::ToolDigest("/usr/bin/md5sum", "big.img", dir.str()));
    EXPECT_EQ(h.AsStored().Sha1Hex(), test::ToolDigest("/usr/bin/sha1sum", "big.img", dir.str()));
  }
}

TEST_F(HashTest, CompressedImagesAndArchivesAreReadDirectly) {
  const std::string sha1 = test::ToolDigest("/usr/bin/sha1sum", "game.z64", dir.str());
  const Bytes v64 = test::ReadFileBytes(dir.str() + "/game.v64");
  dir.Write("packed.z64", MakePx(v64));
  ASSERT_EQ(RunProcess({"/usr/bin/zip", "-q", "both.zip", "game.v64", "game.n64"}, dir.str()).exitCode, 0);
  ASSERT_EQ(RunProcess({"/usr/bin/7z", "a", "-bso0", "one.7z", "game.z64"}, dir.str()).exitCode, 0);
  ASSERT_EQ(RunProcess({"/usr/bin/gzip", "-k", "game.n64"}, dir.str()).exitCode, 0);
  auto r = RunCli({"hash", "packed.z64", "both.zip", "one.7z", "game.n64.gz"}, dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> seen;  // path, order
  for (std::size_t at = 0; at < r.out.size();) {
    std::size_t end = r.out.find("\n\n", at);
    if (end == std::string::npos) end = r.out.size();
    const std::string block = r.out.substr(at, end - at) + "\n";
    EXPECT_EQ(Field(block, "SHA1"), sha1) << block;
    seen.emplace_back(Field(block, "Path"), Field(block, "ByteOrder"));
    at = end + 2;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"packed.z64", "v64"},
                                                                     {"both.zip:game.v64", "v64"},
                                                                     {"both.zip:game.n64", "n64"},
                                                                     {"one.7z:game.z64", "z64"},
                                                                     {"game.n64.gz:game.n64", "n64"}}));
  EXPECT_EQ(Field(r.out, "Compressed"), "yes") << "the PX file is hashed as what it decodes to";
  EXPECT_EQ(Field(r.out, "FileSHA1"), test::ToolDigest("/usr/bin/sha1sum", "game.v64", dir.str()));

  auto info = RunCli({"info", "both.zip"}, dir.str());
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Field(info.out, "Path"), "both.zip:game.v64");
  EXPECT_EQ(Field(info.out, "Title"), "BANJO");
  EXPECT_NE(info.out.find("Path: both.zip:game.n64\nKind: Image\nTitle: BANJO\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("ByteOrder: n64\n"), std::string::npos);
}

TEST_F(HashTest, DamagedAndForeignInputsSayWhyAndExitOne) {
  const Bytes v64 = test::ReadFileBytes(dir.str() + "/game.v64");
  Bytes px = MakePx(v64);
  Bytes cut(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(px.size() / 2));
  dir.Write("cut.z64", cut);
  Bytes damaged = px;
  for (std::size_t i = 80; i < 200; ++i) damaged[i] ^= 0x5A;
  dir.Write("damaged.z64", damaged);
  dir.Write("notes.txt", std::string("not an image at all"));
  ASSERT_EQ(RunProcess({"/usr/bin/zip", "-q", "z.zip", "game.v64"}, dir.str()).exitCode, 0);
  Bytes zip = test::ReadFileBytes(dir.str() + "/z.zip");
  zip.resize(zip.size() / 2);
  dir.Write("half.zip", zip);
  struct Row {
    const char* file;
    const char* err;
  };
  const Row rows[] = {
      {"cut.z64", "cut.z64: the compressed data is truncated\n"},
      {"damaged.z64", "damaged.z64: the compressed data is damaged\n"},
      {"notes.txt", "notes.txt: not a cartridge image\n"},
      {"half.zip", "half.zip:game.v64: "},  // then libarchive's own words
  };
  for (const Row& row : rows) {
    auto r = RunCli({"hash", row.file}, dir.str());
    EXPECT_EQ(r.exitCode, 1) << row.file;
    EXPECT_EQ(r.out, "") << row.file;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
  }
}

class VerifyTest : public HashTest {
 protected:
  void WriteDat(const std::string& name, const std::string& roms) {
    dir.Write(name, "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile>\n<datafile>\n"
                    "<header><name>Nintendo 64</name></header>\n" + roms + "</datafile>\n");
  }
  std::string Rom(const std::string& game, const std::string& name, std::size_t size,
                  const std::string& file) {
    return "<game name=\"" + game + "\"><rom name=\"" + name + "\" size=\"" + std::to_string(size) +
           "\" crc=\"" + test::Crc32Hex(test::ReadFileBytes(dir.str() + "/" + file)) + "\" md5=\"" +
           test::ToolDigest("/usr/bin/md5sum", file, dir.str()) + "\" sha1=\"" + test::ToolDigest("/usr/bin/sha1sum", file, dir.str()) +
           "\"/></game>\n";
  }
};

TEST_F(VerifyTest, GoodBadAndUnknownDumps) {
  Bytes bad = z64;
  bad[5000] ^= 1;
  dir.Write("bad.z64", bad);
  dir.Write("other.z64", test::MakeIntelImage(4096, {}, 9));
  WriteDat("n64.dat", Rom("Banjo", "Banjo (USA).z64", z64.size(), "game.z64") +
                          "<game name=\"X\"><rom name=\"Tiny &amp; Odd.z64\" size=\"12\" crc=\"00000000\"/></game>\n");
  auto r = RunCli({"verify", "--dat", "n64.dat", "game.v64", "game.n64", "bad.z64", "other.z64"},
                  dir.str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out,
            "game.v64: verified: Banjo (USA).z64\n"
            "game.n64: verified: Banjo (USA).z64\n"
            "bad.z64: bad dump: the size of Banjo (USA).z64 matches but the hashes do not\n"
            "other.z64: not in the database\n");
  auto good = RunCli({"verify", "--json", "--dat", "n64.dat", "game.z64"}, dir.str());
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out, "{\"Path\":\"game.z64\",\"Result\":\"verified\",\"Name\":\"Banjo (USA).z64\","
                      "\"Game\":\"Banjo\",\"SetByteOrder\":\"z64\"}\n");
}

TEST_F(VerifyTest, ASetKeptInAnotherOrderIsMatchedAndNamed) {
  WriteDat("swapped.dat", Rom("Banjo", "Banjo (USA).v64", z64.size(), "game.v64"));
  auto r = RunCli({"verify", "--dat", "swapped.dat", "game.z64", "game.n64"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "game.z64: verified: Banjo (USA).v64 (the set keeps its images in v64 order)\n"
            "game.n64: verified: Banjo (USA).v64 (the set keeps its images in v64 order)\n");
}

TEST_F(VerifyTest, RenameKeepsTheExtensionAndNeverReplaces) {
  WriteDat("n64.dat", Rom("Banjo", "Banjo (USA).z64", z64.size(), "game.z64") +
                          "<game name=\"evil\"><rom name=\"../escape.z64\" size=\"4096\" crc=\"" +
                          test::Crc32Hex(test::MakeIntelImage(4096, {}, 9)) + "\"/></game>\n");
  dir.Write("evil.z64", test::MakeIntelImage(4096, {}, 9));
  auto r = RunCli({"verify", "--rename", "--dat", "n64.dat", "game.v64"}, dir.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "game.v64: verified: Banjo (USA).z64\ngame.v64: renamed to Banjo (USA).v64\n");
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/Banjo (USA).v64"), test::InModelOrder(z64, Order::V64));

  // game.n64 would become "Banjo (USA).n64": a file of that name is kept as it is.
  dir.Write("Banjo (USA).n64", std::string("mine"));
  auto kept = RunCli({"verify", "--rename", "--dat", "n64.dat", "game.n64"}, dir.str());
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_NE(kept.err.find("game.n64: not renamed to Banjo (USA).n64: a file of that name exists; "
                          "it was not replaced"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(test::ReadFileBytes(dir.str() + "/Banjo (USA).n64"), Bytes({'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "game.n64"));

  auto evil = RunCli({"verify", "--rename", "--dat", "n64.dat", "evil.z64"}, dir.str());
  EXPECT_EQ(evil.exitCode, 1);
  EXPECT_NE(evil.err.find("not renamed: the database name is not a plain file name"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.z64"));
}

TEST_F(VerifyTest, UnreadableDatFilesStopBeforeAnyFile) {
  dir.Write("broken.dat", std::string("<datafile><game name=\"a\">"));
  dir.Write("other.xml", std::string("<?xml version=\"1.0\"?><list/>"));
  const std::pair<const char*, const char*> rows[] = {
      {"missing.dat", "corvane-cli: verify: missing.dat: cannot be opened\n"},
      {"broken.dat", "corvane-cli: verify: broken.dat: not a valid XML file: "},
      {"other.xml", "corvane-cli: verify: other.xml: not a DAT file (no <datafile> element)\n"},
  };
  for (const auto& [dat, err] : rows) {
    auto r = RunCli({"verify", "--dat", dat, "game.z64"}, dir.str());
    EXPECT_EQ(r.exitCode, 1) << dat;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, std::string(err).size()), err);
  }
  EXPECT_EQ(RunCli({"verify", "game.z64"}, dir.str()).exitCode, 2);
}

}  // namespace
}  // namespace corvane
