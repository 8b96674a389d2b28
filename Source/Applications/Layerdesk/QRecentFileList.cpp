// The recent-archive list and its place in the settings.
#include "QRecentFileList.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace
{
// readList and writeList share both names; a changed name no longer finds the lists already
// stored.
const char* const Group = "RecentFiles";
const char* const Key = "recentFileList";
} // namespace

QRecentFileList::QRecentFileList(QObject* parent)
: QObject(parent)
{
}

QRecentFileList* QRecentFileList::instance()
{
  // Never deleted: the list outlives the event loop and the window.
  static QRecentFileList* list = new QRecentFileList();
  return list;
}

void QRecentFileList::addFile(const QString& path)
{
  // isEmpty is tested first because last() needs a non-empty list.
  if(!QFileInfo::exists(path) || (!m_Files.isEmpty() && m_Files.last() == path))
  {
    return;
  }
  // Adding a to a, b, c gives b, c, a. All copies go, since readList may have taken in duplicates.
  m_Files.removeAll(path);
  m_Files.append(path);
  emit fileListChanged(path);
}

QStringList QRecentFileList::fileList() const
{
  return m_Files;
}

QStringList QRecentFileList::mostRecentFirst() const
{
  QStringList out;
  out.reserve(m_Files.size());
  for(auto it = m_Files.crbegin(); it != m_Files.crend(); ++it)
  {
    out.append(*it);
  }
  return out;
}

void QRecentFileList::readList(QSettings& settings)
{
  settings.beginGroup(Group);
  // A missing key gives an empty list, which replaces the earlier one too.
  m_Files = settings.value(Key).toStringList();
  settings.endGroup();
}

void QRecentFileList::writeList(QSettings& settings)
{
  settings.beginGroup(Group);
  settings.setValue(Key, m_Files);
  // Closes the group so that keys the caller uses later do not land inside it.
  settings.endGroup();
}

QString QRecentFileList::parentAndFileName(const QString& path)
{
  const QFileInfo info(path);
  return info.dir().dirName() + QDir::separator() + info.fileName();
}
