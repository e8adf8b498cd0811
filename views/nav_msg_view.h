// CNavMsgView: the "Position" page. A form of read-only fields showing the
// latest navigation solution in the user's units, the fix time in UTC or local
// time, the fix mode and the satellites used; the status line turns red while
// no GPS port is open.
#pragma once

#include <QString>
#include <vector>

#include "views/feed_view.h"

class CFeedDoc;
class CFormField;

// Control ids of the form's fields.
constexpr int kIdTimeLabel = 1002;
constexpr int kIdDate = 1003;
constexpr int kIdTime = 1004;
constexpr int kIdSvCount = 1012;
constexpr int kIdSvList = 1049;
constexpr int kIdMode = 1050;
constexpr int kIdHdop = 1051;
constexpr int kIdStatus = 1052;
constexpr int kIdTracker = 1054;
constexpr int kIdLat = 1062;
constexpr int kIdLon = 1063;
constexpr int kIdSpeed = 1064;
constexpr int kIdAlt = 1065;
constexpr int kIdHeading = 1066;

class CNavMsgView : public CFeedView {
  Q_OBJECT
 public:
  CNavMsgView(CFeedDoc* doc, QWidget* parent);

  void OnInitialUpdate() override;
  void OnUpdate(CFeedView* sender, int hint) override;
  void OnZoomChanged() override;
  // Only the direction fields -> controls exists; true asks for nothing.
  bool UpdateData(bool bSaveAndValidate);
  // After a units change: the held fix shown again in the new units and time zone.
  void RefreshUnits();

  // The control with this id (the ones above), or null.
  CFormField* Field(int id) const;
  QString FieldText(int id) const;

  // The mode text of the two mode bytes.
  static QString ModeText(int mode1, int mode2);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DoDataExchange();
  void FormatTime();
  void LayOut();
  bool PortOpen() const;

  std::vector<CFormField*> m_controls;
  CFormField* m_statusWindow = nullptr;

  int m_mode1 = 0;
  int m_mode2 = 0;
  float m_hdop = 0.0f;
  int m_svCount = 0;
  QString m_svList;
  int m_week = 0;
  double m_latitude = 0.0;
  double m_longitude = 0.0;
  double m_height = 0.0;
  QString m_timeLabel;
  QString m_dateText;
  QString m_timeText;
  QString m_statusText;
  double m_speed = 0.0;
  double m_heading = -1.0;
  uint32_t m_tow = 0;
  bool m_bNoTime = true;  // the record carried week 0 at time 0
  QString m_modeText;
  QString m_latText;
  QString m_lonText;
  QString m_altText;
  QString m_speedText;
  QString m_headingText;
  QString m_hdopText;
  QString m_trackerText;
};
