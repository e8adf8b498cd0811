// CMainFrame: the program's window. Carries the menu, turns commands into
// receiver commands, dialogs and log actions, passes the receiver's
// notifications to the pages, drives the one-second refresh and turns the
// arrow and Tab keys into page changes.
#pragma once

#include <QHash>
#include <QMainWindow>

#include <cstdint>

#include "app/notify_queue.h"
#include "link/gps_feed.h"

class CDemoTabView;
class CPlayControls;
class CFeedDoc;
class CWorkbench;
class QAction;
class QActionGroup;
class QDialog;
class QMenu;

// The command ids of the menu.
enum MenuCommand : int {
  ID_POLL_SW_VERSION = 32788,
  ID_POLL_CLOCK_STATUS = 32789,
  ID_COLD_START = 32790,
  ID_WARM_START = 32791,
  ID_SET_AUX_PORT = 32797,
  ID_PREFERENCES = 32799,
  ID_ABOUT = 32800,
  ID_EXIT = 32801,
  ID_HOT_START = 32802,
  ID_FACTORY_RESET = 32803,
  ID_CENTER_MAP = 32804,
  ID_OPEN_GPS_PORT = 32809,
  ID_START_LOGGING = 32810,
  ID_CLOSE_GPS_PORT = 32811,
  ID_STOP_LOGGING = 32812,
  ID_ELEVATION_MASK = 32813,
  ID_DOP_MASK = 32814,
  ID_POWER_MASK = 32815,
};

class CMainFrame : public QMainWindow, public CNotifyTarget {
  Q_OBJECT
 public:
  explicit CMainFrame(CFeedDoc* doc);
  ~CMainFrame() override;

  // CNotifyTarget: called on the thread that has news; they only queue it.
  void PostGpsData(uint32_t mid) override;
  void PostGpsMessage(uint32_t mid, uint64_t timeNs, const CGpsFeed& feed) override;
  void PostRecordsCleared(const RecordsCleared& what) override;
  void SetWaitCursor(bool on) override;
  void LogWriteFailed(const char* reason) override;
  size_t PendingNotifications() override;

  // Runs a command as its menu item does (the item's enabling is not looked at).
  void OnCommand(int id);
  // Enables and disables the items by the state of port and log.
  void UpdateCommandUI();
  QAction* Action(int id) const { return m_actions.value(id); }
  CDemoTabView* TabView() const { return m_pTabView; }
  QDialog* OpenPortDialog();  // made on first use, kept for the run
  void RefreshPositionPage();
  // Playing a capture in the port's place; its controls go on the workbench's toolbar.
  CPlayControls* PlayControls() const { return m_pPlay; }
  QDialog* AuxPortDialog();
  QDialog* MaskDialog(int id);  // ID_ELEVATION_MASK, ID_DOP_MASK, ID_POWER_MASK
  // Sets the zoom and makes the window the size for it. A zoom whose window
  // would not fit the screen's free area gives the largest one that does.
  void ApplyZoom(int zoom);
  // The desktop's toolbar, status bar and panels (Display > Workbench).
  CWorkbench* Workbench() const { return m_pWorkbench; }
  // Shows or hides the workbench, growing or shrinking the window by its room;
  // `remember` keeps the choice in the profile for the next start.
  void SetWorkbench(bool on, bool remember);

 protected:
  void timerEvent(QTimerEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  QAction* AddItem(QMenu* menu, const QString& text, int id);
  void OnNotify(const CNotifyQueue::Item& item);
  void OnGpsData(uint32_t mid);
  void OnRecordsCleared(const RecordsCleared& what);
  bool IsPortOpen() const;
  bool IsLogOpen() const;
  void SendReset(uint8_t resetConfig);
  void OnFactoryReset();
  void OnCloseGpsPort();
  void OnStartLogging();
  void OnPoll(uint32_t mid, int& requested);
  // True, after saying so, when a capture plays: nothing goes to the receiver.
  bool RefusedWhilePlaying();
  void OnSeeked();
  // The status bar names the capture playing in the port's place.
  void ShowPlayingInStatus();
  void OnCenterMap();
  void OnAbout();
  void OnPreferences();
  void ShowMessage(const QString& text, const QString& caption = "TorvexDemo");
  void StepZoom(int delta);
  QSize FitMenu(QSize size) const;
  QSize SizeForZoom(int zoom) const;
  int LargestFittingZoom() const;
  void UpdateZoomItems();
  void KeepOnScreen();
  // What the workbench takes around the pages (nothing while it is off).
  QSize WorkbenchRoom() const;
  // With the workbench on the pages keep the zoom's size; off, their own limits.
  void KeepPagesSize();
  QSize Chrome() const;  // the window less its pages, the layout brought up to date

  int m_nTimer = 0;  // the refresh timer's id; 0 when none runs
  CDemoTabView* m_pTabView = nullptr;
  QHash<int, QAction*> m_actions;
  QActionGroup* m_zoomGroup = nullptr;
  QDialog* m_pOpenPortDlg = nullptr;
  QDialog* m_pAuxPortDlg = nullptr;
  QDialog* m_pAboutDlg = nullptr;
  QDialog* m_pElevMaskDlg = nullptr;
  QDialog* m_pDopMaskDlg = nullptr;
  QDialog* m_pPowerMaskDlg = nullptr;
  CPlayControls* m_pPlay = nullptr;
  CNotifyQueue* m_pNotify = nullptr;  // the reader threads' news, handled here
  int m_nWaitCursors = 0;             // set by the reader thread's requests, not yet restored
  CWorkbench* m_pWorkbench = nullptr;
  QAction* m_pWorkbenchAction = nullptr;
  QSize m_pagesMin, m_pagesMax;  // the pages' own limits, while the workbench is off
  QSize m_offChrome;             // Chrome() with the workbench off: the menu bar
};
