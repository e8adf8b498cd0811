// krel track and krel stats as a user runs them: known navigation messages in
// a stream and in a capture, golden track lines, GPX and KML read back with a
// real XML parser, and accuracy figures worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/krel.h"
#include "link/capture_file.h"
#include "tool_fixture.h"

namespace {

using namespace tooltest;

void AppendNav(Bytes& stream, const NavMsg& nav) {
  uint8_t frame[kFrameBufferSize];
  int32_t length = 0;
  ASSERT_EQ(EncodeMessage(MID_NAV, &nav, sizeof nav, frame, length), 0u);
  stream.insert(stream.end(), frame, frame + length);
}

NavMsg Nav(int32_t x, int32_t y, int32_t z, uint8_t mode1, uint8_t mode2, uint16_t week,
           uint32_t tow) {
  NavMsg nav{};
  nav.x = x;
  nav.y = y;
  nav.z = z;
  nav.mode1 = mode1;
  nav.mode2 = mode2;
  nav.week = week;
  nav.tow = tow;
  nav.hdop = 6;
  nav.svCount = 7;
  return nav;
}

// The worked GGA position (37 18.0003 N, 121 53.9998 W, 29.9 m), as a 3D fix,
// then fixes that do not count, then a validated 2D DGPS fix moving at 5 m/s
// whose week (1000) is taken as after the rollover.
Bytes TrackStream() {
  Bytes s = {0x24, 0x47, 0x13};  // noise
  AppendNav(s, Nav(-2684419, -4312700, 3843949, 0x04, 0x10, 2200, 12345678));
  AppendNav(s, Nav(-2684419, -4312700, 3843949, 0x07, 0x02, 2200, 12345778));  // dead reckoning
  AppendNav(s, Nav(-2684419, -4312700, 3843949, 0x44, 0x02, 2200, 12345878));  // bad DOP
  AppendNav(s, Nav(-2684419, -4312700, 3843949, 0x00, 0x02, 2200, 12345978));  // no solution
  NavMsg moving = Nav(-2684419, -4312700, 3843949, 0x83, 0x12, 1000, 500);
  moving.vz = 40;  // 5 m/s, all of it along the earth's axis
  AppendNav(s, moving);
  return s;
}

const char kCsvHeader[] =
    "utc,latitude,longitude,height_m,speed_mps,heading_deg,fix,hdop,satellites,validated\n";
const char kFirstRow[] =
    "2022-03-07T10:17:23.780Z,37.3000050,-121.8999969,29.9,0.00,0.0,3D,1.2,7,0\n";
// tow 5 s in week 2024: 12 s before the GPS week began, in UTC the previous day.
const char kSecondRow[] =
    "2018-10-20T23:59:52.000Z,37.3000050,-121.8999969,29.9,5.00,0.0,2D+DGPS,1.2,7,1\n";

class KrelTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    stream_ = dir_.File("track.bin");
    ASSERT_TRUE(WriteFile(stream_, TrackStream()));
  }
  TempDir dir_;
  std::string stream_;
};

TEST_F(KrelTrackTest, CsvHasEveryValidFixAndOnlyThose) {
  const RunResult csv = RunKrel({"track", stream_});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, std::string(kCsvHeader) + kFirstRow + kSecondRow);
  EXPECT_EQ(RunKrel({"track", "--csv", "--validated", stream_}).out,
            std::string(kCsvHeader) + kSecondRow);
  // The same stream as a capture in two reads gives the same track.
  const Bytes bytes = TrackStream();
  Bytes capture(16);
  CaptureHeader(capture.data());
  for (size_t at : {size_t{0}, bytes.size() / 2}) {
    const size_t n = at == 0 ? bytes.size() / 2 : bytes.size() - at;
    uint8_t head[kCaptureRecordHeaderSize];
    CaptureRecordHeader(1000 + at, bytes.data() + at, static_cast<uint32_t>(n), 0, head);
    capture.insert(capture.end(), head, head + sizeof head);
    capture.insert(capture.end(), bytes.begin() + at, bytes.begin() + at + n);
  }
  ASSERT_TRUE(WriteFile(dir_.File("track.krc"), capture));
  EXPECT_EQ(RunKrel({"track", dir_.File("track.krc")}).out, csv.out);
}

// Reads the document with Python's XML parser (expat) and prints the fields
// of each point, one line each; a document that is not well-formed fails.
std::string ParsedFields(const std::string& path, const char* script) {
  const RunResult r = RunProgram({"/usr/bin/python3", "-c", script, path});
  if (r.exitCode != 0) return "parse failed: " + r.err;
  return r.out;
}

TEST_F(KrelTrackTest, GpxParsesBackFieldByField) {
  const std::string gpx = dir_.File("track.gpx");
  ASSERT_EQ(RunKrel({"track", "--gpx", stream_}, "/dev/null", gpx).exitCode, 0);
  const char* script = R"(
import sys, xml.etree.ElementTree as ET
g = '{http://www.topografix.com/GPX/1/1}'
k = '{urn:miravo:krel:track:1}'
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == g + 'gpx' and root.get('version') == '1.1'
for p in root.iter(g + 'trkpt'):
    e = p.find(g + 'extensions')
    print(p.get('lat'), p.get('lon'), p.findtext(g + 'ele'), p.findtext(g + 'time'),
          p.findtext(g + 'fix'), p.findtext(g + 'sat'), p.findtext(g + 'hdop'),
          e.findtext(k + 'speed'), e.findtext(k + 'course'), e.findtext(k + 'validated'))
)";
  EXPECT_EQ(ParsedFields(gpx, script),
            "37.3000050 -121.8999969 29.9 2022-03-07T10:17:23.780Z 3d 7 1.2 0.00 0.0 0\n"
            "37.3000050 -121.8999969 29.9 2018-10-20T23:59:52.000Z dgps 7 1.2 5.00 0.0 1\n");
}

