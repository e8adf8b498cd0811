// The metrics text: the exposition format for known figures, label escaping,
// the figures taken from the navigation and tracking records, the address.
#include <gtest/gtest.h>

#include <string>

#include "codec/encoder.h"
#include "link/metrics_feed.h"
#include "link/metrics_server.h"
#include "link/metrics_text.h"

namespace {

// Every optional figure is marked known here, while the hub and publisher flags stay unset, so
// their series should not appear in the text rendered from this state.
MetricsSnapshot SmallState() {
  MetricsSnapshot s;
  s.portOpen = true;
  s.fixValid = true;
  s.fixMode = 4;
  s.satellitesUsed = 6;
  s.satellitesTracked = 8;
  s.haveHdop = true;
  s.hdop = 1.2;
  s.haveCno = true;
  s.cnoMean = 41.5;
  s.haveFixAge = true;
  s.fixAgeSeconds = 0.25;
  // Only ids 2 and 4 get counts, and the expected text below has frames_total lines for just those
  // two ids.
  s.frames.frames[2] = 10;
  s.frames.frames[4] = 9;
  s.frames.bytes = 1000;
  s.frames.badChecksum = 1;
  s.frames.badLength = 2;
  s.frames.badEnd = 3;
  s.frames.skipped = 4;
  s.logLinesWritten = 20;
  s.logLinesLost = 0;
  return s;
}

// The whole rendered text is compared at once, so the order of the series, every HELP and TYPE
// line, the label quoting and the number forms (1.2, 41.5, 0.25 with no trailing zeros) are all
// fixed by this test; changing any help text means changing this string too.
TEST(MetricsText, SmallStateInTheExpositionFormat) {
  std::string text;
  // A plain label value such as "COM3" needs no escaping, so it appears in every series exactly as
  // given.
  MetricsRenderText(SmallState(), "COM3", text);
  const char* expected =
      "# HELP miravo_port_open 1 while the receiver's port is open and not hung up, else 0.\n"
      "# TYPE miravo_port_open gauge\n"
      "miravo_port_open{receiver=\"COM3\"} 1\n"
      "# HELP miravo_fix_valid 1 while the last navigation solution is a 2D or 3D fix without "
      "bad DOP, else 0.\n"
      "# TYPE miravo_fix_valid gauge\n"
      "miravo_fix_valid{receiver=\"COM3\"} 1\n"
      "# HELP miravo_fix_mode Solution type of the last navigation message: 0 none, 1 one "
      "satellite, 2 two satellites, 3 2D, 4 3D, 5 2D least squares, 6 3D least squares, 7 dead "
      "reckoning.\n"
      "# TYPE miravo_fix_mode gauge\n"
      "miravo_fix_mode{receiver=\"COM3\"} 4\n"
      "# HELP miravo_satellites_used Satellites used in the last navigation solution.\n"
      "# TYPE miravo_satellites_used gauge\n"
      "miravo_satellites_used{receiver=\"COM3\"} 6\n"
      "# HELP miravo_satellites_tracked Channels tracking a satellite with a signal.\n"
      "# TYPE miravo_satellites_tracked gauge\n"
      "miravo_satellites_tracked{receiver=\"COM3\"} 8\n"
      "# HELP miravo_hdop Horizontal dilution of precision of the valid fix.\n"
      "# TYPE miravo_hdop gauge\n"
      "miravo_hdop{receiver=\"COM3\"} 1.2\n"
      "# HELP miravo_satellites_used_cno_dbhz Mean carrier-to-noise density of the satellites "
      "used, in dB-Hz.\n"
      "# TYPE miravo_satellites_used_cno_dbhz gauge\n"
      "miravo_satellites_used_cno_dbhz{receiver=\"COM3\"} 41.5\n"
      "# HELP miravo_last_fix_age_seconds Seconds since the last valid fix.\n"
      "# TYPE miravo_last_fix_age_seconds gauge\n"
      "miravo_last_fix_age_seconds{receiver=\"COM3\"} 0.25\n"
      "# HELP miravo_frames_total Good frames received, by message id.\n"
      "# TYPE miravo_frames_total counter\n"
      "miravo_frames_total{receiver=\"COM3\",id=\"2\"} 10\n"
      "miravo_frames_total{receiver=\"COM3\",id=\"4\"} 9\n"
      "# HELP miravo_frame_faults_total Frames refused: kind checksum (no match), length (0 or "
      "too long), end (no end bytes).\n"
      "# TYPE miravo_frame_faults_total counter\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"checksum\"} 1\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"length\"} 2\n"
      "miravo_frame_faults_total{receiver=\"COM3\",kind=\"end\"} 3\n"
      "# HELP miravo_received_bytes_total Bytes read from the receiver and examined.\n"
      "# TYPE miravo_received_bytes_total counter\n"
      "miravo_received_bytes_total{receiver=\"COM3\"} 1000\n"
      "# HELP miravo_skipped_bytes_total Bytes passed over between frames.\n"
      "# TYPE miravo_skipped_bytes_total counter\n"
      "miravo_skipped_bytes_total{receiver=\"COM3\"} 4\n"
      "# HELP miravo_log_lines_written_total Lines of the current or last log written whole.\n"
      "# TYPE miravo_log_lines_written_total counter\n"
      "miravo_log_lines_written_total{receiver=\"COM3\"} 20\n"
      "# HELP miravo_log_lines_lost_total Lines of the current or last log lost to failed "
      "writes.\n"
      "# TYPE miravo_log_lines_lost_total counter\n"
      "miravo_log_lines_lost_total{receiver=\"COM3\"} 0\n";
  // A mismatch prints both strings, which is the quickest way to find the line that moved.
  EXPECT_EQ(text, expected);
}

// Figures that are not known are left out, never shown as NaN or a made-up
// number; the hub's and the publisher's appear only while they run.
TEST(MetricsText, SeriesPresentOnlyWhenKnown) {
  // Each case edits its own copy of SmallState; the text must contain every string in present and
  // none in absent.
  struct Case {
    const char* name;
    void (*change)(MetricsSnapshot&);
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"NoFix",
       [](MetricsSnapshot& s) {
         // Clearing the have flags must remove the HDOP, C/No and fix-age series entirely, while
         // fix_valid is still rendered, now as 0.
         s.fixValid = false;
         s.haveHdop = false;
         s.haveCno = false;
         s.haveFixAge = false;
       },
       {"miravo_fix_valid{receiver=\"R\"} 0\n"},
       {"miravo_hdop", "miravo_satellites_used_cno_dbhz", "miravo_last_fix_age_seconds", "NaN",
        "miravo_hub_", "miravo_publisher_"}},
      {"HubAndPublisher",
       [](MetricsSnapshot& s) {
         // Setting haveHub and havePublisher is what brings the hub and publisher series into the
         // text; their values are checked in the lines that follow.
         s.haveHub = true;
         s.hub.clients = 3;
         s.hub.dropped = 2;
         s.hub.refused = 1;
         s.hub.bytesSent = 4096;
         s.havePublisher = true;
         s.publisherConnected = true;
         s.publisherDrops = 7;
       },
       {"# TYPE miravo_hub_clients gauge\nmiravo_hub_clients{receiver=\"R\"} 3\n",
        "# TYPE miravo_hub_dropped_clients_total counter\n"
        "miravo_hub_dropped_clients_total{receiver=\"R\"} 2\n",
        "miravo_hub_refused_clients_total{receiver=\"R\"} 1\n",
        "miravo_hub_sent_bytes_total{receiver=\"R\"} 4096\n",
        "# TYPE miravo_publisher_connected gauge\nmiravo_publisher_connected{receiver=\"R\"} 1\n",
        "# TYPE miravo_publisher_dropped_total counter\n"
        "miravo_publisher_dropped_total{receiver=\"R\"} 7\n"},
       {"NaN"}},
  };
  // A fresh SmallState for each case keeps one case's changes from leaking into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsSnapshot s = SmallState();
    c.change(s);
    std::string text;
    MetricsRenderText(s, "R", text);
    // The streamed string names the missing or unwanted piece when a check fails.
    for (const char* p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p;
    for (const char* a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
  }
}

// Backslash, double quote and newline are escaped; every other byte, UTF-8 included, passes
// through, and an empty value stays empty.
TEST(MetricsText, LabelValuesEscaped) {
  struct Case {
    const char* value;
    const char* escaped;
  };
  const Case cases[] = {
      {"COM3", "COM3"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"roof \xc3\xa9t\xc3\xa9", "roof \xc3\xa9t\xc3\xa9"},  // UTF-8 as it is
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    MetricsEscapeLabel(c.value, out);
    EXPECT_EQ(out, c.escaped) << c.value;
    std::string text;
    // A default snapshot renders port_open as 0, and its receiver label must carry the same
    // escaping that MetricsEscapeLabel produced.
    MetricsRenderText(MetricsSnapshot{}, c.value, text);
    EXPECT_NE(text.find(std::string("miravo_port_open{receiver=\"") + c.escaped + "\"} 0\n"),
              std::string::npos)
        << text;
  }
}

// The figures of the navigation and tracking records: the valid fix, HDOP,
// and the mean C/No of the satellites used that are tracked.
TEST(MetricsText, FiguresFromTheRecords) {
  NavMsg nav{};
  nav.mode1 = NAV_FIX_3D;
  // The raw HDOP is scaled, so a raw 6 must read as 1.2.
  nav.hdop = 6;  // 1.2
  nav.svCount = 3;
  nav.prn[0] = 5;
  nav.prn[1] = 9;
  // Satellite 17 is used but has no tracking channel, so it adds nothing to the C/No mean.
  nav.prn[2] = 17;  // used, not in the tracking record
  TrackerMsg tracker{};
  tracker.channelCount = 4;
  tracker.channel[0].svid = 5;
  // Used satellites 5 (C/No 40) and 9 (C/No 45) give a mean of (40 + 45) / 2 = 42.5; satellite 12,
  // at 30, is tracked but not used, so it is left out.
  for (uint8_t& v : tracker.channel[0].cno) v = 40;
  tracker.channel[1].svid = 9;
  for (uint8_t& v : tracker.channel[1].cno) v = 45;
  tracker.channel[2].svid = 12;  // tracked, not used
  for (uint8_t& v : tracker.channel[2].cno) v = 30;
  // This channel's C/No values stay zero, so it is not counted as tracked: 3 of the 4 channels
  // count.
  tracker.channel[3].svid = 20;  // no signal
  MetricsSnapshot s;
  MetricsFromRecords(nav, tracker, s);
  EXPECT_TRUE(s.fixValid);
  EXPECT_EQ(s.fixMode, 4);
  EXPECT_EQ(s.satellitesUsed, 3);
  EXPECT_EQ(s.satellitesTracked, 3);
  ASSERT_TRUE(s.haveHdop);
  EXPECT_DOUBLE_EQ(s.hdop, 1.2);
  ASSERT_TRUE(s.haveCno);
  EXPECT_DOUBLE_EQ(s.cnoMean, 42.5);

  // The bad-DOP flag makes the fix invalid and drops HDOP, but the solution type read from mode1
  // is still 3D, so fixMode stays 4.
  nav.mode1 = NAV_FIX_3D | NAV_MODE1_BAD_DOP;
  MetricsFromRecords(nav, tracker, s);
  EXPECT_FALSE(s.fixValid);
  EXPECT_FALSE(s.haveHdop);
  EXPECT_EQ(s.fixMode, 4);

  // The snapshot from the earlier calls is reused, so this checks that all-zero records overwrite
  // its fields: haveCno goes from true to false and satellitesUsed from 3 to 0.
  NavMsg none{};
  TrackerMsg nothing{};
  MetricsFromRecords(none, nothing, s);
  EXPECT_FALSE(s.fixValid);
  EXPECT_FALSE(s.haveCno);
  EXPECT_EQ(s.satellitesUsed, 0);
  EXPECT_EQ(s.satellitesTracked, 0);
}

// The endpoint's address: [HOST:]PORT, loopback unless a host is given.
TEST(MetricsAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A bare port binds loopback; an IPv6 host needs brackets, because "::1:9100" cannot be split;
  // port 0 is taken, while 65536, an empty host or port, and digits mixed with letters are
  // refused.
  const Case cases[] = {
      {"9100", true, "127.0.0.1", 9100},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100},
      {"gps-host:0", true, "gps-host", 0},
      {"[::1]:9100", true, "::1", 9100},
      {"::1:9100", false, "", 0},
      {":9100", false, "", 0},
      {"host:", false, "", 0},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"91a0", false, "", 0},
      {"[::1]9100", false, "", 0},
  };
  for (const Case& c : cases) {
    // The outputs are preset so a refused text can be shown to leave them untouched.
    char host[kNetHostSize] = "unchanged";
    int port = -1;
    char why[128] = "";
    EXPECT_EQ(NetParseHostPort(c.text, host, port, why, sizeof why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      // On failure the host is never written and the reason is never empty.
      EXPECT_STREQ(host, "unchanged") << c.text;
      EXPECT_NE(why[0], '\0') << c.text;
    }
  }
}

}  // namespace
