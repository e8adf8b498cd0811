// The page of krel report: one self-contained HTML file, nothing fetched.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/report_model.h"

// Writes the page of `reports` (one: its report; more: the comparison and
// then each one's report). `chartLibrary` is the chart library's script,
// inlined; empty when it could not be read, which the page then says, naming
// `chartLibraryPath`.
void WriteReportPage(FILE* out, const std::vector<CaptureReport>& reports,
                     const std::string& chartLibrary, const std::string& chartLibraryPath);
