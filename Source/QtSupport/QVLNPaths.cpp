// Shared path rules of the window programs; see QVLNPaths.h.
#include "QtSupport/QVLNPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace QVLN
{
// Path checks that ask the file system on each call and keep no results between calls.
// markOutputParentExists only reduces a path to its folder, then leaves the check and the styling
// to markPathExists.
const char* const InvalidPathStyle = "border: 2px solid red;";

QString firstLocalFile(const QMimeData* data)
{
  if(data == nullptr || data->urls().isEmpty())
  {
    return QString();
  }
  return data->urls().first().toLocalFile();
}

bool isExistingRegularFile(const QString& path)
{
  const QFileInfo info(path);
  return !path.isEmpty() && info.exists() && info.isFile();
}

bool isArchiveFile(const QString& path)
{
  // The suffix is what follows the last dot, compared with case: "run.1.h5" passes, "run.H5" does
  // not.
  const QString suffix = QFileInfo(path).suffix();
  return isExistingRegularFile(path) && (suffix == "dvx" || suffix == "h5" || suffix == "hdf5");
}

bool markPathExists(const QString& path, QLineEdit* field)
{
  const bool exists = QFileInfo::exists(path);
  field->setStyleSheet(exists ? QString() : QString(InvalidPathStyle));
  return exists;
}

bool markOutputParentExists(const QString& path, QLineEdit* field)
{
  // -1 means no separator, so the parent stays ".". "/a.h5" gives 0, where left(0) would be empty
  // instead of the root; "out/a.h5" gives 3 and "out".
  const int slash = std::max(path.lastIndexOf('/'), path.lastIndexOf(QDir::separator()));
  QString parent = QStringLiteral(".");
  if(slash == 0)
  {
    parent = QStringLiteral("/");
  }
  else if(slash > 0)
  {
    parent = path.left(slash);
  }
  return markPathExists(parent, field);
}
} // namespace QVLN
