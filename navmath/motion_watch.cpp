// Moving or still, from the speed over ground of each fix.
#include "navmath/motion_watch.h"

#include <cmath>

#include "navmath/coords.h"

void MotionWatch::Reset() { *this = MotionWatch(); }

void MotionWatch::Add(double timeS, double groundSpeed) {
  if (m_bAny && timeS < m_last) Reset();
  if (m_bAny && timeS - m_last > kGapSeconds) m_bInRun = false;
  m_bAny = true;
  m_last = timeS;
  // While still, a run is of fast fixes; while moving, of slow ones.
  const bool across = m_bMoving ? groundSpeed < kStillSpeed : groundSpeed >= kMoveSpeed;
  if (!across) {
    m_bInRun = false;
  } else if (!m_bInRun) {
    m_bInRun = true;
    m_runStart = timeS;
  }
  if (m_bInRun && timeS - m_runStart >= (m_bMoving ? kStillSeconds : kMoveSeconds)) {
    m_bMoving = !m_bMoving;
    m_bInRun = false;
  }
  // A fix in the run that turned the receiver still was already slow; the
  // ones before it were counted as moving, which errs on the side of saying so.
  m_stillFixes = m_bMoving ? 0 : m_stillFixes + 1;
}

double GroundSpeed(const NavMsg& nav) {
  double speed = 0.0, course = 0.0;
  GroundVelocity(nav, speed, course);
  return speed;
}
