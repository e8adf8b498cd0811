// NMEA output: checksum, fixed-point text and the GGA sentence, from worked
// sentences to a large randomised set checked against the NMEA 0183 rules.
#include "navmath/nmea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "navmath/coords.h"
#include "tests/worked_records.h"

namespace {

// Returns a record whose fields are all value-initialised to zero except x, y and z, so a test
// varies the position and nothing else.
NavMsg Record(int32_t x, int32_t y, int32_t z) {
  NavMsg nav{};
  nav.x = x;
  nav.y = y;
  nav.z = z;
  return nav;
}

NavMsg WorkedRecord() { return worked::PositionNav(); }

// Builds into a guarded buffer and checks nothing is written past the NUL.
std::string Gga(const NavMsg& nav) {
  // The 256-byte buffer is pre-filled with 0x5A, so any byte the builder writes past its
  // terminating NUL shows up as a changed fill byte.
  char buffer[256];
  std::memset(buffer, 0x5A, sizeof buffer);
  EXPECT_EQ(BuildGgaSentence(nav, buffer), 0);
  // strnlen is bounded by the buffer, so a sentence left without a NUL cannot make the scan run
  // off the array; the length must then stay below kNmeaSentenceMax.
  const std::size_t len = ::strnlen(buffer, sizeof buffer);
  EXPECT_LT(len, static_cast<std::size_t>(kNmeaSentenceMax));
  // The scan starts at len + 1 to skip the NUL itself, and it stops at the first stray byte so
  // that one bad sentence adds one failure.
  for (std::size_t i = len + 1; i < sizeof buffer; ++i) {
    if (buffer[i] != 0x5A) {
      ADD_FAILURE() << "byte " << i << " written behind the sentence";
      break;
    }
  }
  return std::string(buffer, len);
}

// Splits the text before the first '*' at every comma and keeps empty fields, so a GGA sentence
// gives 15 fields: the "$GPGGA" tag, ten filled fields and four empty ones. With no '*', find
// returns npos and the whole string is split.
std::vector<std::string> Fields(const std::string& sentence) {
  const std::string body = sentence.substr(0, sentence.find('*'));
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = body.find(',', start);
    // For the last field comma is npos, so comma - start wraps to a huge count that substr clamps
    // to the rest of the text; the field is stored before the loop breaks.
    fields.push_back(body.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool AllDigits(const std::string& s, std::size_t from, std::size_t count) {
  // A string shorter than from + count fails here, so callers can test fixed positions without a
  // separate length check; a count of 0 passes.
  if (s.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool IsDecimal(const std::string& s, int decimals) {  // [-]digits.decimals
  const std::size_t dot = s.find('.');
  // Exactly `decimals` characters must follow the first dot, with at least one digit before it and
  // an optional leading '-'. With 1 decimal, "-3.5" passes, while ".5" and "3.50" fail.
  if (dot == std::string::npos || s.size() - dot - 1 != static_cast<std::size_t>(decimals))
    return false;
  const std::size_t first = (s[0] == '-') ? 1 : 0;
  return dot > first && AllDigits(s, first, dot - first) && AllDigits(s, dot + 1, decimals);
}

// Every rule a receiving NMEA 0183 parser applies to a GGA sentence; the empty
// string when the sentence passes, else what is wrong.
std::string GgaFault(const std::string& s) {
  if (s.size() > 82) return "longer than 82 characters";
  // The minimum length keeps the offsets taken from the end of the string, such as size - 5,
  // inside it.
  if (s.size() < 11 || s.compare(0, 7, "$GPGGA,") != 0) return "does not start with $GPGGA,";
  if (s.compare(s.size() - 2, 2, "\r\n") != 0) return "no CR LF at the end";
  // The last five characters must be '*', two hex digits, CR and LF.
  const std::size_t star = s.size() - 5;
  if (s[star] != '*') return "no checksum";
  unsigned sum = 0;
  // The checksum XORs every character strictly between the leading '$' and the '*'. The same pass
  // rejects control bytes, bytes above 0x7E and any further '$' or '*'.
  for (std::size_t i = 1; i < star; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E || c == '$' || c == '*') return "unprintable or reserved character";
    sum ^= c;
  }
  char hex[3];
  // %02X gives upper-case digits, so a lower-case checksum in the sentence fails the comparison.
  std::snprintf(hex, sizeof hex, "%02X", sum);
  if (s.compare(star + 1, 2, hex) != 0) return "checksum should be " + std::string(hex);

  const std::vector<std::string> f = Fields(s);
  if (f.size() != 15) return "field count " + std::to_string(f.size());
  const std::string& time = f[1];
  // The time must be hhmmss.sss, exactly 10 characters; the range check that follows rejects hours
  // above 23 and minutes or seconds above 59.
  if (time.size() != 10 || !AllDigits(time, 0, 6) || time[6] != '.' || !AllDigits(time, 7, 3))
    return "time field " + time;
  if (std::stoi(time.substr(0, 2)) > 23 || std::stoi(time.substr(2, 2)) > 59 ||
      std::stoi(time.substr(4, 2)) > 59)
    return "time out of range " + time;
  const std::string& lat = f[2];
  // Latitude is ddmm.mmmm, with at most 90 degrees and 59 minutes.
  if (lat.size() != 9 || !AllDigits(lat, 0, 4) || lat[4] != '.' || !AllDigits(lat, 5, 4))
    return "latitude field " + lat;
  if (std::stoi(lat.substr(0, 2)) > 90 || std::stoi(lat.substr(2, 2)) > 59)
    return "latitude " + lat;
  if (f[3] != "N" && f[3] != "S") return "N/S field " + f[3];
  const std::string& lon = f[4];
  // Longitude is dddmm.mmmm, with at most 180 degrees and 59 minutes.
  if (lon.size() != 10 || !AllDigits(lon, 0, 5) || lon[5] != '.' || !AllDigits(lon, 6, 4))
    return "longitude field " + lon;
  if (std::stoi(lon.substr(0, 3)) > 180 || std::stoi(lon.substr(3, 2)) > 59)
    return "longitude " + lon;
  if (f[5] != "E" && f[5] != "W") return "E/W field " + f[5];
  // Only the qualities 0, 1, 2 and 6 are accepted here.
  if (f[6] != "0" && f[6] != "1" && f[6] != "2" && f[6] != "6") return "quality " + f[6];
  // At least two digits are required, so seven satellites must read "07", while 255 passes as
  // "255".
  if (f[7].size() < 2 || !AllDigits(f[7], 0, f[7].size())) return "satellites " + f[7];
  if (!IsDecimal(f[8], 1)) return "HDOP " + f[8];
  if (!IsDecimal(f[9], 1)) return "altitude " + f[9];
  if (f[10] != "M") return "unit " + f[10];
  // The last four fields, f[11] to f[14], must be present but empty.
  for (int i = 11; i < 15; ++i) {
    if (!f[i].empty()) return "field " + std::to_string(i) + " not empty";
  }
  return "";
}

// ---- Checksum ----

TEST(AppendNmeaChecksum, AppendsStarHexDigitsAndLineEnd) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // An empty body and "AA" both XOR to 00, since equal bytes cancel. 'J' is 0x4A, and a single
  // 0xFF byte must give FF.
  const Case cases[] = {
      {"", "*00\r\n"},
      {"J", "J*4A\r\n"},  // upper-case hex digits
      {"AA", "AA*00\r\n"},
      {"\xFF", "\xFF*FF\r\n"},  // 8-bit text keeps all 8 bits
      {"GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,",
       "GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29\r\n"},
      {"GPGGA,235947.000,9000.0000,N,00000.0000,E,0,00,0.0,0.0,M,,,,",
       "GPGGA,235947.000,9000.0000,N,00000.0000,E,0,00,0.0,0.0,M,,,,*09\r\n"},
  };
  for (const Case& c : cases) {
    char buffer[128];
    std::memset(buffer, 0x5A, sizeof buffer);
    const std::size_t len = std::strlen(c.body);
    // The copy includes the NUL, so AppendNmeaChecksum finds the end of the body by its
    // terminator; bytes after it keep the 0x5A fill.
    std::memcpy(buffer, c.body, len + 1);
    AppendNmeaChecksum(buffer);
    EXPECT_STREQ(buffer, c.expected);
    // Exactly five characters and a new NUL: nothing beyond.
    EXPECT_EQ(buffer[len + 5], '\0');
    EXPECT_EQ(buffer[len + 6], 0x5A);
  }
}

// ---- Fixed-point text ----

TEST(FormatFixed, TruncatesIntoAFixedField) {
  struct Case {
    float value;
    int intDigits, decimals;
    const char* expected;
  };
  // These texts require truncation rather than rounding (59.99999 gives 59.9999) and zero padding
  // to intDigits. Only the low intDigits integer digits are kept (123.456 gives 23.456), -0.0
  // prints with no sign, and a width of 0 or 0 decimals still keeps the dot.
  const Case cases[] = {
      {23.78f, 2, 3, "23.780"},
      {7.5f, 2, 4, "07.5000"},
      {-5.0f, 2, 3, "-5.000"},
      {123.456f, 2, 3, "23.456"},
      {59.99999f, 2, 4, "59.9999"},
      {0.0f, 2, 3, "00.000"},
      {-0.0f, 2, 3, "00.000"},
      {9.99999f, 1, 3, "9.999"},
      {-12.5f, 3, 1, "-12.5"},
      {-123.5f, 3, 1, "-23.5"},  // the sign takes a digit's place; the hundreds go
      {0.5f, 0, 2, ".50"},
      {3.0f, 2, 0, "03."},
      {0.0f, 8, 11, "00000000.00000000000"},
      {42.0f, 5, 1, "00042.0"},
      {0.0009f, 1, 3, "0.000"},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, 0x5A, sizeof out);
    FormatFixed(c.value, c.intDigits, c.decimals, out);
    EXPECT_STREQ(out, c.expected) << c.value << " (" << c.intDigits << ", " << c.decimals << ")";
  }
}

TEST(FormatFixed, ValuesBeyondThe32BitScaleSaturateInsteadOfMisbehaving) {
  // value × 10^(decimals+1) beyond 2^31 (or not a number) cannot be converted
  // plainly; the field must still have its width and hold only digits.
  const float values[] = {1e30f,
                          -1e30f,
                          3e9f,
                          -3e9f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          2147483648.0f,
                          -2147483648.0f,
                          0.5f};
  for (float v : values) {
    for (int decimals = 0; decimals <= 11; ++decimals) {
      // The loop covers every width whose field, intDigits + 1 + decimals, is at most 20
      // characters, which fits with its NUL in the 32-byte buffer.
      for (int intDigits = 0; intDigits + decimals + 1 <= 20; ++intDigits) {
        char out[32];
        std::memset(out, 0x5A, sizeof out);
        FormatFixed(v, intDigits, decimals, out);
        const std::size_t len = ::strnlen(out, sizeof out);
        // Whatever the value, the text has exactly the requested width, and the byte after its NUL
        // is untouched.
        ASSERT_EQ(len, static_cast<std::size_t>(intDigits + 1 + decimals)) << v << " " << out;
        ASSERT_EQ(out[len + 1], 0x5A);
        const std::size_t first = out[0] == '-' ? 1 : 0;
        // The dot must be at index intDigits, and every other position after an optional '-' must
        // be a digit.
        ASSERT_EQ(out[intDigits], '.') << v << " " << out;
        for (std::size_t i = first; i < len; ++i) {
          if (static_cast<int>(i) != intDigits) {
            ASSERT_TRUE(out[i] >= '0' && out[i] <= '9') << out;
          }
        }
      }
    }
  }
  char out[32];
  FormatFixed(1e30f, 2, 3, out);
  // 1e30 × 10^4 saturates at 2147483647. Dividing by 10 drops the extra digit and leaves
  // 214748364, whose last five digits print as "48.364". For the negative value the sign takes one
  // digit's place, which gives "-8.364".
  EXPECT_STREQ(out, "48.364");  // 2147483647 / 10, its last five digits
  FormatFixed(-1e30f, 2, 3, out);
  EXPECT_STREQ(out, "-8.364");
}

// ---- GGA sentence ----

TEST(BuildGgaSentence, WorkedSentences) {
  EXPECT_EQ(Gga(WorkedRecord()),
            "$GPGGA,101723.780,3718.0003,N,12153.9998,W,1,07,1.2,29.9,M,,,,*29\r\n");
  // An all-zero record still yields a full sentence: position 0,0,0 reads as latitude 90 N, and
  // tow 0 prints as 23:59:47.
  EXPECT_EQ(Gga(NavMsg{}), "$GPGGA,235947.000,9000.0000,N,00000.0000,E,0,00,0.0,0.0,M,,,,*09\r\n");

  NavMsg nav = WorkedRecord();
  nav.mode1 = 0x87;  // dead reckoning wins over the differential bit
  // tow counts hundredths of a second (see the 0.01 factor used below), so 500 adds 5 s: 235947
  // becomes 235952.000.
  nav.tow = 500;
  const std::string s = Gga(nav);
  EXPECT_EQ(GgaFault(s), "");
  const std::vector<std::string> f = Fields(s);
  EXPECT_EQ(f[1], "235952.000");
  EXPECT_EQ(f[6], "6");
}

TEST(BuildGgaSentence, FixQualityFromMode) {
  struct Case {
    uint8_t mode1;
    const char* quality;
  };
  // In these cases the low three bits of mode1 decide the quality. A value of 0 gives "0" and 7
  // gives "6" whatever bit 0x80 is. Other values give "1", which becomes "2" when 0x80 is set.
  const Case cases[] = {{0x00, "0"}, {0x80, "0"}, {0x08, "0"}, {0xF8, "0"}, {0x01, "1"},
                        {0x04, "1"}, {0x06, "1"}, {0x81, "2"}, {0x84, "2"}, {0x86, "2"},
                        {0x07, "6"}, {0x87, "6"}, {0xFF, "6"}, {0x7C, "1"}};
  for (const Case& c : cases) {
    NavMsg nav = WorkedRecord();
    nav.mode1 = c.mode1;
    EXPECT_EQ(Fields(Gga(nav))[6], c.quality) << std::hex << int{c.mode1};
  }
}

TEST(BuildGgaSentence, HemispheresAndDegreeFields) {
  struct Case {
    int32_t x, y, z;
    const char* lat;
    const char* ns;
    const char* lon;
    const char* ew;
  };
  // The coordinates are earth-centred metres, placed on the axes at the equatorial radius 6378137
  // and the polar radius 6356752.
  const Case cases[] = {
      {6378137, 0, 0, "0000.0000", "N", "00000.0000", "E"},  // latitude 0 is N, longitude 0 is E
      {0, 6378137, 0, "0000.0000", "N", "09000.0000", "E"},
      {0, -6378137, 0, "0000.0000", "N", "09000.0000", "W"},
      {-6378137, 0, 0, "0000.0000", "N", "18000.0000", "E"},  // atan2 gives +180
      {0, 0, -6356752, "9000.0000", "S", "00000.0000", "E"},
      {-2684419, 4312700, -3843949, "3718.0003", "S", "12153.9998", "E"},
      // Longitude 179.99999997 and 0.00000003 W: the minutes are within a float's
      // rounding of 60 and must not print as "60.0000".
      {INT32_MIN, 1, 0, "0000.0000", "N", "17959.9999", "E"},
      {INT32_MIN, -1, 0, "0000.0000", "N", "17959.9999", "W"},
      {INT32_MAX, -1, 0, "0000.0000", "N", "00000.0000", "W"},
  };
  for (const Case& c : cases) {
    const std::string s = Gga(Record(c.x, c.y, c.z));
    SCOPED_TRACE(s);
    ASSERT_EQ(GgaFault(s), "");
    const std::vector<std::string> f = Fields(s);
    EXPECT_EQ(f[2], c.lat);
    EXPECT_EQ(f[3], c.ns);
    EXPECT_EQ(f[4], c.lon);
    EXPECT_EQ(f[5], c.ew);
  }
}

TEST(BuildGgaSentence, ExtremeRecordsStayValidAndWithin82Characters) {
  struct Case {
    const char* name;
    int32_t x, y, z;
    const char* altitude;  // null: any valid number
  };
  const Case cases[] = {
      {"largest coordinates", INT32_MAX, INT32_MAX, INT32_MAX, nullptr},
      {"smallest coordinates", INT32_MIN, INT32_MIN, INT32_MIN, nullptr},
      {"mixed extremes", INT32_MIN, INT32_MAX, INT32_MIN, nullptr},
      {"deep below the surface", 1000, 2000, -3000, nullptr},
      // Inside the earth the three steps diverge: heights of 2.4e16 m and -4.6e14 m.
      // The printed altitude is clamped to what the field can carry.
      {"divergent, far above", 20250, 0, 519750, "9999999999.9"},
      {"divergent, far below", 354600, 0, 382700, "-9999999999.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMsg nav = Record(c.x, c.y, c.z);
    // tow 0xFFFFFFFF is 42949672.95 s. Less 497 whole days, that leaves 8872.95 s, or 02:27:52.95.
    // The expected 02:27:39.95 is 13 s earlier, the same shift that puts tow 0 at 23:59:47.
    nav.tow = 0xFFFFFFFF;
    // hdop counts steps of 0.2, so 255 prints as 51.0.
    nav.hdop = 255;
    nav.svCount = 255;
    nav.mode1 = 0xFF;
    nav.vx = nav.vy = nav.vz = INT16_MIN;
    const std::string s = Gga(nav);
    ASSERT_EQ(GgaFault(s), "") << s;
    const std::vector<std::string> f = Fields(s);
    EXPECT_EQ(f[1], "022739.950");
    EXPECT_EQ(f[7], "255");
    EXPECT_EQ(f[8], "51.0");
    if (c.altitude) {
      EXPECT_EQ(f[9], c.altitude);
    } else {
      // Printed as it is, rounded to a decimal, when the field holds it.
      double h = 0;
      // Only the height is requested; the other outputs are passed as null. The tolerance of 0.051
      // covers rounding to one decimal.
      ConvertNavSolution(nav, nullptr, nullptr, &h, nullptr, nullptr);
      EXPECT_NEAR(std::strtod(f[9].c_str(), nullptr), h, 0.051);
    }
  }
}

TEST(BuildGgaSentence, RandomRecordsAreValidNmea) {
  // The fixed seed makes a failing record reproducible from its printed fields.
  std::mt19937_64 rng(82);
  for (int i = 0; i < 300000; ++i) {
    NavMsg nav{};
    // A bit count from 0 to 32 sets the coordinate scale, so tiny, medium and full-range positions
    // all occur; 32 draws any int32 value.
    const int bits = static_cast<int>(rng() % 33);
    auto coordinate = [&] {
      if (bits == 32) return static_cast<int32_t>(static_cast<uint32_t>(rng()));
      const int64_t span = int64_t{1} << bits;
      // The draw is uniform over [-2^bits, 2^bits], which holds 2 * span + 1 values.
      return static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * span + 1)) - span);
    };
    nav.x = coordinate();
    nav.y = coordinate();
    nav.z = coordinate();
    nav.vx = static_cast<int16_t>(rng());
    nav.vy = static_cast<int16_t>(rng());
    nav.vz = static_cast<int16_t>(rng());
    nav.mode1 = static_cast<uint8_t>(rng());
    nav.hdop = static_cast<uint8_t>(rng());
    nav.mode2 = static_cast<uint8_t>(rng());
    nav.week = static_cast<uint16_t>(rng());
    // Half the records use any 32-bit tow. The other half stay below 60480000 hundredths, which is
    // one week of 604800 s.
    nav.tow = (rng() & 1) ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 60480000);
    nav.svCount = static_cast<uint8_t>(rng());
    const std::string s = Gga(nav);
    const std::string fault = GgaFault(s);
    ASSERT_EQ(fault, "") << s << " from " << nav.x << " " << nav.y << " " << nav.z << " tow "
                         << nav.tow;
  }
}

