// The three byte orders against an independent model, and identification of each order.
#include <gtest/gtest.h>

#include "core/ByteOrder.h"
#include "core/Commands.h"
#include "core/ImageInfo.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OrderModel.h"

namespace corvane {
namespace {

using test::Bytes;
using test::Order;

Order ModelOf(ByteOrder o) {
  return o == ByteOrder::V64 ? Order::V64 : o == ByteOrder::Z64 ? Order::Z64 : Order::N64;
}

TEST(ByteOrderTest, EveryConversionMatchesTheModelOnEveryRaggedLength) {
  // Lengths around whole pairs and words, a block and a bit.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 13u, 64u, 4099u, 32771u}) {
    const Bytes cartridge = test::RandomBytes(n, static_cast<std::uint32_t>(n) + 3);
    for (ByteOrder from : kAllByteOrders) {
      for (ByteOrder to : kAllByteOrders) {
        SCOPED_TRACE(testing::Message() << n << " bytes " << ByteOrderName(from) << " -> "
                                        << ByteOrderName(to));
        Bytes data = test::InModelOrder(cartridge, ModelOf(from));
        ConvertByteOrder(data.data(), data.size(), from, to);
        EXPECT_EQ(data, test::InModelOrder(cartridge, ModelOf(to)));
      }
    }
  }
}

TEST(ByteOrderTest, ConvertingInPiecesOfWholeWordsIsTheSameAsAtOnce) {
  // The rewrite converts block by block: pieces that start on a word must not change the result.
  const Bytes cartridge = test::RandomBytes(1000 * 4 + 3, 9);
  for (ByteOrder from : kAllByteOrders) {
    for (ByteOrder to : kAllByteOrders) {
      Bytes whole = test::InModelOrder(cartridge, ModelOf(from));
      Bytes pieces = whole;
      ConvertByteOrder(whole.data(), whole.size(), from, to);
      for (std::size_t at = 0; at < pieces.size(); at += 256)
        ConvertByteOrder(pieces.data() + at, std::min<std::size_t>(256, pieces.size() - at), from, to);
      EXPECT_EQ(pieces, whole) << ByteOrderName(from) << " -> " << ByteOrderName(to);
    }
  }
}

TEST(ByteOrderTest, SignaturesNamesAndFileOffsets) {
  struct Row {
    Bytes first;
    std::optional<ByteOrder> order;
  };
  const Row rows[] = {
      {{0x37, 0x80, 0x40, 0x12}, ByteOrder::V64},
      {{0x80, 0x37, 0x12, 0x40}, ByteOrder::Z64},
      {{0x40, 0x12, 0x37, 0x80}, ByteOrder::N64},
      {{0x37, 0x80, 0x40, 0x13}, std::nullopt},  // a PX file is no image order
      {{0x12, 0x40, 0x80, 0x37}, std::nullopt},
      {{0x40, 0x12, 0x37}, std::nullopt},  // too short
  };
  for (const Row& r : rows)
    EXPECT_EQ(ByteOrderOfSignature(r.first.data(), r.first.size()), r.order)
        << testing::PrintToString(r.first);
  EXPECT_EQ(ByteOrderName(ByteOrder::V64), "v64");
  EXPECT_EQ(ByteOrderName(ByteOrder::Z64), "z64");
  EXPECT_EQ(ByteOrderName(ByteOrder::N64), "n64");
  for (ByteOrder o : kAllByteOrders) EXPECT_EQ(ByteOrderFromName(ByteOrderName(o)), o);
  EXPECT_EQ(ByteOrderFromName("V64"), std::nullopt);
  EXPECT_EQ(ByteOrderFromName(""), std::nullopt);
  for (std::size_t i = 0; i < 64; ++i)
    for (ByteOrder o : kAllByteOrders)
      EXPECT_EQ(FileOffset(i, o), test::ModelPosition(i, 64, ModelOf(o))) << i;
}

class IdentifyOrderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  IdentifyResult Identify(const Bytes& data) { return IdentifyImage(dir.Write("IMG", data)); }
};

