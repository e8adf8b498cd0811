// The program's icon: a sky plot with range rings and one satellite, drawn at
// the sizes desktops ask for.
#include "app/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(16, 40, 88));
  p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
  QPen ring(QColor(20, 210, 20), qMax(1.0, s / 32));
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  const QPointF centre(s / 2, s / 2);
  for (double r : {0.40, 0.27, 0.14}) p.drawEllipse(centre, s * r, s * r);
  p.drawLine(QPointF(s / 2, s * 0.08), QPointF(s / 2, s * 0.92));
  p.drawLine(QPointF(s * 0.08, s / 2), QPointF(s * 0.92, s / 2));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 0));
  p.drawEllipse(QPointF(s * 0.68, s * 0.32), s * 0.09, s * 0.09);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
  return icon;
}
