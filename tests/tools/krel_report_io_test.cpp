// krel report's inputs and outputs: text from file names, labels and the
// receiver kept as UTF-8 and escaped for where it goes; the page written only
// over a regular file or a new name (or to standard output); inputs that hold
// nothing of a receiver refused as krel decode words it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "tests/tools/field_capture.h"
#include "tool_fixture.h"
#include "tools/report_text.h"

namespace {

using namespace tooltest;
using namespace reporttest;

// The text of every <script type="application/json"> element of `page`.
std::vector<std::string> JsonBlocks(const std::string& page) {
  std::vector<std::string> blocks;
  const std::string open = "<script type=\"application/json\"";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const size_t from = page.find('>', at) + 1;
    blocks.push_back(page.substr(from, page.find("</script>", from) - from));
  }
  return blocks;
}

// Whether `text` is well-formed UTF-8 (checked here byte by byte, apart from
// the writer's own decoder).
bool WellFormedUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80                ? 1
                     : b >= 0xc2 && b < 0xe0 ? 2
                     : b >= 0xe0 && b < 0xf0 ? 3
                     : b >= 0xf0 && b < 0xf5 ? 4
                                             : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The names in a folder, without . and ..
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(ReportText, JsonStringsKeepUtf8AndCannotEndTheScript) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Zürich", "\"Zürich\""},
      {"東京", "\"東京\""},
      {"Москва 😀", "\"Москва 😀\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"<!--<script>x", "\"\\u003c!--\\u003cscript\\u003ex\""},
      {"a&b", "\"a\\u0026b\""},
      {"say \"hi\" it's \\", "\"say \\\"hi\\\" it's \\\\\""},
      {"\x01\t\n\r\x1f\x7f", "\"\\u0001\\u0009\\u000a\\u000d\\u001f\\u007f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", "\"\\u2028|\\u2029\""},
      // Not UTF-8 (Latin-1, cut or overlong sequences, surrogates): each byte
      // is the character of its value.
      {"Z\xfcrich", "\"Zürich\""},
      {"end \xc3", "\"end Ã\""},
      {"\xc0\xaf", "\"À¯\""},
      {"\xed\xa0\x80", "\"í\xc2\xa0\xc2\x80\""},
      {"\xf4\x90\x80\x80", "\"ô\xc2\x90\xc2\x80\xc2\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(JsonString(c.in), c.out);
  }
}

TEST(ReportText, HtmlTextAndAttributesShowTheTextLiterally) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<!--<script>x", "&lt;!--&lt;script&gt;x"},
      {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
      {"Zürich 東京 Москва", "Zürich 東京 Москва"},
      {"Z\xfcrich", "Zürich"},
      {"tab\there\nline", "tab\there\nline"},
      {"\x01\r\x1b\x7f", "&#x1;&#xD;&#x1B;&#x7F;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HtmlEscape(c.in), c.out);
  }
}

class KrelReportIo : public ::testing::Test {
 protected:
  std::string File(const std::string& name) { return dir_.File(name); }
  std::string Capture() {
    if (!captured_) {
      FieldPlan plan;
      plan.seconds = 90;
      plan.firstFixAfter = 10;
      EXPECT_TRUE(WriteFieldCapture(File("roof.cap"), plan));
      captured_ = true;
    }
    return File("roof.cap");
  }
  TempDir dir_;
  bool captured_ = false;
};

// Labels, file names and the receiver's own text that would end or change
// the page's script elements stay text: the data blocks hold no '<', the
// headings show them as written, and non-Latin names stay UTF-8.
TEST_F(KrelReportIo, HostileTextStaysText) {
  const std::vector<std::string> labels = {"</script><b>bold</b>", "<!--<script>x",
                                           "\"double\" and 'single'", "tab\tbell\x07",
                                           "Zürich 東京 Москва"};
  const std::string named = File("<!--<script>x.cap");
  ASSERT_EQ(symlink(Capture().c_str(), named.c_str()), 0);
  // A receiver whose software text is Latin-1 and hostile, with no fix.
  Bytes stream = MakeFrame(TextPayload(6, "GSW Z\xfcrich <!--<script>"));
  for (uint32_t k = 0; k < 5; ++k) {
    const Bytes nav = MakeFrame(NavTimePayload(2400, 30000000 + k * 100));
    stream.insert(stream.end(), nav.begin(), nav.end());
  }
  ASSERT_TRUE(WriteFile(File("latin1.bin"), stream));

  std::vector<std::string> args = {"report", "-o", File("page.html")};
  for (const std::string& label : labels) args.insert(args.end(), {"--label", label});
  for (size_t i = 0; i < labels.size(); ++i) args.push_back(Capture());
  args.push_back(named);
  args.push_back(File("latin1.bin"));
  const RunResult r = RunKrel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string page = ReadFile(File("page.html"));
  EXPECT_TRUE(WellFormedUtf8(page));
  const std::vector<std::string> blocks = JsonBlocks(page);
  ASSERT_EQ(blocks.size(), 2u);
  for (const std::string& block : blocks) EXPECT_EQ(block.find('<'), std::string::npos) << block;
  // Every script element ends where it was meant to: as many ends as starts.
  size_t starts = 0, ends = 0;
  for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1))
    ++starts;
  for (size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1))
    ++ends;
  EXPECT_EQ(starts, 4u);
  EXPECT_EQ(ends, starts);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    EXPECT_NE(page.find(">" + HtmlEscape(label) + "</h2>"), std::string::npos);
    EXPECT_NE(blocks[0].find("\"label\":" + JsonString(label)), std::string::npos);
  }
  EXPECT_NE(page.find("<h2 id=\"capture-5\">&lt;!--&lt;script&gt;x.cap</h2>"), std::string::npos);
  EXPECT_NE(blocks[0].find("\"label\":\"Zürich 東京 Москва\""), std::string::npos);
  EXPECT_NE(blocks[0].find("\"softwareVersion\":\"GSW Zürich \\u003c!--\\u003cscript\\u003e\""),
            std::string::npos);
  EXPECT_NE(page.find("<td>GSW Zürich &lt;!--&lt;script&gt;</td>"), std::string::npos);
}

