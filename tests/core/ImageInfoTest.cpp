#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/Fixtures.h"
#include "core/ImageInfo.h"

namespace corvane {
namespace {

using test::Bytes;
using test::HeaderFields;
using test::MakeIntelImage;
using test::MakeV64Image;
using test::TempDir;

struct KindCase {
  const char* name;
  Bytes data;
  ImageKind kind;
  ImageInfo info;
};

ImageInfo Fields(std::string title, std::string maker, std::string id, std::string size,
                 std::string territory, std::string fileSize, bool compressed = false,
                 bool intel = false) {
  return ImageInfo{title, maker, id, size, territory, fileSize, compressed, intel,
                   intel ? ByteOrder::Z64 : ByteOrder::V64};
}

Bytes BiosCandidate(std::size_t size) {
  Bytes b(size, 0x11);
  b[4096] = 0x48;
  b[4097] = 0x48;
  b[4098] = 0x8A;
  return b;
}

Bytes Compressed(std::size_t ownLength, std::uint32_t storedLength) {
  Bytes b = MakeV64Image(ownLength);
  b[3] = 0x13;
  for (int i = 0; i < 4; ++i) b[64 + i] = static_cast<std::uint8_t>(storedLength >> (8 * i));
  return b;
}

Bytes WithTitleBytes(Bytes image, const std::string& swappedTitle) {
  for (std::size_t i = 0; i < 20; ++i) image[32 + i] = i < swappedTitle.size() ? swappedTitle[i] : ' ';
  return image;
}

TEST(IdentifyImage, ClassifiesAndReadsHeaderFields) {
  const std::size_t mib = 1024 * 1024;
  HeaderFields german{"ZELDA", 'C', "ZL", 'D'};
  HeaderFields france{"ZELDA", 'N', "ZL", 'F'};
  Bytes bios262144 = BiosCandidate(262144);
  Bytes image262144 = MakeV64Image(262144);
  image262144[4096] = 0x48;
  image262144[4097] = 0x48;
  image262144[4098] = 0x8A;

  std::vector<KindCase> cases = {
      {"v64 12 MiB", MakeV64Image(12 * mib), ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "96 MBit", "USA", "12.00 Mb")},
      {"intel 12 MiB", MakeIntelImage(12 * mib), ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "96 MBit", "USA", "12.00 Mb", false, true)},
      {"v64 12.5 MiB counts the half", MakeV64Image(12 * mib + mib / 2), ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "100 MBit", "USA", "12.50 Mb")},
      {"intel 12.5 MiB counts whole MiB", MakeIntelImage(12 * mib + mib / 2), ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "96 MBit", "USA", "12.50 Mb", false, true)},
      {"maker and territory unknown", MakeV64Image(4096, france), ImageKind::Image,
       Fields("ZELDA", "Nintendo", "ZL", "0 MBit", "Unknown", "0.00 Mb")},
      {"german, other maker", MakeV64Image(4096, german), ImageKind::Image,
       Fields("ZELDA", "Unknown", "ZL", "0 MBit", "Germany", "0.00 Mb")},
      {"BADC title swaps to ABCD", WithTitleBytes(MakeV64Image(1000), "BADC"), ImageKind::Image,
       Fields("ABCD", "Nintendo", "TE", "0 MBit", "USA", "0.00 Mb")},
      {"compressed shows the stored size", Compressed(5 * mib, 16 * mib), ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "128 MBit", "USA", "5.00 Mb", true)},
      {"image tests come before the BIOS test", image262144, ImageKind::Image,
       Fields("TEST IMAGE", "Nintendo", "TE", "2 MBit", "USA", "0.25 Mb")},
      {"BIOS file", bios262144, ImageKind::Bios,
       Fields("BIOS File", "Bung Enterprises, HK", "", "", "", "")},
      {"BIOS candidate one byte longer", BiosCandidate(262145), ImageKind::Invalid, InvalidImageInfo()},
      {"IPS patch", Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}, ImageKind::IpsPatch,
       Fields("IPS Patch File", "", "", "", "", "")},
      {"four bytes are never a patch", Bytes{'P', 'A', 'T', 'C'}, ImageKind::Invalid, InvalidImageInfo()},
      {"three bytes are never an image", Bytes{0x37, 0x80, 0x40}, ImageKind::Invalid, InvalidImageInfo()},
      {"empty file", Bytes{}, ImageKind::Invalid, InvalidImageInfo()},
      {"other byte 3", Bytes{0x37, 0x80, 0x40, 0x14, 0, 0, 0, 0}, ImageKind::Invalid, InvalidImageInfo()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdentifyResult r = IdentifyImage(dir.Write("f.bin", c.data));
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.info, c.info);
  }
}

