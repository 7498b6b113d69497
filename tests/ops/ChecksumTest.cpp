#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "ops/BootChecksum.h"
#include "tests/ops/OpsFixture.h"
#include "tests/support/OrderModel.h"
#include "tests/support/RunProcess.h"

namespace corvane {
namespace {

using test::Bytes;
using test::MakeIntelImage;
using test::OpsTest;
using test::SwapPairs;

constexpr std::size_t kMinimum = 0x101000;

std::uint32_t BigEndianWord(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Pair {
  std::uint32_t first, second;
  bool operator==(const Pair&) const = default;
};

// The check as the boot code does it, over the cartridge's own byte order (big-endian words),
// with the chip's seed and its own way of finishing.
Pair ReferenceChecksum(const Bytes& cart, int cic) {
  std::uint32_t seed = 0xF8CA4DDC;
  if (cic == 6103) seed = 0xA3886759;
  if (cic == 6105) seed = 0xDF26F436;
  if (cic == 6106) seed = 0x1FEA617A;
  std::uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
  for (std::size_t i = 0x1000; i < 0x101000; i += 4) {
    const std::uint32_t d = BigEndianWord(cart, i);
    if (t6 + d < t6) t4++;
    t6 += d;
    t3 ^= d;
    const unsigned n = d & 0x1F;
    const std::uint32_t r = n ? (d << n) | (d >> (32 - n)) : d;
    t5 += r;
    if (t2 > d)
      t2 ^= r;
    else
      t2 ^= t6 ^ d;
    if (cic == 6105)
      t1 += BigEndianWord(cart, 0x750 + (i & 0xFF)) ^ d;
    else
      t1 += t5 ^ d;
  }
  if (cic == 6103) return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
  if (cic == 6106) return {t6 * t4 + t3, t5 * t2 + t1};
  return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
}

std::uint32_t BootCrc(const Bytes& cart) {
  return static_cast<std::uint32_t>(crc32(0, cart.data() + 0x40, 0x1000 - 0x40));
}

// Sets four boot-code bytes at 0x200 so that the boot code's CRC-32 becomes `target`. The CRC
// is affine in the message bits, so the 32 unknown bits solve a 32 x 32 system over GF(2).
void ForceBootCrc(Bytes& cart, std::uint32_t target) {
  constexpr std::size_t at = 0x200;
  for (int k = 0; k < 4; ++k) cart[at + k] = 0;
  const std::uint32_t base = BootCrc(cart);
  std::uint32_t column[32];
  for (int bit = 0; bit < 32; ++bit) {
    cart[at + bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
    column[bit] = BootCrc(cart) ^ base;
    cart[at + bit / 8] = 0;
  }
  // Rows: one equation per CRC bit, the unknowns as a 32-bit mask, the right side in bit 32.
  std::uint64_t rows[32];
  const std::uint32_t want = target ^ base;
  for (int r = 0; r < 32; ++r) {
    rows[r] = std::uint64_t{(want >> r) & 1} << 32;
    for (int bit = 0; bit < 32; ++bit) rows[r] |= std::uint64_t{(column[bit] >> r) & 1} << bit;
  }
  for (int col = 0, r = 0; col < 32; ++col, ++r) {
    int pivot = r;
    while (pivot < 32 && !((rows[pivot] >> col) & 1)) ++pivot;
    ASSERT_LT(pivot, 32) << "singular system";
    std::swap(rows[r], rows[pivot]);
    for (int o = 0; o < 32; ++o)
      if (o != r && ((rows[o] >> col) & 1)) rows[o] ^= rows[r];
  }
  std::uint32_t solution = 0;
  for (int r = 0; r < 32; ++r) solution |= static_cast<std::uint32_t>((rows[r] >> 32) & 1) << r;
  for (int k = 0; k < 4; ++k) cart[at + k] = static_cast<std::uint8_t>(solution >> (8 * k));
  ASSERT_EQ(BootCrc(cart), target);
}

using ChecksumTest = OpsTest;

TEST_F(ChecksumTest, EachBootChipGetsItsOwnPair) {
  struct Case {
    int cic;  // 0: boot code of no known chip
    std::uint32_t crc;
    BootChip chip;
  };
  const Case cases[] = {
      {6101, 0x6170A4A1, BootChip::Cic6101},
      {6102, 0x90BB6CB5, BootChip::Cic6102},
      {6103, 0x0B050EE0, BootChip::Cic6103},
      {6105, 0x98BC2C86, BootChip::Cic6105},
      {6106, 0xACC8580A, BootChip::Cic6106},
      {7102, 0x009E9EA3, BootChip::Cic7102},
      {0, 0, BootChip::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cic);
    Bytes cart = MakeIntelImage(kMinimum + 100, {}, 1000 + c.cic);
    if (c.cic != 0) ForceBootCrc(cart, c.crc);
    test::WriteFileBytes(Path("GAME.V64"), SwapPairs(cart));
    const Pair expected = ReferenceChecksum(cart, c.cic);

    BootChecksum sum;
    ASSERT_EQ(sum.CalculateBootChecksum(Path("GAME.V64")), ChecksumResult::Computed);
    EXPECT_EQ(sum.chip, c.chip);
    EXPECT_EQ((Pair{sum.calculated[0], sum.calculated[1]}), expected);

    // The command writes that pair into the header in the file's word order.
    SetBackups(false);
    host.answers = {Answer::Yes};
    Select("GAME.V64");
    ASSERT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Done);
    const Bytes written = SwapPairs(Read("GAME.V64"));
    EXPECT_EQ((Pair{BigEndianWord(written, 16), BigEndianWord(written, 20)}), expected);
  }
}

TEST_F(ChecksumTest, MatchesTheReferenceOnDataWithZeroAndUnrotatedWords) {
  // All-zero words leave A, C, X and R alone; multiples of 32 are added unrotated.
  Bytes zeros = MakeIntelImage(kMinimum, {}, 5);
  std::fill(zeros.begin() + 0x1000, zeros.end(), 0);
  Bytes unrotated = MakeIntelImage(kMinimum, {}, 6);
  for (std::size_t i = 0x1000; i < unrotated.size(); i += 4) unrotated[i + 3] &= 0xE0;
  for (const Bytes* cart : {&zeros, &unrotated}) {
    test::WriteFileBytes(Path("GAME.V64"), SwapPairs(*cart));
    BootChecksum sum;
    ASSERT_EQ(sum.CalculateBootChecksum(Path("GAME.V64")), ChecksumResult::Computed);
    EXPECT_EQ((Pair{sum.calculated[0], sum.calculated[1]}), ReferenceChecksum(*cart, 0));
  }
}

TEST_F(ChecksumTest, InvalidPairIsOfferedAndAfterTheUpdateFoundValid) {
  Bytes cart = MakeIntelImage(kMinimum + 3, {}, 11);
  const Pair expected = ReferenceChecksum(cart, 0);
  const Bytes image = SwapPairs(cart);
  Put("GAME.V64", image);
  SetBackups(true);
  Select("GAME.V64");

  host.answers = {Answer::No};
  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::AnsweredNo);
  EXPECT_EQ(Read("GAME.V64"), image);
  EXPECT_EQ(Files(), std::vector<std::string>{"GAME.V64"}) << "No makes no backup";
  const test::HostCall question = host.LastMessage();
  char text[256];
  std::snprintf(text, sizeof text,
                "Invalid Checksum Found\n\nOriginal\t\t0x%08X:0x%08X\nCalculated\t0x%08X:0x%08X"
                "\n\nDo You Want to Update the Checksum ?",
                BigEndianWord(cart, 16), BigEndianWord(cart, 20), expected.first, expected.second);
  EXPECT_EQ(question.text, text);
  EXPECT_EQ(question.icon, MsgIcon::Question);
  EXPECT_EQ(question.buttons, MsgButtons::YesNo);
  EXPECT_EQ(question.defaultButton, Answer::No);

  host.answers = {Answer::Yes};
  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Done);
  EXPECT_EQ(Read("GAME.BAK"), image);
  Bytes after = Read("GAME.V64");
  ASSERT_EQ(after.size(), image.size());
  std::copy(image.begin() + 16, image.begin() + 24, after.begin() + 16);
  EXPECT_EQ(after, image) << "only bytes 16 to 23 change";

  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Done);
  std::snprintf(text, sizeof text, "Valid Checksum Found\n\nChecksum = 0x%08X:0x%08X",
                expected.first, expected.second);
  EXPECT_EQ(host.LastMessage().text, text);
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::None);
  EXPECT_EQ(host.unscriptedQuestions, 0);
}

