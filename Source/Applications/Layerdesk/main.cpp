// Layerdesk: the manual slice alignment window program.
#include "Layerdesk.h"
#include "LayerdeskStartUp.h"
#include "QRecentFileList.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // Reads the recent-file list before the window exists.
  std::unique_ptr<QSettings> settings = setUpLayerdesk(app);
  Layerdesk window;
  window.show();
  window.raise();
  window.activateWindow();
  const int status = app.exec();
  QRecentFileList::instance()->writeList(*settings);
  settings.reset();
  return status;
}
