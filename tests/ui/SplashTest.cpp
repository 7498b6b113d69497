// The start-up picture: CDIB's parsing of BMP bytes (bounded, colour count capped) and the
// splash window only the program can close.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QResource>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/app/Dib.h"
#include "ui/app/Splash.h"
#include "tests/ui/UiSupport.h"

namespace corvane::test {
namespace {

using ui::CDIB;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

// A BMP file: 14-byte file header, info header, `colours` table entries, then the rows.
Bytes MakeBmp(int width, int height, int bits, std::uint32_t used, std::size_t colours) {
  const std::size_t row = ((std::size_t(width) * bits + 31) / 32) * 4;
  const std::size_t bitsOffset = 14 + 40 + 4 * colours;
  Bytes b(bitsOffset + row * std::size_t(std::abs(height)), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, std::uint32_t(b.size()));
  Put32(b, 10, std::uint32_t(bitsOffset));
  Put32(b, 14, 40);
  Put32(b, 18, std::uint32_t(width));
  Put32(b, 22, std::uint32_t(height));
  Put16(b, 26, 1);
  Put16(b, 28, std::uint16_t(bits));
  Put32(b, 46, used);
  for (std::size_t i = 0; i < colours; ++i) {
    b[54 + 4 * i] = std::uint8_t(i);          // blue
    b[54 + 4 * i + 2] = std::uint8_t(255 - i);  // red
  }
  return b;
}

TEST(Dib, ColourCountIsCappedAt256ForEveryBitCount) {
  struct Case {
    int bits;
    std::uint32_t used;
    int count;
  } cases[] = {
      {1, 0, 2},      {4, 0, 16},     {8, 0, 256},   {8, 100, 100}, {8, 5000, 256},
      {4, 200, 16},   {1, 7, 2},      {24, 0, 0},    {24, 12, 12},  {24, 100000, 256},
      {32, 0xFFFFFFFFu, 256},         {16, 300, 256},
  };
  for (const Case& c : cases) {
    const Bytes bmp = MakeBmp(2, 2, c.bits, c.used, 0);
    EXPECT_EQ(ui::DibColourCount(bmp.data() + 14, bmp.size() - 14), c.count)
        << c.bits << " bits, " << c.used << " used";
  }
  // A core header (12 bytes) takes its bit count from its own place and has no colours-used.
  Bytes core(12, 0);
  core[0] = 12;
  core[10] = 4;
  EXPECT_EQ(ui::DibColourCount(core.data(), core.size()), 16);
  EXPECT_EQ(ui::DibColourCount(core.data(), 8), 0);  // not all of it readable
}

TEST(Dib, LoadsAWholePictureAndItsColours) {
  Bytes bmp = MakeBmp(3, 2, 8, 0, 256);
  const std::size_t bits = 14 + 40 + 1024;
  bmp[bits + 0] = 7;      // bottom row, left pixel
  bmp[bits + 4 + 2] = 9;  // top row, right pixel
  CDIB dib;
  ASSERT_EQ(dib.LoadFromBytes(bmp.data(), bmp.size()), 1);
  EXPECT_EQ(dib.Width(), 3);
  EXPECT_EQ(dib.Height(), 2);
  EXPECT_EQ(dib.Image().pixel(0, 1), qRgb(255 - 7, 0, 7));
  EXPECT_EQ(dib.Image().pixel(2, 0), qRgb(255 - 9, 0, 9));
  ui::DibPalette palette;
  ASSERT_NE(palette.CreateFromDib(dib), 0);
  ASSERT_EQ(palette.Colours().size(), 256);
  EXPECT_EQ(palette.Colours()[1], qRgb(254, 0, 1));
}

TEST(Dib, DamagedPicturesLoadAsNone) {
  const Bytes good = MakeBmp(4, 4, 8, 0, 256);
  std::vector<std::pair<std::string, Bytes>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"file header only", Bytes(good.begin(), good.begin() + 14)});
  cases.push_back({"half the colour table", Bytes(good.begin(), good.begin() + 14 + 40 + 512)});
  cases.push_back({"rows cut short", Bytes(good.begin(), good.end() - 1)});
  Bytes badOffset = good;
  Put32(badOffset, 10, 0x7FFFFFF0u);
  cases.push_back({"bits offset past the end", badOffset});
  Bytes huge = good;
  Put32(huge, 46, 0xFFFFFFFFu);
  Put16(huge, 28, 24);  // a big colours-used field with a bit count the old cap missed
  cases.push_back({"24 bits, colours past the end", huge});
  Bytes notBmp = good;
  notBmp[0] = 'X';
  cases.push_back({"no signature", notBmp});
  Bytes rle = good;
  Put32(rle, 30, 1);
  cases.push_back({"run-length rows", rle});
  Bytes wide = good;
  Put32(wide, 18, 0x40000000u);
  cases.push_back({"width beyond the rows", wide});
  Bytes header = good;
  Put32(header, 14, 0x10000);
  cases.push_back({"header size past the end", header});
  for (const auto& [name, bytes] : cases) {
    CDIB dib;
    EXPECT_EQ(dib.LoadFromBytes(bytes.data(), bytes.size()), 0) << name;
    EXPECT_FALSE(dib.HasPicture()) << name;
    QImage canvas(8, 8, QImage::Format_RGB32);
    QPainter p(&canvas);
    dib.Draw(p, 0, 0);  // drawing no picture is harmless
  }
}

TEST(Dib, BlankPictureIsA16By16GreyRamp) {
  CDIB dib;
  EXPECT_EQ(dib.Width(), 16);
  EXPECT_EQ(dib.Height(), 16);
  const auto& info = dib.InfoBlock();
  EXPECT_EQ(info[14], 8);
  EXPECT_EQ(info[40 + 4 * 200], 200);
  EXPECT_EQ(ui::DibColourCount(info.data(), info.size()), 256);
}

TEST(Splash, ResourcePictureIsShownCentredAndOnlyTheProgramClosesIt) {
  CDIB dib;
  ASSERT_EQ(dib.LoadFromResource(ui::kSplashResourceId), 1);
  EXPECT_EQ(dib.Width(), 332);
  EXPECT_EQ(dib.Height(), 139);
  EXPECT_EQ(dib.InfoBlock()[14], 8);
  EXPECT_EQ(ui::DibColourCount(dib.InfoBlock().data(), dib.InfoBlock().size()), 256);
  EXPECT_EQ(dib.LoadFromResource(149), 0);  // no such picture

  ui::SplashWindow splash;
  ASSERT_TRUE(splash.Create());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
  EXPECT_EQ(splash.size(), QSize(332, 139));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(splash.geometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(splash.geometry().center().y() - area.center().y()), 1);
  EXPECT_NE(splash.palette(), nullptr);

  splash.close();  // the user's close request
  QTest::mouseClick(&splash, Qt::LeftButton);
  QTest::keyClick(&splash, Qt::Key_Escape);
  EXPECT_TRUE(splash.isVisible());
  splash.CloseSplash();
  EXPECT_FALSE(splash.isVisible());
}

}  // namespace
}  // namespace corvane::test
