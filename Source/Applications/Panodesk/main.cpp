// Panodesk: the window that exports archived slices as TIFF mosaics and computes the
// working volume of a slice range.
#include <QApplication>

#include "Panodesk.h"
#include "PanodeskStartUp.h"

int main(int argc, char* argv[])
{
  QApplication app(argc, argv);
  setUpPanodesk(app);
  Panodesk window;
  window.show();
  const int status = app.exec();
  // A working-volume run only reads the archive, but its thread must end before the
  // window that holds it goes.
  window.waitForWorkingVolume();
  return status;
}