TEST(IdentifyImage, TitleEndsAtZeroAndDropsTrailingWhiteSpace) {
  TempDir dir;
  Bytes image = MakeIntelImage(128);
  const char title[20] = {'M', 'A', 'R', 'I', 'O', ' ', '\t', ' ', 0, 'X', 'Y'};
  std::copy(title, title + 20, image.begin() + 32);
  image[60] = 'A';
  image[61] = 0;  // a zero ends the ID early
  IdentifyResult r = IdentifyImage(dir.Write("t.n64", image));
  EXPECT_EQ(r.info.Title, "MARIO");
  EXPECT_EQ(r.info.CartridgeId, "A");
}

TEST(IdentifyImage, ShortImagesShowOnlyTheFieldsTheyHold) {
  // V64 headers of 4 to 67 bytes: each field appears once the file holds all its bytes.
  struct Expect {
    std::size_t length;
    bool title, maker, id, territory;
  };
  const std::vector<Expect> cases = {
      {4, false, false, false, false},   {51, false, false, false, false},
      {52, true, false, false, false},   {58, true, false, false, false},
      {59, true, true, false, false},    {61, true, true, false, false},
      {62, true, true, true, false},     {63, true, true, true, false},
      {64, true, true, true, true},      {67, true, true, true, true},
  };
  TempDir dir;
  Bytes full = MakeV64Image(68);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    IdentifyResult r = IdentifyImage(dir.Write("s.v64", Bytes(full.begin(), full.begin() + c.length)));
    ASSERT_EQ(r.kind, ImageKind::Image);
    EXPECT_EQ(!r.info.Title.empty(), c.title);
    EXPECT_EQ(!r.info.Maker.empty(), c.maker);
    EXPECT_EQ(!r.info.CartridgeId.empty(), c.id);
    EXPECT_EQ(!r.info.Territory.empty(), c.territory);
    EXPECT_EQ(r.info.SizeMbit, "0 MBit");
  }
  // A compressed header without its whole size field shows no size.
  Bytes z = Compressed(68, 16 * 1024 * 1024);
  EXPECT_EQ(IdentifyImage(dir.Write("z.z64", Bytes(z.begin(), z.begin() + 67))).info.SizeMbit, "");
  EXPECT_EQ(IdentifyImage(dir.Write("z.z64", z)).info.SizeMbit, "128 MBit");
}

TEST(IdentifyImage, UnopenablePathsAreReportedNotRead) {
  TempDir dir;
  std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {dir.str() + "/missing", dir.str(), fifo}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IdentifyImage(path).opened);  // a pipe must not block either
  }
}

TEST(Latin1, RoundTripsHeaderBytes) {
  std::string latin1 = "Pok\xE9mon \xFF";
  std::string utf8 = Latin1ToUtf8(latin1);
  EXPECT_EQ(utf8, "Pok\xC3\xA9mon \xC3\xBF");
  EXPECT_EQ(Utf8ToLatin1(utf8), latin1);
  EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC"), "?");  // the euro sign has no Latin-1 byte
}

}  // namespace
}  // namespace corvane
