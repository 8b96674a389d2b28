// Helpers of the import-window tests and screenshots: widgets by object name,
// small generated experiments, drags and drops of a file onto the window, and
// filling the required metadata so that an import may start.
#ifndef VLN_TESTS_APPLICATIONS_HOARDEX_HOARDEXTESTSUPPORT_H
#define VLN_TESTS_APPLICATIONS_HOARDEX_HOARDEXTESTSUPPORT_H

#include "Applications/Hoardex/Hoardex.h"
#include "Support/Experiment/SampleExperiment.h"

#include "DVX/IRequiredMetaData.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace HoardexTest
{

// The child widget of that object name and type; throws when there is none, so
// a renamed widget fails loudly instead of crashing a test.
template <typename T>
T* child(const QWidget& window, const char* name)
{
  T* w = window.findChild<T*>(QString::fromLatin1(name));
  if(w == nullptr)
  {
    throw std::runtime_error(std::string("no widget named ") + name);
  }
  return w;
}

inline QString text(const QWidget& window, const char* lineEdit)
{
  return child<QLineEdit>(window, lineEdit)->text();
}

inline QString statusText(const QMainWindow& window)
{
  return window.statusBar()->currentMessage();
}

// A small experiment in folder: slices, grid and tile size as given; returns
// the settings file's path, or an empty text when writing failed.
inline QString makeExperiment(const std::string& folder, std::vector<int> slices, int tilesX, int tilesY,
                              int tileWidth, int tileHeight, std::set<int> withoutXml = {})
{
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = folder;
  plan.slices = std::move(slices);
  plan.tilesX = tilesX;
  plan.tilesY = tilesY;
  plan.tileWidth = tileWidth;
  plan.tileHeight = tileHeight;
  plan.overlapX = tileWidth / 4;
  plan.overlapY = tileHeight / 4;
  plan.slicesWithoutXml = std::move(withoutXml);
  VLNTestExperiment::ExperimentTruth truth;
  if(VLNTestExperiment::makeExperiment(plan, &truth) != 0)
  {
    return QString();
  }
  return QString::fromStdString(truth.vlrPath);
}

struct DragResult
{
  bool enterAccepted = false;
  bool dropAccepted = false;
};

// Drags data onto the window as a file manager would: enter, then drop.
inline DragResult dragAndDrop(QWidget& window, QMimeData& data)
{
  DragResult r;
  const QPoint at(window.width() / 2, window.height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  QCoreApplication::sendEvent(&window, &enter);
  r.enterAccepted = enter.isAccepted();
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  QCoreApplication::sendEvent(&window, &drop);
  r.dropAccepted = drop.isAccepted();
  return r;
}

inline DragResult dropFile(QWidget& window, const QString& path)
{
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  return dragAndDrop(window, data);
}

// The eight required texts, as a test sets them in the form.
struct RequiredTexts
{
  QString researcher = "Ada Researcher";
  QDateTime created = QDateTime(QDate(2009, 9, 8), QTime(14, 5, 3));
  QString dataset = "Sample Set";
  QString description = "Two slices\nof a sample";
  int rights = 1;   // "Limited"
  QString release = "R-17";
  int pedigree = 1; // "Original"
  QString source = "Velorin Data files.";
};

inline void fillRequiredMetaData(Hoardex& w, const RequiredTexts& t = RequiredTexts())
{
  child<QLineEdit>(w, "mdResearcherName")->setText(t.researcher);
  child<QDateTimeEdit>(w, "mdDateCreated")->setDateTime(t.created);
  child<QLineEdit>(w, "mdDatasetName")->setText(t.dataset);
  child<QTextEdit>(w, "mdDescription")->setPlainText(t.description);
  child<QComboBox>(w, "mdDistributionRights")->setCurrentIndex(t.rights);
  child<QLineEdit>(w, "mdReleaseNumber")->setText(t.release);
  child<QComboBox>(w, "mdPedigree")->setCurrentIndex(t.pedigree);
  child<QLineEdit>(w, "mdOriginalSourceData")->setText(t.source);
}

// The Image Processing tab: resize, percentage, crop and the insets in the
// engine's order (left, right, top, bottom).
inline void setTileOptions(Hoardex& w, bool resize, double percent, bool crop, const QList<int>& insets)
{
  child<QCheckBox>(w, "resizeImageCB")->setChecked(resize);
  child<QDoubleSpinBox>(w, "resizeImageSB")->setValue(percent);
  child<QCheckBox>(w, "cropImageCB")->setChecked(crop);
  child<QSpinBox>(w, "leftInsetSB")->setValue(insets.value(0));
  child<QSpinBox>(w, "rightInsetSB")->setValue(insets.value(1));
  child<QSpinBox>(w, "topInsetSB")->setValue(insets.value(2));
  child<QSpinBox>(w, "bottomInsetSB")->setValue(insets.value(3));
}

// The eight texts as the library holds them are the ones the form was given.
inline void compareRequiredTexts(const IRequiredMetaData& md, const RequiredTexts& t)
{
  const char* rights[] = {"Unlimited", "Limited"};
  const char* pedigrees[] = {"Derived", "Original"};
  QCOMPARE(QString::fromStdString(md.getResearcherName()), t.researcher);
  QCOMPARE(QString::fromStdString(md.getDateCreated()), t.created.toString("yyyy/MM/dd HH:mm:ss"));
  QCOMPARE(QString::fromStdString(md.getDatasetName()), t.dataset);
  QCOMPARE(QString::fromStdString(md.getDescription()), t.description);
  QCOMPARE(md.getDistributionRights(), std::string(rights[t.rights]));
  QCOMPARE(QString::fromStdString(md.getReleaseNumber()), t.release);
  QCOMPARE(md.getPedigree(), std::string(pedigrees[t.pedigree]));
  QCOMPARE(QString::fromStdString(md.getDerivedSourceFile()), t.source);
}

// True once an import has ended and the window has let go of its thread.
inline bool idle(const Hoardex& w)
{
  return !w.getImportThread() && child<QPushButton>(w, "importBtn")->text() == "Archive";
}

} // namespace HoardexTest

#endif
