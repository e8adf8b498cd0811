// CNavMsgView: the "Position" page.
#include "views/nav_msg_view.h"

#include <QDateTime>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>

#include "codec/render.h"
#include "link/gps_feed.h"
#include "link/relay.h"
#include "navmath/coords.h"
#include "views/demo_settings.h"
#include "views/form_field.h"
#include "views/palette.h"

namespace {

// The form is laid out in dialog units of its 8-point font. On the handheld a
// unit was 7/4 pixel across and 13/8 down, so the 136-unit form spans the
// 240-pixel screen.
int DluX(int units) { return units * 7 / 4; }
// Integer division truncates: 128 units give 208 pixels, 10 units give 16 (130 / 8 = 16.25).
int DluY(int units) { return units * 13 / 8; }
// LayOut multiplies this by Zoom().
constexpr int kFontPixels = 11;  // 8 points on the handheld's 96-dpi screen
constexpr int kFormWidth = 136;
constexpr int kFormHeight = 128;

// One row per control of the form, its place and size in dialog units.
struct FormControl {
  int id;  // -1: a label the program never addresses
  int x, y, w, h;
  Qt::Alignment align;
  const char* text;  // labels only
  bool disabled;
};

// The text of every separator control.
const QString kSeparator(82, QLatin1Char('-'));

// Order matters: the constructor creates one field per row in this order and LayOut pairs field i
// with row i. Rows with id -1 are never found by Field; rows marked disabled become grey
// separators.
constexpr FormControl kForm[] = {
    {-1, 3, 4, 15, 8, Qt::AlignLeft, "Lat:", false},
    {kIdLat, 18, 4, 50, 10, Qt::AlignRight, nullptr, false},
    {-1, 72, 4, 20, 8, Qt::AlignLeft, "Vel:", false},
    {kIdSpeed, 92, 4, 40, 10, Qt::AlignRight, nullptr, false},
    {-1, 3, 14, 15, 8, Qt::AlignLeft, "Lon:", false},
    {kIdLon, 18, 14, 50, 10, Qt::AlignRight, nullptr, false},
    {-1, 72, 14, 20, 8, Qt::AlignLeft, "Hdg:", false},
    {kIdHeading, 92, 14, 40, 10, Qt::AlignRight, nullptr, false},
    {-1, 3, 24, 15, 8, Qt::AlignLeft, "Alt:", false},
    {kIdAlt, 18, 24, 50, 10, Qt::AlignRight, nullptr, false},
    {-1, 3, 34, 129, 8, Qt::AlignLeft, nullptr, true},
    {kIdTimeLabel, 3, 42, 89, 10, Qt::AlignLeft, nullptr, false},
    {kIdTime, 92, 42, 40, 10, Qt::AlignRight, nullptr, false},
    {kIdDate, 3, 52, 129, 10, Qt::AlignLeft, nullptr, false},
    {-1, 3, 62, 129, 8, Qt::AlignLeft, nullptr, true},
    {-1, 3, 70, 22, 8, Qt::AlignLeft, "Mode:", false},
    {kIdMode, 25, 70, 107, 10, Qt::AlignLeft, nullptr, false},
    {-1, 3, 80, 22, 8, Qt::AlignLeft, "HDOP:", false},
    {kIdHdop, 25, 80, 43, 12, Qt::AlignLeft, nullptr, false},
    {-1, 72, 80, 20, 8, Qt::AlignLeft, "Fix:", false},
    {kIdTracker, 92, 80, 40, 12, Qt::AlignRight, nullptr, false},
    {-1, 3, 90, 129, 8, Qt::AlignLeft, nullptr, true},
    {kIdSvCount, 3, 98, 22, 10, Qt::AlignHCenter, nullptr, false},
    {-1, 25, 98, 67, 10, Qt::AlignLeft, "SVs Used in Fix:", false},
    {kIdSvList, 3, 108, 129, 10, Qt::AlignLeft, nullptr, false},
    {kIdStatus, 3, 118, 129, 10, Qt::AlignLeft, nullptr, false},
};

// Degrees and decimal minutes: the degrees keep their sign even when they are 0.
QString DegreesMinutes(double v) {
  // Example: -0.5 gives deg 0 and 30.0 minutes; "-0" is justified to "  -0", then "° 30.000'"
  // follows.
  double a = std::fabs(v);
  int deg = static_cast<int>(a);
  double min = (a - deg) * 60.0;
  QString degrees = QString(v < 0 ? QLatin1Char('-') : QLatin1Char(' ')) + QString::number(deg);
  return degrees.rightJustified(4) + QString::asprintf("\u00b0 %2.3lf'", min);
}

// The locale's long time format with the hours forced to 24 and neither an
// AM/PM marker nor a zone in it.
QString TimeFormat24(const QLocale& locale) {
  // The locale's pattern uses Qt's time-format letters.
  QString format = locale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    // Quoted text and the quote marks themselves are copied unchanged.
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (quoted || c == QLatin1Char('\'')) {
      out += c;
      continue;
    }
    // Each 'h' becomes 'H', so "hh" becomes "HH" and the hours run 0 to 23.
    if (c == QLatin1Char('h')) {
      out += QLatin1Char('H');
    } else if (c == QLatin1Char('a') || c == QLatin1Char('A')) {
      // The marker letter is dropped together with a following 'p' or 'P', as in "AP".
      if (i + 1 < format.size() && format[i + 1].toLower() == QLatin1Char('p')) ++i;
    } else if (c == QLatin1Char('t')) {
      // the zone name or offset: left out
    } else {
      out += c;
    }
  }
  // Removes blanks left where a marker stood: "h:mm:ss AP" becomes "H:mm:ss " and then "H:mm:ss".
  return out.simplified();
}

}  // namespace

