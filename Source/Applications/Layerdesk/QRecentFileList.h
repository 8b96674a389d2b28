// The process-wide list of recently opened archives, kept and stored oldest
// first (the stored list reads the same in every version): loaded from and
// stored into the settings by main, extended by the window after each
// successful open, shown as the "Recent Files" menu with the most recent first.
#ifndef VLN_LAYERDESK_QRECENTFILELIST_H
#define VLN_LAYERDESK_QRECENTFILELIST_H

#include <QObject>
#include <QString>
#include <QStringList>

class QSettings;

class QRecentFileList : public QObject
{
  Q_OBJECT

public:
  // The one list of the process, created on first use and kept until exit.
  static QRecentFileList* instance();

  // Makes path the most recent entry when a file exists there: appended when
  // the list does not hold it yet (case-sensitive), moved to the end when it
  // does; then emits fileListChanged(path). A missing file, or the path that
  // is already the most recent, changes nothing and emits nothing.
  void addFile(const QString& path);
  // Oldest first, as stored.
  QStringList fileList() const;
  // Most recent first, as the menu shows it.
  QStringList mostRecentFirst() const;

  // Group "RecentFiles", key "recentFileList". Reading replaces the list
  // without checking the paths and emits nothing.
  void readList(QSettings& settings);
  void writeList(QSettings& settings);

  // The directory name that holds the file, the native separator and the file
  // name: /data/exp1/run.dvx gives exp1/run.dvx.
  static QString parentAndFileName(const QString& path);

signals:
  void fileListChanged(const QString& file);

private:
  explicit QRecentFileList(QObject* parent = nullptr);

  QStringList m_Files;
};

#endif
