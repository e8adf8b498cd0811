// Shapes given as the handheld's drawing calls give them: a box whose right and
// bottom edges lie just outside the figure.
#pragma once

#include <QPainter>
#include <QRect>

// The ellipse inscribed in (left, top)-(right, bottom), outlined with the
// current pen and filled with the current brush.
inline void DrawBoxEllipse(QPainter& p, int left, int top, int right, int bottom) {
  p.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}
