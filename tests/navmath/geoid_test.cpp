// The geoid separation and the network GGA's altitudes against PROJ's own
// command line (cs2cs from ellipsoidal WGS 84 heights to EGM96 heights, the
// operation PROJ picks from its database) at a table of points; reuse of a
// looked-up value; the fall-back when the grid cannot be read.
#include "navmath/geoid.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "navmath/coords.h"
#include "navmath/nmea_set.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

struct Point {
  const char* name;
  double latitude;
  double longitude;
  double height;  // above the ellipsoid
};

// Each region where the geoid does something of note, the grid's edges and
// nodes, and heights below the ellipsoid.
const Point kPoints[] = {
    {"Berlin", 52.5, 13.4, 100.0},
    {"SanJose", 37.300005, -121.899997, 29.86},
    {"NullIsland", 0.0, 0.0, 0.0},
    {"IndianOceanLow", 4.7, 78.8, -50.0},
    {"NewGuineaHigh", -5.0, 145.0, 2500.0},
    {"Himalaya", 28.0, 87.0, 8800.0},
    {"Andes", -20.0, -70.0, 4000.0},
    {"NorthPoleRegion", 89.9, 10.0, 5.0},
    {"SouthPoleRegion", -89.9, -150.0, 2800.0},
    {"DateLineEast", 10.0, 179.99, 0.0},
    {"DateLineWest", -10.0, -179.99, 0.0},
    {"GridNode", 45.25, 7.5, 1000.0},
    {"BetweenNodes", 45.125, 7.375, 1000.0},
    {"DeadSea", 31.5, 35.5, -400.0},
    {"Aircraft", 48.0, -30.0, 11000.0},
};

// The program's full path from PATH, or "" when it is not installed.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Heights above mean sea level (EGM96) that PROJ's cs2cs gives for the points;
// empty, with the reason in `why`, when cs2cs is missing or fails.
std::vector<double> ProjHeights(const std::vector<Point>& points, std::string& why) {
  const std::string cs2cs = FindProgram("cs2cs");
  if (cs2cs.empty()) {
    why = "SKIPPED: cs2cs (Debian package proj-bin) is not installed; not checked against PROJ";
    return {};
  }
  testsupport::TempDir dir;
  std::string input;
  char line[128];
  for (const Point& p : points) {
    std::snprintf(line, sizeof line, "%.9f %.9f %.4f\n", p.latitude, p.longitude, p.height);
    input += line;
  }
  const std::string inputPath = dir.File("points.txt");
  if (!testsupport::WriteFile(inputPath, testsupport::Bytes(input.begin(), input.end()))) {
    why = "cannot write " + inputPath;
    return {};
  }
  const testsupport::RunResult run =
      testsupport::RunProgram({cs2cs, "-f", "%.6f", "EPSG:4979", "EPSG:4326+5773"}, inputPath);
  if (!run.finished || run.exitCode != 0) {
    why = "cs2cs failed: " + run.err;
    return {};
  }
  std::vector<double> heights;
  std::stringstream out(run.out);
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  while (out >> latitude >> longitude >> height) heights.push_back(height);
  if (heights.size() != points.size()) {
    why = "cs2cs gave " + std::to_string(heights.size()) + " points for " +
          std::to_string(points.size()) + ":\n" + run.out + run.err;
    return {};
  }
  return heights;
}

TEST(Geoid, SeparationEqualsProjCommandLine) {
  const std::vector<Point> points(std::begin(kPoints), std::end(kPoints));
  std::string why;
  const std::vector<double> msl = ProjHeights(points, why);
  if (msl.empty() && why.rfind("SKIPPED", 0) == 0) GTEST_SKIP() << why;
  ASSERT_EQ(msl.size(), points.size()) << why;
  GeoidModel geoid;
  ASSERT_TRUE(geoid.Available()) << geoid.TakeProblem();
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    const double separation = p.height - msl[i];
    // The geoid lies within about 110 m of the ellipsoid everywhere.
    EXPECT_LT(std::fabs(separation), 110.0) << p.name;
    EXPECT_NEAR(geoid.Lookup(p.latitude, p.longitude), separation, 1e-4) << p.name;
  }
}

// WGS-84 earth-centred coordinates of a point, rounded to the record's metres.
NavMsg RecordAt(double latitudeDeg, double longitudeDeg, double height) {
  constexpr double kA = 6378137.0;
  constexpr double kE2 = 6.69437999014e-3;
  const double lat = latitudeDeg * M_PI / 180.0;
  const double lon = longitudeDeg * M_PI / 180.0;
  const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
  NavMsg nav{};
  nav.x = static_cast<int32_t>(std::lround((n + height) * std::cos(lat) * std::cos(lon)));
  nav.y = static_cast<int32_t>(std::lround((n + height) * std::cos(lat) * std::sin(lon)));
  nav.z = static_cast<int32_t>(std::lround((n * (1.0 - kE2) + height) * std::sin(lat)));
  nav.mode1 = 0x04;
  nav.hdop = 6;
  nav.svCount = 9;
  nav.tow = 12345678;
  nav.week = 2400;
  return nav;
}

