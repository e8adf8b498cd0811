// Helpers of the report tests: running krel report and reading figures back
// from the page's machine-readable block.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/files.h"
#include "tool_fixture.h"

namespace reporttest {

// The text of the page's JSON block "report-data", or "" without one.
inline std::string ReportData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const size_t from = page.find(open);
  if (from == std::string::npos) return "";
  const size_t to = page.find("</script>", from);
  return page.substr(from + open.size(), to - from - open.size());
}

// The raw value of the first "key": after `from` in `json` (a number, null,
// true, false or a quoted string with its quotes); "" when missing.
inline std::string JsonValue(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string quoted = "\"" + key + "\":";
  const size_t at = json.find(quoted, from);
  if (at == std::string::npos) return "";
  size_t end = at + quoted.size();
  if (json[end] == '"') {
    end = json.find('"', end + 1) + 1;
  } else {
    while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']') ++end;
  }
  return json.substr(at + quoted.size(), end - at - quoted.size());
}

inline double JsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string v = JsonValue(json, key, from);
  return v.empty() || v == "null" ? -1e300 : std::strtod(v.c_str(), nullptr);
}

// Where capture `index`'s object starts in the block.
inline size_t CaptureAt(const std::string& json, int index) {
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = json.find("{\"label\":", at + 1);
    if (at == std::string::npos) return std::string::npos;
  }
  return at;
}

// A test with a folder of its own and krel report run into it.
class ReportTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) { return dir_.File(name); }
  // Runs krel report with `args`; the page's text in `page` ("" when none).
  tooltest::RunResult Report(const std::vector<std::string>& args, std::string& page) {
    std::vector<std::string> all = {"report", "-o", File("report.html")};
    all.insert(all.end(), args.begin(), args.end());
    std::remove(File("report.html").c_str());
    const tooltest::RunResult r = tooltest::RunKrel(all);
    page = tooltest::ReadFile(File("report.html"));
    return r;
  }
  tooltest::TempDir dir_;
};

}  // namespace reporttest
