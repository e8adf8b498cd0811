// Whether the receiver is moving, from its fixes one by one: the Scatter's
// circles describe a still receiver, so it says when they do not.
//
// Definition: the speed over ground is the horizontal part of the receiver's
// own velocity (Doppler, not differences of positions, so a still receiver's
// wandering or jumping fixes never read as motion). The receiver is moving
// once the speed has stayed at or above kMoveSpeed for kMoveSeconds of fix
// time, and still again once it has stayed below kStillSpeed for
// kStillSeconds (two thresholds, so a speed near one of them does not flicker).
// A run is broken by a gap of more than kGapSeconds without fixes; a fix time
// that goes backwards (a seek) starts over, as after Reset. Starts still.
#pragma once

#include <cstdint>

#include "codec/krel.h"

class MotionWatch {
 public:
  // m/s: a third of a walking pace, well above a still receiver's velocity
  // noise (a tenth of that, in steps of 1/8 m/s a component), yet low enough
  // that a slow creep, which spreads the fixes by 30 m a minute, is seen.
  static constexpr double kMoveSpeed = 0.5;
  static constexpr double kStillSpeed = 0.25;
  static constexpr double kMoveSeconds = 5.0;
  static constexpr double kStillSeconds = 10.0;
  static constexpr double kGapSeconds = 10.0;

  // One fix: its time (seconds, any origin: the receiver's time the panels are
  // fed, or a capture's) and its speed over ground (m/s).
  void Add(double timeS, double groundSpeed);
  void Reset();

  bool Moving() const { return m_bMoving; }
  // Fixes added since the last one taken while moving (all of them when it
  // never moved): the last this many fixes describe a still receiver.
  int64_t StillFixes() const { return m_stillFixes; }

 private:
  bool m_bMoving = false;
  bool m_bAny = false;      // a fix came since the reset
  double m_last = 0.0;      // the time of the last fix
  double m_runStart = 0.0;  // when the speed went over (or under) the threshold in force
  bool m_bInRun = false;    // the speed is on the other side of that threshold now
  int64_t m_stillFixes = 0;
};

// The horizontal speed (m/s) of a navigation message's earth-centred velocity
// at its position.
double GroundSpeed(const NavMsg& nav);
