// Navigation records whose text line and GGA sentence are known exactly; the
// codec, navmath, link and tool tests share them.
#pragma once

#include "codec/krel.h"

namespace worked {

// Text line: 2,1,-2,3,1.000,-1.000,0.000,4,1.0,0,1200,123456,7 then twelve ",0".
inline NavMsg SmallNav() {
  NavMsg nav{};
  nav.x = 1;
  nav.y = -2;
  nav.z = 3;
  nav.vx = 8;
  nav.vy = -8;
  nav.vz = 0;
  nav.mode1 = 4;
  nav.hdop = 5;
  nav.mode2 = 0;
  nav.week = 1200;
  nav.tow = 123456;
  nav.svCount = 7;
  return nav;
}

// 37.300005 N, 121.899997 W, 29.86 m, 11.247 m/s heading 26.66 degrees; GGA:
// $GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29
inline NavMsg PositionNav() {
  NavMsg nav{};
  nav.x = -2684419;
  nav.y = -4312700;
  nav.z = 3843949;
  nav.vx = 60;
  nav.vy = 20;
  nav.vz = 64;
  nav.mode1 = 0x04;
  nav.hdop = 6;
  nav.svCount = 7;
  nav.tow = 12345678;
  return nav;
}

}  // namespace worked
