// krel track [--gpx|--kml|--csv] FILE: the track of every valid fix of a
// GPS-port stream or capture, as CSV, GPX 1.1 or KML 2.2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/krel_args.h"
#include "tools/krel_commands.h"
#include "tools/krel_fixes.h"

namespace {

void PrintTrackUsage(FILE* out) {
  std::fputs(
      "usage: krel track [--gpx|--kml|--csv] [--validated] [FILE]\n"
      "\n"
      "Prints the track of every valid fix in a GPS-port byte stream or capture (FILE,\n"
      "or standard input when FILE is missing or '-'): UTC time (from week and time\n"
      "of week), latitude, longitude, height, speed, heading, fix mode, HDOP and the\n"
      "satellites used, and whether the receiver marked it validated. A valid fix is\n"
      "a navigation message with a 2D or 3D solution and no bad-DOP flag.\n"
      "\n"
      "options:\n"
      "  --csv     comma-separated values with a header line (default)\n"
      "  --gpx     GPX 1.1: one track segment; speed and course as extensions\n"
      "  --kml     KML 2.2: the track as a line, and a point per fix with its data\n"
      "  --validated  only the fixes the receiver marked validated\n"
      "  --help    show this text\n"
      "\n"
      "Exit status: 0; 1 for a damaged capture (the fixes of its good records are\n"
      "printed); 2 on a bad argument or a file that cannot be read.\n",
      out);
}

enum class Format { Csv, Gpx, Kml };

// Looks the argument up in a small table; format is written only on a match, so a non-format
// argument leaves the caller's value untouched.
bool IsFormatOption(const char* arg, Format& format) {
  const struct {
    const char* option;
    Format format;
  } kOptions[] = {{"--csv", Format::Csv}, {"--gpx", Format::Gpx}, {"--kml", Format::Kml}};
  for (const auto& o : kOptions) {
    if (std::strcmp(arg, o.option) == 0) {
      format = o.format;
      return true;
    }
  }
  return false;
}

// Anything that is not 3D is named 2D; the callers add the DGPS mark themselves.
const char* FixName(const Fix& f) { return f.threeD ? "3D" : "2D"; }

// Columns follow the header that PrintHead writes. The fix column reads, for example, "3D+DGPS",
// and validated is written as 1 or 0.
void PrintCsv(const Fix& f) {
  char time[40];
  FormatFixTime(f, time, sizeof time);
  std::printf("%s,%.7f,%.7f,%.1f,%.2f,%.1f,%s%s,%.1f,%d,%d\n", time, f.latitude, f.longitude,
              f.height, f.speed, f.heading, FixName(f), f.dgps ? "+DGPS" : "", f.hdop, f.satellites,
              f.validated ? 1 : 0);
}

// For the fix element, DGPS takes precedence over the dimension: a 3D DGPS fix is written as
// "dgps". Speed, course and the validated flag go in the krel namespace that PrintHead declares.
void PrintGpx(const Fix& f) {
  char time[40];
  FormatFixTime(f, time, sizeof time);
  std::printf(
      "      <trkpt lat=\"%.7f\" lon=\"%.7f\">\n"
      "        <ele>%.1f</ele>\n"
      "        <time>%s</time>\n"
      "        <fix>%s</fix>\n"
      "        <sat>%d</sat>\n"
      "        <hdop>%.1f</hdop>\n"
      "        <extensions><krel:speed>%.2f</krel:speed><krel:course>%.1f</krel:course>"
      "<krel:validated>%d</krel:validated></extensions>\n"
      "      </trkpt>\n",
      f.latitude, f.longitude, f.height, time,
      f.dgps     ? "dgps"
      : f.threeD ? "3d"
                 : "2d",
      f.satellites, f.hdop, f.speed, f.heading, f.validated ? 1 : 0);
}

// The placemark is named by its UTC time. KML coordinates put longitude before latitude, the
// reverse of the GPX attributes, and the height is absolute.
void PrintKmlPoint(const Fix& f) {
  char time[40];
  FormatFixTime(f, time, sizeof time);
  std::printf(
      "      <Placemark>\n"
      "        <name>%s</name>\n"
      "        <TimeStamp><when>%s</when></TimeStamp>\n"
      "        <ExtendedData>\n"
      "          <Data name=\"speed\"><value>%.2f</value></Data>\n"
      "          <Data name=\"heading\"><value>%.1f</value></Data>\n"
      "          <Data name=\"fix\"><value>%s%s</value></Data>\n"
      "          <Data name=\"hdop\"><value>%.1f</value></Data>\n"
      "          <Data name=\"satellites\"><value>%d</value></Data>\n"
      "          <Data name=\"validated\"><value>%d</value></Data>\n"
      "        </ExtendedData>\n"
      "        <Point><altitudeMode>absolute</altitudeMode>"
      "<coordinates>%.7f,%.7f,%.1f</coordinates></Point>\n"
      "      </Placemark>\n",
      time, time, f.speed, f.heading, FixName(f), f.dgps ? "+DGPS" : "", f.hdop, f.satellites,
      f.validated ? 1 : 0, f.longitude, f.latitude, f.height);
}

// What comes before the first fix: the CSV header line, the GPX document up to
// its track segment. KML's comes at the end, with the fixes.
void PrintHead(Format format) {
  switch (format) {
    case Format::Csv:
      std::puts(
          "utc,latitude,longitude,height_m,speed_mps,heading_deg,fix,hdop,satellites,validated");
      break;
    case Format::Gpx:
      std::puts(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<gpx version=\"1.1\" creator=\"krel track\" "
          "xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
          "     xmlns:krel=\"urn:miravo:krel:track:1\">\n"
          "  <trk>\n"
          "    <name>krel track</name>\n"
          "    <trkseg>");
      break;
    case Format::Kml: break;
  }
}

}  // namespace

