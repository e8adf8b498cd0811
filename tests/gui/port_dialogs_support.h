// What the port dialog tests share: the entries of a list, a stored profile
// value, a clean start for every test, and the AUX dialog kept as the frame keeps it.
#pragma once

#include <QComboBox>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "app/aux_port_dlg.h"
#include "gui/gui_support.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "views/demo_settings.h"

inline QStringList Entries(QComboBox* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

// A value of the profile's "Miravo" group; -100 when absent.
inline int StoredInt(const char* key) {
  QSettings profile(QStringLiteral("Krel"), QStringLiteral("TorvexDemo"));
  return profile.value(QStringLiteral("Miravo/") + QLatin1String(key), -100).toInt();
}

// Ports closed, no links, no driver, a clean profile.
inline void ResetPortsAndProfile(const GuiTestFolders& folders) {
  g_pGpsFeed->ClosePort();
  RelayClosePort();
  folders.ClearPorts();
  folders.RemoveDriverSettings();
  QSettings(QStringLiteral("Krel"), QStringLiteral("TorvexDemo")).clear();
  g_settings = CDemoSettings();
  g_settings.LoadSettings();
  g_settings.resetOnClose = 0;  // no 2 s goodbye to the receiver on every close
}

// The dialog on the heap, as the frame keeps it.
struct AuxDialog : std::unique_ptr<CAuxPortDlg> {
  AuxDialog() : std::unique_ptr<CAuxPortDlg>(new CAuxPortDlg) {}
};
