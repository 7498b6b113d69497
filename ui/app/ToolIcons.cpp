/*
 * Paints a 16 x 16 toolbar icon for a command when asked. ToolIcon clears a pixmap to transparent
 * and a switch on the command id picks the drawing, with Cartridge and Arrow supplying the shapes
 * that several commands share. Nothing is cached, so each call builds a new icon.
 */
#include "ui/app/ToolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace corvane::ui {

namespace {

// The outline runs from x to x + 7, so x = 8 puts its right edge at 15, the icon's last column.
void Cartridge(QPainter& p, int x, int y) {
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(QColor(110, 110, 120));
  p.drawRect(x, y, 7, 9);
  p.setBrush(QColor(230, 200, 60));
  p.drawRect(x + 2, y + 2, 3, 3);
}

// The head's tip lies 2 pixels past `to`, and its base 2 pixels before it, 3 to either side. From
// (1,8) to (6,8) the step is (1,0), giving the tip (8,8) and base corners (4,11) and (4,5). Arrows
// must be horizontal or vertical: on a diagonal the three points fall on one line and the head
// vanishes.
void Arrow(QPainter& p, QPoint from, QPoint to, const QColor& colour) {
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  const QPoint d = to - from;
  const int sx = d.x() > 0 ? 1 : d.x() < 0 ? -1 : 0;
  const int sy = d.y() > 0 ? 1 : d.y() < 0 ? -1 : 0;
  QPolygon head;
  head << to + QPoint(sx * 2, sy * 2) << to - QPoint(sx * 2, sy * 2) + QPoint(sy * 3, sx * 3)
       << to - QPoint(sx * 2, sy * 2) - QPoint(sy * 3, sx * 3);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(head);
}

}  // namespace

QIcon ToolIcon(CommandId id) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor blue(30, 80, 200), green(20, 140, 40), red(200, 30, 30);
  switch (id) {
    case kCmdSend:
      Cartridge(p, 8, 3);
      Arrow(p, {1, 8}, {6, 8}, blue);
      break;
    case kCmdReceive:
      Cartridge(p, 1, 3);
      Arrow(p, {9, 8}, {13, 8}, green);
      break;
    case kCmdTruncatePad:
      Cartridge(p, 1, 3);
      Arrow(p, {12, 2}, {12, 5}, blue);
      Arrow(p, {12, 14}, {12, 11}, blue);
      break;
    case kCmdIpsPatch: {
      // With the origin moved to the centre, the rotation turns the shapes about the middle of the
      // icon, and their coordinates are symmetric around zero.
      p.translate(8, 8);
      p.rotate(-45);
      p.setPen(QPen(QColor(120, 80, 40), 1));
      p.setBrush(QColor(235, 190, 140));
      p.drawRoundedRect(QRectF(-7, -3, 14, 6), 3, 3);
      p.setBrush(QColor(250, 235, 210));
      p.drawRect(QRectF(-2, -3, 4, 6));
      break;
    }
    case kCmdFlip:
      p.setPen(QPen(blue, 1));
      p.setFont(QFont(QStringLiteral("Sans"), 6, QFont::Bold));
      p.drawText(QRect(0, 0, 16, 8), Qt::AlignCenter, QStringLiteral("AB"));
      p.drawText(QRect(0, 8, 16, 8), Qt::AlignCenter, QStringLiteral("BA"));
      break;
    case kCmdChecksum: {
      QPainterPath tick;
      tick.moveTo(2, 9);
      tick.lineTo(6, 13);
      tick.lineTo(14, 3);
      p.setPen(QPen(green, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
      break;
    }
    case kCmdCompress:
      Arrow(p, {1, 8}, {5, 8}, blue);
      Arrow(p, {15, 8}, {11, 8}, blue);
      // The arrow tips land at x = 7 and x = 9, exactly the two sides of this bar.
      p.fillRect(7, 3, 2, 10, QColor(60, 60, 60));
      break;
    case kCmdDecompress:
      Arrow(p, {6, 8}, {2, 8}, green);
      Arrow(p, {10, 8}, {14, 8}, green);
      p.fillRect(7, 3, 2, 10, QColor(60, 60, 60));
      break;
    case kCmdDelete:
      p.setPen(QPen(red, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(3, 3, 13, 13);
      p.drawLine(13, 3, 3, 13);
      break;
    case kCmdExit:
      p.setPen(QPen(QColor(90, 60, 30), 1));
      p.setBrush(QColor(170, 120, 70));
      p.drawRect(2, 1, 7, 14);
      Arrow(p, {8, 8}, {13, 8}, red);
      break;
    // A command without a drawing gets a fully transparent icon.
    default:
      break;
  }
  // Painting ends here so that the icon takes a pixmap with no painter still active on it.
  p.end();
  return QIcon(pm);
}

}  // namespace corvane::ui
