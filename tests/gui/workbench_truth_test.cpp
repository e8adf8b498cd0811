// What the workbench shows of a played capture equals what krel computes from
// the same file, at every speed: a capture with a damaged stretch, a recorded
// loss and a frame with a bad checksum played in the window at max, 64x and
// (a short one) 1x. The Scatter's figures are krel stats', the Messages
// counts and faults krel decode --stats', Signal History the same at every
// speed; and the status bar says so in words.
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>
#include <map>
#include <memory>

#include "app/demo_app.h"
#include "app/main_frame.h"
#include "app/play_controls.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "codec/encoder.h"
#include "gui/gui_kit.h"
#include "link/capture_file.h"
#include "tests/support/frames.h"
#include "views/demo_settings.h"
#include "views/messages_panel.h"
#include "views/scatter_panel.h"
#include "views/signal_history_panel.h"

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

void Append(testsupport::Bytes& out, uint32_t mid, const void* record, int32_t length) {
  uint8_t frame[kFrameBufferSize];
  int32_t n = 0;
  if (EncodeMessage(mid, record, length, frame, n) == 0) out.insert(out.end(), frame, frame + n);
}

// `seconds` of a receiver sending a fix and its channels once a second and a
// text every ten, near 45 N with a few metres of scatter; satellites come
// and go. Record 5 is damaged, record 9 tells of 300 bytes lost before it and
// the frame of second 7 carries a bad checksum.
bool WriteCapture(const std::string& path, int seconds) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  for (int s = 0; s < seconds; ++s) {
    testsupport::Bytes bytes;
    NavMsg nav{};
    nav.x = 4510000 + (s * 7) % 11 - 5;
    nav.y = 100000 + (s * 5) % 9 - 4;
    nav.z = 4487000 + (s * 3) % 13 - 6;
    nav.mode1 = s % 17 == 3 ? NAV_FIX_2SV : NAV_FIX_3D;
    nav.mode2 = NAV_MODE2_VALIDATED;
    nav.week = 2300;
    nav.tow = static_cast<uint32_t>(36000 + s) * 100;
    TrackerMsg tracker{};
    tracker.week = 2300;
    tracker.tow = static_cast<uint32_t>(36000 + s);
    tracker.channelCount = 12;
    for (int i = 0; i < 12; ++i) {
      TrackerChannel& ch = tracker.channel[i];
      ch.svid = static_cast<uint8_t>(1 + (i + s / 40) % 24);
      ch.azimuth = static_cast<uint8_t>((ch.svid * 10 + s / 20) % 240);
      ch.elevation = static_cast<uint8_t>(20 + (ch.svid * 7) % 140);
      ch.state = 0xBF;
      for (int k = 0; k < 10; ++k) ch.cno[k] = static_cast<uint8_t>(25 + (ch.svid + s / 30) % 20);
      if (i < 8) nav.prn[nav.svCount++] = ch.svid;
    }
    Append(bytes, MID_NAV, &nav, sizeof nav);
    Append(bytes, MID_TRACKER, &tracker, sizeof tracker);
    if (s % 10 == 4) {
      const std::string text = "second " + std::to_string(s);
      Append(bytes, MID_DEV_TEXT, text.data(), static_cast<int32_t>(text.size()));
    }
    if (s == 7) {
      const testsupport::Bytes bad = testsupport::MakeFrame({MID_SW_VERSION, 'x'}, 0x1234);
      bytes.insert(bytes.end(), bad.begin(), bad.end());
    }
    uint8_t record[kCaptureRecordHeaderSize];
    const uint64_t time = 5 * kSecond + s * kSecond + (s % 3) * 1'000'000;
    CaptureRecordHeader(time, bytes.data(), static_cast<uint32_t>(bytes.size()), s == 9 ? 300 : 0,
                        record);
    if (s == 5) record[16] ^= 0x40;  // its CRC no longer checks
    ok = std::fwrite(record, 1, sizeof record, out) == sizeof record && ok;
    ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && ok;
  }
  return std::fclose(out) == 0 && ok;
}

