// Hoardex: the window program that imports one instrument experiment into a
// new archive.
#include "Applications/Hoardex/Hoardex.h"

#include "Applications/Hoardex/HoardexStartUp.h"

#include <QApplication>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  setUpHoardex(app);
  // Lives until the event loop has ended; its destructor waits for an import
  // that might still run.
  Hoardex window(nullptr);
  window.show();
  return app.exec();
}
