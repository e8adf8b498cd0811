// CDemoSettings: the program's settings and their registry profile (CProfile),
// one group per section.
#pragma once

#include <QSettings>
#include <QString>

// The program's profile: every reader and writer of it opens it here, so it has
// one name in one place.
class CProfile : public QSettings {
 public:
  CProfile() : QSettings(QStringLiteral("Krel"), QStringLiteral("TorvexDemo")) {}
};

class CDemoSettings {
 public:
  void LoadSettings();     // section "Miravo"
  void SaveSettings();     // writes "Version" = the program version first
  void LoadMapSettings();  // section "Map View"
  void SaveMapSettings();
  void LoadLogSettings();  // section "Logging"
  void SaveLogSettings();

  QString logFileName;
  int logMessages[256] = {};
  double mapScale = 0.0;
  int mapCenterFixed = 0;
  double mapLat = 0.0;
  double mapLon = 0.0;
  int ringRadius[3] = {};
  int timeFormat = 0;     // 0 UTC, 1 local time
  int latLonFormat = 0;   // 0 decimal degrees, 1 degrees and decimal minutes
  int altitudeUnits = 0;  // 0 metres, 1 feet
  int velocityUnits = 0;  // 0 m/s, 1 mph, 2 km/h
  int auxMode = 0;        // 0 physical port, 1 disabled, 2 virtual port
  int auxBaud = 0;
  int auxPort = 0;
  int auxProtocol = 0;  // 0 Krel binary, 1 NMEA
  int gpsPort = 0;
  int gpsBaud = 0;
  int nmeaBaud = 0;
  int resetOnClose = 0;
};

extern CDemoSettings g_settings;