TEST_F(ChecksumTest, EncodesThePairInV64WordOrder) {
  BootChecksum sum;
  sum.calculated[0] = 0x12345678;
  sum.calculated[1] = 0x9ABCDEF0;
  unsigned char out[8];
  sum.EncodeStoredBytes(out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}));
  test::WriteFileBytes(Path("h.v64"),
                       Bytes{0x37, 0x80, 0x40, 0x12, 0,    0,    0,    0,    0,    0,    0,   0, 0,
                             0,    0,    0,    0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE});
  ASSERT_EQ(sum.ReadStoredChecksum(Path("h.v64")), StoredResult::Read);
  EXPECT_EQ(sum.stored[0], 0x12345678u);
  EXPECT_EQ(sum.stored[1], 0x9ABCDEF0u);
}

TEST_F(ChecksumTest, ShortFileIsRefusedBeforeAnyQuestion) {
  // One byte short of the range: refused before any question.
  const Bytes shortImage = test::MakeV64Image(kMinimum - 1);
  Put("SHORT.V64", shortImage);
  Select("SHORT.V64");
  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "Error : Short Length File");
  EXPECT_EQ(host.LastMessage().icon, MsgIcon::Error);
  EXPECT_FALSE(host.busy);
  EXPECT_EQ(Read("SHORT.V64"), shortImage);
}

