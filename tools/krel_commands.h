// The subcommands of the krel tool; argv[0] is the command's own name.
#pragma once

#include <cstdio>

#include "codec/krel.h"

int KrelDecode(int argc, char** argv);  // krel_decode.cpp
int KrelSample(int argc, char** argv);  // krel_sample.cpp
int KrelSim(int argc, char** argv);     // krel_sim.cpp
int KrelRun(int argc, char** argv);     // krel_run.cpp
int KrelVport(int argc, char** argv);   // krel_vport.cpp
int KrelTrack(int argc, char** argv);   // krel_track.cpp
int KrelStats(int argc, char** argv);   // krel_stats.cpp
int KrelTtff(int argc, char** argv);    // krel_ttff.cpp
int KrelReport(int argc, char** argv);  // krel_report.cpp

// The receivers' MQTT streams into capture files.
int KrelCollect(int argc, char** argv);  // krel_collect.cpp

// Prints the GGA sentence of a navigation message, without CR LF, one a line
// (krel decode --gga). krel_gga.cpp
void PrintGgaLine(const NavMsg& nav, FILE* out);
