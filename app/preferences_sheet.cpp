/*
 * Builds the Display Preferences dialog: a tab widget holding a units page of radio rows and a map
 * page of line edits, with OK and Cancel. Each page moves values between its widgets and
 * g_settings in DoDataExchange, which CPropertyPage::UpdateData runs in either direction. The
 * sheet loads a page when it comes to the front and stores it when it is left or when OK is
 * pressed. If storing is refused, the tab switch or the OK is undone and that page stays in front.
 */
#include "app/preferences_sheet.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "app/data_exchange.h"
#include "views/demo_settings.h"

namespace {

// A group box with one row of radio buttons; their order is the value's order.
QButtonGroup* RadioRow(QVBoxLayout* page, const QString& title,
                       std::initializer_list<std::pair<const char*, const char*>> buttons,
                       QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* row = new QHBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (const auto& [text, name] : buttons) {
    auto* radio = new QRadioButton(QString::fromUtf8(text), box);
    radio->setObjectName(QLatin1String(name));
    group->addButton(radio);
    // An equal stretch spreads the buttons evenly across the row.
    row->addWidget(radio, 1);
  }
  page->addWidget(box);
  return group;
}

// Wide enough to show every text in `widest` whole.
QLineEdit* MakeEdit(const char* name, std::initializer_list<QString> widest, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  int width = 0;
  for (const QString& text : widest)
    width = std::max(width, edit->fontMetrics().horizontalAdvance(text));
  // The width is fixed to the widest text's advance plus 12 pixels, so the edit neither grows with
  // the layout nor cuts those texts.
  edit->setFixedWidth(width + 12);
  return edit;
}

QLineEdit* MakeEdit(const char* name, int chars, QWidget* parent) {
  // The width is that of `chars` zeros; for example, 8 gives "00000000".
  return MakeEdit(name, {QString(chars, QLatin1Char('0'))}, parent);
}

// The largest ring radius, metres: the plan's half width at its coarsest scale
// (100 pixels of 10000 m). A larger ring can never show.
constexpr int kMaxRingRadius = 1000000;

}  // namespace

bool CPropertyPage::UpdateData(bool bSaveAndValidate) {
  // The exchange object carries the direction and records any failed check. DoDataExchange runs
  // every field's exchange through it.
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

CPrefUnitsPage::CPrefUnitsPage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName(QStringLiteral("unitsPage"));
  auto* page = new QVBoxLayout(this);
  m_latLonGroup =
      RadioRow(page, QStringLiteral("Lat, Lon Format:"),
               {{"XX.XXXXX\u00b0", "decimalDegrees"}, {"XX\u00b0XX.XXX'", "degMinutes"}}, this);
  m_timeGroup = RadioRow(page, QStringLiteral("Time Format:"),
                         {{"UTC", "utcTime"}, {"Local Time", "localTime"}}, this);
  m_velocityGroup = RadioRow(page, QStringLiteral("Velocity Units:"),
                             {{"m/s", "metresPerSecond"}, {"mph", "mph"}, {"km/h", "kmh"}}, this);
  m_altitudeGroup = RadioRow(page, QStringLiteral("Altitude Units:"),
                             {{"meters", "meters"}, {"feet", "feet"}}, this);
  page->addStretch(1);
}

// Each group's chosen button matches its setting by its position in the list given to RadioRow.
// The exchange order here need not follow the page's layout.
void CPrefUnitsPage::DoDataExchange(CDataExchange& dx) {
  dx.Radio(m_timeGroup, g_settings.timeFormat);
  dx.Radio(m_latLonGroup, g_settings.latLonFormat);
  dx.Radio(m_altitudeGroup, g_settings.altitudeUnits);
  dx.Radio(m_velocityGroup, g_settings.velocityUnits);
}

