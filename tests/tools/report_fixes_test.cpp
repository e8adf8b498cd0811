// The report's fix store: every fix comes back with its time to 1/100 s and
// its earth-centred vector to the last bit, whatever the fixes do (stand,
// drive, jump, sit on an axis, go back in time), read whole or from any fix on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "navmath/coords.h"
#include "navmath/position_stats.h"
#include "tools/report_fixes.h"

namespace {

struct Stored {
  double t;
  EcefVector exact;
};

// A fix at the receiver's whole metres, with the vector the figures use.
struct Fix {
  double t;
  int32_t x, y, z;
  EcefVector Exact() const {
    GeodeticPosition p;
    EcefToGeodetic(
        EcefVector{static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)}, p);
    const double deg = 57.29577951308232;
    return GeoToEcef(GeoPoint{p.latitude * deg, p.longitude * deg, p.height});
  }
};

struct Case {
  const char* name;
  std::vector<Fix> fixes;
};

std::vector<Fix> Walk(int count, double hz, int32_t x, int32_t y, int32_t z, int step) {
  std::vector<Fix> out;
  for (int i = 0; i < count; ++i)
    out.push_back({1000.0 + i / hz, x + (i * step) % 7000, y - (i * step) % 5000, z + i % 3});
  return out;
}

TEST(ReportFixes, EveryFixComesBackExactlyFromAnyStart) {
  const Case cases[] = {
      {"a still hour's start at 10 Hz", Walk(10000, 10.0, 4331297, 567555, 4633133, 0)},
      {"driving, 30 m a fix", Walk(9000, 10.0, 4331297, 567555, 4633133, 30)},
      {"far jumps between fixes",
       {{0.0, 4331297, 567555, 4633133},
        {0.1, -4331297, -567555, -4633133},
        {0.2, 6378137, 0, 0},
        {0.3, 0, 0, 6356752},
        {0.4, 0, 6378137, 0}}},
      {"time back and far ahead",
       {{500.0, 1113194, -4842853, 3985059},
        {499.5, 1113195, -4842853, 3985059},
        {86400.0 * 9, 1113196, -4842853, 3985059},
        {86400.0 * 9 + 0.01, 1113196, -4842854, 3985060}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixStore store;
    for (const Fix& f : c.fixes) store.Add(f.t, f.x, f.y, f.z, f.Exact());
    ASSERT_EQ(store.size(), c.fixes.size());
    const size_t n = c.fixes.size();
    for (const size_t first : {size_t{0}, size_t{1}, n / 2, n - 1, size_t{4095}, size_t{4097}}) {
      if (first >= n) continue;
      std::vector<Stored> read;
      store.ForEach(first, n, [&](double t, const EcefVector& q) { read.push_back({t, q}); });
      ASSERT_EQ(read.size(), n - first);
      for (size_t i = first; i < n; ++i) {
        const Fix& f = c.fixes[i];
        const EcefVector e = f.Exact();
        const Stored& s = read[i - first];
        ASSERT_EQ(s.exact.x, e.x) << i;
        ASSERT_EQ(s.exact.y, e.y) << i;
        ASSERT_EQ(s.exact.z, e.z) << i;
        ASSERT_NEAR(s.t, f.t, 0.005 + 1e-9) << i;
      }
    }
    // A stretch ends where it is asked to.
    size_t seen = 0;
    store.ForEach(0, n / 2, [&](double, const EcefVector&) { ++seen; });
    EXPECT_EQ(seen, n / 2);
  }
}

}  // namespace
