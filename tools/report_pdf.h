// The PDF of a report's page, printed by headless Chromium: the page's own
// print style breaks it into pages, one section (comparison, each capture) a
// page at least.
#pragma once

#include <string>

// Chromium's program: $MIRAVO_CHROMIUM when set (that one only), else
// /usr/bin/chromium, else the first chromium on PATH. "" when there is none,
// with `looked` saying where it was looked for.
std::string FindChromium(std::string& looked);

// The file:// URL of an absolute path, every byte outside [A-Za-z0-9/._~-]
// percent-encoded.
std::string FileUrl(const std::string& absolutePath);

// Prints the page at `htmlPath` (absolute) into `pdfPath` with `chromium`,
// run directly (no shell reads the names) with a fresh profile and at most
// `timeoutSeconds`. False with `error` on failure: what went wrong and, after
// it, the last lines Chromium printed.
bool PrintPdf(const std::string& chromium, const std::string& htmlPath, const std::string& pdfPath,
              int timeoutSeconds, std::string& error);
