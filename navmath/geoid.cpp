/*
 * Wraps a PROJ vertical grid shift that gives the geoid separation at a latitude and longitude in
 * degrees. The grid name is copied at construction, and Open runs lazily, once, from the first
 * Available, Lookup or Separation call. Any failure text goes into problem_, which TakeProblem
 * hands out a single time. Separation reuses the last Lookup result while the point stays near the
 * one last looked up.
 */
#include "navmath/geoid.h"

#include <proj.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;

}  // namespace

GeoidModel::GeoidModel(const char* grid) {
  // A grid name longer than 63 characters is cut to fit grid_.
  std::snprintf(grid_, sizeof grid_, "%s", grid != nullptr ? grid : kEgm96Grid);
}

GeoidModel::~GeoidModel() {
  if (shift_ != nullptr) proj_destroy(shift_);
  if (context_ != nullptr) proj_context_destroy(context_);
}

void GeoidModel::Open() {
  // Set before anything can fail, so a failed open is never attempted again.
  tried_ = true;
  context_ = proj_context_create();
  if (context_ == nullptr) {
    std::snprintf(problem_, sizeof problem_, "PROJ could not create a context (out of memory?)");
    return;
  }
  // PROJ's own messages go nowhere: the reason is reported once by the owner.
  proj_log_level(context_, PJ_LOG_NONE);
  // Only the installed grid: a look-up never waits for a download.
  proj_context_set_enable_network(context_, 0);
  // Forward, from a height of 0: the grid's value itself.
  char definition[128];
  std::snprintf(definition, sizeof definition, "+proj=vgridshift +grids=%s +multiplier=1", grid_);
  shift_ = proj_create(context_, definition);
  if (shift_ == nullptr) {
    const int error = proj_context_errno(context_);
    std::snprintf(problem_, sizeof problem_,
                  "the geoid grid %s could not be opened through PROJ (%s); install proj-data or "
                  "check PROJ_DATA",
                  grid_, error != 0 ? proj_context_errno_string(context_, error) : "unknown error");
  }
}

bool GeoidModel::Available() {
  if (!tried_) Open();
  return shift_ != nullptr;
}

const char* GeoidModel::TakeProblem() {
  if (problem_[0] == '\0' || problemTaken_) return nullptr;
  problemTaken_ = true;
  return problem_;
}

double GeoidModel::Lookup(double latitudeDeg, double longitudeDeg) {
  if (!Available()) return 0.0;
  if (!std::isfinite(latitudeDeg) || !std::isfinite(longitudeDeg) || std::fabs(latitudeDeg) > 90.0)
    return 0.0;
  // PROJ takes longitude first here, and radians for geographic input.
  const PJ_COORD in = proj_coord(longitudeDeg * kRadPerDeg, latitudeDeg * kRadPerDeg, 0.0, 0.0);
  const PJ_COORD out = proj_trans(shift_, PJ_FWD, in);
  // Outside the grid PROJ gives infinity and an error on the object.
  if (!std::isfinite(out.xyz.z)) {
    // Clears the object's error so it does not linger into later transforms.
    proj_errno_reset(shift_);
    return 0.0;
  }
  return out.xyz.z;
}

double GeoidModel::Separation(double latitudeDeg, double longitudeDeg) {
  if (cached_ && std::fabs(latitudeDeg - cachedLatitude_) < kReuseDegrees &&
      std::fabs(longitudeDeg - cachedLongitude_) < kReuseDegrees)
    return cachedSeparation_;
  cachedSeparation_ = Lookup(latitudeDeg, longitudeDeg);
  cachedLatitude_ = latitudeDeg;
  cachedLongitude_ = longitudeDeg;
  // A non-finite point is looked up (giving 0) but not cached, so the next call looks up afresh.
  cached_ = std::isfinite(latitudeDeg) && std::isfinite(longitudeDeg);
  return cachedSeparation_;
}
