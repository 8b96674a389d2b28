// Seamdesk: the tile-alignment window program.
#include "Applications/Seamdesk/Seamdesk.h"
#include "QtSupport/QVLNApplication.h"

#include <QApplication>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QVLN::setUpApplication(app, "Seamdesk");
  // The window outlives the event loop: its destructor waits for a run that
  // is still writing the archive, so the program never ends mid-write.
  Seamdesk window;
  window.show();
  return app.exec();
}
