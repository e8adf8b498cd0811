// The network output's sentences: each sentence's fields against the record it
// was built from, in a table of cases, plus the framing every sentence shares.
#include "navmath/nmea_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "navmath/coords.h"
#include "worked_records.h"

namespace {

// The worked position (37.300005 N, 121.899997 W, 29.86 m above the ellipsoid,
// 61.93 m above mean sea level where the EGM96 geoid lies 32.07 m below it) moving at 11.247 m/s
// horizontally on a course of 26.66 degrees; week 2400, Monday 10:17:23.78 UTC.
NavMsg Moving(uint8_t mode1, uint8_t mode2) {
  // The satellite count comes from the worked record; the table expects 07.
  NavMsg nav = worked::PositionNav();
  nav.mode1 = mode1;
  nav.mode2 = mode2;
  nav.week = 2400;
  nav.prn[0] = 5;
  nav.prn[1] = 12;
  nav.prn[3] = 130;  // an SBAS satellite
  return nav;
}

// Splits "$BODY*hh\r\n", checking the framing and the checksum; returns BODY.
std::string Body(const std::string& sentence) {
  // The limit covers the whole sentence, including the dollar sign and CRLF.
  EXPECT_LE(sentence.size(), static_cast<size_t>(kNmeaSentenceChars)) << sentence;
  // Rejects a short or badly framed sentence before the fixed offsets below index into it.
  if (sentence.size() < 8 || sentence[0] != '$' || sentence.substr(sentence.size() - 2) != "\r\n") {
    ADD_FAILURE() << "not a sentence: " << sentence;
    return "";
  }
  // The tail "*hh\r\n" is five characters, so the star sits five from the end.
  const size_t star = sentence.size() - 5;
  EXPECT_EQ(sentence[star], '*') << sentence;
  unsigned sum = 0;
  // The checksum is the XOR of every character strictly between the dollar sign and the star.
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  char hex[3];
  // Two upper-case hex digits, so a sum of 0x0A must appear as "0A".
  std::snprintf(hex, sizeof hex, "%02X", sum);
  EXPECT_EQ(sentence.substr(star + 1, 2), hex) << sentence;
  // The body runs from after the dollar sign up to the star, which is star - 1 characters.
  return sentence.substr(1, star - 1);
}

// Every sentence of a burst, in order.
std::vector<std::string> Split(const char* burst) {
  // Unlike a plain split, each sentence keeps its CRLF so Body can check it. An unterminated tail
  // is reported as a failure and dropped.
  std::vector<std::string> out;
  const std::string text(burst);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated: " << text.substr(at);
      break;
    }
    out.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return out;
}

// The expected sentence bodies, without the dollar sign, checksum and CRLF.
struct NavCase {
  const char* name;
  NavMsg nav;
  const char* gga;
  const char* rmc;
  const char* vtg;
  const char* gsa;
  const char* zda;
};

// No fix with two satellites: GGA gives quality 0, count 02 and empty position and altitude
// fields.
NavMsg NoFix() {
  NavMsg nav = Moving(0x00, 0x12);
  nav.svCount = 2;
  return nav;
}

NavMsg WeekRolledOver() {
  // Week 1000 as a receiver with a ten-bit week sends it; 5 s into the week
  // is still the previous UTC day.
  NavMsg nav = Moving(0x04, 0x12);
  nav.week = 1000;
  nav.tow = 500;
  return nav;
}