CPrefMapPage::CPrefMapPage(QWidget* parent) : CPropertyPage(parent) {
  setObjectName(QStringLiteral("mapPage"));
  auto* page = new QVBoxLayout(this);

  auto* zoom = new QGroupBox(QStringLiteral("Zoom"), this);
  auto* zoomRow = new QHBoxLayout(zoom);
  m_scaleEdit = MakeEdit("scaleEdit", 8, zoom);
  zoomRow->addWidget(m_scaleEdit);
  zoomRow->addWidget(new QLabel(QStringLiteral("meters / pixel"), zoom), 1);
  page->addWidget(zoom);

  auto* origin = new QGroupBox(QStringLiteral("Origin"), this);
  auto* originGrid = new QGridLayout(origin);
  // The longest texts of a latitude or longitude the page takes: all the
  // digits, a sign, and an exponent for values near the equator and the zero
  // meridian.
  const std::initializer_list<QString> longestOrigin = {NumberText(-179.888888888888),
                                                        NumberText(-8.88888888888888e-05)};
  // Both edits take their width from the same texts, so the Lat and Lon rows line up.
  m_latEdit = MakeEdit("latEdit", longestOrigin, origin);
  m_lonEdit = MakeEdit("lonEdit", longestOrigin, origin);
  originGrid->addWidget(new QLabel(QStringLiteral("Lat:"), origin), 0, 0);
  originGrid->addWidget(m_latEdit, 0, 1);
  originGrid->addWidget(new QLabel(QStringLiteral("Lon:"), origin), 1, 0);
  originGrid->addWidget(m_lonEdit, 1, 1);
  // The empty third column takes the spare width, so the fixed-width edits stay beside their
  // labels.
  originGrid->setColumnStretch(2, 1);
  page->addWidget(origin);

  auto* rings = new QGroupBox(QStringLiteral("Ring Radii"), this);
  auto* ringGrid = new QGridLayout(rings);
  const char* const names[] = {"ring1Edit", "ring2Edit", "ring3Edit"};
  for (int i = 0; i < 3; ++i) {
    // names[i], m_ringEdits[i] and grid row i stay in step. Seven digits fit the largest radius,
    // 1000000.
    m_ringEdits[i] = MakeEdit(names[i], 7, rings);
    ringGrid->addWidget(m_ringEdits[i], i, 0);
    ringGrid->addWidget(new QLabel(QStringLiteral("m"), rings), i, 1);
  }
  ringGrid->setColumnStretch(2, 1);
  page->addWidget(rings);
  page->addStretch(1);
}

void CPrefMapPage::DoDataExchange(CDataExchange& dx) {
  // The text exchanges run first, and the range checks then apply to the values just exchanged.
  // For example, a scale of 0.005 falls below the 0.01 minimum.
  dx.Text(m_scaleEdit, g_settings.mapScale);
  dx.Text(m_latEdit, g_settings.mapLat);
  dx.Text(m_lonEdit, g_settings.mapLon);
  for (int i = 0; i < 3; ++i) dx.Text(m_ringEdits[i], g_settings.ringRadius[i]);
  dx.MinMax(m_scaleEdit, g_settings.mapScale, 0.01, 10000.0);
  // An origin somewhere on Earth, and rings the plan can draw.
  dx.MinMax(m_latEdit, g_settings.mapLat, -90.0, 90.0);
  dx.MinMax(m_lonEdit, g_settings.mapLon, -180.0, 180.0);
  for (int i = 0; i < 3; ++i)
    dx.MinMax(m_ringEdits[i], g_settings.ringRadius[i], 0, kMaxRingRadius);
}

CPreferencesSheet::CPreferencesSheet(QWidget* parent, int startPage) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Display Preferences"));
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("pages"));
  m_pages[kUnitsPage] = new CPrefUnitsPage(m_tabs);
  m_pages[kMapPage] = new CPrefMapPage(m_tabs);
  m_tabs->addTab(m_pages[kUnitsPage], QStringLiteral("Units"));
  m_tabs->addTab(m_pages[kMapPage], QStringLiteral("Map"));
  // No Apply and no Help: OK and Cancel only.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesSheet::reject);
  auto* top = new QVBoxLayout(this);
  top->addWidget(m_tabs);
  top->addWidget(buttons);
  top->setSizeConstraint(QLayout::SetFixedSize);

  // Any startPage other than kMapPage opens the Units page.
  m_nActive = (startPage == kMapPage) ? kMapPage : kUnitsPage;
  m_tabs->setCurrentIndex(m_nActive);
  // Only the front page is loaded now; the other one is loaded when it is switched to.
  m_pages[m_nActive]->UpdateData(false);
  // Connected last, once m_nActive and the front page are set, since OnCurrentChanged relies on
  // both.
  connect(m_tabs, &QTabWidget::currentChanged, this, &CPreferencesSheet::OnCurrentChanged);
}

int CPreferencesSheet::GetActiveIndex() const { return m_nActive; }

CPropertyPage* CPreferencesSheet::GetPage(int index) const {
  // Any other index, such as the -1 a tab widget reports when it has no current tab, gives
  // nullptr. OnCurrentChanged treats that as nothing to do.
  return (index == kUnitsPage || index == kMapPage) ? m_pages[index] : nullptr;
}

void CPreferencesSheet::OnCurrentChanged(int index) {
  if (m_bSwitching || index == m_nActive || GetPage(index) == nullptr) return;
  // The page being left stores its fields first; a refusal keeps it in front.
  m_bSwitching = true;
  // The tab widget has already switched when this runs. Switching back first puts the page being
  // stored in front. Each setCurrentIndex here re-emits currentChanged, which m_bSwitching turns
  // away.
  m_tabs->setCurrentIndex(m_nActive);
  const bool stored = m_pages[m_nActive]->UpdateData(true);
  if (stored) {
    m_nActive = index;
    m_pages[m_nActive]->UpdateData(false);
    m_tabs->setCurrentIndex(m_nActive);
  }
  m_bSwitching = false;
}

void CPreferencesSheet::accept() {
  // The page not in front was already stored when it was left, so only the current page needs
  // storing here. A refusal keeps the dialog open.
  if (!m_pages[m_nActive]->UpdateData(true)) return;
  QDialog::accept();
}
