// About dialog; see VLNAboutBox.h.
#include "QtSupport/VLNAboutBox.h"

#include "VLN/ZeissMetaData/VLNVersion.h"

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
