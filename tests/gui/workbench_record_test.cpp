// Record from the window while a simulated receiver talks: the capture that
// the toolbar's Record button (or miravo --record) makes is one `krel decode`
// reads without a fault. Record while a capture plays copies the played
// stretch with its recorded times.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/play_controls.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "gui_kit.h"
#include "link/capture_file.h"
#include "link/capture_writer.h"
#include "link/gps_session.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "views/demo_settings.h"
#include "views/feed_doc.h"

namespace {

constexpr int kSimPort = 3;
constexpr int kWaitMs = 20000;

struct Decoded {
  int exitCode = -1;
  QStringList lines;
  QString stats;
};

Decoded Decode(const QString& path) {
  QProcess krel;
  krel.start(MIRAVO_KREL_BINARY, {"decode", "--stats", path});
  Decoded out;
  if (!krel.waitForFinished(kWaitMs)) return out;
  out.exitCode = krel.exitCode();
  out.lines = QString::fromLocal8Bit(krel.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  out.stats = QString::fromLocal8Bit(krel.readAllStandardError());
  return out;
}

using testsupport::Bytes;

constexpr uint64_t kMs = 1'000'000;

// One record of a capture.
struct Read {
  uint64_t timeNs = 0;
  Bytes bytes;
  uint32_t lost = 0;
  bool operator==(const Read&) const = default;
};

Bytes TextFrame(int n) {
  return testsupport::MakeFrame(testsupport::TextPayload(MID_DEV_TEXT, "n=" + std::to_string(n)));
}

// 200 reads 100 ms apart from 1 s on, read n holding the frame "n=<n>". Frame
// 150 is split between reads 149 and 150, with a loss recorded before read
// 150; frame 169 is spread over reads 169 to 171, and read 170's record is
// damaged in the file. Each loses its frame in `krel decode`, as a gap; the
// frames behind come whole.
Bytes PlayableCapture(std::vector<Read>& reads, uint64_t& damagedSize) {
  reads.clear();
  for (int n = 0; n < 200; ++n) reads.push_back({1'000 * kMs + n * 100 * kMs, TextFrame(n), 0});
  const Bytes f150 = TextFrame(150);
  reads[149].bytes.insert(reads[149].bytes.end(), f150.begin(), f150.begin() + 4);
  reads[150].bytes.assign(f150.begin() + 4, f150.end());
  reads[150].lost = 5;
  const Bytes f169 = TextFrame(169);
  reads[169].bytes.assign(f169.begin(), f169.begin() + 5);
  reads[170].bytes.assign(f169.begin() + 5, f169.begin() + 8);
  Bytes rest(f169.begin() + 8, f169.end());
  const Bytes f171 = TextFrame(171);
  rest.insert(rest.end(), f171.begin(), f171.end());
  reads[171].bytes = rest;
  uint8_t header[kCaptureHeaderSize];
  CaptureHeader(header);
  Bytes file(header, header + sizeof header);
  for (size_t i = 0; i < reads.size(); ++i) {
    uint8_t h[kCaptureRecordHeaderSize];
    const Read& r = reads[i];
    CaptureRecordHeader(r.timeNs, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), r.lost, h);
    const size_t at = file.size();
    file.insert(file.end(), h, h + sizeof h);
    file.insert(file.end(), r.bytes.begin(), r.bytes.end());
    if (i == 170) {
      file[at + kCaptureRecordHeaderSize] ^= 0xFF;
      damagedSize = sizeof h + r.bytes.size();
    }
  }
  return file;
}

std::vector<Read> RecordsOf(const QString& path) {
  std::vector<Read> reads;
  FILE* in = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (in == nullptr) return reads;
  CaptureReader reader(in);
  CaptureRecord record;
  if (reader.ReadHeader()) {
    for (CaptureStatus s;
         (s = reader.Next(record)) != CaptureStatus::End && s != CaptureStatus::Error;) {
      if (s == CaptureStatus::Record) reads.push_back({record.timeNs, record.bytes, record.lost});
    }
  }
  std::fclose(in);
  return reads;
}

}  // namespace

class WorkbenchRecordTest : public QObject {
  Q_OBJECT

  kit::SimFrame rig;
  CMainFrame* frame = nullptr;
  QTemporaryDir dir;

  // Counted as the port's reader takes them in: the window's notifications
  // also tell of records cleared at an open or a close.
  static uint64_t NavigationFrames() {
    FrameStats stats{};
    GpsGetFrameStats(stats);
    return stats.frames[MID_NAV];
  }
  bool WaitNavigation(int count) {
    const uint64_t target = NavigationFrames() + static_cast<uint64_t>(count);
    return QTest::qWaitFor([&] { return NavigationFrames() >= target; }, kWaitMs);
  }

  void CheckDecodesCleanly(const QString& path, int atLeast) {
    const Decoded decoded = Decode(path);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY2(decoded.lines.size() >= atLeast, qPrintable(decoded.lines.join('\n')));
    QVERIFY2(decoded.stats.contains("checksum 0 length 0 end 0 skipped 0"),
             qPrintable(decoded.stats));
  }

 private slots:
  void initTestCase() {
    QVERIFY(rig.Start(kSimPort, true));
    frame = rig.frame.get();
  }

  void cleanupTestCase() { rig.Stop(); }

  void recordButtonWhileThePortTalks() {
    QVERIFY(g_pGpsFeed->OpenPort(kSimPort, 38400, 4800, 0) == 0);
    QVERIFY(WaitNavigation(2));
    CWorkbench* bench = frame->Workbench();
    QAction* record = bench->RecordAction();
    QVERIFY(bench->ToolBar()->actions().contains(record));
    QCOMPARE(record->text(), QString("Record"));

    const QString path = dir.filePath("window.krc");
    QString dialogName;
    kit::WhenShown<QFileDialog> answer([&](QFileDialog* dlg) {
      dialogName = dlg->objectName();
      kit::ChooseFile(dlg, path);
    });
    record->trigger();
    QCOMPARE(dialogName, QString("captureFileDialog"));
    QVERIFY(bench->IsRecording());
    QVERIFY(record->isChecked());
    QCOMPARE(record->text(), QString("Stop Recording"));
    QVERIFY(WaitNavigation(4));
    bench->OnSecond();
    QVERIFY2(bench->Status()->Text(CWorkbenchStatus::Capture).startsWith("Recording window.krc: "),
             qPrintable(bench->Status()->Text(CWorkbenchStatus::Capture)));
    QVERIFY(bench->Status()->Text(CWorkbenchStatus::Capture).endsWith(", 0 bytes lost"));

    record->trigger();
    QVERIFY(!bench->IsRecording());
    QVERIFY(!record->isChecked());
    QCOMPARE(record->text(), QString("Record"));
    g_pGpsFeed->ClosePort();
    // Started between two frames of a running session: every byte decodes.
    CheckDecodesCleanly(path, 4);
  }

  void recordingFromTheStartAsTheCommandLineDoes() {
    CWorkbench* bench = frame->Workbench();
    QString reason;
    QVERIFY(!bench->StartRecording(dir.filePath("no/such/folder/x.krc"), reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(!bench->IsRecording());

    const QString path = dir.filePath("start.krc");
    QVERIFY2(bench->StartRecording(path, reason), qPrintable(reason));
    QVERIFY(bench->RecordAction()->isChecked());
    QVERIFY(g_pGpsFeed->OpenPort(kSimPort, 38400, 4800, 0) == 0);
    QVERIFY(WaitNavigation(3));
    g_pGpsFeed->ClosePort();
    bench->StopRecording();
    CheckDecodesCleanly(path, 3);
  }

  // What the window recorded plays back in the window at full speed with the
  // log on: the log says what `krel decode` says of the same capture.
  void aRecordingPlaysBackAsItsDecodeReadsIt() {
    const QString capture = dir.filePath("start.krc");
    const Decoded decoded = Decode(capture);
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY(decoded.lines.size() >= 3);
    const QString log = dir.filePath("played.log");
    char reason[kLogReasonSize];
    QCOMPARE(g_pGpsFeed->OpenLog(log.toLocal8Bit().constData(), reason, sizeof reason), 0u);
    CPlayControls* play = frame->PlayControls();
    QString error;
    QVERIFY2(play->Play(capture, 0, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, kWaitMs);
    g_pGpsFeed->CloseLog();
    QCOMPARE(kit::LogMessageLines(log), decoded.lines);
    QCOMPARE(g_pGpsFeed->LogLinesLost(), 0u);
    g_pGpsFeed->ClosePort();
    QVERIFY(!play->Query().playing);
  }

  // Played, moved to 8.05 s (paused), recorded to the end: the copy holds the
  // reads behind that time with their recorded times, a recorded loss and the
  // damaged stretch as losses, and `krel decode` reads it as it reads the
  // original from "n=81" on. While it records, the slider holds still. Playing
  // from the start again ends a recording, what was recorded kept.
  void recordWhilePlayingCopiesThePlayedStretch() {
    std::vector<Read> reads;
    uint64_t damagedSize = 0;
    const QString original = dir.filePath("original.krc");
    QVERIFY(testsupport::WriteFile(original.toStdString(), PlayableCapture(reads, damagedSize)));
    CWorkbench* bench = frame->Workbench();
    CPlayControls* play = frame->PlayControls();
    QString error;
    QVERIFY2(play->Play(original, 0, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, kWaitMs);
    play->SetPaused(true);
    play->Seek(8'050 * kMs);
    QTRY_VERIFY(play->Slider()->isEnabled());

    const QString copy = dir.filePath("copy.krc");
    QString reason;
    QVERIFY2(bench->StartRecording(copy, reason), qPrintable(reason));
    QVERIFY(!play->Slider()->isEnabled());
    QVERIFY(play->Slider()->toolTip().contains("stop recording"));
    play->SetPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, kWaitMs);
    bench->StopRecording();
    QVERIFY(play->Slider()->isEnabled());
    QCOMPARE(play->Slider()->toolTip(), QString("Capture time"));

    // The records: those of the original after 8.05 s, read 170 gone, its
    // bytes a loss before read 171.
    std::vector<Read> expected(reads.begin() + 81, reads.end());
    expected.erase(expected.begin() + (170 - 81));
    expected[171 - 82].lost = static_cast<uint32_t>(damagedSize);
    const std::vector<Read> copied = RecordsOf(copy);
    QCOMPARE(copied.size(), expected.size());
    QVERIFY(copied == expected);

    const Decoded whole = Decode(original);
    QCOMPARE(whole.exitCode, 1);  // read with damage
    const int from = whole.lines.indexOf(QRegularExpression(".*n=81$"));
    QVERIFY2(from > 0, qPrintable(whole.lines.join('\n')));
    const Decoded slice = Decode(copy);
    QCOMPARE(slice.exitCode, 0);
    QCOMPARE(slice.lines, whole.lines.mid(from));
    QVERIFY(!slice.lines.join('\n').contains("n=150"));
    QVERIFY(!slice.lines.join('\n').contains("n=169"));
    QVERIFY(slice.lines.last().endsWith("n=199"));
    QVERIFY2(slice.stats.contains(QString("lost %1 bytes while recording").arg(5 + damagedSize)),
             qPrintable(slice.stats));

    // Recording from 15 s to the end, then playing from the start again.
    play->SetPaused(true);
    play->Seek(15'000 * kMs);
    const QString again = dir.filePath("again.krc");
    QVERIFY2(bench->StartRecording(again, reason), qPrintable(reason));
    play->SetPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(play->Query().ended, kWaitMs);
    kit::MessageBoxScript boxes;
    play->SetPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(!bench->IsRecording(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, kWaitMs);
    QVERIFY2(boxes.boxes[0].text.startsWith(
                 QString("Recording to again.krc stopped: %1.").arg(CaptureWriter::kTimeWentBack)),
             qPrintable(boxes.boxes[0].text));
    QVERIFY(play->Slider()->isEnabled());
    const std::vector<Read> kept = RecordsOf(again);
    QVERIFY(!kept.empty());
    QCOMPARE(kept.front().timeNs, reads[151].timeNs);
    QCOMPARE(kept.back().timeNs, reads.back().timeNs);
    g_pGpsFeed->ClosePort();
  }

  // A write error (the FIFO's reader gone, as a disk that fills) ends the
  // recording: a message box and the status bar say why.
  void aWriteErrorStopsTheRecordingAndSaysWhy() {
    CWorkbench* bench = frame->Workbench();
    const QString fifo = dir.filePath("gone.krc");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int readEnd = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(readEnd >= 0);
    QString reason;
    QVERIFY2(bench->StartRecording(fifo, reason), qPrintable(reason));
    close(readEnd);
    kit::MessageBoxScript boxes;
    QVERIFY(g_pGpsFeed->OpenPort(kSimPort, 38400, 4800, 0) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!bench->IsRecording(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, kWaitMs);
    g_pGpsFeed->ClosePort();
    QVERIFY2(boxes.boxes[0].text.startsWith("Recording to gone.krc stopped: Broken pipe"),
             qPrintable(boxes.boxes[0].text));
    QVERIFY(!bench->RecordAction()->isChecked());
    QCOMPARE(bench->RecordAction()->text(), QString("Record"));
    bench->OnSecond();
    QCOMPARE(bench->Status()->Text(CWorkbenchStatus::Capture),
             QString("Recording gone.krc stopped: Broken pipe"));
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchRecordTest)
#include "workbench_record_test.moc"
