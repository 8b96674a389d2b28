// What Seamdesk's main sets up before its window exists, in one call that the tests make
// too: the organisation and program names that its settings are stored under.
#ifndef VLN_APPLICATIONS_SEAMDESK_SEAMDESKSTARTUP_H
#define VLN_APPLICATIONS_SEAMDESK_SEAMDESKSTARTUP_H

#include "QtSupport/QVLNApplication.h"

#include <QApplication>

inline void setUpSeamdesk(QApplication& app)
{
  QVLN::setUpApplication(app, "Seamdesk");
}

#endif
