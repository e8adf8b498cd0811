// The NMEA 0183 sentences of the network output: GGA, RMC, VTG, GSA and ZDA
// from a navigation record, GSV from a tracking record. Talker "GP", the
// standard field widths, checksum and CR LF; fields the receiver gives no
// value for are left empty. Latitude and longitude are rounded to the last
// printed digit of the minutes; the GGA altitude is above mean sea level with
// the EGM96 geoid separation in its own field, from the caller's GeoidModel
// (used on the caller's thread only). Plain functions on caller buffers, no
// allocation.
#pragma once

#include "codec/krel.h"
#include "navmath/geoid.h"
#include "navmath/nmea.h"

// Room for every sentence one navigation record gives (five of at most 82
// characters each) or the GSV sentences of one tracking record (three), NUL
// included.
constexpr int kNmeaBurstMax = 5 * kNmeaSentenceChars + 1;

// Each writes one complete sentence, CR LF included, NUL-terminated, into out
// (kNmeaSentenceMax bytes) and returns its length.
int BuildFixGgaSentence(const NavMsg& nav, GeoidModel& geoid, char* out);
int BuildRmcSentence(const NavMsg& nav, char* out);
int BuildVtgSentence(const NavMsg& nav, char* out);
int BuildGsaSentence(const NavMsg& nav, char* out);
int BuildZdaSentence(const NavMsg& nav, char* out);
// The GSV sentences for the satellites the record's channels track (four a
// sentence; one sentence saying 00 when none), one after another into out
// (kNmeaBurstMax bytes). Returns the length of all of them.
int BuildGsvSentences(const TrackerMsg& tracker, char* out);

// The burst of a navigation record: GGA, RMC, VTG, GSA and ZDA in this order,
// into out (kNmeaBurstMax bytes). Returns its length.
int BuildNavBurst(const NavMsg& nav, GeoidModel& geoid, char* out);

// "ddmm.mmmm,N,dddmm.mmmm,E" as GGA and RMC write a position (degrees): each
// coordinate rounded to the nearest 0.0001 minute, carrying into the degrees.
// out needs kNmeaCoordinatesMax bytes.
constexpr int kNmeaCoordinatesMax = 32;
void FormatNmeaCoordinates(double latitudeDeg, double longitudeDeg, char* out);

// UTC calendar date of a navigation record's week and time of week (leap
// seconds as the time of day counts them; a week of 1024 or less is taken as
// rolled over once, as the Position view does).
struct NmeaDate {
  int year;
  int month;
  int day;
};
NmeaDate NavUtcDate(const NavMsg& nav);