std::vector<std::string> Fields(const std::string& sentence) {
  std::vector<std::string> fields;
  std::stringstream in(sentence.substr(0, sentence.find('*')));
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!sentence.empty() && sentence[sentence.find('*') - 1] == ',') fields.push_back("");
  return fields;
}

// The GGA of a record at each point gives PROJ's mean sea level height and
// the separation, to the printed tenth of a metre. The position is the one the
// record's whole metres give, as the builder sees it.
TEST(Geoid, GgaAltitudeEqualsProjCommandLine) {
  std::vector<Point> points;
  std::vector<NavMsg> records;
  for (const Point& p : kPoints) {
    const NavMsg nav = RecordAt(p.latitude, p.longitude, p.height);
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
    ConvertNavSolution(nav, &latitude, &longitude, &height, nullptr, nullptr);
    points.push_back({p.name, latitude, longitude, height});
    records.push_back(nav);
  }
  std::string why;
  const std::vector<double> msl = ProjHeights(points, why);
  if (msl.empty() && why.rfind("SKIPPED", 0) == 0) GTEST_SKIP() << why;
  ASSERT_EQ(msl.size(), points.size()) << why;
  GeoidModel geoid;
  for (size_t i = 0; i < points.size(); ++i) {
    char gga[kNmeaSentenceMax];
    BuildFixGgaSentence(records[i], geoid, gga);
    const std::vector<std::string> f = Fields(gga);
    ASSERT_EQ(f.size(), 15u) << gga;
    EXPECT_EQ(f[10], "M") << gga;
    EXPECT_EQ(f[12], "M") << gga;
    // Rounded once each: within half a tenth and the nearest-cent tie.
    EXPECT_NEAR(std::stod(f[9]), msl[i], 0.051) << points[i].name << ": " << gga;
    EXPECT_NEAR(std::stod(f[11]), points[i].height - msl[i], 0.051)
        << points[i].name << ": " << gga;
  }
}

// A point that moves less than the reuse distance keeps its looked-up value;
// one that moves further gets PROJ's value at its new place.
TEST(Geoid, ReusesTheValueNearTheLastLookUp) {
  GeoidModel geoid;
  ASSERT_TRUE(geoid.Available()) << geoid.TakeProblem();
  // Where the geoid falls steeply into the Indian Ocean low.
  const double latitude = 3.0;
  const double longitude = 76.0;
  const double first = geoid.Separation(latitude, longitude);
  EXPECT_EQ(first, geoid.Lookup(latitude, longitude));
  const double near = latitude + GeoidModel::kReuseDegrees / 2;
  EXPECT_EQ(geoid.Separation(near, longitude), first);
  EXPECT_NEAR(geoid.Lookup(near, longitude), first, 0.01);  // what reuse costs at most here
  for (const double step : {0.002, 0.05, 0.3}) {
    const double moved = latitude + step;
    EXPECT_EQ(geoid.Separation(moved, longitude), geoid.Lookup(moved, longitude)) << step;
  }
  EXPECT_NE(geoid.Separation(latitude + 1.0, longitude), first);
}

// Without its grid the model gives 0, once says why, and the GGA carries the
// height above the ellipsoid with a separation of 0.
TEST(Geoid, MissingGridFallsBackToTheEllipsoid) {
  GeoidModel geoid("no_such_geoid_grid.gtx");
  EXPECT_FALSE(geoid.Available());
  EXPECT_EQ(geoid.Separation(52.5, 13.4), 0.0);
  EXPECT_EQ(geoid.Lookup(-5.0, 145.0), 0.0);
  const char* why = geoid.TakeProblem();
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("no_such_geoid_grid.gtx"), std::string::npos) << why;
  EXPECT_NE(std::string(why).find("proj-data"), std::string::npos) << why;
  EXPECT_EQ(geoid.TakeProblem(), nullptr);

  const NavMsg nav = RecordAt(37.300005, -121.899997, 29.86);
  double height = 0.0;
  ConvertNavSolution(nav, nullptr, nullptr, &height, nullptr, nullptr);
  char gga[kNmeaSentenceMax];
  BuildFixGgaSentence(nav, geoid, gga);
  const std::vector<std::string> f = Fields(gga);
  ASSERT_EQ(f.size(), 15u) << gga;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%.1f", height);
  EXPECT_EQ(f[9], expected) << gga;
  EXPECT_EQ(f[11], "0.0") << gga;
}

TEST(Geoid, OutsideTheEarthGivesZero) {
  GeoidModel geoid;
  for (const double latitude : {91.0, -95.0, double(NAN), double(INFINITY)})
    EXPECT_EQ(geoid.Lookup(latitude, 0.0), 0.0) << latitude;
  EXPECT_EQ(geoid.Lookup(0.0, NAN), 0.0);
  EXPECT_EQ(geoid.TakeProblem(), nullptr);
}

}  // namespace