int KrelTrack(int argc, char** argv) {
  // Kept as typed so that a conflict message can name both options.
  const char* formatOption = nullptr;  // as given; CSV when none
  Format format = Format::Csv;
  const char* path = nullptr;
  bool validatedOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Reset on each argument, so a value left over from an earlier format option never leaks into
    // the next comparison.
    Format chosen = Format::Csv;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintTrackUsage(stdout);
      return 0;
    } else if (IsFormatOption(arg, chosen)) {
      // Two formats cannot both be written: refused rather than the last one
      // taken. The same one twice is no conflict.
      if (formatOption != nullptr && chosen != format)
        return ArgumentError("track", "%s and %s cannot be given together", formatOption, arg);
      // For example, "--gpx --kml": the first option sets formatOption to "--gpx" and format to
      // Gpx. The second yields Kml, which differs, so the error names "--gpx" and "--kml".
      formatOption = arg;
      format = chosen;
    } else if (std::strcmp(arg, "--validated") == 0) {
      validatedOnly = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ArgumentError("track", "unknown option '%s'", arg);
    } else if (path != nullptr) {
      return ArgumentError("track", "only one FILE may be given ('%s', then '%s')", path, arg);
    } else {
      path = arg;
    }
  }

  // Nothing is written before the input has been read from: a file that
  // cannot be opened or read gets no empty document on standard output. KML
  // wants the line's coordinates together, before the points: its fixes are
  // kept until the end.
  std::vector<Fix> fixes;
  // Set once the head has been printed. After that, a later read failure still leaves the output
  // as far as it got.
  bool begun = false;
  const int status =
      ForEachValidFix("track", path, validatedOnly, [&](const NavMsg&, const Fix& fix) {
        // The head waits for the first fix, so an input that fails before any fix produces no
        // output at all.
        if (!begun) PrintHead(format);
        begun = true;
        if (format == Format::Csv) PrintCsv(fix);
        if (format == Format::Gpx) PrintGpx(fix);
        if (format == Format::Kml) fixes.push_back(fix);
      });
  // 2: the input could not be read (or was refused) before any fix.
  if (!begun && status >= 2) return status;
  // The input was readable but held no fix: an empty yet complete document is written. That is a
  // CSV header alone, an empty GPX segment, or KML with no coordinates or points. Unlike krel
  // stats, having no fix is not an error here.
  if (!begun) PrintHead(format);
  if (format == Format::Gpx) std::puts("    </trkseg>\n  </trk>\n</gpx>");
  // KML is written whole here: the line string needs every coordinate before the first placemark,
  // so the fixes were only collected.
  if (format == Format::Kml) {
    std::puts(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "  <Document>\n"
        "    <name>krel track</name>\n"
        "    <Placemark>\n"
        "      <name>Track</name>\n"
        "      <LineString>\n"
        "        <altitudeMode>absolute</altitudeMode>\n"
        "        <coordinates>");
    // One longitude,latitude,height tuple per line, in arrival order, matching the placemarks
    // written below.
    for (const Fix& f : fixes)
      std::printf("          %.7f,%.7f,%.1f\n", f.longitude, f.latitude, f.height);
    std::puts(
        "        </coordinates>\n"
        "      </LineString>\n"
        "    </Placemark>\n"
        "    <Folder>\n"
        "      <name>Fixes</name>");
    for (const Fix& f : fixes) PrintKmlPoint(f);
    std::puts("    </Folder>\n  </Document>\n</kml>");
  }
  // A write failure may only show at the flush; the error flag also catches failures from earlier
  // writes.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "krel track: cannot write the output: %s\n", std::strerror(errno));
    // A nonzero status from reading is kept; otherwise the failed write makes the status 1.
    return status != 0 ? status : 1;
  }
  return status;
}