QString Krel(const QStringList& args, QString* err = nullptr) {
  QProcess krel;
  krel.start(QStringLiteral(MIRAVO_KREL_BINARY), args);
  if (!krel.waitForFinished(60000)) return {};
  if (err != nullptr) *err = QString::fromLatin1(krel.readAllStandardError());
  return QString::fromLatin1(krel.readAllStandardOutput());
}

// "name: value" of krel stats.
QString Figure(const QString& out, const QString& name) {
  const QRegularExpression re("(^|\\n)" + QRegularExpression::escape(name) + ": (\\S+)");
  const QRegularExpressionMatch m = re.match(out);
  return m.hasMatch() ? m.captured(2) : QString();
}

// What one playing showed.
struct Shown {
  int fixes = 0;
  QString cep50, cep95, drms2;
  std::map<int, uint32_t> counts;  // by id
  QString faults;                  // the Messages panel's fault lines
  QString statusFaults;
  QString receiver;
  std::map<int, std::vector<CSignalHistoryPanel::Point>> history;
};

Shown Play(const QString& path, double speed) {
  Shown shown;
  auto app = std::make_unique<CDemoApp>();
  CWorkbench::Remember(true);
  app->PlayAtStart(path, speed);
  if (!app->InitInstance()) return shown;
  CMainFrame* frame = app->MainFrame();
  CPlayControls* play = frame->PlayControls();
  CWorkbench* bench = frame->Workbench();
  if (!bench->IsOn()) return shown;
  // Played to its end and every notification handled.
  if (!QTest::qWaitFor([&] { return play->Query().ended && frame->PendingNotifications() == 0; },
                       600000))
    return shown;
  QCoreApplication::processEvents();
  bench->SetPlaying(play->Query());
  bench->OnSecond();
  const PositionStats& s = bench->Scatter()->Stats();
  shown.fixes = s.count;
  shown.cep50 = QString::asprintf("%.3f", s.cep50);
  shown.cep95 = QString::asprintf("%.3f", s.cep95);
  shown.drms2 = QString::asprintf("%.3f", s.drms2);
  for (int id = 0; id < 256; ++id)
    if (uint32_t n = bench->Messages()->Count(static_cast<uint32_t>(id))) shown.counts[id] = n;
  shown.faults = bench->Messages()->LinkLabel()->text();
  shown.statusFaults = bench->Status()->Text(CWorkbenchStatus::Faults);
  shown.receiver = bench->Status()->Text(CWorkbenchStatus::Receiver);
  for (int svid : bench->SignalHistory()->Satellites())
    shown.history[svid] = bench->SignalHistory()->Series(svid);
  app.reset();
  return shown;
}

}  // namespace

class WorkbenchTruthTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    kit::Folders().ClearPorts();
    CProfile().clear();
  }

  void figuresEqualKrelAtEverySpeed() {
    struct Case {
      const char* name;
      int seconds;
      double speed;
    };
    const Case cases[] = {{"max", 900, 0}, {"64x", 900, 64}, {"max, short", 14, 0}, {"1x", 14, 1}};
    std::map<int, Shown> bySeconds;  // the max playing of each capture, to compare with
    for (const Case& c : cases) {
      const QString path = kit::Folders().Path(QString("truth-%1.krc").arg(c.seconds));
      QVERIFY(WriteCapture(path.toStdString(), c.seconds));
      QString decodeErr;
      Krel({"decode", "--stats", path}, &decodeErr);
      const QString stats = Krel({"stats", path});
      const Shown shown = Play(path, c.speed);
      const QString name = c.name;

      // Scatter: krel stats' figures.
      QVERIFY2(QString::number(shown.fixes) == Figure(stats, "count"),
               qPrintable(name + ": " + QString::number(shown.fixes) + " fixes; krel: " + stats));
      QCOMPARE(shown.cep50, Figure(stats, "cep50"));
      QCOMPARE(shown.cep95, Figure(stats, "cep95"));
      QCOMPARE(shown.drms2, Figure(stats, "2drms"));

      // Messages: krel decode --stats' counts by id and its faults.
      const QRegularExpression byId("frames \\d+ \\(([^)]*)\\)");
      const QRegularExpressionMatch ids = byId.match(decodeErr);
      QVERIFY2(ids.hasMatch(), qPrintable(decodeErr));
      std::map<int, uint32_t> expected;
      for (const QString& pair : ids.captured(1).split(' ', Qt::SkipEmptyParts))
        expected[pair.section(':', 0, 0).toInt()] = pair.section(':', 1, 1).toUInt();
      QVERIFY2(shown.counts == expected, qPrintable(name + ": " + decodeErr));
      const QRegularExpression faultsRe("checksum (\\d+) length (\\d+) end (\\d+) skipped (\\d+)");
      const QRegularExpressionMatch f = faultsRe.match(decodeErr);
      QVERIFY(f.hasMatch());
      QVERIFY2(shown.faults.contains("Checksum faults: " + f.captured(1)) &&
                   shown.faults.contains("Length faults: " + f.captured(2)) &&
                   shown.faults.contains("End faults: " + f.captured(3)) &&
                   shown.faults.contains("Skipped bytes: " + f.captured(4)),
               qPrintable(name + ": " + shown.faults + " / " + decodeErr));
      // The damage krel decode names: one stretch, and the loss recorded.
      QVERIFY2(decodeErr.contains("1 damaged stretch") || decodeErr.contains("1 damaged stretches"),
               qPrintable(decodeErr));
      QVERIFY2(shown.faults.contains("Damaged stretches: 1 (") &&
                   shown.faults.contains("Lost while recording: 300 bytes"),
               qPrintable(shown.faults));
      QVERIFY2(shown.statusFaults.contains("1 damaged stretch") &&
                   shown.statusFaults.contains("300 bytes lost"),
               qPrintable(shown.statusFaults));
      QVERIFY2(shown.receiver.startsWith("End of capture at "), qPrintable(shown.receiver));

      // Signal History: the same samples at every speed.
      QVERIFY(!shown.history.empty());
      if (bySeconds.count(c.seconds) == 0) {
        bySeconds[c.seconds] = shown;
      } else {
        QVERIFY2(shown.history == bySeconds[c.seconds].history, c.name);
      }
    }
  }

  // Moved to a time, the panels start there: nothing from before it, every
  // valid fix from it on.
  void aSeekStartsThePanelsThere() {
    const QString path = kit::Folders().Path("truth-seek.krc");
    const int seconds = 300;
    QVERIFY(WriteCapture(path.toStdString(), seconds));
    auto app = std::make_unique<CDemoApp>();
    CWorkbench::Remember(true);
    app->PlayAtStart(path, 0);
    QVERIFY(app->InitInstance());
    CMainFrame* frame = app->MainFrame();
    CPlayControls* play = frame->PlayControls();
    CWorkbench* bench = frame->Workbench();
    const auto playedOut = [&] {
      return play->Query().ended && frame->PendingNotifications() == 0;
    };
    QVERIFY(QTest::qWaitFor(playedOut, 600000));
    const int target = 200;  // seconds from the first record
    play->Seek(uint64_t(target) * kSecond);
    QVERIFY(QTest::qWaitFor(playedOut, 600000));
    QCoreApplication::processEvents();
    // The fixes of seconds 200 on that are valid (the capture's own rule).
    int expected = 0;
    for (int s = target; s < seconds; ++s) expected += s % 17 == 3 ? 0 : 1;
    QCOMPARE(bench->Scatter()->Stats().count, expected);
    QVERIFY(!bench->SignalHistory()->Satellites().empty());
    for (int svid : bench->SignalHistory()->Satellites()) {
      const auto series = bench->SignalHistory()->Series(svid);
      QVERIFY(!series.empty());
      QVERIFY2(series.front().timeNs >= uint64_t(target) * kSecond,
               qPrintable(QString::number(svid)));
    }
    QCOMPARE(bench->Messages()->Count(MID_NAV), uint32_t(seconds - target));
    app.reset();
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchTruthTest)

#include "workbench_truth_test.moc"