CNavMsgView::CNavMsgView(CFeedDoc*, QWidget* parent) : CFeedView(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (const FormControl& c : kForm) {
    auto* field = new CFormField(c.id, c.align, this);
    // Labels get their fixed text; separators then get the dashes and grey text instead.
    if (c.text != nullptr) field->SetText(QString::fromLatin1(c.text));
    if (c.disabled) {
      field->SetText(kSeparator);
      field->SetDisabled(true);
    }
    m_controls.push_back(field);
  }
  // Looked up only after every field exists.
  m_statusWindow = Field(kIdStatus);
  // The status line is red while there is no open GPS port, asked at every paint.
  m_statusWindow->SetBackgroundQuery([this] { return PortOpen() ? colorBackground : colorRed; });
  // LayOut needs m_controls filled in kForm's order.
  LayOut();
}

// The pointer is checked before its port flag is read.
bool CNavMsgView::PortOpen() const { return g_pGpsFeed != nullptr && g_pGpsFeed->m_bPortOpen != 0; }

// First field with the id, found by a linear search; nullptr for an id not in kForm, so every id
// that DoDataExchange addresses must be in kForm.
CFormField* CNavMsgView::Field(int id) const {
  for (CFormField* field : m_controls)
    if (field->Id() == id) return field;
  return nullptr;
}

QString CNavMsgView::FieldText(int id) const {
  const CFormField* field = Field(id);
  return field != nullptr ? field->Text() : QString();
}

// 238 x 208 handheld pixels, times the zoom.
QSize CNavMsgView::sizeHint() const { return QSize(DluX(kFormWidth), DluY(kFormHeight)) * Zoom(); }

void CNavMsgView::LayOut() {
  const int zoom = Zoom();
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kFontPixels * zoom);
  for (size_t i = 0; i < m_controls.size(); ++i) {
    const FormControl& c = kForm[i];
    m_controls[i]->setFont(font);
    // Units turn into handheld pixels before the zoom, so rounding is the handheld's: x = 18 gives
    // 31 pixels, 62 at zoom 2.
    m_controls[i]->setGeometry(DluX(c.x) * zoom, DluY(c.y) * zoom, DluX(c.w) * zoom,
                               DluY(c.h) * zoom);
  }
}

void CNavMsgView::OnZoomChanged() {
  LayOut();
  update();
}

