// The shared palette. Plain colour brushes and pens need no running
// application, so they can be built before it like the other static objects.
#include "views/palette.h"

#include <map>
#include <utility>

const QColor colorRed(255, 0, 0);
const QColor colorGreen(20, 210, 20);
const QColor colorBlue(0, 0, 255);
const QColor colorTeal(20, 210, 210);
const QColor colorBlack(0, 0, 0);
const QColor colorWhite(255, 255, 255);
const QColor colorYellow(255, 255, 0);
const QColor colorBackground(255, 255, 255);

// Built from literal values rather than from the colours above: objects of
// different files are constructed in no fixed order.
const QBrush brushRed(QColor(255, 0, 0));
const QBrush brushGreen(QColor(20, 210, 20));
const QBrush brushBlack(QColor(0, 0, 0));
const QBrush brushWhite(QColor(255, 255, 255));
const QBrush brushYellow(QColor(255, 255, 0));
const QBrush brushBackground(QColor(255, 255, 255));
const QBrush brushLightBlue(QColor(128, 128, 255));

const QPen penRed(QColor(255, 0, 0), 1, Qt::SolidLine);
const QPen penGreen(QColor(20, 210, 20), 1, Qt::SolidLine);
const QPen penBlue(QColor(0, 0, 255), 1, Qt::SolidLine);
const QPen penTeal(QColor(20, 210, 210), 1, Qt::SolidLine);

const QFont& ArialFont(int pixels, bool bold) {
  // Made on the GUI thread, kept for the run.
  static std::map<std::pair<int, bool>, QFont> fonts;
  auto [at, made] = fonts.try_emplace({pixels, bold}, QStringLiteral("Arial"));
  if (made) {
    at->second.setPixelSize(pixels);
    at->second.setBold(bold);
  }
  return at->second;
}
