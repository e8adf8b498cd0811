// The workbench's Report...: the page of the capture playing written by krel
// report in the background and handed to the desktop's browser; a word when
// there is no capture, and krel's own reason when the page cannot be written.
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include "app/play_controls.h"
#include "app/workbench.h"
#include "gui_kit.h"

namespace {

constexpr int kWaitMs = 60000;  // krel runs as a program of its own

// Stands for the desktop's browser: keeps what it was asked to open.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class WorkbenchReportTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;

  // Chooses `page` in the report's file dialog when it shows.
  static void Choose(QFileDialog* dlg, const QString& page) {
    QCOMPARE(dlg->objectName(), QString("reportFileDialog"));
    dlg->findChild<QLineEdit*>("fileNameEdit")->setText(page);
    static_cast<QDialog*>(dlg)->accept();
  }

 private slots:
  void reportOfTheCapturePlaying() {
    // krel sample: a short byte stream with fixes, as good as a capture here.
    const QString capture = dir.filePath("roof.krc");
    QProcess sample;
    sample.setStandardOutputFile(capture);
    sample.start(MIRAVO_KREL_BINARY, {"sample"});
    QVERIFY(sample.waitForFinished(kWaitMs));

    QMainWindow window;
    CWorkbench bench(&window);
    QAction* report = bench.ReportAction();
    QVERIFY(bench.ToolBar()->actions().contains(report));
    QCOMPARE(report->text(), QString("Report..."));
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler("file", &browser, "open");

    {
      kit::MessageBoxScript boxes;
      report->trigger();
      QCOMPARE(boxes.boxes.size(), 1);
      QVERIFY2(boxes.texts().first().contains("no capture to report on"),
               qPrintable(boxes.texts().first()));
    }

    CPlayControls::Info info;
    info.playing = true;
    info.file = capture;
    bench.SetPlaying(info);
    const QString page = dir.filePath("roof.html");
    {
      kit::WhenShown<QFileDialog> answer([&](QFileDialog* dlg) { Choose(dlg, page); });
      report->trigger();
    }
    QVERIFY(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, kWaitMs));
    QCOMPARE(browser.opened.first(), QUrl::fromLocalFile(page));
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray html = file.readAll();
    QVERIFY(html.contains("id=\"report-data\""));
    QVERIFY(html.contains("roof.krc"));
    QVERIFY(QTest::qWaitFor([&] { return window.findChildren<QProgressDialog*>().isEmpty(); },
                            kWaitMs));

    // A capture that is gone: krel's reason, in a box.
    info.file = dir.filePath("gone.krc");
    bench.SetPlaying(info);
    kit::MessageBoxScript boxes;
    {
      kit::WhenShown<QFileDialog> answer(
          [&](QFileDialog* dlg) { Choose(dlg, dir.filePath("gone.html")); });
      report->trigger();
    }
    QVERIFY(QTest::qWaitFor([&] { return !boxes.boxes.isEmpty(); }, kWaitMs));
    QVERIFY2(boxes.texts().first().contains("Could not write the report") &&
                 boxes.texts().first().contains("cannot open"),
             qPrintable(boxes.texts().first()));
    QCOMPARE(browser.opened.size(), 1);
    QDesktopServices::unsetUrlHandler("file");
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchReportTest)

#include "workbench_report_test.moc"
