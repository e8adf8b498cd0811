// What the number fields of the Map page and the three mask dialogs take:
// one table of typed texts, each with what every field makes of it. A decimal
// field takes a point and an exponent and nothing of a desktop's number
// format (no decimal comma, no thousands separator); a whole-number field
// takes digits only. A refused text leaves the field's value as it was.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/mask_dlgs.h"
#include "app/preferences_sheet.h"
#include "gui/gui_kit.h"
#include "views/demo_settings.h"

namespace {

// The fields, each on its own dialog or page.
enum Field { kScale, kLat, kLon, kRing, kElevation, kDop, kPower, kFieldCount };
const char* const kFieldNames[kFieldCount] = {"scale",         "lat",  "lon",      "ring",
                                              "elevation nav", "pdop", "power nav"};

const char kNumber[] = "Please enter a number.";
const char kInteger[] = "Please enter an integer.";
const char kScaleRange[] = "Please enter a number between 0.01 and 10000.";
const char kLatRange[] = "Please enter a number between -90 and 90.";
const char kLonRange[] = "Please enter a number between -180 and 180.";
const char kElevRange[] = "Please enter a number between -20 and 90.";
const char kDopRange[] = "Please enter an integer between 1 and 50.";
const char kPowerRange[] = "Please enter an integer between 0 and 50.";

// A typed text and, per field, either the message that refuses it or "=" and
// the value it is taken as.
struct Case {
  const char* name;
  const char* text;
  const char* expected[kFieldCount];
};

// clang-format off
const Case kCases[] = {
  // scale, lat, lon, ring, elevation, DOP threshold, power
  {"decimal comma 0,050", "0,050",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"decimal comma 45,123", "45,123",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"decimal comma 2,500", "2,500",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"comma thousands 1,000", "1,000",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"blank thousands 1 000", "1 000",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"point thousands 1.000.000", "1.000.000",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  {"hexadecimal 0x10", "0x10",
   {kNumber, kNumber, kNumber, kInteger, kNumber, kInteger, kInteger}},
  // An exponent is a number (the fields show very small values that way
  // themselves), so the range decides; whole-number fields take digits only.
  {"exponent 1e3", "1e3",
   {"=1000", kLatRange, kLonRange, kInteger, kElevRange, kInteger, kInteger}},
  {"exponent 1.5E1", "1.5E1",
   {"=15", "=15", "=15", kInteger, "=15", kInteger, kInteger}},
  {"exponent 1e308", "1e308",
   {kScaleRange, kLatRange, kLonRange, kInteger, kElevRange, kInteger, kInteger}},
  {"plain 20", " 20 ",
   {"=20", "=20", "=20", "=20", "=20", "=20", "=20"}},
  {"decimal point 2.5", "2.5",
   {"=2.5", "=2.5", "=2.5", kInteger, "=2.5", kInteger, kInteger}},
  {"negative -1", "-1",
   {kScaleRange, "=-1", "=-1", "Please enter an integer between 0 and 1000000.", "=-1",
    kDopRange, kPowerRange}},
};
// clang-format on

// The field's value now.
double Value(Field field, CMaskDlg* dlg) {
  switch (field) {
    case kScale: return g_settings.mapScale;
    case kLat: return g_settings.mapLat;
    case kLon: return g_settings.mapLon;
    case kRing: return g_settings.ringRadius[0];
    case kElevation: return static_cast<CElevMaskDlg*>(dlg)->m_navMask;
    case kDop: return static_cast<CDopMaskDlg*>(dlg)->m_pdopMax;
    default: return static_cast<CPowerMaskDlg*>(dlg)->m_navPower;
  }
}

}  // namespace

Q_DECLARE_METATYPE(Field)

class NumberFieldsTest : public QObject {
  Q_OBJECT

 private slots:
  void typedText_data() {
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    for (const Case& c : kCases) {
      for (int f = 0; f < kFieldCount; ++f) {
        QTest::addRow("%s, %s", c.name, kFieldNames[f])
            << static_cast<Field>(f) << QString(c.text) << QString(c.expected[f]);
      }
    }
  }
  void typedText() {
    QFETCH(Field, field);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    g_settings = CDemoSettings();
    g_settings.mapScale = 0.5;
    g_settings.mapLat = 37.3;
    g_settings.mapLon = -121.9;
    g_settings.ringRadius[0] = 10;
    kit::MessageBoxScript boxes;

    // The sheet's Map page, or the dialog, with the text typed into the field
    // and then confirmed.
    std::unique_ptr<CPreferencesSheet> sheet;
    std::unique_ptr<CMaskDlg> dlg;
    QWidget* shown = nullptr;
    QStringList steps;
    const char* const mapEdits[] = {"scaleEdit", "latEdit", "lonEdit", "ring1Edit"};
    switch (field) {
      case kScale:
      case kLat:
      case kLon:
      case kRing:
        sheet = std::make_unique<CPreferencesSheet>(nullptr, CPreferencesSheet::kMapPage);
        shown = sheet.get();
        steps << QString("%1=%2").arg(mapEdits[field], text) << "okButton";
        break;
      case kElevation:
        dlg = std::make_unique<CElevMaskDlg>();
        steps << "navigationEdit=" + text << "setButton";
        break;
      case kDop:
        dlg = std::make_unique<CDopMaskDlg>();
        steps << "pdopOnly"
              << "pdopEdit=" + text << "setButton";
        break;
      default:
        dlg = std::make_unique<CPowerMaskDlg>();
        steps << "navigationEdit=" + text << "setButton";
        break;
    }
    if (dlg) shown = dlg.get();
    shown->show();
    const double before = Value(field, dlg.get());
    for (const QString& step : steps) kit::ActStep(shown, step);

    if (expected.startsWith('=')) {
      QCOMPARE(boxes.texts(), QStringList{});
      QVERIFY(!shown->isVisible());
      QCOMPARE(Value(field, dlg.get()), expected.mid(1).toDouble());
    } else {
      QCOMPARE(boxes.texts(), QStringList{expected});
      QVERIFY(shown->isVisible());
      QCOMPARE(Value(field, dlg.get()), before);
    }
  }
};

MIRAVO_GUI_TEST_MAIN(NumberFieldsTest)

#include "number_fields_test.moc"
