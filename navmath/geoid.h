// The EGM96 geoid's height above the WGS-84 ellipsoid (the geoid separation),
// read through PROJ from the grid Debian's proj-data ships. Mean sea level
// height = ellipsoidal height - separation.
#pragma once

struct pj_ctx;
struct PJconsts;

// The grid's name in PROJ's search path (/usr/share/proj on Debian).
constexpr const char* kEgm96Grid = "egm96_15.gtx";

// One object per thread that uses it: a PROJ context is not thread-safe. PROJ
// and the grid are opened on the first look-up, never over the network; when
// they cannot be, every separation is 0 and the reason is kept.
class GeoidModel {
 public:
  explicit GeoidModel(const char* grid = kEgm96Grid);
  ~GeoidModel();
  GeoidModel(const GeoidModel&) = delete;
  GeoidModel& operator=(const GeoidModel&) = delete;

  // The separation in metres at a point (degrees). The geoid changes slowly:
  // the last value is reused while the point stays within kReuseDegrees of
  // where it was looked up.
  double Separation(double latitudeDeg, double longitudeDeg);
  // The separation PROJ gives at the point, without reuse.
  double Lookup(double latitudeDeg, double longitudeDeg);
  // Whether PROJ and the grid could be opened (opening them if not yet tried).
  bool Available();
  // After a failed open, the reason the first time it is asked; nullptr then
  // and otherwise.
  const char* TakeProblem();

  // About 110 m: the geoid's slope stays within centimetres over it.
  static constexpr double kReuseDegrees = 0.001;

 private:
  void Open();

  char grid_[64];
  bool tried_ = false;
  pj_ctx* context_ = nullptr;
  PJconsts* shift_ = nullptr;
  char problem_[200] = "";
  bool problemTaken_ = false;
  bool cached_ = false;
  double cachedLatitude_ = 0.0;
  double cachedLongitude_ = 0.0;
  double cachedSeparation_ = 0.0;
};