TEST(BuildGgaSentence, FieldsCarryTheConvertedPositionAndTime) {
  // Read the sentence back as a client would and compare with the conversion:
  // degrees and minutes truncated, never rounded up.
  std::mt19937_64 rng(5);
  // The draw is uniform over ±6400 km on each axis. Points closer than 3000 km to the centre are
  // skipped below.
  std::uniform_int_distribution<int32_t> coord(-6400000, 6400000);
  for (int i = 0; i < 20000; ++i) {
    NavMsg nav = Record(coord(rng), coord(rng), coord(rng));
    // Far enough from the centre for the conversion to converge (heights above -3400 km).
    const double r2 = double(nav.x) * nav.x + double(nav.y) * nav.y + double(nav.z) * nav.z;
    if (r2 < 3e6 * 3e6) continue;
    nav.tow = static_cast<uint32_t>(rng() % 60480000);
    nav.hdop = static_cast<uint8_t>(rng());
    double lat = 0, lon = 0, h = 0;
    ConvertNavSolution(nav, &lat, &lon, &h, nullptr, nullptr);
    const std::string s = Gga(nav);
    ASSERT_EQ(GgaFault(s), "") << s;
    const std::vector<std::string> f = Fields(s);

    // A client reads the field back as degrees plus minutes / 60.
    const double latText = std::stoi(f[2].substr(0, 2)) + std::stod(f[2].substr(2)) / 60.0;
    const double lonText = std::stoi(f[4].substr(0, 3)) + std::stod(f[4].substr(3)) / 60.0;
    // Truncation to 1e-4 minutes, plus the single-precision minutes (4e-6 minutes).
    const double below = 1e-4 / 60.0 + 1e-7, above = 1e-7;
    const double latAbs = std::fabs(lat), lonAbs = std::fabs(lon);
    ASSERT_TRUE(latText <= latAbs + above && latText >= latAbs - below) << s << lat;
    ASSERT_TRUE(lonText <= lonAbs + above && lonText >= lonAbs - below) << s << lon;
    ASSERT_EQ(f[3], lat >= 0 ? "N" : "S");
    ASSERT_EQ(f[5], lon < 0 ? "W" : "E");
    // The altitude allows one-decimal rounding plus a relative term for very large heights.
    ASSERT_NEAR(std::stod(f[9]), h, 0.05 + 1e-9 * std::fabs(h)) << s;
    ASSERT_NEAR(std::stod(f[8]), nav.hdop * 0.2, 0.05 + 1e-12) << s;

    int hours, minutes;
    double seconds;
    // GpsTowToUtcTime takes seconds, hence the conversion from hundredths.
    GpsTowToUtcTime(nav.tow * 0.01, hours, minutes, seconds);
    const double textSeconds = std::stod(f[1].substr(4));
    ASSERT_EQ(std::stoi(f[1].substr(0, 2)), hours) << s;
    ASSERT_EQ(std::stoi(f[1].substr(2, 2)), minutes) << s;
    ASSERT_NEAR(textSeconds, seconds, 0.0011) << s;
  }
}

}  // namespace
