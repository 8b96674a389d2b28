// Seamdesk: the tile-alignment window program.
#include "Applications/Seamdesk/Seamdesk.h"
#include "Applications/Seamdesk/SeamdeskStartUp.h"

#include <QApplication>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  setUpSeamdesk(app);
  // The window outlives the event loop: its destructor waits for a run that
  // is still writing the archive, so the program never ends mid-write.
  Seamdesk window;
  window.show();
  return app.exec();
}