TEST_F(KrelTrackTest, KmlParsesBackFieldByField) {
  const std::string kml = dir_.File("track.kml");
  ASSERT_EQ(RunKrel({"track", "--kml", stream_}, "/dev/null", kml).exitCode, 0);
  const char* script = R"(
import sys, xml.etree.ElementTree as ET
n = '{http://www.opengis.net/kml/2.2}'
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == n + 'kml'
line = root.find('.//' + n + 'LineString/' + n + 'coordinates').text.split()
print('line', ' '.join(line))
for p in root.iter(n + 'Placemark'):
    if p.find(n + 'Point') is None: continue
    data = {d.get('name'): d.findtext(n + 'value') for d in p.iter(n + 'Data')}
    print(p.findtext(n + 'TimeStamp/' + n + 'when'), p.findtext('.//' + n + 'coordinates'),
          data['speed'], data['heading'], data['fix'], data['hdop'], data['satellites'],
          data['validated'])
)";
  EXPECT_EQ(ParsedFields(kml, script),
            "line -121.8999969,37.3000050,29.9 -121.8999969,37.3000050,29.9\n"
            "2022-03-07T10:17:23.780Z -121.8999969,37.3000050,29.9 0.00 0.0 3D 1.2 7 0\n"
            "2018-10-20T23:59:52.000Z -121.8999969,37.3000050,29.9 5.00 0.0 2D+DGPS 1.2 7 1\n");
}

// Four 3D fixes on the equator at longitude 0, where north, east and up are
// exactly the earth-centred z, y and x: offsets (N, E, U) of (3, 4, 1),
// (0, -5, -1), (-6, 8, 0) and (0, 1, 0) metres.
Bytes CloudStream() {
  Bytes s;
  const int offsets[4][3] = {{3, 4, 1}, {0, -5, -1}, {-6, 8, 0}, {0, 1, 0}};
  for (const auto& o : offsets)
    AppendNav(s, Nav(6378137 + o[2], o[1], o[0], 0x04, 0x02, 2200, 100));
  return s;
}

TEST(KrelStats, FiguresAroundAnOriginAndAroundTheMean) {
  TempDir dir;
  const std::string cloud = dir.File("cloud.bin");
  ASSERT_TRUE(WriteFile(cloud, CloudStream()));
  // Around the origin: horizontal errors 5, 5, 10 and 1 m; sample deviations
  // sqrt(14.25), sqrt(30), sqrt(2/3); 2DRMS = 2 sqrt(151 / 4).
  const RunResult origin = RunKrel({"stats", "--origin", "0,0,0", cloud});
  EXPECT_EQ(origin.exitCode, 0) << origin.err;
  EXPECT_EQ(origin.out,
            "count: 4\n"
            "mean: -0.0000068,0.0000180,0.00\n"
            "origin: 0.0000000,0.0000000,0.00\n"
            "mean offset: north -0.750 m, east 2.000 m, up 0.000 m\n"
            "sd: north 3.775 m, east 5.477 m, up 0.816 m\n"
            "cep50: 5.000 m\n"
            "cep95: 10.000 m\n"
            "2drms: 12.288 m\n"
            "max: horizontal 10.000 m, 3d 10.000 m\n");
  // Around the mean (north -0.75, east 2): errors 4.25, 7.040, 7.973 and 1.25.
  const RunResult mean = RunKrel({"stats", cloud});
  EXPECT_EQ(mean.exitCode, 0) << mean.err;
  EXPECT_NE(mean.out.find("origin: mean\n"), std::string::npos) << mean.out;
  EXPECT_NE(mean.out.find("sd: north 3.775 m, east 5.477 m, up 0.816 m\n"), std::string::npos);
  EXPECT_NE(mean.out.find("cep50: 4.250 m\ncep95: 7.973 m\n2drms: 11.522 m\n"), std::string::npos)
      << mean.out;
  EXPECT_NE(mean.out.find("max: horizontal 7.973 m, 3d 7.973 m\n"), std::string::npos);
}

TEST(KrelStats, RefusalsAndHelp) {
  TempDir dir;
  const std::string empty = dir.File("empty.bin");
  ASSERT_TRUE(WriteFile(empty, {}));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* inError;
  };
  const Case cases[] = {
      {{"stats", "--origin", "91,0", empty}, 2, "--origin needs LAT,LON"},
      {{"stats", "--origin", "1", empty}, 2, "--origin needs LAT,LON"},
      {{"stats", "--origin", "1,2,3,4", empty}, 2, "--origin needs LAT,LON"},
      {{"stats", "--origin"}, 2, "--origin needs LAT,LON"},
      {{"stats", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"stats", dir.File("missing")}, 2, "cannot open"},
      {{"stats", empty}, 1, "no valid fix"},
      {{"track", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"track", "a", "b"}, 2, "only one FILE"},
      {{"track", dir.File("missing")}, 2, "cannot open"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunKrel(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
    EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
  }
  const RunResult stats = RunKrel({"stats", "--help"});
  EXPECT_EQ(stats.exitCode, 0);
  EXPECT_NE(stats.out.find("nearest rank"), std::string::npos);
  EXPECT_NE(stats.out.find("2drms"), std::string::npos);
  const RunResult track = RunKrel({"track", "--help"});
  EXPECT_EQ(track.exitCode, 0);
  EXPECT_NE(track.out.find("GPX 1.1"), std::string::npos);
}

}  // namespace
