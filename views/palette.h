// The shared palette, brushes and pens every view draws with.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>

// "Arial" (Liberation Sans through fontconfig) at a pixel size, bold or not:
// the small fonts of the pages and panels, each built once.
const QFont& ArialFont(int pixels, bool bold = false);

extern const QColor colorRed;         // 255, 0, 0
extern const QColor colorGreen;       // 20, 210, 20
extern const QColor colorBlue;        // 0, 0, 255
extern const QColor colorTeal;        // 20, 210, 210
extern const QColor colorBlack;       // 0, 0, 0
extern const QColor colorWhite;       // 255, 255, 255
extern const QColor colorYellow;      // 255, 255, 0
extern const QColor colorBackground;  // 255, 255, 255

extern const QBrush brushRed;
extern const QBrush brushGreen;
extern const QBrush brushBlack;
extern const QBrush brushWhite;
extern const QBrush brushYellow;
extern const QBrush brushBackground;
extern const QBrush brushLightBlue;  // 128, 128, 255

extern const QPen penRed;
extern const QPen penGreen;
extern const QPen penBlue;
extern const QPen penTeal;
