// The settings' registry profile (CProfile), one group
// per section. Integers are read back as numbers; a value that is absent or not
// a number gives the default, as a missing registry value would. A failed
// write is ignored, as the registry's was.
#include "views/demo_settings.h"

#include <locale.h>
#include <stdlib.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "codec/krel.h"

CDemoSettings g_settings;

namespace {

const char kDefaultLogFile[] = "krelchip.gps";

int ReadInt(QSettings& s, const char* key, int fallback) {
  QVariant v = s.value(key);
  if (!v.isValid()) return fallback;
  bool ok = false;
  int n = v.toInt(&ok);
  return ok ? n : fallback;
}

QString ReadString(QSettings& s, const char* key, const QString& fallback) {
  QVariant v = s.value(key);
  if (!v.isValid()) return fallback;
  // A hand-edited value with an unquoted comma comes back as a list.
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(',');
  return v.toString();
}

// Like "%lf" into a value that starts at 0.0: leading blanks skipped, the
// longest number taken, nothing readable gives 0.0. The C locale, whatever the
// user's, so that "0.5" always reads as a half.
double ScanDouble(const QString& text) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  QByteArray bytes = text.toLatin1();
  const char* begin = bytes.constData();
  char* end = nullptr;
  double value = strtod_l(begin, &end, cLocale);
  return end == begin ? 0.0 : value;
}

}  // namespace

void CDemoSettings::LoadSettings() {
  CProfile s;
  s.beginGroup("Miravo");
  (void)ReadString(s, "Version", QString());
  timeFormat = ReadInt(s, "Time Zone Format", 0);
  latLonFormat = ReadInt(s, "Lat Lon Format", 0);
  altitudeUnits = ReadInt(s, "Altitude Units", 0);
  velocityUnits = ReadInt(s, "Velocity Units", 0);
  gpsPort = ReadInt(s, "GPS Serial Port", 1);
  gpsBaud = ReadInt(s, "GPS Baud Rate", 38400);
  nmeaBaud = ReadInt(s, "Original Baud Rate", 4800);
  resetOnClose = ReadInt(s, "Reset Protocol On Close", 1);
  auxMode = ReadInt(s, "AUX Enabled", 1);
  auxPort = ReadInt(s, "AUX Serial Port", 4);
  auxBaud = ReadInt(s, "AUX Baud Rate", 57600);
  auxProtocol = ReadInt(s, "AUX Protocol", 0);
  s.endGroup();
}

void CDemoSettings::SaveSettings() {
  CProfile s;
  s.beginGroup("Miravo");
  s.setValue("Version", QStringLiteral(MIRAVO_VERSION));
  s.setValue("Time Zone Format", timeFormat);
  s.setValue("Lat Lon Format", latLonFormat);
  s.setValue("Altitude Units", altitudeUnits);
  s.setValue("Velocity Units", velocityUnits);
  s.setValue("GPS Serial Port", gpsPort);
  s.setValue("GPS Baud Rate", gpsBaud);
  s.setValue("Original Baud Rate", nmeaBaud);
  s.setValue("Reset Protocol On Close", resetOnClose);
  s.setValue("AUX Enabled", auxMode);
  s.setValue("AUX Serial Port", auxPort);
  s.setValue("AUX Baud Rate", auxBaud);
  s.setValue("AUX Protocol", auxProtocol);
  s.endGroup();
}

void CDemoSettings::LoadMapSettings() {
  CProfile s;
  s.beginGroup("Map View");
  mapScale = ScanDouble(ReadString(s, "Scale", "0.5"));
  mapLat = ScanDouble(ReadString(s, "Lat", QString()));
  mapLon = ScanDouble(ReadString(s, "Lon", QString()));
  mapCenterFixed = ReadInt(s, "Center Fixed", 0);
  ringRadius[0] = ReadInt(s, "Ring 1", 10);
  ringRadius[1] = ReadInt(s, "Ring 2", 20);
  ringRadius[2] = ReadInt(s, "Ring 3", 30);
  s.endGroup();
}

void CDemoSettings::SaveMapSettings() {
  CProfile s;
  s.beginGroup("Map View");
  s.setValue("Scale", QString::asprintf("%.2f", mapScale));
  s.setValue("Lat", QString::asprintf("%f", mapLat));
  s.setValue("Lon", QString::asprintf("%f", mapLon));
  s.setValue("Center Fixed", mapCenterFixed);
  s.setValue("Ring 1", ringRadius[0]);
  s.setValue("Ring 2", ringRadius[1]);
  s.setValue("Ring 3", ringRadius[2]);
  s.endGroup();
}

void CDemoSettings::LoadLogSettings() {
  CProfile s;
  s.beginGroup("Logging");
  logFileName = ReadString(s, "FileName", kDefaultLogFile);
  const QString messages = ReadString(s, "Messages", QString());
  if (messages.size() < 255) {
    for (int& flag : logMessages) flag = 0;
    logMessages[MID_NAV] = 1;
  } else {
    // A 255-character string ends in its terminator, which is not "1".
    for (int i = 0; i < 256; ++i) logMessages[i] = (i < messages.size() && messages[i] == '1');
  }
  s.endGroup();
}

void CDemoSettings::SaveLogSettings() {
  CProfile s;
  s.beginGroup("Logging");
  s.setValue("FileName", logFileName);
  QString messages(256, '0');
  for (int i = 0; i < 256; ++i) {
    if (logMessages[i] != 0) messages[i] = '1';
  }
  s.setValue("Messages", messages);
  s.endGroup();
}
