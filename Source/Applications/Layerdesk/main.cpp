// Layerdesk: the manual slice alignment window program.
#include "Layerdesk.h"
#include "QRecentFileList.h"

#include "QtSupport/QVLNApplication.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QVLN::setUpApplication(app, "Layerdesk");
  std::unique_ptr<QSettings> settings = Layerdesk::openSettings();
  // Read before the window exists, so that its "Recent Files" menu shows the list.
  QRecentFileList::instance()->readList(*settings);
  Layerdesk window;
  window.show();
  window.raise();
  window.activateWindow();
  const int status = app.exec();
  QRecentFileList::instance()->writeList(*settings);
  settings.reset();
  return status;
}