const NavCase kNavCases[] = {
    {"Fix3d", Moving(0x04, 0x12),
     "GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,61.9,M,-32.1,M,,",
     "GPRMC,101723.780,A,3718.0003,N,12153.9998,W,21.9,26.7,050126,,,A",
     "GPVTG,26.7,T,,M,21.9,N,40.5,K,A", "GPGSA,A,3,05,12,,43,,,,,,,,,,1.2,",
     "GPZDA,101723.780,05,01,2026,00,00"},
    {"NoFix", NoFix(), "GPGGA,101723.780,,,,,0,02,1.2,,,,,,", "GPRMC,101723.780,V,,,,,,,050126,,,N",
     "GPVTG,,T,,M,,N,,K,N", "GPGSA,A,1,05,12,,43,,,,,,,,,,1.2,",
     "GPZDA,101723.780,05,01,2026,00,00"},
    {"FixWithoutVelocity", Moving(0x04, 0x02),
     "GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,61.9,M,-32.1,M,,",
     "GPRMC,101723.780,A,3718.0003,N,12153.9998,W,,,050126,,,A", "GPVTG,,T,,M,,N,,K,A",
     "GPGSA,A,3,05,12,,43,,,,,,,,,,1.2,", "GPZDA,101723.780,05,01,2026,00,00"},
    {"Differential2d", Moving(0x83, 0x12),
     "GPGGA,101723.780,3718.0003,N,12153.9998,W,2,07,1.2,61.9,M,-32.1,M,,",
     "GPRMC,101723.780,A,3718.0003,N,12153.9998,W,21.9,26.7,050126,,,D",
     "GPVTG,26.7,T,,M,21.9,N,40.5,K,D", "GPGSA,A,2,05,12,,43,,,,,,,,,,1.2,",
     "GPZDA,101723.780,05,01,2026,00,00"},
    {"DeadReckoning", Moving(0x07, 0x12),
     "GPGGA,101723.780,3718.0003,N,12153.9998,W,6,07,1.2,61.9,M,-32.1,M,,",
     "GPRMC,101723.780,A,3718.0003,N,12153.9998,W,21.9,26.7,050126,,,E",
     "GPVTG,26.7,T,,M,21.9,N,40.5,K,E", "GPGSA,A,2,05,12,,43,,,,,,,,,,1.2,",
     "GPZDA,101723.780,05,01,2026,00,00"},
    {"WeekRolledOverPreviousDay", WeekRolledOver(),
     "GPGGA,235952.000,3718.0003,N,12153.9998,W,1,07,1.2,61.9,M,-32.1,M,,",
     "GPRMC,235952.000,A,3718.0003,N,12153.9998,W,21.9,26.7,201018,,,A",
     "GPVTG,26.7,T,,M,21.9,N,40.5,K,A", "GPGSA,A,3,05,12,,43,,,,,,,,,,1.2,",
     "GPZDA,235952.000,20,10,2018,00,00"},
};