TEST_F(IdentifyOrderTest, EveryOrderGivesTheSameFieldsOnOddLengths) {
  const test::HeaderFields fields{"WAVE RACE 64", 'N', "WR", 'J'};
  for (std::size_t n : {64u, 65u, 66u, 67u, 1048577u + 2}) {
    const Bytes z64 = test::MakeIntelImage(n, fields, 4);
    for (Order o : {Order::V64, Order::Z64, Order::N64}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, " << test::ModelName(o));
      const IdentifyResult r = Identify(test::InModelOrder(z64, o));
      ASSERT_EQ(r.kind, ImageKind::Image);
      EXPECT_EQ(r.info.Title, "WAVE RACE 64");
      EXPECT_EQ(r.info.Maker, "Nintendo");
      EXPECT_EQ(r.info.CartridgeId, "WR");
      EXPECT_EQ(r.info.Territory, "Japan");
      EXPECT_FALSE(r.info.Compressed);
      EXPECT_EQ(r.info.IntelByteOrder, o == Order::Z64) << "true for z64 only";
      EXPECT_EQ(ByteOrderName(r.info.Order), test::ModelName(o));
    }
  }
}

TEST_F(IdentifyOrderTest, SmallestImagesAndShortHeaders) {
  // Four bytes make an image in each order; fields whose bytes are missing stay empty.
  struct Row {
    Bytes data;
    ByteOrder order;
    std::string territory;
  };
  Bytes n64Header(63, 0);  // the n64 territory byte (62 -> 61) is there, the ID's 63 is not
  n64Header[0] = 0x40, n64Header[1] = 0x12, n64Header[2] = 0x37, n64Header[3] = 0x80;
  n64Header[61] = 'P';
  const Row rows[] = {
      {{0x37, 0x80, 0x40, 0x12}, ByteOrder::V64, ""},
      {{0x80, 0x37, 0x12, 0x40}, ByteOrder::Z64, ""},
      {{0x40, 0x12, 0x37, 0x80}, ByteOrder::N64, ""},
      {n64Header, ByteOrder::N64, "Europe"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.data.size()));
    const IdentifyResult id = Identify(r.data);
    ASSERT_EQ(id.kind, ImageKind::Image);
    EXPECT_EQ(id.info.Order, r.order);
    EXPECT_EQ(id.info.Title, "");
    EXPECT_EQ(id.info.CartridgeId, "");
    EXPECT_EQ(id.info.Territory, r.territory);
  }
  EXPECT_EQ(Identify(Bytes{0x40, 0x12, 0x37}).kind, ImageKind::Invalid);
  // The same from bytes at hand (an archive member).
  const Bytes n64 = test::InModelOrder(test::MakeIntelImage(100, {"ABC", 'N', "AB", 'E'}), Order::N64);
  const IdentifyResult held = IdentifyImageBytes(n64.data(), n64.size(), 100);
  EXPECT_EQ(held.info.Title, "ABC");
  EXPECT_EQ(held.info.Order, ByteOrder::N64);
  EXPECT_EQ(held.info.FileSize, "0.00 Mb");
}

TEST(N64CommandRules, TheWordSwappedOrderEnablesWhatIntelByteOrderDoes) {
  CommandState intel{ImageKind::Image, false, true, false, false, true, false};
  CommandState n64{ImageKind::Image, false, false, true, false, true, false};
  for (const CommandInfo& c : CommandTable())
    EXPECT_EQ(IsCommandEnabled(c.id, n64), IsCommandEnabled(c.id, intel)) << c.itemText;
  EXPECT_TRUE(IsCommandEnabled(kCmdFlip, n64));
  EXPECT_TRUE(IsCommandEnabled(kCmdUpdateTitle, n64));
  EXPECT_FALSE(IsCommandEnabled(kCmdChecksum, n64));
  EXPECT_EQ(WhyDisabled(kCmdChecksum, n64), "not available for an image in n64 byte order");
  EXPECT_EQ(WhyDisabled(kCmdChecksum, intel), "not available for an image in Intel byte order");
}

}  // namespace
}  // namespace corvane
