// The krel command line as a whole: how every subcommand refuses a wrong
// command line, what decode, track and stats write for an input they cannot
// read, and the man page that lists every command's options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tooltest;

std::string Joined(const std::vector<std::string>& args) {
  std::string all;
  for (const std::string& arg : args) all += (all.empty() ? "" : " ") + arg;
  return all;
}

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// A refusal is one line: what was wrong and where the options are, without
// the usage text after it, and nothing on standard output. The pointer leads
// to a help that exists.
TEST(KrelCommandLine, RefusalIsOneLineWithAPointerToTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // without the pointer
  };
  const Case cases[] = {
      {{"frobnicate"}, "krel: unknown command 'frobnicate'"},
      {{"decode", "--frobnicate"}, "krel decode: unknown option '--frobnicate'"},
      {{"decode", "a.bin", "b.bin"},
       "krel decode: only one FILE may be given ('a.bin', then 'b.bin')"},
      {{"track", "--bogus"}, "krel track: unknown option '--bogus'"},
      {{"track", "--gpx", "--kml"}, "krel track: --gpx and --kml cannot be given together"},
      {{"stats", "--origin", "91,0"},
       "krel stats: --origin needs LAT,LON or LAT,LON,H (degrees, metres)"},
      {{"stats", "--origin", "1,2", "--origin", "3,4"},
       "krel stats: --origin may be given only once"},
      {{"sample", "extra"}, "krel sample: unexpected argument 'extra'"},
      {{"sim"}, "krel sim: --port N is required"},
      {{"sim", "--port", "1", "--rate", "fast"},
       "krel sim: --rate wants a number from 0.1 to 1000, not 'fast'"},
      {{"sim", "--port", "1", "--seed"}, "krel sim: --seed needs a value"},
      {{"sim", "--port", "1", "--loop"}, "krel sim: --loop is for --replay"},
      {{"sim", "--port", "1", "--replay", "x.krc", "--garbage"},
       "krel sim: --garbage does not apply to --replay"},
      {{"run"}, "krel run: --gps N is required"},
      {{"run", "--gps", "1", "--baud", "fast"}, "krel run: --baud needs a number"},
      {{"run", "--gps", "1", "--baud", "12345"}, "krel run: --baud: unsupported baud rate 12345"},
      {{"run", "--gps", "1", "--stats", "0"},
       "krel run: --stats needs a number of seconds from 0.1 to 86400"},
      {{"run", "--gps", "1", "--aux-protocol", "x"}, "krel run: --aux-protocol is krel or nmea"},
      {{"run", "--gps", "1", "--fast"}, "krel run: unknown option '--fast'"},
      {{"ttff", "--gps", "3"}, "krel ttff: --reset hot|warm|cold is required"},
      {{"ttff", "--gps", "3", "--reset", "tepid"},
       "krel ttff: --reset wants hot, warm or cold, not 'tepid'"},
      {{"vport", "--app", "3"}, "krel vport: --app N and --gps M are required"},
      {{"vport", "--app", "3", "--gps", "3"}, "krel vport: --app and --gps must differ"},
      {{"vport", "--app", "3", "--gps", "4", "--greeting", "xyz"},
       "krel vport: --greeting wants eight hex digits, e.g. 4B525650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult r = RunKrel(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // The command as the line names it: "krel" or "krel <command>".
    const std::string command = c.line.substr(0, c.line.find(':'));
    EXPECT_EQ(r.err, c.line + "; see " + command + " --help\n");

    std::vector<std::string> help = {"--help"};
    if (command != "krel") help.insert(help.begin(), command.substr(5));
    const RunResult pointed = RunKrel(help);
    EXPECT_EQ(pointed.exitCode, 0);
    EXPECT_NE(pointed.out.find("sage: krel"), std::string::npos) << pointed.out;
  }
}