class NavSentences : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavSentences, FieldsFollowTheRecord) {
  const NavCase& c = GetParam();
  GeoidModel geoid;
  // The buffer has 16 guard bytes past the burst limit, filled with a known pattern.
  char burst[kNmeaBurstMax + 16];
  std::memset(burst, 0x5A, sizeof burst);
  const int n = BuildNavBurst(c.nav, geoid, burst);
  // The returned length must match strlen, so the burst is terminated and the count excludes the
  // terminator.
  ASSERT_EQ(n, static_cast<int>(std::strlen(burst)));
  const std::vector<std::string> sentences = Split(burst);
  ASSERT_EQ(sentences.size(), 5u);
  EXPECT_EQ(Body(sentences[0]), c.gga);
  EXPECT_EQ(Body(sentences[1]), c.rmc);
  EXPECT_EQ(Body(sentences[2]), c.vtg);
  EXPECT_EQ(Body(sentences[3]), c.gsa);
  EXPECT_EQ(Body(sentences[4]), c.zda);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Table, NavSentences, ::testing::ValuesIn(kNavCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills `channels` satellites with ids from 1 while skipping array slot 1. Elevation 90 - 10k is
// clamped at 0, and the expected entries show it halved: 90 gives 45, and satellites 10 and 11
// both give 00.
TrackerMsg Tracking(int channels) {
  TrackerMsg t{};
  t.week = 2400;
  t.tow = 12345678;
  t.channelCount = 12;
  // Channel 1 stays idle: only channels with a satellite count.
  for (int i = 0, k = 0; k < channels; ++i) {
    if (i == 1) continue;
    TrackerChannel& c = t.channel[i];
    c.svid = static_cast<uint8_t>(k + 1);
    c.azimuth = static_cast<uint8_t>(100 + k);  // 150 degrees and up in 1.5 steps
    c.elevation = static_cast<uint8_t>(std::max(0, 90 - k * 10));
    // Satellite 3 gets all-zero values and is expected with an empty signal field. The others get
    // 40 to 49 and are expected as 44.
    for (int j = 0; j < 10; ++j) c.cno[j] = static_cast<uint8_t>(k == 2 ? 0 : 40 + j);
    ++k;
  }
  return t;
}

struct GsvCase {
  const char* name;
  int channels;
  std::vector<std::string> bodies;
};

// Four satellites fit in each sentence, so 11 take three sentences of 4, 4 and 3. None tracked
// still gives one sentence with count 00.
const GsvCase kGsvCases[] = {
    {"NoneTracked", 0, {"GPGSV,1,1,00"}},
    {"OneSentence", 2, {"GPGSV,1,1,02,01,45,150,44,02,40,151,44"}},
    {"TwoSentencesSilentChannel",
     5,
     {"GPGSV,2,1,05,01,45,150,44,02,40,151,44,03,35,153,,04,30,154,44",
      "GPGSV,2,2,05,05,25,156,44"}},
    {"ElevenTracked",
     11,
     {"GPGSV,3,1,11,01,45,150,44,02,40,151,44,03,35,153,,04,30,154,44",
      "GPGSV,3,2,11,05,25,156,44,06,20,157,44,07,15,159,44,08,10,160,44",
      "GPGSV,3,3,11,09,05,162,44,10,00,163,44,11,00,165,44"}},
};

class GsvSentences : public ::testing::TestWithParam<GsvCase> {};

TEST_P(GsvSentences, OneEntryPerTrackedChannel) {
  const GsvCase& c = GetParam();
  char burst[kNmeaBurstMax];
  const int n = BuildGsvSentences(Tracking(c.channels), burst);
  ASSERT_EQ(n, static_cast<int>(std::strlen(burst)));
  const std::vector<std::string> sentences = Split(burst);
  ASSERT_EQ(sentences.size(), c.bodies.size());
  for (size_t i = 0; i < sentences.size(); ++i) EXPECT_EQ(Body(sentences[i]), c.bodies[i]);
}

INSTANTIATE_TEST_SUITE_P(Table, GsvSentences, ::testing::ValuesIn(kGsvCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CoordinateCase {
  const char* name;
  double latitude;
  double longitude;
  const char* text;
};

// Degrees plus minutes as decimal degrees, used to place a value just beside a rounding edge.
double Degrees(int degrees, double minutes) { return degrees + minutes / 60.0; }

// Minutes are printed to four decimals, with a half rounding away from zero and carrying into the
// degrees. For example, 37° 59.99995' gives 3800.0000. A value of -1e-7° is -0.000006', which
// prints as zero with N and E. A value of -2e-6° is -0.00012', which rounds to 0.0001 with S and
// W. Values beyond the range are held at 90 and 180, and NaN gives zero.
const CoordinateCase kCoordinateCases[] = {
    {"WholeMinutes", 12.5, 45.75, "1230.0000,N,04545.0000,E"},
    {"LastDigitRoundedNotTruncated", Degrees(10, 0.12347), -Degrees(20, 0.12343),
     "1000.1235,N,02000.1234,W"},
    {"HalfCarriesIntoTheDegrees", Degrees(37, 59.99995), -Degrees(121, 59.99995),
     "3800.0000,N,12200.0000,W"},
    {"NearlyHalfStays", Degrees(37, 59.99994), -Degrees(121, 59.99994), "3759.9999,N,12159.9999,W"},
    {"CarryFromZeroDegrees", -Degrees(0, 59.99996), Degrees(0, 59.99996),
     "0100.0000,S,00100.0000,E"},
    {"CarryToThePoleAndTheAntimeridian", Degrees(89, 59.99995), -Degrees(179, 59.99996),
     "9000.0000,N,18000.0000,W"},
    {"HalfOfTheLastDigitRoundsAway", Degrees(10, 0.00005), Degrees(45, 30.00005),
     "1000.0001,N,04530.0001,E"},
    {"TinyWestSouthPrintsAsZeroNorthEast", -1e-7, -1e-7, "0000.0000,N,00000.0000,E"},
    {"SmallestSouthWest", -2e-6, -2e-6, "0000.0001,S,00000.0001,W"},
    {"BeyondTheRangeHeldAtItsEnd", 95.0, -200.0, "9000.0000,N,18000.0000,W"},
    {"NotANumberIsZero", NAN, 10.0, "0000.0000,N,00000.0000,E"},
};

class Coordinates : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(Coordinates, MinutesRoundedCarryingIntoDegrees) {
  const CoordinateCase& c = GetParam();
  char text[kNmeaCoordinatesMax];
  FormatNmeaCoordinates(c.latitude, c.longitude, text);
  EXPECT_STREQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, Coordinates, ::testing::ValuesIn(kCoordinateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Splits on every comma and keeps empty fields, including one after a trailing comma. The GGA body
// then has 15 fields and RMC has 13, counting the talker field.
std::vector<std::string> Fields(const std::string& body) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t comma; (comma = body.find(',', at)) != std::string::npos; at = comma + 1)
    fields.push_back(body.substr(at, comma - at));
  fields.push_back(body.substr(at));
  return fields;
}

// For any position on or near the earth, GGA and RMC of one record carry the
// same latitude and longitude text, the rounded position the record gives.
TEST(NmeaSet, GgaAndRmcGiveTheSamePosition) {
  // A fixed seed makes every run test the same positions.
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> latitude(-90.0, 90.0);
  std::uniform_real_distribution<double> longitude(-180.0, 180.0);
  std::uniform_real_distribution<double> height(-500.0, 20000.0);
  GeoidModel geoid;
  for (int round = 0; round < 5000; ++round) {
    const double lat = latitude(random) * M_PI / 180.0;
    const double lon = longitude(random) * M_PI / 180.0;
    // A sphere of mean radius is enough here, because the expected text comes from converting the
    // same record below.
    const double radius = 6371000.0 + height(random);
    NavMsg nav = Moving(0x04, 0x12);
    // Coordinates are truncated to whole metres, as the record holds them.
    nav.x = static_cast<int32_t>(radius * std::cos(lat) * std::cos(lon));
    nav.y = static_cast<int32_t>(radius * std::cos(lat) * std::sin(lon));
    nav.z = static_cast<int32_t>(radius * std::sin(lat));
    char gga[kNmeaSentenceMax];
    char rmc[kNmeaSentenceMax];
    BuildFixGgaSentence(nav, geoid, gga);
    BuildRmcSentence(nav, rmc);
    const std::vector<std::string> g = Fields(Body(gga));
    const std::vector<std::string> r = Fields(Body(rmc));
    ASSERT_EQ(g.size(), 15u) << gga;
    ASSERT_EQ(r.size(), 13u) << rmc;
    double latDeg = 0.0;
    double lonDeg = 0.0;
    ConvertNavSolution(nav, &latDeg, &lonDeg, nullptr, nullptr, nullptr);
    char expected[kNmeaCoordinatesMax];
    FormatNmeaCoordinates(latDeg, lonDeg, expected);
    // Latitude, its hemisphere, longitude and its hemisphere are GGA fields 2 to 5 and RMC fields
    // 3 to 6.
    const std::string ggaPosition = g[2] + "," + g[3] + "," + g[4] + "," + g[5];
    ASSERT_EQ(ggaPosition, expected) << gga;
    ASSERT_EQ(r[3] + "," + r[4] + "," + r[5] + "," + r[6], ggaPosition) << gga << rmc;
  }
}

// Whatever the records hold, every sentence stays framed, checksummed and
// within 82 characters, and a burst within its buffer.
TEST(NmeaSet, AnyRecordGivesWellFormedSentences) {
  std::mt19937 random(20261216);
  GeoidModel geoid;
  for (int round = 0; round < 20000; ++round) {
    NavMsg nav;
    TrackerMsg tracker;
    // Random bytes fill both records, so every field, counts and modes included, can take any
    // value.
    auto* a = reinterpret_cast<unsigned char*>(&nav);
    auto* b = reinterpret_cast<unsigned char*>(&tracker);
    for (size_t i = 0; i < sizeof nav; ++i) a[i] = static_cast<unsigned char>(random());
    for (size_t i = 0; i < sizeof tracker; ++i) b[i] = static_cast<unsigned char>(random());
    char burst[kNmeaBurstMax + 16];
    std::memset(burst, 0x5A, sizeof burst);
    ASSERT_LT(BuildNavBurst(nav, geoid, burst), kNmeaBurstMax);
    // The guard byte just past the limit must be untouched, so nothing was written beyond the
    // burst buffer.
    ASSERT_EQ(burst[kNmeaBurstMax], 0x5A);
    // Body is called only for the framing and checksum checks it makes.
    for (const std::string& s : Split(burst)) Body(s);
    std::memset(burst, 0x5A, sizeof burst);
    ASSERT_LT(BuildGsvSentences(tracker, burst), kNmeaBurstMax);
    ASSERT_EQ(burst[kNmeaBurstMax], 0x5A);
    for (const std::string& s : Split(burst)) Body(s);
    // Stops at the first round with a failure and names it, instead of repeating failures across
    // 20000 rounds.
    if (::testing::Test::HasFailure()) FAIL() << "round " << round;
  }
}

}  // namespace
