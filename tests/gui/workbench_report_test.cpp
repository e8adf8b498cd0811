// The workbench's Report...: the page of the capture playing written by krel
// report in the background, handed to the desktop's browser and its path told
// in a box with Open, Open Folder and Copy Path; a browser that cannot open it
// is told there with its reason; a word when there is no capture, and krel's
// own reason when the page cannot be written.
//
// The desktop's openers are stand-ins in the sandbox: an xdg-open first on the
// PATH, or a browser named by $BROWSER, each a script that notes what it was
// asked to open.
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <signal.h>
#include <sys/wait.h>

#include "app/play_controls.h"
#include "app/report_page_box.h"
#include "app/workbench.h"
#include "gui_kit.h"

namespace {

constexpr int kWaitMs = 60000;  // krel and the openers run as programs of their own

// A shell script that notes its arguments, one a line, in `noted`, then runs `rest`.
void WriteScript(const QString& path, const QString& noted, const QString& rest) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n%2\n").arg(noted, rest).toUtf8());
  file.close();
  QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
}

QStringList Lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class WorkbenchReportTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  QByteArray path;  // the PATH the test started with
  QString bin;      // first on the PATH: the stand-in xdg-open
  QString noted;    // what the stand-ins were asked to open
  QString capture;

  // Chooses `page` in the report's file dialog when it shows.
  static void Choose(QFileDialog* dlg, const QString& page) {
    QCOMPARE(dlg->objectName(), QString("reportFileDialog"));
    dlg->findChild<QLineEdit*>("fileNameEdit")->setText(page);
    static_cast<QDialog*>(dlg)->accept();
  }

  // Report... of `name`.krc playing (a copy of the capture) into `name`.html, the
  // name the dialog offers (one offered and found on disk would be asked
  // about); the box that tells of it.
  CReportPageBox* Report(QMainWindow& window, CWorkbench& bench, const QString& name) {
    const QString playing = dir.filePath(name + ".krc");
    const QString page = dir.filePath(name + ".html");
    if (playing != capture) QFile::copy(capture, playing);
    CPlayControls::Info info;
    info.playing = true;
    info.file = playing;
    bench.SetPlaying(info);
    {
      kit::WhenShown<QFileDialog> answer([&](QFileDialog* dlg) { Choose(dlg, page); });
      bench.ReportAction()->trigger();
    }
    CReportPageBox* shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (CReportPageBox* box : window.findChildren<CReportPageBox*>())
            if (box->isVisible() && box->Page() == page) shown = box;
          return shown != nullptr;
        },
        kWaitMs);
    return shown;
  }

  // The box's status once opening is over (it no longer says "Opening").
  static QString Settled(CReportPageBox* box) {
    (void)QTest::qWaitFor([box] { return !box->Status().startsWith("Opening"); }, kWaitMs);
    return box->Status();
  }

 private slots:
  void initTestCase() {
    path = qgetenv("PATH");
    bin = dir.filePath("bin");
    noted = dir.filePath("noted");
    QVERIFY(QDir().mkpath(bin));
    // krel sample: a short byte stream with fixes, as good as a capture here.
    capture = dir.filePath("roof.krc");
    QProcess sample;
    sample.setStandardOutputFile(capture);
    sample.start(MIRAVO_KREL_BINARY, {"sample"});
    QVERIFY(sample.waitForFinished(kWaitMs));
  }

  void init() {
    qputenv("PATH", (bin + ":").toUtf8() + path);
    qunsetenv("BROWSER");
    QFile::remove(noted);
    WriteScript(bin + "/xdg-open", noted, "exit 0");
  }

  void cleanup() { qputenv("PATH", path); }

  void reportOfTheCapturePlaying() {
    QMainWindow window;
    CWorkbench bench(&window);
    QAction* report = bench.ReportAction();
    QVERIFY(bench.ToolBar()->actions().contains(report));
    QCOMPARE(report->text(), QString("Report..."));

    {
      kit::MessageBoxScript boxes;
      report->trigger();
      QCOMPARE(boxes.boxes.size(), 1);
      QVERIFY2(boxes.texts().first().contains("no capture to report on"),
               qPrintable(boxes.texts().first()));
    }

    // Written: the box tells where, and the page goes to the browser at once.
    const QString page = dir.filePath("roof.html");
    CReportPageBox* box = Report(window, bench, "roof");
    QVERIFY(box != nullptr);
    QVERIFY(!box->isModal());
    QCOMPARE(kit::Child<QLabel>(box, "reportPagePath")->text(), page);
    QCOMPARE(Settled(box), QString("The page went to the browser."));
    QVERIFY(!box->Warning());
    QCOMPARE(Lines(noted), QStringList{page});
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray html = file.readAll();
    QVERIFY(html.contains("id=\"report-data\""));
    QVERIFY(html.contains("roof.krc"));
    QVERIFY(QTest::qWaitFor([&] { return window.findChildren<QProgressDialog*>().isEmpty(); },
                            kWaitMs));

    // The box's buttons.
    QGuiApplication::clipboard()->clear();
    kit::Child<QPushButton>(box, "reportCopyPath")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), page);
    QCOMPARE(box->Status(), QString("The path is on the clipboard."));
    kit::Child<QPushButton>(box, "reportOpenFolder")->click();
    QVERIFY2(Settled(box).contains("went to the file manager"), qPrintable(box->Status()));
    kit::Child<QPushButton>(box, "reportOpen")->click();
    QCOMPARE(Settled(box), QString("The page went to the browser."));
    QCOMPARE(Lines(noted), (QStringList{page, dir.path(), page}));

    // A capture that is gone: krel's reason, in a box; nothing opened.
    CPlayControls::Info info;
    info.playing = true;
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
    QCOMPARE(Lines(noted).size(), 3);
  }

  // A browser that refuses (as one run by root does): its reason and the
  // page's path in the box, right after the report.
  void aBrowserThatCannotStartIsToldInTheWindow() {
    WriteScript(bin + "/xdg-open", noted,
                "echo 'Running as root without --no-sandbox is not supported.' >&2\nexit 4");
    QMainWindow window;
    CWorkbench bench(&window);
    const QString page = dir.filePath("refused.html");
    CReportPageBox* box = Report(window, bench, "refused");
    QVERIFY(box != nullptr);
    QCOMPARE(Settled(box),
             QString("Could not open the page in a browser: xdg-open: the action failed (status "
                     "4): Running as root without --no-sandbox is not supported; the page is "
                     "at %1.")
                 .arg(page));
    QVERIFY(box->Warning());
    // Told whole: the box grew for the longer words.
    auto* status = kit::Child<QLabel>(box, "reportPageStatus");
    QVERIFY(status->isVisible());
    QVERIFY(status->height() >= status->heightForWidth(status->width()));
    QVERIFY(QFile::exists(page));
    QCOMPARE(Lines(noted), QStringList{page});
    // Still at hand: the path to copy.
    kit::Child<QPushButton>(box, "reportCopyPath")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), page);
  }

  // Each way an opener fails, told with its reason by the box's Open.
  void openerFailures_data() {
    QTest::addColumn<QString>("xdgOpen");    // the stand-in's script; empty: none on the PATH
    QTest::addColumn<QString>("browser");    // $BROWSER, "@" for the stand-ins' folder
    QTest::addColumn<QString>("reason");     // what the box says after the colon
    QTest::addColumn<QStringList>("asked");  // the arguments the stand-in had, "@" the page
    QTest::newRow("xdg-open: no tool") << "echo 'no method available for opening' >&2\nexit 3"
                                       << ""
                                       << "xdg-open: no program to open it was found (status 3): "
                                          "no method available for opening"
                                       << QStringList{"@"};
    QTest::newRow("xdg-open: status without words")
        << "exit 2"
        << ""
        << "xdg-open: the file was not found (status 2)" << QStringList{"@"};
    QTest::newRow("killed") << "kill -9 $$"
                            << ""
                            << "xdg-open ended by a signal" << QStringList{"@"};
    QTest::newRow("$BROWSER with %s")
        << "exit 0"
        << "@/refuser --new-window %s:firefox"
        << "refuser ended with status 1: cannot open display" << QStringList{"--new-window", "@"};
    QTest::newRow("$BROWSER missing") << "exit 0"
                                      << "/nowhere/browser"
                                      << "browser could not be started" << QStringList{};
    QTest::newRow("no opener") << ""
                               << ""
                               << "xdg-open is not installed and $BROWSER is not set"
                               << QStringList{};
  }

  void openerFailures() {
    QFETCH(QString, xdgOpen);
    QFETCH(QString, browser);
    QFETCH(QString, reason);
    QFETCH(QStringList, asked);
    const QString page = dir.filePath("roof.html");
    QFile::remove(bin + "/xdg-open");
    if (!xdgOpen.isEmpty()) WriteScript(bin + "/xdg-open", noted, xdgOpen);
    if (xdgOpen.isEmpty()) qputenv("PATH", bin.toUtf8());  // nothing else to find either
    WriteScript(bin + "/refuser", noted, "echo 'cannot open display' >&2\nexit 1");
    if (!browser.isEmpty()) qputenv("BROWSER", QString(browser).replace("@", bin).toUtf8());

    QWidget window;
    CReportPageBox box(&window, page, QString());
    box.show();
    kit::Child<QPushButton>(&box, "reportOpen")->click();
    const QString said = Settled(&box);
    QVERIFY2(said.startsWith("Could not open the page in a browser: " + reason), qPrintable(said));
    QVERIFY2(said.endsWith("; the page is at " + page + "."), qPrintable(said));
    QVERIFY(box.Warning());
    QCOMPARE(Lines(noted), asked.replaceInStrings("@", page));
  }

  // A browser that keeps running is the user's: it stays when the box that
  // started it goes (as when the program ends).
  void aBrowserStillRunningOutlivesTheBox() {
    const QString pidFile = dir.filePath("browser.pid");
    QFile::remove(pidFile);
    WriteScript(bin + "/xdg-open", noted, QString("echo $$ > '%1'\nexec sleep 600").arg(pidFile));
    auto* window = new QWidget;
    auto* box = new CReportPageBox(window, dir.filePath("roof.html"), QString());
    kit::Child<QPushButton>(box, "reportOpen")->click();
    QVERIFY(QTest::qWaitFor([&] { return Lines(pidFile).size() == 1; }, kWaitMs));
    const pid_t pid = Lines(pidFile).first().toInt();
    QVERIFY(pid > 0);
    QVERIFY(::kill(pid, 0) == 0);
    delete window;
    const bool alive = ::kill(pid, 0) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    QVERIFY(alive);
  }

  // Open Folder tells its own failure, and where the page is.
  void folderOpenerFailure() {
    WriteScript(bin + "/xdg-open", noted, "echo 'no file manager' >&2\nexit 4");
    const QString page = dir.filePath("roof.html");
    QWidget window;
    CReportPageBox box(&window, page, "damaged: 12 bytes skipped");
    QCOMPARE(kit::Child<QLabel>(&box, "reportPageNote")->text(),
             QString("damaged: 12 bytes skipped"));
    kit::Child<QPushButton>(&box, "reportOpenFolder")->click();
    QCOMPARE(Settled(&box),
             QString("Could not open the folder: xdg-open: the action failed (status 4): no file "
                     "manager; the page is at %1.")
                 .arg(page));
    QCOMPARE(Lines(noted), QStringList{dir.path()});
  }
};

MIRAVO_GUI_TEST_MAIN(WorkbenchReportTest)

#include "workbench_report_test.moc"
