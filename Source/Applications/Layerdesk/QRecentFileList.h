// The process-wide list of recently opened archives, oldest first: loaded from
// and stored into the settings by main, extended by the window after each
// successful open, shown as the "Recent Files" menu.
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

  // Appends path when a file exists there and the list does not hold it yet
  // (case-sensitive), then emits fileListChanged(path); otherwise nothing.
  void addFile(const QString& path);
  QStringList fileList() const;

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
