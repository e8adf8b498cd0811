// miravo: the windowed receiver monitor.
#include <QApplication>

#include "app/demo_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CDemoApp theApp;
  if (!theApp.InitInstance()) return 1;
  return app.exec();
}
