// The input is a BMP file for the desktop program's picture loader. A picture that loads has
// the size its header gives, a palette when it has colours, and draws; one that does not leaves
// no picture behind.
#include <QImage>
#include <QPainter>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "ui/app/Dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::ui::CDIB;
  const int colours = corvane::ui::DibColourCount(data, size);
  FUZZ_CHECK(colours >= 0 && colours <= 256);

  CDIB dib;
  const int loaded = dib.LoadFromBytes(data, size);
  FUZZ_CHECK(loaded == 0 || loaded == 1);
  FUZZ_CHECK(dib.HasPicture() == (loaded == 1));
  if (!loaded) {
    FUZZ_CHECK(dib.Image().isNull());
    return 0;
  }
  FUZZ_CHECK(dib.Image().width() == dib.Width());
  FUZZ_CHECK(dib.Image().height() == std::abs(dib.Height()));

  corvane::ui::DibPalette palette;
  const int made = palette.CreateFromDib(dib);
  const int count = corvane::ui::DibColourCount(dib.InfoBlock().data(), dib.InfoBlock().size());
  FUZZ_CHECK((made != 0) == (count > 0));
  FUZZ_CHECK(palette.Colours().size() == (made ? count : 0));

  QImage canvas(8, 8, QImage::Format_RGB32);
  canvas.fill(0);
  QPainter painter(&canvas);
  dib.Draw(painter, -1, -1);
  return 0;
}