void CNavMsgView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Only the background; each field paints itself, and the opaque attribute means nothing else
  // fills it.
  painter.fillRect(event->rect(), brushBackground);
}

void CNavMsgView::OnInitialUpdate() {
  // Fills the fields before any message arrives, so a closed port shows its status line at once.
  UpdateData(false);
  m_statusWindow = Field(kIdStatus);
}

void CNavMsgView::OnUpdate(CFeedView*, int hint) {
  bool copied = false;
  // The record of g_pGpsFeed is copied into members between LockData and UnlockData; all
  // formatting happens after the unlock.
  LockData();
  // Other hints, or a closed port, leave the fields as they are.
  if (hint == MID_NAV && PortOpen()) {
    const NavMsg& nav = g_pGpsFeed->m_nav;
    m_mode1 = nav.mode1;
    m_mode2 = nav.mode2;
    m_svCount = nav.svCount;
    m_tow = nav.tow;
    // Taken from the raw week, before the rollover fix-up below.
    m_bNoTime = nav.week == 0 && nav.tow == 0;
    // The raw value counts fifths: 7 gives 1.4.
    m_hdop = static_cast<float>(nav.hdop) * 0.2f;
    // A week of 1024 or less is moved up one rollover: 5 becomes 1029.
    m_week = nav.week <= 1024 ? nav.week + 1024 : nav.week;
    m_svList.clear();
    // At most 12 entries; zero ones are skipped, each other one followed by a blank.
    for (int i = 0; i < m_svCount && i < 12; ++i)
      if (nav.prn[i] != 0) m_svList += QString::asprintf("%d ", nav.prn[i]);
    ConvertNavSolution(nav, &m_latitude, &m_longitude, &m_height, &m_speed, &m_heading);
    // -1 hides the heading unless the speed exceeds 2.0 and the velocity is valid; the negated
    // test also hides it for NaN.
    if (!(m_speed > 2.0) || (m_mode2 & NAV_MODE2_VELOCITY_VALID) == 0) m_heading = -1.0;
    copied = true;
  }
  UnlockData();
  if (!copied) return;
  FormatTime();
  UpdateData(false);
}

void CNavMsgView::RefreshUnits() {
  FormatTime();
  UpdateData(false);
}

void CNavMsgView::FormatTime() {
  // Judged on the record's own week: after the rollover fix-up it is never 0.
  if (m_bNoTime) {
    // Single blanks, not empty text, for all three fields.
    m_timeLabel = m_dateText = m_timeText = QStringLiteral(" ");
    return;
  }
  // GPS time runs 13 s ahead of UTC; whole milliseconds keep it exact.
  const qint64 ms =
      static_cast<qint64>(m_week) * 604800000 + static_cast<qint64>(m_tow) * 10 - 13000;
  QDateTime instant = QDateTime(QDate(1980, 1, 6), QTime(0, 0), QTimeZone::utc()).addMSecs(ms);
  if (g_settings.timeFormat == 0) {
    m_timeLabel = QStringLiteral("UTC Time:");
  } else {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (zone.isValid()) {
      instant = instant.toTimeZone(zone);
      m_timeLabel = zone.displayName(
          zone.isDaylightTime(instant) ? QTimeZone::DaylightTime : QTimeZone::StandardTime,
          QTimeZone::LongName);
    }
    // No zone known: the time stays in UTC under the previous label.
  }
  const QLocale locale = QLocale::system();
  // The date and time texts are cut to 200 characters.
  m_dateText = locale.toString(instant.date(), QLocale::LongFormat).left(200);
  m_timeText = locale.toString(instant.time(), TimeFormat24(locale)).left(200);
}

QString CNavMsgView::ModeText(int mode1, int mode2) {
  // RenderModeText fills this buffer of kModeTextSize characters.
  char text[kModeTextSize];
  RenderModeText(static_cast<uint8_t>(mode1), static_cast<uint8_t>(mode2), text);
  return QString::fromLatin1(text);
}

bool CNavMsgView::UpdateData(bool bSaveAndValidate) {
  // Only the load direction does anything; the result is always true.
  if (!bSaveAndValidate) DoDataExchange();
  return true;
}