// The page replaces only a regular file or takes a new name. Anything else
// is refused before the captures are read, and left as it was.
TEST_F(KrelReportIo, OnlyARegularFileOrANewNameIsReplaced) {
  // As root a device node of our own, never the machine's: an old build
  // renamed the page over whatever the name was.
  std::string device = "/dev/null";
  if (geteuid() == 0) {
    device = File("full");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  }
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(File("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(File("fifo").c_str(), File("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink(File("folder").c_str(), File("to-folder").c_str()), 0);
  ASSERT_EQ(symlink(File("gone").c_str(), File("dangling").c_str()), 0);
  const std::string capture = Capture();
  const struct {
    std::string path;
    const char* says;
    mode_t kind;  // what the name must still be
  } cases[] = {
      {device, "is a character device", S_IFCHR},
      {File("fifo"), "is a FIFO", S_IFIFO},
      {File("folder"), "is a folder", S_IFDIR},
      {File("to-fifo"), "is a symbolic link to a FIFO", S_IFLNK},
      {File("to-folder"), "is a symbolic link to a folder", S_IFLNK},
      {File("dangling"), "is a symbolic link to nothing", S_IFLNK},
  };
  const std::set<std::string> before = Names(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r = RunKrel({"report", "-o", c.path, capture, File("missing.cap")});
    EXPECT_EQ(r.exitCode, 2);
    // One line, and about the output alone: the captures were not read yet.
    EXPECT_EQ(r.err.find("krel report: '" + c.path + "' " + c.says), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
  }
  EXPECT_EQ(Names(dir_.path()), before);
  EXPECT_EQ(Names(File("folder")), std::set<std::string>());
  const RunResult noFolder = RunKrel({"report", "-o", File("none/page.html"), capture});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_NE(noFolder.err.find("check the folder exists"), std::string::npos) << noFolder.err;
}

// A regular file is replaced whole, with the mode of a file created now; a
// link to one has the file it names replaced and stays a link; nothing of
// the writing is left beside them.
TEST_F(KrelReportIo, RegularFilesAndLinksToThemAreReplaced) {
  const mode_t mask = umask(0);
  umask(mask);
  const std::string capture = Capture();
  ASSERT_TRUE(WriteFile(File("old.html"), Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(chmod(File("old.html").c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(File("target.html"), Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(symlink(File("target.html").c_str(), File("link.html").c_str()), 0);
  for (const char* name : {"new.html", "old.html", "link.html"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunKrel({"report", "-o", File(name), capture});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(File(name)).rfind("<!DOCTYPE html>", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(File(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
  EXPECT_TRUE(IsSymlink(File("link.html")));
  EXPECT_EQ(ReadFile(File("target.html")).rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"roof.cap", "new.html", "old.html",
                                                       "target.html", "link.html"}));
}

// -o - writes the page to standard output, and says so when it cannot.
TEST_F(KrelReportIo, DashWritesThePageToStandardOutput) {
  const std::string capture = Capture();
  const RunResult r = RunKrel({"report", "-o", "-", capture});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(r.out.find("</html>\n"), std::string::npos);
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"roof.cap"});
  const RunResult full = RunKrel({"report", "-o", "-", capture}, "/dev/null", "/dev/full");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("krel report: cannot write the page to standard output"),
            std::string::npos)
      << full.err;
}

// Inputs that hold neither a frame nor an NMEA sentence get krel decode's
// words, exit 2 and no page, alone or among good captures. Frames without a
// navigation message still make a page.
TEST_F(KrelReportIo, InputsOfNoReceiverGetNoPage) {
  std::mt19937 random(30);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  ASSERT_EQ(noise.find("$G"), std::string::npos);  // not by chance an NMEA sentence
  ASSERT_TRUE(WriteFile(File("random.bin"), Bytes(noise.begin(), noise.end())));
  ASSERT_TRUE(WriteFile(File("empty.bin"), Bytes{}));
  const Bytes text = MakeFrame(TextPayload(255, "only a text message"));
  ASSERT_TRUE(WriteFile(File("frames.bin"), text));
  const std::string capture = Capture();
  const struct {
    std::vector<std::string> inputs;
    int status;
    std::string err;
  } cases[] = {
      {{File("random.bin")}, 2, "krel report: no frames found\n"},
      {{File("empty.bin")}, 2, "krel report: no frames found\n"},
      {{capture, File("random.bin")},
       2,
       "krel report: " + File("random.bin") + ": no frames found\n"},
      {{File("frames.bin")}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs.back() + " of " + std::to_string(c.inputs.size()));
    std::remove(File("page.html").c_str());
    std::vector<std::string> args = {"report", "-o", File("page.html")};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const RunResult r = RunKrel(args);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::string page = ReadFile(File("page.html"));
    EXPECT_EQ(page.empty(), c.status == 2);
    if (c.status == 0) {
      EXPECT_NE(page.find("No navigation message"), std::string::npos);
    }
  }
}

}  // namespace
