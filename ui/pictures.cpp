/*
 * Draws the two icons with QPainter on transparent pixmaps, so no image files are loaded. Shapes
 * are painted back to front, and pen and brush carry over from one shape to the next until
 * changed. QPixmap needs the application object to exist first.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace kolvard {

QPixmap FolderArrowPicture() {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Back of the folder with its tab.
  p.setPen(QColor(128, 96, 0));
  p.setBrush(QColor(230, 190, 40));
  // Half coordinates centre the one-pixel outline on whole pixels, keeping straight edges sharp.
  QPainterPath back;
  back.moveTo(1.5, 16.5);
  back.lineTo(1.5, 6.5);
  back.lineTo(3.5, 4.5);
  back.lineTo(7.5, 4.5);
  back.lineTo(8.5, 6.5);
  back.lineTo(13.5, 6.5);
  back.lineTo(13.5, 16.5);
  back.closeSubpath();
  p.drawPath(back);
  // The front flap, swung open.
  p.setBrush(QColor(255, 220, 80));
  QPolygonF front;
  front << QPointF(1.5, 16.5) << QPointF(4.5, 9.5) << QPointF(16.5, 9.5) << QPointF(13.5, 16.5);
  p.drawPolygon(front);
  // A curved arrow leaving the folder.
  p.setPen(QPen(QColor(0, 120, 0), 1.6));
  // Without this the open curve would be filled with the flap's yellow.
  p.setBrush(Qt::NoBrush);
  QPainterPath arrow;
  arrow.moveTo(9, 8);
  arrow.quadTo(10, 2, 15, 2.5);
  p.drawPath(arrow);
  p.setBrush(QColor(0, 120, 0));
  p.setPen(Qt::NoPen);
  QPolygonF head;
  head << QPointF(17.5, 2.5) << QPointF(14, 0) << QPointF(14, 5);
  p.drawPolygon(head);
  return pixmap;
}

QPixmap MainIconPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A column of four cells.
  p.setPen(QColor(0, 0, 128));
  for (int i = 0; i < 4; ++i) {
    p.setBrush(i == 0 ? QColor(192, 192, 192) : QColor(255, 255, 255));
    // Tops fall at 2.5, 9.5, 16.5 and 23.5, so neighbours share an edge.
    p.drawRect(QRectF(2.5, 2.5 + i * 7, 14, 7));
  }
  // Blue underlines: the cells are links.
  p.setPen(QPen(QColor(0, 0, 255), 1.2));
  // Starts at 1 to skip the grey top cell; each line sits 2 above its cell's bottom edge.
  for (int i = 1; i < 4; ++i) p.drawLine(QPointF(5, 7.5 + i * 7), QPointF(14, 7.5 + i * 7));
  // A chain link.
  p.setPen(QPen(QColor(0, 128, 0), 2.4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(16, 12, 10, 6), 3, 3);
  p.drawRoundedRect(QRectF(21, 18, 10, 6), 3, 3);
  return pixmap;
}

}  // namespace kolvard