// For an input that cannot be opened or read, decode, track and stats write
// nothing to standard output (no empty document) and say why in one line.
// Conflicting options are refused the same way, before any input is read.
TEST(KrelCommandLine, UnreadableInputAndConflictingOptionsWriteNothing) {
  TempDir dir;
  const std::string missing = dir.File("missing.cap");
  const std::string folder = dir.path();
  const std::string empty = dir.File("empty.bin");
  ASSERT_TRUE(WriteFile(empty, {}));
  struct Case {
    std::vector<std::string> args;
    std::string inError;
  };
  const std::string cannotOpen = "cannot open '" + missing + "': No such file or directory";
  const std::string cannotRead = "cannot read " + folder + ": Is a directory";
  const Case cases[] = {
      {{"decode", missing}, cannotOpen},
      {{"decode", "--gga", folder}, cannotRead},
      {{"decode", "--stats", missing}, cannotOpen},
      {{"decode", "--stats", folder}, cannotRead},
      {{"track", missing}, cannotOpen},
      {{"track", "--gpx", missing}, cannotOpen},
      {{"track", "--kml", missing}, cannotOpen},
      {{"track", "--gpx", folder}, cannotRead},
      {{"track", "--csv", "--validated", folder}, cannotRead},
      {{"stats", missing}, cannotOpen},
      {{"stats", "--origin", "1,2", folder}, cannotRead},
      {{"track", "--gpx", "--kml", empty}, "--gpx and --kml cannot be given together"},
      {{"track", "--kml", "--csv", empty}, "--kml and --csv cannot be given together"},
      {{"track", "--csv", "--validated", "--gpx", empty},
       "--csv and --gpx cannot be given together"},
      {{"stats", "--origin", "1,2", "--origin", "1,2", empty}, "--origin may be given only once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const RunResult r = RunKrel(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("krel " + c.args[0] + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
  }

  // A readable input without fixes is still a whole, empty document, and one
  // format given twice is no conflict.
  const RunResult gpx = RunKrel({"track", "--gpx", "--gpx", empty});
  EXPECT_EQ(gpx.exitCode, 0) << gpx.err;
  EXPECT_EQ(gpx.out.rfind("<?xml", 0), 0u) << gpx.out;
  EXPECT_NE(gpx.out.find("</gpx>\n"), std::string::npos) << gpx.out;
  const RunResult kml = RunKrel({"track", "--kml"}, empty);
  EXPECT_EQ(kml.exitCode, 0) << kml.err;
  EXPECT_NE(kml.out.find("</kml>\n"), std::string::npos) << kml.out;
  const RunResult csv = RunKrel({"track", empty});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(Lines(csv.out), 1u) << csv.out;
}

// The commands krel --help lists. (The helpers below serve only builds that make man pages.)
[[maybe_unused]] std::vector<std::string> ListedCommands() {
  const std::string help = RunKrel({"--help"}).out;
  std::vector<std::string> commands;
  const size_t start = help.find("\ncommands:\n");
  const size_t end = help.find("\n\n", start + 1);
  if (start == std::string::npos) return commands;
  size_t line = start + 11;
  while (line < end) {
    const size_t next = help.find('\n', line);
    // "  name ...": continuation lines are indented further.
    if (help.compare(line, 2, "  ") == 0 && help[line + 2] != ' ') {
      const size_t nameEnd = help.find_first_of(" \n", line + 2);
      commands.push_back(help.substr(line + 2, nameEnd - (line + 2)));
    }
    line = next + 1;
  }
  return commands;
}

// The long options a help text names ("--aux-baud").
[[maybe_unused]] std::set<std::string> OptionsIn(const std::string& help) {
  std::set<std::string> options;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && ((help[end] >= 'a' && help[end] <= 'z') ||
                                 (help[end] >= '0' && help[end] <= '9') || help[end] == '-'))
      ++end;
    if (end > at + 2) options.insert(help.substr(at, end - at));
    at = end - 2;
  }
  return options;
}

// Roff writes a minus as \-.
[[maybe_unused]] std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// man krel carries each command's section with every option its --help names.
TEST(KrelManPage, ListsEveryOptionOfEveryCommand) {
#ifndef MIRAVO_KREL_MAN_PAGE
  GTEST_SKIP() << "this build makes no man pages";
#else
  const RunResult page = RunProgram({MIRAVO_GZIP, "-dc", MIRAVO_KREL_MAN_PAGE});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  const std::vector<std::string> commands = ListedCommands();
  ASSERT_GE(commands.size(), 8u);
  // The options of the commands are in the page, not only their names.
  EXPECT_NE(page.out.find(Roff("--ttff-warm")), std::string::npos);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const size_t section = page.out.find(".SS \"krel " + command + "\"\n");
    ASSERT_NE(section, std::string::npos);
    const size_t sectionEnd = page.out.find("\n.SS ", section + 1);
    const std::string text = page.out.substr(section, sectionEnd - section);
    const RunResult help = RunKrel({command, "--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::set<std::string> options = OptionsIn(help.out);
    for (const std::string& option : options)
      EXPECT_NE(text.find(Roff(option)), std::string::npos) << option;
  }
#endif
}

// man krel tells what a port entry may be: a link to a device, or a file
// naming a TCP bridge.
TEST(KrelManPage, DescribesBridgedPortEntries) {
#ifndef MIRAVO_KREL_MAN_PAGE
  GTEST_SKIP() << "this build makes no man pages";
#else
  const RunResult page = RunProgram({MIRAVO_GZIP, "-dc", MIRAVO_KREL_MAN_PAGE});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  const size_t section = page.out.find(".SH \"SERIAL PORTS\"\n");
  ASSERT_NE(section, std::string::npos) << page.out;
  const std::string text = page.out.substr(section, page.out.find("\n.SH ", section + 1) - section);
  EXPECT_NE(text.find("symbolic link"), std::string::npos) << text;
  EXPECT_NE(text.find("tcp://\\fR\\fIHOST\\fR\\fB:\\fR\\fIPORT"), std::string::npos) << text;
  EXPECT_NE(text.find("echo tcp://gps\\-host:6001"), std::string::npos) << text;
#endif
}

}  // namespace
