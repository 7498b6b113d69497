// Draws the program's pictures: the start-up picture (a 332 x 139 BMP, 8 bits per pixel with a
// 256-colour table) and the application icon. Run once by hand when the pictures change:
//   c++ -std=c++20 -fPIC make_art.cpp $(pkg-config --cflags --libs Qt6Gui) -o make_art
//   QT_QPA_PLATFORM=offscreen ./make_art . VERSION
// VERSION is the one in the top CMakeLists.txt (project(... VERSION ...)).
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// 6 x 6 x 6 colour cube, then 40 greys.
QList<QRgb> SplashColours() {
  // The cube gives 216 entries and the greys 40, which fills the 256 slots of an 8-bit table
  // exactly. Steps of 51 take level 5 to 255, and grey 39 also reaches 255.
  QList<QRgb> colours;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) colours << qRgb(r * 51, g * 51, b * 51);
  for (int i = 0; i < 40; ++i) colours << qRgb(i * 255 / 39, i * 255 / 39, i * 255 / 39);
  return colours;
}

// Appends the low `bytes` bytes of v, least significant first, as BMP headers require: 1078 in 4
// bytes becomes 36 04 00 00 in hex.
void Put(QByteArray& out, quint32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

// Builds a whole BMP file in memory: file header, info header, colour table, then pixels. The
// image must hold one byte per pixel, because the row copy below takes w bytes as w pixels.
QByteArray Bmp8(const QImage& indexed) {
  const int w = indexed.width(), h = indexed.height();
  // BMP rows are padded to a multiple of 4 bytes: a width of 332 stays 332, while 333 would become
  // 336.
  const int row = (w + 3) / 4 * 4;
  // The pixels start after the 14-byte file header, the 40-byte info header and 256 table entries
  // of 4 bytes, at 1078.
  const quint32 bitsOffset = 14 + 40 + 256 * 4;
  QByteArray out;
  out.append("BM");
  // Total file size; for 332 x 139 it is 1078 + 46148 = 47226.
  Put(out, bitsOffset + row * h, 4);
  Put(out, 0, 4);
  Put(out, bitsOffset, 4);
  Put(out, 40, 4);
  Put(out, w, 4);
  // A positive height declares bottom-up rows, which is why the pixel loop runs from the last line
  // to the first.
  Put(out, h, 4);
  Put(out, 1, 2);
  Put(out, 8, 2);
  Put(out, 0, 4);
  Put(out, row * h, 4);
  Put(out, 2835, 4);
  Put(out, 2835, 4);
  Put(out, 256, 4);
  Put(out, 0, 4);
  const QList<QRgb> table = indexed.colorTable();
  // The header promises 256 entries, so a shorter table is filled up with black to keep the pixel
  // offset right.
  for (int i = 0; i < 256; ++i) {
    const QRgb c = i < table.size() ? table[i] : 0;
    // Table entries are stored blue, green, red and a zero byte.
    out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
  }
  for (int y = h - 1; y >= 0; --y) {
    QByteArray line(reinterpret_cast<const char*>(indexed.constScanLine(y)), w);
    line.append(QByteArray(row - w, '\0'));
    out.append(line);
  }
  return out;
}

// Every measure is a fraction of `r`, so the same drawing serves the splash and each icon size.
// The six contacts start 0.12 of the width apart and are 0.07 wide, the last one ending at 0.82.
void DrawCartridge(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(30, 30, 40), r.width() / 32));
  p.setBrush(QColor(90, 90, 105));
  QPainterPath body;
  body.addRoundedRect(r, r.width() / 10, r.width() / 10);
  p.drawPath(body);
  p.setBrush(QColor(225, 190, 50));
  p.drawRoundedRect(QRectF(r.x() + r.width() * 0.18, r.y() + r.height() * 0.14,
                           r.width() * 0.64, r.height() * 0.46),
                    r.width() / 20, r.width() / 20);
  p.setBrush(QColor(50, 50, 60));
  for (int i = 0; i < 6; ++i)
    p.drawRect(QRectF(r.x() + r.width() * (0.15 + i * 0.12), r.bottom() - r.height() * 0.16,
                      r.width() * 0.07, r.height() * 0.12));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fputs("usage: make_art DIR VERSION\n", stderr);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QString version = QString::fromLocal8Bit(argv[2]);

  QImage splash(332, 139, QImage::Format_RGB32);
  {
    // The inner block ends this painter before the image is converted.
    QPainter p(&splash);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 139);
    sky.setColorAt(0, QColor(10, 20, 70));
    sky.setColorAt(1, QColor(0, 120, 160));
    p.fillRect(splash.rect(), sky);
    DrawCartridge(p, QRectF(18, 26, 70, 84));
    QFont title(QStringLiteral("DejaVu Sans"), 33, QFont::Bold);
    p.setFont(title);
    p.setPen(QColor(0, 0, 0));
    // The title is drawn in black first, 3 pixels right and down of the yellow copy, and so
    // becomes its shadow.
    p.drawText(QRect(103, 22, 229, 66), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
    p.setPen(QColor(255, 220, 60));
    p.drawText(QRect(100, 19, 229, 66), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
    QFont sub(QStringLiteral("DejaVu Sans"), 10);
    p.setFont(sub);
    p.setPen(QColor(230, 240, 255));
    p.drawText(QRect(102, 86, 229, 20), Qt::AlignLeft, QStringLiteral("N64 image tool and backup link"));
    p.drawText(QRect(102, 106, 229, 20), Qt::AlignLeft, QStringLiteral("Version ") + version);
  }
  // Reduces the picture to the fixed table; diffusing the colour error keeps the sky gradient from
  // breaking into bands.
  const QImage indexed =
      splash.convertToFormat(QImage::Format_Indexed8, SplashColours(), Qt::DiffuseDither);
  QFile bmp(dir + QStringLiteral("/splash148.bmp"));
  if (!bmp.open(QIODevice::WriteOnly) || bmp.write(Bmp8(indexed)) < 0) return 1;
  bmp.close();

  for (int size : {16, 32, 64, 128}) {
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    DrawCartridge(p, QRectF(size * 0.12, size * 0.06, size * 0.76, size * 0.88));
    // The painter has to finish before the image is saved.
    p.end();
    // Size 64 gets the plain name; the others carry their size, as in corvane-32.png.
    const QString name = size == 64 ? QStringLiteral("/corvane.png")
                                    : QStringLiteral("/corvane-%1.png").arg(size);
    if (!icon.save(dir + name)) return 1;
  }
  std::puts("pictures written");
  return 0;
}