void CNavMsgView::DoDataExchange() {
  const QString blanks3(3, QLatin1Char(' '));
  // Position, altitude, speed and heading are shown only with a fix; otherwise each is three
  // blanks.
  if (NavFixType(static_cast<uint8_t>(m_mode1)) != NAV_FIX_NONE) {
    const bool feet = g_settings.altitudeUnits != 0;
    const double alt = feet ? m_height * 3.280839895013123 : m_height;
    if (g_settings.latLonFormat == 0) {
      m_latText = QString::asprintf("% 10.5f\u00b0 ", m_latitude);
      m_lonText = QString::asprintf("% 10.5f\u00b0 ", m_longitude);
      // The trailing blanks are part of the format, and CFormField gives them room on screen.
      m_altText = QString::asprintf(feet ? "% 5.0f ft         " : "% 5.0f m         ", alt);
    } else {
      m_latText = DegreesMinutes(m_latitude);
      m_lonText = DegreesMinutes(m_longitude);
      m_altText = QString::asprintf(feet ? "% 5.0f ft          " : "% 5.0f m          ", alt);
    }
    if (m_mode2 & NAV_MODE2_VELOCITY_VALID) {
      switch (g_settings.velocityUnits) {
        case 0: m_speedText = QString::asprintf("% 4.1f m/s", m_speed); break;
        // Factors from m/s to mph and km/h.
        case 1: m_speedText = QString::asprintf("% 4.1f mph", m_speed * 2.2369362920544025); break;
        default: m_speedText = QString::asprintf("% 4.1f km/h", m_speed * 3.5999999999999996);
      }
    } else {
      m_speedText.clear();
    }
    // An unknown heading still takes six blanks of room.
    m_headingText = m_heading >= 0 ? QString::asprintf("% 3.0f\u00b0    ", m_heading)
                                   : QString(6, QLatin1Char(' '));
  } else {
    m_latText = m_lonText = m_altText = m_speedText = m_headingText = blanks3;
  }
  m_hdopText = QString::asprintf("%-3.1f", static_cast<double>(m_hdop));
  if (m_mode2 & NAV_MODE2_NO_TRACKER) {
    m_trackerText = QStringLiteral("No Tracker");
  } else {
    m_trackerText = (m_mode2 & NAV_MODE2_VALIDATED) ? QStringLiteral("Validated")
                                                    : QStringLiteral("Unvalidated");
  }
  m_modeText = ModeText(m_mode1, m_mode2);
  m_statusText.clear();
  // A closed port empties every value, sets the satellite count to 0 and shows the notice after 16
  // blanks.
  if (!PortOpen()) {
    m_svCount = 0;
    m_latText.clear();
    m_lonText.clear();
    m_altText.clear();
    m_speedText.clear();
    m_headingText.clear();
    m_hdopText.clear();
    m_trackerText.clear();
    m_modeText.clear();
    m_svList.clear();
    m_timeLabel.clear();
    m_dateText.clear();
    m_timeText.clear();
    m_statusText = QString(16, QLatin1Char(' ')) + QStringLiteral("GPS Port Not Open");
  }
  // Each Field lookup here depends on its id being in kForm; a missing one would be nullptr.
  Field(kIdSvCount)->SetText(QString::number(m_svCount));
  Field(kIdSvList)->SetText(m_svList);
  Field(kIdTimeLabel)->SetText(m_timeLabel);
  Field(kIdDate)->SetText(m_dateText);
  Field(kIdTime)->SetText(m_timeText);
  Field(kIdMode)->SetText(m_modeText);
  Field(kIdLat)->SetText(m_latText);
  Field(kIdLon)->SetText(m_lonText);
  Field(kIdAlt)->SetText(m_altText);
  Field(kIdSpeed)->SetText(m_speedText);
  Field(kIdHeading)->SetText(m_headingText);
  Field(kIdStatus)->SetText(m_statusText);
  Field(kIdTracker)->SetText(m_trackerText);
  Field(kIdHdop)->SetText(m_hdopText);
  // The status line's colour follows the port even when its text stays the same.
  m_statusWindow->update();
}
