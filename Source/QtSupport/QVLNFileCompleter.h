// Completion of path fields from the file system: directories only, or
// directories and archive files. Completions always use "/".
#ifndef VLN_QTSUPPORT_QVLNFILECOMPLETER_H
#define VLN_QTSUPPORT_QVLNFILECOMPLETER_H

#include <QCompleter>

class QDirModel;

class QVLNFileCompleter : public QCompleter
{
  Q_OBJECT

public:
  QVLNFileCompleter(QObject* parent, bool dirsOnly);
  ~QVLNFileCompleter() override = default;

  QString pathFromIndex(const QModelIndex& index) const override;

  // The two models every completer of the process shares. Each is made on
  // first use and lives until the process ends.
  static QDirModel* pathDirModel();
  static QDirModel* fileDirModel();
};

#endif
