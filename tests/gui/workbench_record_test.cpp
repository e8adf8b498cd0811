// Record from the window while a simulated receiver talks: the capture that
// the toolbar's Record button (or miravo --record) makes is one `krel decode`
// reads without a fault.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QToolBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "app/main_frame.h"
#include "app/play_controls.h"
#include "app/workbench.h"
#include "app/workbench_status.h"
#include "gui_kit.h"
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

}  // namespace

class WorkbenchRecordTest : public QObject {
  Q_OBJECT

  std::unique_ptr<kit::SimReceiver> sim;
  std::unique_ptr<CGpsFeed> feed;
  std::unique_ptr<CFeedDoc> doc;
  std::unique_ptr<CMainFrame> frame;
  kit::ProbeView* probe = nullptr;
  QTemporaryDir dir;

  bool WaitNavigation(int count) {
    const int target = probe->counts[MID_NAV] + count;
    QElapsedTimer t;
    t.start();
    while (probe->counts[MID_NAV] < target && t.elapsed() < kWaitMs) QTest::qWait(10);
    return probe->counts[MID_NAV] >= target;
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
    SetZoom(1);
    sim = std::make_unique<kit::SimReceiver>(kSimPort);
    QVERIFY(sim->WaitReady());
    feed = std::make_unique<CGpsFeed>();
    g_settings.LoadSettings();
    g_settings.LoadMapSettings();
    g_settings.LoadLogSettings();
    doc = std::make_unique<CFeedDoc>();
    frame = std::make_unique<CMainFrame>(doc.get());
    probe = new kit::ProbeView(frame.get());
    probe->hide();
    doc->AddView(probe);
    frame->SetWorkbench(true, false);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  }

  void cleanupTestCase() {
    if (g_pGpsFeed->m_bPortOpen) g_pGpsFeed->ClosePort();
    doc->RemoveView(probe);
    frame.reset();
    doc.reset();
    feed.reset();
    sim.reset();
  }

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
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText(path);
      static_cast<QDialog*>(dlg)->accept();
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
