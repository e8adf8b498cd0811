// The report's drawings that need no chart library: the sky plot, the scatter
// of positions with their CEP and 2DRMS circles, and the track. Plain SVG
// with the points thinned to one a pixel; hovering a satellite's track or a
// circle names it.
#pragma once

#include <string>
#include <vector>

#include "tools/report_model.h"

// Every satellite's track across the sky, each 2-degree cell coloured by its
// mean C/No.
std::string SkySvg(const CaptureReport& r);
// The fixes [first, last) as east/north metres around `stats.reference`,
// with the circles of CEP50, CEP95 and 2DRMS.
std::string ScatterSvg(const FixStore& fixes, size_t first, size_t last,
                       const PositionStats& stats);
// The track of all valid fixes, east/north of their mean, equal scales.
std::string TrackSvg(const CaptureReport& r);
// The colour of a C/No (dB-Hz) on the report's scale, "#rrggbb".
std::string CnoColour(double cno);
