// The collector's sink on hand-made messages: the sequence checks (duplicates
// dropped, gaps counted, a new run starting afresh), payloads that are not
// whole frames, bad properties, the files' roll-over by hour and by size,
// hostile topic prefixes kept inside the folder, and the cap on receivers.
#include "link/collect_sink.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/capture_file.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"

namespace {

using testsupport::Bytes;
using testsupport::MakeFrame;
using testsupport::TempDir;

// Run ids are 16 hex digits. The properties test rejects a 15-character id and one with a non-hex
// digit, so these two are valid, distinct runs.
constexpr char kRunA[] = "0123456789abcdef";
constexpr char kRunB[] = "fedcba9876543210";
// 2026-12-17 12:00:00 UTC.
constexpr uint64_t kNoonNs = 1797508800ULL * 1000000000ULL;
// Tests space messages by whole seconds from kNoonNs, so a record's time gives back the index of
// the message that made it.
constexpr uint64_t kSecondNs = 1000000000ULL;

// A frame that says which message it came with.
Bytes Tagged(int tag) {
  // The text carries the tag, so a record's bytes match the message it came from; the same tag
  // always yields equal bytes, which is what the expected values rely on.
  return MakeFrame(testsupport::TextPayload(0xFF, "message " + std::to_string(tag)));
}

// Joins the parts in order; an empty list gives empty bytes. Builds multi-frame payloads and the
// expected contents of whole files.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Returns entry names without "." and "..". A folder that cannot be opened yields an empty list,
// which the tests read as "no file was made".
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir gives no fixed order, so names are sorted before being compared with expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the records in file order, the number of Damage results and whether the header was
// accepted.
struct Capture {
  std::vector<CaptureRecord> records;
  uint64_t damaged = 0;
  bool header = false;
  // Joins record bytes in order, so a message split over several records or files can be compared
  // with the payload as sent.
  Bytes AllBytes() const {
    Bytes all;
    for (const auto& r : records) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    return all;
  }
};

// Read back with the program's own capture reader.
Capture ReadCapture(const std::string& path) {
  Capture capture;
  FILE* in = std::fopen(path.c_str(), "rb");
  // A file that does not exist reads back as no header and no records, so the caller's header
  // check fails instead of crashing.
  if (in == nullptr) return capture;
  CaptureReader reader(in);
  capture.header = reader.ReadHeader();
  CaptureRecord record;
  // The loop never starts when the header was refused. It stops at End or Error, and counts Damage
  // and moves on past it.
  for (CaptureStatus status;
       capture.header && (status = reader.Next(record)) != CaptureStatus::End;) {
    if (status == CaptureStatus::Record) capture.records.push_back(record);
    if (status == CaptureStatus::Damage) ++capture.damaged;
    if (status == CaptureStatus::Error) break;
  }
  std::fclose(in);
  return capture;
}

// A sink over a temporary folder, its lines kept.
struct Rig {
  // Declared before sink and lines: members are built in this order, so dir.path() and lines
  // already exist when the sink is built with them.
  TempDir dir;
  std::vector<std::string> lines;
  CollectSink sink;
  // The options are taken by value and their dir is replaced, so every rig writes into its own
  // temporary folder.
  explicit Rig(CollectOptions options = {})
      : sink(WithDir(options, dir.path()),
             [this](const std::string& line) { lines.push_back(line); }) {}
  static CollectOptions WithDir(CollectOptions options, const std::string& path) {
    options.dir = path;
    return options;
  }
  // seq and time go to the sink as decimal text, the same form the properties test feeds in
  // malformed.
  void Send(const std::string& prefix, const std::string& run, uint64_t seq, uint64_t timeNs,
            const Bytes& payload) {
    const std::string seqText = std::to_string(seq);
    const std::string timeText = std::to_string(timeNs);
    sink.OnFrames(prefix, CollectProps{seqText, timeText, run}, payload.data(), payload.size());
  }
  // The one capture file, read back whole.
  Capture Only() {
    // Expects exactly one file. With none, it returns an empty Capture (header false), so callers
    // fail on the header instead of indexing an empty list.
    const auto names = ListDir(dir.path());
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? Capture{} : ReadCapture(dir.File(names[0]));
  }
  // True if any collected line contains part as a substring.
  bool Told(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }
};

struct Message {
  const char* run;
  uint64_t seq;
};

struct SequenceCase {
  const char* name;
  std::vector<Message> messages;
  // Lists which messages reach the file and in what order; a message not listed was dropped as a
  // duplicate.
  std::vector<int> written;  // indexes into messages, in file order
  uint64_t lost;
  uint64_t duplicates;
};

// Worked cases. In "gap", seq 2 then 6 leaves 3, 4 and 5 missing (lost 3), but 6 is still written.
// In "new run lower seq", B's 1 after A's 5 is a fresh start, and B's second 1 is the one
// duplicate. In "joined mid-run", a first seq of 40 counts nothing as lost.
TEST(CollectSink, SequenceNumbersDropRepeatsCountGapsAndRestartWithANewRun) {
  const std::vector<SequenceCase> cases = {
      {"in order", {{kRunA, 1}, {kRunA, 2}, {kRunA, 3}}, {0, 1, 2}, 0, 0},
      {"redelivered",
       {{kRunA, 1}, {kRunA, 2}, {kRunA, 2}, {kRunA, 1}, {kRunA, 3}},
       {0, 1, 4},
       0,
       2},
      {"gap", {{kRunA, 1}, {kRunA, 2}, {kRunA, 6}, {kRunA, 7}}, {0, 1, 2, 3}, 3, 0},
      {"joined mid-run", {{kRunA, 40}, {kRunA, 41}}, {0, 1}, 0, 0},
      {"new run from 1", {{kRunA, 1}, {kRunA, 2}, {kRunB, 1}, {kRunB, 2}}, {0, 1, 2, 3}, 0, 0},
      {"new run lower seq not a repeat", {{kRunA, 5}, {kRunB, 1}, {kRunB, 1}}, {0, 1}, 0, 1},
      {"gap in the new run", {{kRunA, 1}, {kRunB, 1}, {kRunB, 4}}, {0, 1, 2}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so files and totals do not carry over between cases.
    Rig rig;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      // All times fall within the same hour, so each case makes a single file.
      rig.Send("lab/rx07", c.messages[i].run, c.messages[i].seq, kNoonNs + i * kSecondNs,
               Tagged(static_cast<int>(i)));
    }
    rig.sink.Close();
    const Capture capture = rig.Only();
    ASSERT_TRUE(capture.header);
    EXPECT_EQ(capture.damaged, 0u);
    ASSERT_EQ(capture.records.size(), c.written.size());
    for (size_t r = 0; r < c.written.size(); ++r) {
      EXPECT_EQ(capture.records[r].bytes, Tagged(c.written[r]));
      EXPECT_EQ(capture.records[r].timeNs, kNoonNs + c.written[r] * kSecondNs);
      // Gaps show only in the totals and in a line; records written here never carry a loss count.
      EXPECT_EQ(capture.records[r].lost, 0u);
    }
    const CollectCounts totals = rig.sink.totals();
    EXPECT_EQ(totals.messages, c.written.size());
    EXPECT_EQ(totals.lost, c.lost);
    EXPECT_EQ(totals.duplicates, c.duplicates);
    EXPECT_EQ(totals.damaged, 0u);
    // The missing-messages line appears exactly when something was lost.
    EXPECT_EQ(rig.Told("messages missing before seq"), c.lost != 0);
  }
}

struct PayloadCase {
  const char* name;
  Bytes payload;
  Bytes written;  // the whole frames of it
  bool damaged;
};

TEST(CollectSink, OnlyWholeFramesAreWrittenTheRestIsCountedAsDamage) {
  const Bytes one = Tagged(1);
  const Bytes two = Tagged(2);
  // The first 7 bytes of a frame, so it is never whole.
  const Bytes cut(two.begin(), two.begin() + 7);
  // The "bad checksum" case expects this frame to be dropped and the following one kept.
  Bytes badSum = MakeFrame(testsupport::TextPayload(0xFF, "bad"), 0x1234);
  const Bytes noise = {0x00, 0x13, 0xA0, 0x55, 0xB3};
  const std::vector<PayloadCase> cases = {
      {"two frames", Concat({one, two}), Concat({one, two}), false},
      {"garbage only", noise, {}, true},
      {"empty", {}, {}, false},
      {"frame then a cut one", Concat({one, cut}), one, true},
      {"cut frame only", cut, {}, true},
      {"noise between frames", Concat({one, noise, two}), Concat({one, two}), true},
      {"bad checksum", Concat({badSum, two}), two, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // A second message with the next seq follows each case to show the stream goes on.
    rig.Send("lab/rx01", kRunA, 1, kNoonNs, c.payload);
    // The stream goes on behind a damaged message.
    rig.Send("lab/rx01", kRunA, 2, kNoonNs + kSecondNs, one);
    rig.sink.Close();
    const Capture capture = rig.Only();
    const Bytes expected = Concat({c.written, one});
    EXPECT_EQ(capture.AllBytes(), expected);
    // A message with no whole frames adds no record, so only the follow-up's record remains. An
    // empty payload is not counted as damage either.
    EXPECT_EQ(capture.records.size(), c.written.empty() ? 1u : 2u);
    // Damage is counted per message: noise between two frames still counts as one.
    EXPECT_EQ(rig.sink.totals().damaged, c.damaged ? 1u : 0u);
    EXPECT_EQ(rig.Told("not whole frames"), c.damaged);
  }
}

// seq must be a plain decimal from 1 that fits in 64 bits. The time must be plain digits, and the
// run must be 16 hex digits. Any failure rejects the whole message.
TEST(CollectSink, MessagesWithoutValidPropertiesAreSkippedAndCounted) {
  struct Props {
    const char* name;
    const char* seq;
    const char* t;
    const char* run;
  };
  const std::string noon = std::to_string(kNoonNs);
  const std::vector<Props> cases = {
      {"no seq", "", noon.c_str(), kRunA},
      {"seq 0", "0", noon.c_str(), kRunA},
      {"seq with a sign", "+1", noon.c_str(), kRunA},
      {"seq not a number", "1x", noon.c_str(), kRunA},
      {"seq beyond 64 bits", "99999999999999999999", noon.c_str(), kRunA},
      {"no time", "1", "", kRunA},
      {"time with a blank", "1", " 5", kRunA},
      {"short run", "1", noon.c_str(), "0123456789abcde"},
      {"run not hex", "1", noon.c_str(), "0123456789abcdeg"},
      {"no run", "1", noon.c_str(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const Bytes frame = Tagged(1);
    rig.sink.OnFrames("lab/rx01", CollectProps{c.seq, c.t, c.run}, frame.data(), frame.size());
    rig.sink.Close();
    // A rejected message opens no file at all.
    EXPECT_TRUE(ListDir(rig.dir.path()).empty());
    EXPECT_EQ(rig.sink.totals().damaged, 1u);
    EXPECT_EQ(rig.sink.totals().messages, 0u);
    EXPECT_TRUE(rig.Told("without valid seq, t and run"));
  }
}

// Two messages in the hour before noon, two in the noon hour (the last at 3599 s) and one at 3600
// s give counts 2, 2, 1. The first file is named after its first record's time, not after the
// start of the hour.
TEST(CollectSink, ANewFileStartsAtEachUtcHour) {
  Rig rig;
  const uint64_t times[] = {kNoonNs - 2 * kSecondNs, kNoonNs - kSecondNs, kNoonNs,
                            kNoonNs + 3599 * kSecondNs, kNoonNs + 3600 * kSecondNs};
  for (uint64_t i = 0; i < 5; ++i) rig.Send("lab/rx07", kRunA, i + 1, times[i], Tagged(int(i)));
  rig.sink.Close();
  const std::vector<std::string> expected = {"lab_rx07-20261217T115958Z.krelcap",
                                             "lab_rx07-20261217T120000Z.krelcap",
                                             "lab_rx07-20261217T130000Z.krelcap"};
  const auto names = ListDir(rig.dir.path());
  ASSERT_EQ(names, expected);
  const size_t counts[] = {2, 2, 1};
  // The tag runs on across files because sorted names follow time order.
  int tag = 0;
  for (size_t f = 0; f < names.size(); ++f) {
    const Capture capture = ReadCapture(rig.dir.File(names[f]));
    ASSERT_EQ(capture.records.size(), counts[f]) << names[f];
    for (const auto& record : capture.records) EXPECT_EQ(record.bytes, Tagged(tag++));
  }
  EXPECT_EQ(rig.sink.totals().files, 3u);
  // The line shows the prefix as given, followed by the sanitised file name.
  EXPECT_TRUE(rig.Told("lab/rx07: new file lab_rx07-20261217T130000Z.krelcap"));
}

TEST(CollectSink, ANewFileStartsAtTheSizeLimitAndNoneIsReplaced) {
  CollectOptions options;
  options.maxSize = 4096;
  Rig rig(options);
  // About 700 bytes a message: five or so to a file, all within the same second.
  Bytes sent;
  for (int i = 0; i < 40; ++i) {
    Bytes payload;
    // Twenty tagged frames per message, each with a distinct tag, so bytes out of order or lost
    // would show in the final comparison.
    for (int k = 0; k < 20; ++k) payload = Concat({payload, Tagged(i * 100 + k)});
    sent = Concat({sent, payload});
    // Every message has the same time, so files rolled over by size would share a name without the
    // numeric suffix.
    rig.Send("lab/rx07", kRunA, static_cast<uint64_t>(i) + 1, kNoonNs, payload);
  }
  rig.sink.Close();
  const auto names = ListDir(rig.dir.path());
  ASSERT_GT(names.size(), 2u);
  // Names that would repeat within a second get a number, in the order made.
  std::vector<std::string> ordered = names;
  // Length first, then text. A plain sort would put "-2" before the unnumbered name ('-' sorts
  // below '.') and "-10" before "-2".
  std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  EXPECT_EQ(ordered[0], "lab_rx07-20261217T120000Z.krelcap");
  EXPECT_EQ(ordered[1], "lab_rx07-20261217T120000Z-2.krelcap");
  Bytes read;
  for (const auto& name : ordered) {
    struct stat info = {};
    ASSERT_EQ(stat(rig.dir.File(name).c_str(), &info), 0);
    // The size limit covers the whole file, header included.
    EXPECT_LE(info.st_size, 4096) << name;
    const Capture capture = ReadCapture(rig.dir.File(name));
    EXPECT_EQ(capture.damaged, 0u);
    read = Concat({read, capture.AllBytes()});
  }
  // All files read in creation order give back exactly the bytes sent, so no file was overwritten
  // and nothing was dropped.
  EXPECT_EQ(read, sent);
  EXPECT_EQ(rig.sink.totals().files, names.size());
}

TEST(CollectSink, ALargeMessageIsSplitIntoRecordsAtFrameBoundaries) {
  Rig rig;
  Bytes payload;
  // The fill byte follows the payload's length, so neighbouring frames differ; the loop stops once
  // at least three records' worth has been built.
  while (payload.size() < 3 * kCaptureMaxRead) {
    payload =
        Concat({payload, MakeFrame(Bytes(1000, static_cast<uint8_t>(payload.size() / 1008)))});
  }
  rig.Send("rx", kRunA, 1, kNoonNs, payload);
  rig.sink.Close();
  const Capture capture = rig.Only();
  EXPECT_GE(capture.records.size(), 3u);
  for (const auto& record : capture.records) EXPECT_LE(record.bytes.size(), kCaptureMaxRead);
  // Beyond the size bound, the records must join back into the exact payload.
  EXPECT_EQ(capture.AllBytes(), payload);
  EXPECT_EQ(rig.sink.totals().damaged, 0u);
}

// Times of 5 s, 2 s and 9 s: the second record is written at 5 s and the third keeps 9 s. The
// capture reader would treat a backward time as damage.
TEST(CollectSink, RecordTimesNeverGoBackWhateverThePublisherClockDoes) {
  Rig rig;
  const uint64_t times[] = {kNoonNs + 5 * kSecondNs, kNoonNs + 2 * kSecondNs,
                            kNoonNs + 9 * kSecondNs};
  for (uint64_t i = 0; i < 3; ++i) rig.Send("rx", kRunA, i + 1, times[i], Tagged(int(i)));
  rig.sink.Close();
  const Capture capture = rig.Only();
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[0].timeNs, times[0]);
  EXPECT_EQ(capture.records[1].timeNs, times[0]);
  EXPECT_EQ(capture.records[2].timeNs, times[2]);
}

// Worked mappings: '/' and other bytes outside the allowed set become '_'; control characters and
// DEL are dropped; a leading '.' becomes '_', but later dots stay. A name left empty becomes "_",
// and long names are cut to kNameMax.
TEST(CollectSink, HostilePrefixesStayInsideTheFolder) {
  struct NameCase {
    std::string prefix;
    std::string name;
  };
  const std::vector<NameCase> cases = {
      {"lab/rx07", "lab_rx07"},
      {"..", "_."},
      {".", "_"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"/abs/path", "_abs_path"},
      {"a\nb\x01"
       "c\x7f",
       "abc"},
      {"\x01\x02", "_"},
      {"", "_"},
      {"caf\xc3\xa9 r x", "caf___r_x"},
      {std::string(300, 'x'), std::string(CollectSink::kNameMax, 'x')},
  };
  // The capture folder sits inside another temporary folder, so anything written outside it would
  // show up beside "captures".
  TempDir outer;
  const std::string inner = outer.File("captures");
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  std::vector<std::string> lines;
  CollectOptions options;
  options.dir = inner;
  CollectSink sink(options, [&](const std::string& line) { lines.push_back(line); });
  uint64_t seq = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(CollectSink::SafeName(c.prefix), c.name);
    const Bytes frame = Tagged(1);
    const std::string seqText = std::to_string(++seq);
    const std::string timeText = std::to_string(kNoonNs);
    sink.OnFrames(c.prefix, CollectProps{seqText, timeText, kRunA}, frame.data(), frame.size());
  }
  sink.Close();
  // Nothing beside the folder, every file a plain one right in it.
  EXPECT_EQ(ListDir(outer.path()), std::vector<std::string>{"captures"});
  const auto names = ListDir(inner);
  // Three prefixes map to "_" at the same time, yet each case still gets a file of its own.
  EXPECT_EQ(names.size(), cases.size());
  for (const auto& name : names) {
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
    struct stat info = {};
    // lstat, so a symlink would not pass as a regular file.
    ASSERT_EQ(lstat((inner + "/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
  }
  // Lines show no control characters.
  for (const auto& line : lines) {
    // Lines never carry bytes below 0x20, even though some prefixes contained them.
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << line;
  }
}

// rx2 was last heard at kNoonNs and rx1 at kNoonNs+1, so when rx3 arrives rx2 is the least
// recently heard and is the one closed.
TEST(CollectSink, BeyondTheCapTheQuietestReceiverIsClosed) {
  CollectOptions options;
  options.maxReceivers = 2;
  Rig rig(options);
  rig.Send("rx1", kRunA, 1, kNoonNs, Tagged(1));
  rig.Send("rx2", kRunA, 1, kNoonNs, Tagged(2));
  rig.Send("rx1", kRunA, 2, kNoonNs + 1, Tagged(3));
  rig.Send("rx3", kRunA, 1, kNoonNs + 2, Tagged(4));  // rx2 is the quietest
  EXPECT_EQ(rig.sink.receivers(), 2u);
  EXPECT_TRUE(rig.Told("rx2: closed to make room: more than 2 receivers"));
  // A stream of new prefixes is told sparingly: the first ten, then at 100.
  for (int i = 0; i < 200; ++i) rig.Send("new" + std::to_string(i), kRunA, 1, kNoonNs + 3, {});
  EXPECT_EQ(rig.sink.receivers(), 2u);
  const auto told = std::count_if(rig.lines.begin(), rig.lines.end(), [](const std::string& line) {
    return line.find("closed to make room") != std::string::npos;
  });
  // By this point there have been 201 closures: rx2's plus 200 new prefixes. Lines for closures 1
  // to 10 and for the hundredth make 11, so the two-hundredth was not told.
  EXPECT_EQ(told, 11);
  EXPECT_TRUE(rig.Told("100 closed so far"));
  // rx2 back: a file of its own again, nothing lost in the counts.
  rig.Send("rx2", kRunA, 2, kNoonNs + 3, Tagged(5));
  rig.sink.Close();
  // Files for rx1, rx2, rx3 and rx2 on its return.
  EXPECT_EQ(ListDir(rig.dir.path()).size(), 4u);  // the empty messages made no file
  const CollectCounts totals = rig.sink.totals();
  EXPECT_EQ(totals.messages, 5u);
  EXPECT_EQ(totals.files, 4u);
  // rx2 comes back with seq 2 after its seq 1, so its closing does not show up as a gap.
  EXPECT_EQ(totals.lost, 0u);
}

TEST(CollectSink, StatusLinesTellOnlineAndOfflineOnceEach) {
  Rig rig;
  const std::vector<std::string> statuses = {R"({"state":"online","version":"1"})",
                                             R"({"state" : "online"})",
                                             "not json",
                                             R"({"state":"offline"})",
                                             "",
                                             R"({"state":"online"})"};
  // Expected: the first "online" is told; the spaced duplicate is the same state and is not told
  // again; "not json" and "" are ignored; then "offline", then "online".
  for (const auto& s : statuses) {
    rig.sink.OnStatus("lab/rx07", reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  const std::vector<std::string> expected = {"lab/rx07 online", "lab/rx07 offline",
                                             "lab/rx07 online"};
  EXPECT_EQ(rig.lines, expected);
  // Status messages never create capture files.
  EXPECT_TRUE(ListDir(rig.dir.path()).empty());
}

TEST(CollectSink, AFolderThatCannotTakeFilesIsToldAndTriedAgainLater) {
  // Only the rig's temporary folder is used; the sink under test points at a subfolder that does
  // not exist yet.
  Rig rig;
  const std::string missing = rig.dir.File("gone");
  std::vector<std::string> lines;
  CollectOptions options;
  options.dir = missing;
  CollectSink sink(options, [&](const std::string& line) { lines.push_back(line); });
  for (uint64_t i = 0; i < 3; ++i) {
    const Bytes frame = Tagged(int(i));
    const std::string seqText = std::to_string(i + 1);
    const std::string timeText = std::to_string(kNoonNs + i * kSecondNs);
    sink.OnFrames("rx", CollectProps{seqText, timeText, kRunA}, frame.data(), frame.size());
  }
  EXPECT_TRUE(sink.failed());
  // Each of the three messages counts as unwritten, not as damaged or lost.
  EXPECT_EQ(sink.totals().unwritten, 3u);
  // One line for the three: the next try waits.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
  // Once the folder is there, the next try after the pause succeeds.
  ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
  const Bytes frame = Tagged(9);
  // Forty seconds past the first message, the test expects the retry to be made and to succeed.
  const std::string timeText = std::to_string(kNoonNs + 40 * kSecondNs);
  sink.OnFrames("rx", CollectProps{"4", timeText, kRunA}, frame.data(), frame.size());
  sink.Close();
  // Only this message was written; the earlier three remain counted as unwritten.
  EXPECT_EQ(sink.totals().messages, 1u);
  EXPECT_EQ(ListDir(missing).size(), 1u);
}

}  // namespace

// A clean goodbye names its run's last frames message: a tail that never came
// is counted, which no later message could show; a will or another run's
// goodbye counts nothing.
TEST(CollectSink, AGoodbyeCountsTheMessagesMissingAtTheEnd) {
  struct GoodbyeCase {
    const char* name;
    std::string status;
    uint64_t lost;
  };
  const std::string runA = kRunA;
  // Seqs 1 to 3 arrive in every case. A last_seq of 5 leaves 4 and 5 missing (lost 2); a goodbye
  // without a run, or for another run, counts nothing.
  const std::vector<GoodbyeCase> cases = {
      {"tail missing", R"({"state":"offline","run":")" + runA + R"(","last_seq":5})", 2},
      {"nothing missing", R"({"state":"offline","run":")" + runA + R"(","last_seq":3})", 0},
      {"the will", R"({"state":"offline"})", 0},
      {"another run", R"({"state":"offline","run":")" + std::string(kRunB) + R"(","last_seq":9})",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (uint64_t seq = 1; seq <= 3; ++seq)
      rig.Send("lab/rx07", kRunA, seq, kNoonNs + seq * kSecondNs, Tagged(static_cast<int>(seq)));
    rig.sink.OnStatus("lab/rx07", reinterpret_cast<const uint8_t*>(c.status.data()),
                      c.status.size());
    EXPECT_EQ(rig.sink.totals().lost, c.lost);
    EXPECT_EQ(rig.Told("messages missing before the publisher's goodbye"), c.lost != 0);
    // Offline is told in every case, the will included.
    EXPECT_TRUE(rig.Told("lab/rx07 offline"));
  }
}
