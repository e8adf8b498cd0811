// miravo: the windowed receiver monitor.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "app/demo_app.h"
#include "app/net_serve.h"
#include "app/play_controls.h"
#include "link/capture_player.h"

namespace {

void SetUpParser(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Monitor, logger, command console and relay for a GPS receiver that speaks the Krel binary "
      "protocol over a serial port. The receiver's port is chosen in the Open GPS Port dialog; "
      "the ports are the links COM1 to COM9 in the ports folder ($KREL_PORT_DIR, else "
      "~/.config/Krel/ports), made on the first start for the USB serial devices plugged in. "
      "Besides these options the program takes the standard Qt options (see --help-all)."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(QCommandLineOption(
      QStringLiteral("serve"),
      QStringLiteral("Share the receiver over TCP (repeatable): FORMAT nmea (NMEA 0183 sentences) "
                     "or krel (the receiver's frames), HOST 127.0.0.1 unless given, e.g. "
                     "nmea:10110 or krel:0.0.0.0:6000. Remembered in the profile for the next "
                     "starts; --serve off forgets it."),
      QStringLiteral("FORMAT:[HOST:]PORT")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("serve-commands"),
      QStringLiteral("With --serve: krel clients' commands go to the receiver.")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("workbench"),
      QStringLiteral("Show the workbench (toolbar, status bar, panels) for this run, as "
                     "Display > Workbench does.")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("record"),
      QStringLiteral("Record the GPS port's bytes into a capture FILE (replaced), in the "
                     "format of krel run --capture, while the port is open."),
      QStringLiteral("FILE")));
  parser.addOption(QCommandLineOption(QStringLiteral("serve-clients"),
                                      QStringLiteral("With --serve: clients per server, 1 to 256 "
                                                     "(default 32)."),
                                      QStringLiteral("N"), QStringLiteral("32")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("play"),
      QStringLiteral(
          "Play a capture (made with 'krel run --capture') in the GPS port's place "
          "instead of showing the Open GPS Port dialog, with the workbench shown to steer it. "
          "Nothing is sent to the "
          "receiver while it plays."),
      QStringLiteral("FILE")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("speed"),
      QStringLiteral("With --play: the recorded pace times X, from 0.01 to 10000 (the "
                     "toolbar's list has 0.25 to 64), or max (as fast as the window takes "
                     "it). Default 1."),
      QStringLiteral("X"), QStringLiteral("1")));
}

// --serve and its companions: checked, then remembered in the profile. False
// (said why) when they are wrong.
bool RememberServeOptions(const QCommandLineParser& parser) {
  if (!parser.isSet(QStringLiteral("serve"))) return true;
  ServeSettings settings;
  settings.specs = parser.values(QStringLiteral("serve"));
  if (settings.specs == QStringList{QStringLiteral("off")}) settings.specs.clear();
  settings.commands = parser.isSet(QStringLiteral("serve-commands"));
  bool number = false;
  settings.clients = parser.value(QStringLiteral("serve-clients")).toInt(&number);
  QString error;
  if (!number) {
    error = QStringLiteral("--serve-clients needs a number");
  } else if (CheckServeSettings(settings, error)) {
    SaveServeSettings(settings);
    return true;
  }
  std::fprintf(stderr, "miravo: %s\n", qPrintable(error));
  return false;
}

// --help and --version are answered without a display, so that they work in a
// terminal with no desktop (and for the man page's generator). --help-all,
// which lists Qt's window-system options too, needs the whole application.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "-?", "-v", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

void NameTheProgram() {
  QCoreApplication::setApplicationName(QStringLiteral("miravo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(MIRAVO_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    NameTheProgram();
    QCommandLineParser parser;
    SetUpParser(parser);
    // Qt's own options may stand beside: they are not errors here.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(0);
  }
  QApplication app(argc, argv);
  NameTheProgram();
  QGuiApplication::setDesktopFileName(QStringLiteral("org.miravo.Miravo"));
  bool workbench = false;
  QString recordPath;
  // QApplication has taken Qt's options out of the arguments by now.
  QCommandLineParser parser;
  double speed = 1.0;
  {
    SetUpParser(parser);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
      std::fprintf(stderr, "miravo: takes no arguments: %s\n",
                   qPrintable(parser.positionalArguments().join(QLatin1Char(' '))));
      return 2;
    }
    if (!RememberServeOptions(parser)) return 2;
    workbench = parser.isSet(QStringLiteral("workbench"));
    recordPath = parser.value(QStringLiteral("record"));
    speed = CPlayControls::ParseSpeed(parser.value(QStringLiteral("speed")));
    if (speed < 0) {
      std::fprintf(stderr, "miravo: --speed wants max or a number from %g to %g, not '%s'\n",
                   kPlayMinSpeed, kPlayMaxSpeed, qPrintable(parser.value(QStringLiteral("speed"))));
      return 2;
    }
  }
  CDemoApp theApp;
  // Playing is steered from the workbench's toolbar.
  theApp.SetWorkbenchOptions(workbench || parser.isSet(QStringLiteral("play")), recordPath);
  if (parser.isSet(QStringLiteral("play"))) {
    theApp.PlayAtStart(parser.value(QStringLiteral("play")), speed);
  } else if (parser.isSet(QStringLiteral("speed"))) {
    std::fprintf(stderr, "miravo: --speed goes with --play\n");
    return 2;
  }
  if (!theApp.InitInstance()) return 1;
  return app.exec();
}
