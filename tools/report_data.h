// The machine-readable block of the report's page: every summary figure of
// every capture as JSON, for the tests and for anyone who wants the numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/report_model.h"

// Mean C/No (dB-Hz) over the satellites every capture tracked; absent when
// they share none.
std::optional<double> SharedMeanCno(const std::vector<CaptureReport>& reports, size_t index);
// Percentage of navigation messages with a valid fix; absent without any.
std::optional<double> Availability(const CaptureReport& r);
std::string ReportDataJson(const std::vector<CaptureReport>& reports);
