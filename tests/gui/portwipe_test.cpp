// The virtual-port remover run as a program in a temporary root: the driver's
// library moved aside under its tick-count name, the settings and their folder
// removed, nothing touched that is not the driver's, always exit code 0.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>

#include "gui/gui_kit.h"

namespace {

struct RunResult {
  int exitCode = -1;
  bool finished = false;
  QString err;
};

RunResult RunPortwipe(const QString& program, const QString& root, const QString& configDirs,
                      bool withKrelRoot, const QStringList& args = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_DIRS", configDirs);
  if (withKrelRoot) {
    env.insert("KREL_ROOT", root);
  } else {
    env.remove("KREL_ROOT");
  }
  p.setProcessEnvironment(env);
  p.start(program, args);
  RunResult r;
  r.finished = p.waitForFinished(10000);
  r.exitCode = p.exitCode();
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

void WriteFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// Every file and folder below `root`, relative, sorted.
QStringList Tree(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

// Milliseconds since boot as the system counts them, wrapped to signed 32 bits.
int64_t UptimeMs() {
  QFile f("/proc/uptime");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  double seconds = f.readAll().split(' ').value(0).toDouble();
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds * 1000.0)));
}

}  // namespace

class PortwipeTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutDriverChangesNothing() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("krel");
    QDir(dir.path()).mkpath("xdg");
    WriteFile(dir.path() + "/xdg/Other/Options.conf", "[General]\nAppPort=1\n");
    QStringList before = Tree(dir.path());
    RunResult r =
        RunPortwipe(MIRAVO_PORTWIPE_BINARY, dir.path() + "/krel", dir.path() + "/xdg", true);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Tree(dir.path()), before);
  }

  // The first run disables the driver; a second one finds nothing left to do.
  void disablesTheDriverOnce() {
    QTemporaryDir dir;
    const QString root = dir.path() + "/krel";
    WriteFile(root + "/vcport.dll", "driver");
    WriteFile(dir.path() + "/xdg/Lantrel/Options.conf", "[General]\nAppPort=5\nGPSPort=6\n");
    int64_t before = UptimeMs();
    RunResult r = RunPortwipe(MIRAVO_PORTWIPE_BINARY, root,
                              dir.path() + "/xdg:" + dir.path() + "/more", true);
    int64_t after = UptimeMs();
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QStringList files = QDir(root).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QRegularExpressionMatch m = QRegularExpression("^vcport\\.(-?\\d+)\\.old$").match(files[0]);
    QVERIFY2(m.hasMatch(), qPrintable(files[0]));
    // The name carries the milliseconds since boot at the move (not across a wrap).
    if (before <= after) {
      int64_t tick = m.captured(1).toLongLong();
      QVERIFY2(tick >= before - 1000 && tick <= after + 1000, qPrintable(files[0]));
    }
    QFile moved(root + "/" + files[0]);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("driver"));
    QVERIFY(!QFile::exists(dir.path() + "/xdg/Lantrel"));
    QVERIFY(QDir(dir.path() + "/xdg").exists());

    QStringList once = Tree(dir.path());
    r = RunPortwipe(MIRAVO_PORTWIPE_BINARY, root, dir.path() + "/xdg", true);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Tree(dir.path()), once);
  }

  // An unknown option (a mistyped --help) is said and refused with 2, the
  // driver left in place; anything else that is not an option is ignored.
  void unknownOptionIsRefused() {
    struct Case {
      QStringList args;
      int exitCode;
      QString said;  // on standard error
    };
    const Case cases[] = {
        {{"--hepl"}, 2, "portwipe: unknown option '--hepl' (see portwipe --help)\n"},
        {{"-x"}, 2, "portwipe: unknown option '-x' (see portwipe --help)\n"},
        {{"extra", "--now"}, 2, "portwipe: unknown option '--now' (see portwipe --help)\n"},
        {{"--help", "--now"}, 2, "portwipe: --help goes alone\n"},
        {{"extra"}, 0, ""},
    };
    for (const Case& c : cases) {
      QTemporaryDir dir;
      const QString root = dir.path() + "/krel";
      WriteFile(root + "/vcport.dll", "driver");
      const RunResult r =
          RunPortwipe(MIRAVO_PORTWIPE_BINARY, root, dir.path() + "/xdg", true, c.args);
      QVERIFY2(r.finished, qPrintable(c.args.join(' ')));
      QCOMPARE(r.exitCode, c.exitCode);
      QCOMPARE(r.err, c.said);
      // Refused: the driver stays; otherwise it is moved aside as ever.
      QCOMPARE(QFile::exists(root + "/vcport.dll"), c.exitCode == 2);
    }
  }

  // Whatever else the Lantrel folder holds stays, and with it the folder.
  void keepsOthersInTheLantrelFolder() {
    QTemporaryDir dir;
    WriteFile(dir.path() + "/xdg/Lantrel/Options.conf", "[General]\nAppPort=5\nGPSPort=6\n");
    WriteFile(dir.path() + "/xdg/Lantrel/Tools.conf", "[General]\nx=1\n");
    RunResult r =
        RunPortwipe(MIRAVO_PORTWIPE_BINARY, dir.path() + "/krel", dir.path() + "/xdg", true);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Tree(dir.path() + "/xdg"), QStringList({"Lantrel", "Lantrel/Tools.conf"}));
  }

  // Without KREL_ROOT the driver's files are in the installation's data
  // folder, share/miravo beside the program's bin/.
  void findsTheDriverBesideTheInstallation() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("bin");
    QVERIFY(QFile::copy(MIRAVO_PORTWIPE_BINARY, dir.path() + "/bin/portwipe"));
    QFile(dir.path() + "/bin/portwipe").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    WriteFile(dir.path() + "/share/miravo/vcport.dll", "driver");
    RunResult r = RunPortwipe(dir.path() + "/bin/portwipe", QString(), dir.path() + "/xdg", false);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFile::exists(dir.path() + "/share/miravo/vcport.dll"));
    QCOMPARE(QDir(dir.path() + "/share/miravo").entryList(QDir::Files).size(), 1);
  }
};

MIRAVO_GUI_TEST_MAIN(PortwipeTest)

#include "portwipe_test.moc"