TEST_F(ChecksumTest, ReadOnlyImageIsNotUpdated) {
  const Bytes image = test::MakeV64Image(kMinimum, {}, 3);
  Put("RO.V64", image);
  MakeReadOnly("RO.V64");
  SetBackups(false);
  test::OpenToEveryone(dir.path());
  test::RunWithoutPrivileges([&] {
    Select("RO.V64");
    host.answers = {Answer::Yes};
    EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Failed);
    EXPECT_EQ(host.LastMessage().text, "Error Creating Output File\nRO.V64: permission denied");
  });
  EXPECT_EQ(Read("RO.V64"), image);
}

TEST_F(ChecksumTest, BackupFilesAreRefusedOnlyOnceTheUserAgreed) {
  const Bytes image = test::MakeV64Image(kMinimum, {}, 4);
  Put("GAME.Bak", image);
  Select("GAME.Bak");
  host.answers = {Answer::No};
  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::AnsweredNo);
  EXPECT_EQ(host.Messages().size(), 1u) << "only the question";
  host.answers = {Answer::Yes};
  EXPECT_EQ(view.RunCommand(ChecksumCommand).kind, OutcomeKind::Failed);
  EXPECT_EQ(host.LastMessage().text, "Unable to Modify a Backup ROM");
  EXPECT_EQ(Read("GAME.Bak"), image);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// info names the boot chip whatever the order, a compressed image's too; the PAL twins that run
// the same boot code are named with their NTSC chip.
TEST(BootChipInfo, NamedForEveryOrderAndWithItsPalTwin) {
  test::TempDir dir;
  const std::pair<std::uint32_t, const char*> chips[] = {
      {0x90BB6CB5, "6102/7101"}, {0x98BC2C86, "6105/7105"}, {0x009E9EA3, "7102"}};
  for (const auto& [crc, name] : chips) {
    SCOPED_TRACE(name);
    Bytes cart = MakeIntelImage(8192, {}, crc);
    ForceBootCrc(cart, crc);
    dir.Write("a.z64", cart);
    dir.Write("a.v64", SwapPairs(cart));
    dir.Write("a.n64", test::InModelOrder(cart, test::Order::N64));
    // A PX file: the V64 header with byte 3 = 0x13, the length, one zlib stream of the rest.
    const Bytes v64 = SwapPairs(cart);
    Bytes px(v64.begin(), v64.begin() + 64);
    px[3] = 0x13;
    for (int i = 0; i < 4; ++i) px.push_back(static_cast<std::uint8_t>(v64.size() >> (8 * i)));
    uLongf n = compressBound(static_cast<uLong>(v64.size() - 64));
    Bytes z(n);
    ASSERT_EQ(compress(z.data(), &n, v64.data() + 64, static_cast<uLong>(v64.size() - 64)), Z_OK);
    px.insert(px.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
    dir.Write("a.px", px);
    for (const char* file : {"a.z64", "a.v64", "a.n64", "a.px"}) {
      auto r = test::RunCli({"info", file}, dir.str());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find(std::string("\nBootChip: ") + name + "\n"), std::string::npos)
          << file << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace corvane
