// krel stats FILE [--origin LAT,LON[,H]]: accuracy figures of the valid fixes
// of a GPS-port stream or capture (definitions in navmath/position_stats.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "navmath/position_stats.h"
#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/krel_fixes.h"

namespace {

void PrintStatsUsage(FILE* out) {
  std::fputs(
      "usage: krel stats [--origin LAT,LON[,H]] [--validated] [FILE]\n"
      "\n"
      "Prints position statistics of the valid fixes (as krel track selects them) in\n"
      "a GPS-port byte stream or capture (FILE, or standard input when FILE is\n"
      "missing or '-'), around their mean position or a surveyed origin:\n"
      "  count       the number of valid fixes\n"
      "  mean        the mean position (of the earth-centred vectors), and its offset\n"
      "              north, east and up from the origin when one is given\n"
      "  sd          sample standard deviations (n - 1) of the north, east and up\n"
      "              components about their mean, in metres\n"
      "  cep50       the 50th percentile of the horizontal error, nearest rank\n"
      "  cep95       the 95th percentile of the horizontal error, nearest rank\n"
      "  2drms       twice the root mean square of the horizontal error\n"
      "  max         the largest horizontal error and the largest 3D error\n"
      "Errors are distances from the reference (the origin, else the mean) in a\n"
      "local north-east-up frame on WGS 84.\n"
      "\n"
      "options:\n"
      "  --origin LAT,LON[,H]  surveyed origin: degrees (north and east positive),\n"
      "                        height in metres above the ellipsoid (default 0)\n"
      "  --validated           only the fixes the receiver marked validated\n"
      "  --help                show this text\n"
      "\n"
      "Exit status: 0; 1 when there is no valid fix or the capture is damaged\n"
      "(figures of the fixes of its good records are still printed); 2 on a bad\n"
      "argument or a file that cannot be read.\n",
      out);
}

// Splits at every comma, so "52.1,4.3" gives two parts and leaves the height at 0, while
// "52.1,4.3,10,5" gives four parts and is refused. On failure, origin may already hold a parsed
// latitude or longitude, so the caller parses into a scratch point and copies it only on success.
bool ParseOrigin(const char* text, GeoPoint& origin) {
  std::vector<std::string> parts;
  std::string part;
  // The terminating '\0' is handled inside the loop so that the last part is pushed as well; a
  // text without any comma yields a single part, which the count check refuses.
  for (const char* c = text;; ++c) {
    if (*c == ',' || *c == '\0') {
      parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  double height = 0.0;
  if (!ParseDecimalNumber(parts[0].c_str(), -90.0, 90.0, origin.latitudeDeg)) return false;
  if (!ParseDecimalNumber(parts[1].c_str(), -180.0, 180.0, origin.longitudeDeg)) return false;
  // The height is range-checked only when a third part is present, from -20000 m to 1e7 m.
  if (parts.size() == 3 && !ParseDecimalNumber(parts[2].c_str(), -20000.0, 1e7, height))
    return false;
  origin.height = height;
  return true;
}

}  // namespace

// Reads the arguments, collects every valid fix as a point, and prints the statistics in a fixed
// order. The exit status is the one ForEachValidFix returned, raised to 1 when there is no point
// or the output fails.
int KrelStats(int argc, char** argv) {
  std::optional<GeoPoint> origin;
  const char* path = nullptr;
  bool validatedOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Help wins even after other arguments, and nothing is read.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintStatsUsage(stdout);
      return 0;
    } else if (std::strcmp(arg, "--origin") == 0) {
      // A second origin is a mistake either way; neither is taken silently.
      if (origin) return ArgumentError("stats", "--origin may be given only once");
      GeoPoint point;
      if (i + 1 >= argc || !ParseOrigin(argv[i + 1], point)) {
        return ArgumentError("stats", "--origin needs LAT,LON or LAT,LON,H (degrees, metres)");
      }
      origin = point;
      // Skips the value that ParseOrigin just consumed.
      ++i;
    } else if (std::strcmp(arg, "--validated") == 0) {
      validatedOnly = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ArgumentError("stats", "unknown option '%s'", arg);
    } else if (path != nullptr) {
      return ArgumentError("stats", "only one FILE may be given ('%s', then '%s')", path, arg);
    } else {
      path = arg;
    }
  }

  std::vector<GeoPoint> points;
  // The callback only copies the position. ForEachValidFix has already applied the valid-fix rules
  // and, with --validated, the receiver's flag.
  const int status =
      ForEachValidFix("stats", path, validatedOnly, [&](const NavMsg&, const Fix& fix) {
        points.push_back(GeoPoint{fix.latitude, fix.longitude, fix.height});
      });
  if (points.empty()) {
    // 2: the input could not be read, and the reason is already said.
    if (status < 2) std::fputs("krel stats: no valid fix\n", stderr);
    // With no point, status 0 becomes 1; 1 and 2 are passed on unchanged.
    return status != 0 ? status : 1;
  }
  // Without an origin, the offsets and errors are taken about the mean, so the mean offset lines
  // are left out below.
  const PositionStats s = ComputePositionStats(points, origin);
  std::printf("count: %d\n", s.count);
  std::printf("mean: %.7f,%.7f,%.2f\n", s.mean.latitudeDeg, s.mean.longitudeDeg, s.mean.height);
  if (origin) {
    std::printf("origin: %.7f,%.7f,%.2f\n", origin->latitudeDeg, origin->longitudeDeg,
                origin->height);
    std::printf("mean offset: north %.3f m, east %.3f m, up %.3f m\n", s.meanNorth, s.meanEast,
                s.meanUp);
  } else {
    std::puts("origin: mean");
  }
  std::printf("sd: north %.3f m, east %.3f m, up %.3f m\n", s.sdNorth, s.sdEast, s.sdUp);
  std::printf("cep50: %.3f m\n", s.cep50);
  std::printf("cep95: %.3f m\n", s.cep95);
  std::printf("2drms: %.3f m\n", s.drms2);
  std::printf("max: horizontal %.3f m, 3d %.3f m\n", s.maxHorizontal, s.max3d);
  // Write errors on buffered output may only appear at the flush, so both the flush result and the
  // stream's error flag are checked. errno then holds the cause the flush or an earlier write set.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "krel stats: cannot write the output: %s\n", std::strerror(errno));
    return status != 0 ? status : 1;
  }
  return status;
}
