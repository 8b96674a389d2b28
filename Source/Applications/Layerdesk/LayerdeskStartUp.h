// What Layerdesk's main sets up before its window exists, in one call that the tests
// make too: the organisation and program names, and the recent-file list read from
// the window's settings, so that its "Recent Files" menu shows the list.
#ifndef VLN_APPLICATIONS_LAYERDESK_LAYERDESKSTARTUP_H
#define VLN_APPLICATIONS_LAYERDESK_LAYERDESKSTARTUP_H

#include "Layerdesk.h"
#include "QRecentFileList.h"

#include "QtSupport/QVLNApplication.h"

#include <QApplication>
#include <QSettings>

#include <memory>

// The settings that main writes the recent-file list back to after the event loop.
inline std::unique_ptr<QSettings> setUpLayerdesk(QApplication& app)
{
  QVLN::setUpApplication(app, "Layerdesk");
  std::unique_ptr<QSettings> settings = Layerdesk::openSettings();
  QRecentFileList::instance()->readList(*settings);
  return settings;
}

#endif
