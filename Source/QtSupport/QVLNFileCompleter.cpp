// Path completion; see QVLNFileCompleter.h.
#include "QtSupport/QVLNFileCompleter.h"

#include <QDir>

// QDirModel lists a folder when it is asked, so a completion is ready at once
// and is the same every time; QFileSystemModel, which replaces it, fills in
// the background.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <QDirModel>

QVLNFileCompleter::QVLNFileCompleter(QObject* parent, bool dirsOnly)
: QCompleter(parent)
{
  setModel(dirsOnly ? pathDirModel() : fileDirModel());
}

QString QVLNFileCompleter::pathFromIndex(const QModelIndex& index) const
{
  return QDir::fromNativeSeparators(QCompleter::pathFromIndex(index));
}

QDirModel* QVLNFileCompleter::pathDirModel()
{
  static QDirModel* model = nullptr;
  if(model == nullptr)
  {
    model = new QDirModel(nullptr);
    model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  }
  return model;
}

QDirModel* QVLNFileCompleter::fileDirModel()
{
  static QDirModel* model = nullptr;
  if(model == nullptr)
  {
    model = new QDirModel(nullptr);
    model->setNameFilters(QStringList() << "*.dvx" << "*.h5" << "*.hdf5");
    model->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::System | QDir::NoDotAndDotDot);
  }
  return model;
}
#pragma GCC diagnostic pop
