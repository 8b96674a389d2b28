// About dialog; see VLNAboutBox.h.
#include "QtSupport/VLNAboutBox.h"

#include "QtSupport/QVLNDialogs.h"
#include "VLN/ZeissMetaData/VLNVersion.h"

#include <QCoreApplication>

// The constructor builds the form's widgets, which setApplicationName then fills; showFor does
// both in that order, then runs the box modally.
VLNAboutBox::VLNAboutBox(QWidget* parent)
: QDialog(parent)
{
  setupUi(this);
}

void VLNAboutBox::setApplicationName(const QString& name)
{
  setWindowTitle(QString("About ") + name);
  appName->setText(name);
  appVersion->setText(QString("Version ") + QString::fromLatin1(VLN::Version::Complete.c_str()));
}

void VLNAboutBox::showFor(QWidget* parent)
{
  VLNAboutBox box(parent);
  box.setApplicationName(QCoreApplication::applicationName());
  // The box lives on this stack frame and is destroyed on return, so this call has to block until
  // it is closed.
  QVLNDialogs::instance().exec(&box);
}
