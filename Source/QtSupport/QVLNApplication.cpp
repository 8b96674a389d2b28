// Shared start-up and conversions of the window programs; see QVLNApplication.h.
#include "QtSupport/QVLNApplication.h"

#include "DVX/DVXFileSizeLimit.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cmath>

namespace QVLN
{
const char* const OrganizationName = "Marvendale Software";
const char* const OrganizationDomain = "marvendale.example";

void setUpApplication(QApplication& app, const QString& applicationName)
{
  QCoreApplication::setOrganizationName(OrganizationName);
  QCoreApplication::setOrganizationDomain(OrganizationDomain);
  QCoreApplication::setApplicationName(applicationName);
  app.setQuitOnLastWindowClosed(true);
  // Every window program writes (an archive, a log, exported images).
  DVXFileSizeLimit::writesFailPastTheLimit();
}

int progressPercent(float fraction)
{
  if(!(fraction > 0.0f)) // NaN and everything up to 0
  {
    return 0;
  }
  // In single precision, as the engines count: 29 of 100 tiles is 0.29f, and
  // 0.29f x 100 is 29 in float but 28.99999... in double.
  const float percent = std::trunc(static_cast<float>(fraction * 100.0f));
  return percent >= 100.0f ? 100 : static_cast<int>(percent);
}

std::string toEngineText(const QString& text)
{
  return text.toLatin1().toStdString();
}

QString fromEngineText(const std::string& text)
{
  return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

std::string toEnginePath(const QString& path)
{
  return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

QString fromEnginePath(const std::string& path)
{
  return QFile::decodeName(QByteArray(path.data(), static_cast<int>(path.size())));
}
} // namespace QVLN
