// The alignment window: start-up wiring, zoom and mode lists, opening an
// archive, slice loading and region images, the placement of the moving
// image, the write-back of its corrected position, settings and drops.
#include "Layerdesk.h"

#include "HoverPoints.h"
#include "QDockUtilities.h"
#include "QRecentFileList.h"
#include "QVLNFixedSliceBox.h"
#include "QVLNMovingSliceBox.h"
#include "StringUtils.h"
#include "VLNCompositionRenderer.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNDialogs.h"
#include "QtSupport/QVLNPaths.h"
#include "QtSupport/QVLNStatusLine.h"
#include "QtSupport/VLNAboutBox.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

namespace
{
const char* const SettingsApplication = "Layerdesk";
const char* const ErrorTitle = "Layerdesk Error";
// No region image larger than this is ever made (a QImage could not hold it).
const double MaxRegionBytes = 2147483648.0;
// Nor one whose side, at the canvas's largest zoom (600 %), is past what a
// widget can be (QWIDGETSIZE_MAX).
const double MaxRegionSide = 2796202.0;

struct ZoomItem
{
  const char* text;
  double factor;
};
const ZoomItem ZoomList[] = {{"5%", 0.05},   {"10%", 0.1},  {"25%", 0.25}, {"50%", 0.5},
                             {"100%", 1.0},  {"150%", 1.5}, {"200%", 2.0}, {"400%", 4.0},
                             {"600%", 6.0},  {"Fit In Window", -1.0}};
const int ZoomDefaultIndex = 4;

struct ModeItem
{
  const char* text;
  QPainter::CompositionMode mode;
};
const ModeItem ModeList[] = {
    {"Exclusion", QPainter::CompositionMode_Exclusion},
    {"Source", QPainter::CompositionMode_Source},
    {"Destination", QPainter::CompositionMode_Destination},
    {"Source Over", QPainter::CompositionMode_SourceOver},
    {"Destination Over", QPainter::CompositionMode_DestinationOver},
    {"Source In", QPainter::CompositionMode_SourceIn},
    {"Dest In", QPainter::CompositionMode_DestinationIn},
    {"Difference", QPainter::CompositionMode_Difference},
    {"Dest Out", QPainter::CompositionMode_DestinationOut},
    {"Source Atop", QPainter::CompositionMode_SourceAtop},
    {"Dest Atop", QPainter::CompositionMode_DestinationAtop},
    {"Plus", QPainter::CompositionMode_Plus},
    {"Multiply", QPainter::CompositionMode_Multiply},
    {"Screen", QPainter::CompositionMode_Screen},
    {"Overlay", QPainter::CompositionMode_Overlay},
    {"Darken", QPainter::CompositionMode_Darken},
    {"Lighten", QPainter::CompositionMode_Lighten},
    {"Color Dodge", QPainter::CompositionMode_ColorDodge},
    {"Color Burn", QPainter::CompositionMode_ColorBurn},
    {"Hard Light", QPainter::CompositionMode_HardLight},
    {"Soft Light", QPainter::CompositionMode_SoftLight},
};
const int ModeCount = static_cast<int>(sizeof(ModeList) / sizeof(ModeList[0]));


// The folder that holds the file: its path without the last component.
QString folderOf(const QString& file)
{
  return file.isEmpty() ? QString() : QFileInfo(file).path();
}


// The region of one tile: the slice's size in microns over its tile grid.
// A tile count of 0 or less counts as 1.
void oneTileRegion(VLNSliceInfo& record, float* size)
{
  // "ScaleWidth"/"ScaleHeight", not "ImageWidth" x scale: a resized archive
  // keeps the microscope's pixel count until its tiles are aligned.
  float microns[2] = {0.0f, 0.0f};
  int tiles[2] = {1, 1};
  record.getRealImageDimensions(microns);
  record.getTilesXY(tiles);
  for(int i = 0; i < 2; ++i)
  {
    const float count = static_cast<float>(tiles[i] > 0 ? tiles[i] : 1);
    size[i] = microns[i] / count;
  }
}

// Where a position in microns lies on the canvas, in unzoomed pixels of the
// moving slice from the fixed ROI origin: the difference in double from the
// stored floats, so that stage coordinates of 1e5 microns keep their place.
double pixelsFrom(float position, float origin, float micronsPerPixel)
{
  return (static_cast<double>(position) - static_cast<double>(origin)) / static_cast<double>(micronsPerPixel);
}

std::string pathText(const QString& path)
{
  return QVLN::toEnginePath(path);
}
} // namespace

// ---------------------------------------------------------------------------
// Start-up, lists and small slots

Layerdesk::Layerdesk(QWidget* parent)
: QMainWindow(parent)
, openDialogLastDirectory(QDir::homePath())
, logger(DVXLogger::instance())
{
  setupUi(this);
  // Every status text is shown whole, however long.
  QVLNStatusLine::install(statusBar());
  readSettings();
  setupGui();
  connect(QRecentFileList::instance(), &QRecentFileList::fileListChanged, this, &Layerdesk::updateRecentFileList);
  updateRecentFileList(QString());
  setAcceptDrops(true);
}

Layerdesk::~Layerdesk() = default;

std::unique_ptr<QSettings> Layerdesk::openSettings()
{
  return std::make_unique<QSettings>(QString::fromLatin1(QVLN::OrganizationDomain),
                                     QString::fromLatin1(SettingsApplication));
}

QPainter::CompositionMode Layerdesk::compositionModeForIndex(int index)
{
  if(index < 1 || index >= ModeCount)
  {
    return QPainter::CompositionMode_Exclusion;
  }
  return ModeList[index].mode;
}

void Layerdesk::setupGui()
{
  {
    const QSignalBlocker quiet(zoomCBox);
    for(const ZoomItem& z : ZoomList)
    {
      zoomCBox->addItem(tr(z.text), QVariant(z.factor));
    }
    zoomCBox->setCurrentIndex(ZoomDefaultIndex);
  }
  for(const ModeItem& m : ModeList)
  {
    modeComboBox->addItem(tr(m.text));
  }
  modeComboBox->setCurrentIndex(0);

  connect(view, &VLNCompositionRenderer::updateOffsets, movingSliceBox, &QVLNMovingSliceBox::updateOrigins);
  fixedSliceBox->setTitle(QString());
  movingSliceBox->setTitle(QString());
  connect(fixedSliceBox->loadSliceButton, &QPushButton::clicked, this, &Layerdesk::fixedSliceBoxLoadSlice);
  connect(movingSliceBox->loadSliceButton, &QPushButton::clicked, this, &Layerdesk::movingSliceBoxLoadSlice);
  connect(fixedSliceBox->updateROIButton, &QPushButton::clicked, this, &Layerdesk::updateFixedROI);
  connect(movingSliceBox->updateROIButton, &QPushButton::clicked, this, &Layerdesk::updateMovingROI);
  connect(movingSliceBox->rotationSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged), view,
          &VLNCompositionRenderer::changeRotation);
  connect(movingSliceBox->rotationSB, &QDoubleSpinBox::editingFinished, this, &Layerdesk::rotationTextChanged);
  connect(movingSliceBox->storeAlignedButton, &QPushButton::clicked, this, &Layerdesk::updateMovingAsAligned);
}

void Layerdesk::on_zoomCBox_currentIndexChanged(int)
{
  double factor = zoomCBox->currentData().toDouble();
  if(factor <= 0.0)
  {
    factor = fitInWindowFactor();
  }
  const double before = view->zoomFactor;
  const bool dragged = view->movingImageDragged();
  const QPointF shown = view->getMovingImagePos();
  view->setZoomFactor(factor);
  movingSliceBox->zoomFactor = factor;
  if(dragged && before > 0.0)
  {
    // The drag is the user's work: the image keeps its place on the fixed
    // slice (the offset scales with the zoom), the registered origin stays
    // and the image still counts as dragged.
    view->moveDraggedImage(shown * (view->zoomFactor / before));
    placeCentreOfRotation();
  }
  else
  {
    _initializeMovingImageOffset();
  }
}

double Layerdesk::fitInWindowFactor() const
{
  const QSize area = scrollArea->viewport()->size();
  const QPixmap& fixed = view->getFixedImage();
  if(fixed.isNull() || fixed.width() <= 0 || fixed.height() <= 0)
  {
    return 1.0;
  }
  const double factor = std::min(double(area.width()) / fixed.width(), double(area.height()) / fixed.height());
  return factor > 0.0 && std::isfinite(factor) ? factor : 1.0;
}

void Layerdesk::on_modeComboBox_currentIndexChanged(int)
{
  view->compositionMode = compositionModeForIndex(modeComboBox->currentIndex());
  view->update();
}

void Layerdesk::rotationTextChanged()
{
  view->setRotation(movingSliceBox->rotationSB->value());
}

void Layerdesk::on_actionAbout_triggered()
{
  VLNAboutBox::showFor(this);
}

void Layerdesk::on_actionExit_triggered()
{
  close();
}

void Layerdesk::closeEvent(QCloseEvent* event)
{
  writeSettings();
  event->accept();
}

void Layerdesk::showEvent(QShowEvent* event)
{
  QMainWindow::showEvent(event);
  if(shownOnce)
  {
    return;
  }
  shownOnce = true;
  // The form asks for more height than a laptop screen of 1280 x 800 has:
  // there the window opens as large as the screen allows, and its left
  // column scrolls. A window that fits keeps its size.
  QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen() : QGuiApplication::primaryScreen();
  if(screen != nullptr)
  {
    const QSize room = screen->availableGeometry().size();
    if(width() > room.width() || height() > room.height())
    {
      resize(size().boundedTo(room));
    }
  }
}

void Layerdesk::on_actionSave_Canvas_triggered()
{
  const QString path = QVLNDialogs::instance().saveFileName(
      this, tr("Save Canvas Image As ..."), openDialogLastDirectory + "/Canvas.tif", tr("TIF (*.tif *.tiff)"));
  if(path.isEmpty())
  {
    return;
  }
  QString why;
  if(view->saveToFile(path, &why))
  {
    statusbar->showMessage(tr("Canvas saved to %1").arg(QDir::toNativeSeparators(path)));
    return;
  }
  const QString text = tr("The canvas could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), why);
  logger->writeLine(logTime() + "Error: The canvas could not be saved to " + pathText(path) + ": " +
                    QVLN::toEngineText(why));
  showFailure(tr("Save Error: %1").arg(text), text);
}

// ---------------------------------------------------------------------------
// Settings and recent files

void Layerdesk::readSettings()
{
  std::unique_ptr<QSettings> settings = openSettings();
  settings->beginGroup("MainWindow-" + QRecentFileList::parentAndFileName(currentArchivePath));
  if(settings->contains("Size"))
  {
    resize(settings->value("Size").toSize());
  }
  if(settings->contains("Position"))
  {
    QRect r(settings->value("Position").toPoint(), size());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    if(!available.contains(r))
    {
      r.moveTopLeft(available.topLeft());
      if(!available.contains(r))
      {
        resize(available.size());
      }
    }
    move(r.topLeft());
  }
  if(settings->contains("Layout"))
  {
    restoreState(settings->value("Layout").toByteArray(), 0);
    for(QDockWidget* dock : findChildren<QDockWidget*>())
    {
      if(dock->isFloating())
      {
        QDockUtilities::sanityCheckDock(dock);
      }
    }
  }
  settings->endGroup();
  settings->beginGroup("Splitter");
  splitter->restoreState(settings->value("splitterSizes").toByteArray());
  settings->endGroup();
}

void Layerdesk::writeSettings()
{
  std::unique_ptr<QSettings> settings = openSettings();
  settings->beginGroup("MainWindow-" + QRecentFileList::parentAndFileName(currentArchivePath));
  settings->setValue("Position", pos());
  // The size the user gave it, without the room a long status line took.
  settings->setValue("Size", size() - QSize(0, QVLNStatusLine::install(statusBar())->windowGrowth()));
  settings->setValue("Layout", saveState(0));
  settings->endGroup();
  settings->beginGroup("Splitter");
  settings->setValue("splitterSizes", splitter->saveState());
  settings->endGroup();
}

void Layerdesk::updateRecentFileList(const QString&)
{
  menu_RecentFiles->clear();
  // The archive opened last at the top.
  for(const QString& path : QRecentFileList::instance()->mostRecentFirst())
  {
    QAction* action = menu_RecentFiles->addAction(QRecentFileList::parentAndFileName(path));
    action->setData(path);
    action->setVisible(true);
    connect(action, &QAction::triggered, this, &Layerdesk::openRecentFile);
  }
}

// ---------------------------------------------------------------------------
// Opening an archive

void Layerdesk::on_actionOpen_triggered()
{
  // The archives first: the dialog shows its first filter.
  const QString chosen = QVLNDialogs::instance().openFileName(this, tr("Open DVX File"), openDialogLastDirectory,
                                                              tr("HDF5 (*.h5 *.hdf5 *.dvx);;All Files (*)"));
  if(chosen.isEmpty())
  {
    return;
  }
  QString path = QDir::toNativeSeparators(chosen);
  if(QVLN::isArchiveFile(chosen))
  {
    _openFile(path);
    return;
  }
  // "All Files (*)" offers every file; one that the archive rule refuses is
  // refused in the window as a non-archive named like one is.
  const std::string whyNot =
      (QFileInfo::exists(chosen) ? "The file is not an archive: " : "The file does not exist: ") +
      pathText(path);
  refuseUnopened(path, whyNot);
}

void Layerdesk::openRecentFile()
{
  if(auto* action = qobject_cast<QAction*>(sender()))
  {
    QString path = action->data().toString();
    _openFile(path);
  }
}

void Layerdesk::dragEnterEvent(QDragEnterEvent* event)
{
  const QString name = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = folderOf(name);
  if(QVLN::isExistingRegularFile(name))
  {
    event->acceptProposedAction();
  }
  else
  {
    event->ignore();
  }
}

void Layerdesk::dropEvent(QDropEvent* event)
{
  const QString name = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = folderOf(name);
  QString path = QDir::toNativeSeparators(name);
  if(QVLN::isArchiveFile(name))
  {
    _openFile(path);
  }
}

void Layerdesk::clearSlices()
{
  fixedSliceBox->clearSliceInfo();
  movingSliceBox->clearSliceInfo();
  view->clearImages();
  fixedNotLoaded.clear();
  movingNotLoaded.clear();
}

void Layerdesk::forgetSlice(QVLNSliceBox* panel, const std::string& why)
{
  panel->clearSliceInfo();
  if(panel == fixedSliceBox)
  {
    view->clearFixedImage();
    fixedNotLoaded = why;
  }
  else
  {
    view->clearMovingImage();
    movingNotLoaded = why;
  }
}

void Layerdesk::_openFile(QString& path)
{
  if(path.isNull())
  {
    return;
  }
  // The archive shown stays held until the new one is open: when the new one
  // is refused, the window goes on holding and showing the old one.
  std::string whyNot;
  IDataFile::Pointer opened = H5DVXDataFile::OpenFile(pathText(path), false, whyNot);
  if(!opened)
  {
    refuseUnopened(path, whyNot);
    return;
  }
  dataFile = opened;
  lastProblem.clear();
  // The next open dialog starts beside the archive opened last.
  openDialogLastDirectory = folderOf(path);
  // From here on nothing of the archive shown before may reach this one: a
  // write-back needs slices read from the archive now open.
  clearSlices();
  IDataModel::Pointer model = dataFile->getDataModel();
  IDataDimension::Pointer slices = model ? model->getDataDimension(0) : IDataDimension::Pointer();
  if(!slices)
  {
    complain("Error: ", "The DVX file has no slice dimension: " + pathText(path));
    refuseOpen(path, QVLN::fromEngineText(lastProblem), true);
    return;
  }
  dvxFileName->setText(QFileInfo(path).fileName());
  const int first = slices->getStartValue();
  const int last = slices->getEndValue();
  originSlice->setMinimum(first);
  originSlice->setMaximum(last);
  originSlice->setValue(first);
  sliceStartLE->setText(QString::number(first));
  sliceEndLE->setText(QString::number(last));
  dataRecordCombo->clear();
  for(const IDataRecord::Pointer& record : model->getDataRecords())
  {
    if(record)
    {
      dataRecordCombo->addItem(QVLN::fromEngineText(record->getDataName()));
    }
  }

  fixedSliceBox->setSliceBoundaries(first, last, first);
  if(!loadIntoPanel(fixedSliceBox, first, "Error: ", false))
  {
    clearSlices();
    refuseOpen(path, QVLN::fromEngineText(lastProblem), true);
    return;
  }
  showRegion(fixedSliceBox);

  // The moving slice is always the first plus 1, whatever the increment.
  const bool movingExists = first < std::numeric_limits<int>::max();
  movingSliceBox->setSliceBoundaries(first, last, movingExists ? first + 1 : first);
  if(!movingExists || !loadIntoPanel(movingSliceBox, first + 1, "Error: - ", false))
  {
    if(!movingExists)
    {
      complain("Error: - ", "Could not read the slice info from the DVX file for dataset '/" + model->getDataRoot() +
                                std::to_string(static_cast<long long>(first) + 1) + "'");
    }
    clearSlices();
    refuseOpen(path, QVLN::fromEngineText(lastProblem), true);
    return;
  }
  showRegion(movingSliceBox);
  _initializeMovingImageOffset();
  QRecentFileList::instance()->addFile(path);
  currentArchivePath = path;
  statusbar->clearMessage();
}

void Layerdesk::refuseUnopened(const QString& path, const std::string& whyNot)
{
  std::cout << logTime() << "Error opening DVX File: " << pathText(path) << std::endl;
  // The library's reason ends with the path in the file system's encoding.
  refuseOpen(path, QVLN::fromEnginePath(whyNot), false);
}

void Layerdesk::refuseOpen(const QString& path, const QString& why, bool opened)
{
  QString text;
  if(opened)
  {
    // The archive is the window's now, but none of its slices is shown.
    text = tr("The archive %1 is open, but its slices cannot be shown:\n%2").arg(path, why);
  }
  else
  {
    text = tr("The archive %1 could not be opened:\n%2").arg(path, why);
    if(dataFile)
    {
      text += tr("\n\nThe archive open before stays open: %1").arg(QVLN::fromEnginePath(dataFile->getFilename()));
    }
  }
  showFailure(tr("Open Error: %1").arg(why), text);
}

std::string Layerdesk::reopenArchive()
{
  const std::string path = dataFile->getFilename();
  // Closing drops the writes the disk refused; the file keeps what it took.
  dataFile->closeFile(false);
  dataFile.reset();
  std::string whyNot;
  dataFile = H5DVXDataFile::OpenFile(path, false, whyNot);
  if(dataFile)
  {
    return std::string();
  }
  clearSlices();
  const std::string line = "Error: The archive could not be opened again: " + whyNot;
  logger->writeLine(logTime() + line);
  return line;
}

void Layerdesk::complain(const std::string& prefix, const std::string& text)
{
  logger->writeLine(logTime() + prefix + text);
  lastProblem = text;
}

void Layerdesk::showFailure(const QString& status, const QString& text)
{
  statusbar->showMessage(status);
  QVLNDialogs::instance().critical(this, tr(ErrorTitle), text);
}

// ---------------------------------------------------------------------------
// Slices and region images

std::string Layerdesk::sliceGroupPath(int slice) const
{
  IDataModel::Pointer model = dataFile ? dataFile->getDataModel() : IDataModel::Pointer();
  return "/" + (model ? model->getDataRoot() : std::string()) + StringUtils::numToString(slice);
}

VLNSliceInfo::Pointer Layerdesk::readSliceRecord(int slice, const std::string& prefix)
{
  if(!dataFile)
  {
    return VLNSliceInfo::Pointer();
  }
  const std::string path = sliceGroupPath(slice);
  VLNSliceInfo::Pointer record = VLNSliceInfo::New();
  record->sliceNumber = slice;
  if(VLNSliceInfo::ReadMinimalSliceInfo(dataFile->getFileId(), path, record) < 0)
  {
    complain(prefix, "Could not read the slice info from the DVX file for dataset '" + path + "'");
    return VLNSliceInfo::Pointer();
  }
  return record;
}

std::string Layerdesk::regionProblem(VLNSliceInfo& record, const float size[2])
{
  float scale[2] = {0.0f, 0.0f};
  record.getScaleFactor(scale);
  std::ostringstream why;
  if(!(scale[0] > 0.0f) || !(scale[1] > 0.0f))
  {
    why << "Slice " << record.sliceNumber << " has a scale of " << scale[0] << " x " << scale[1]
        << " microns per pixel; no region image is made of it";
    return why.str();
  }
  // The export's own rule for whole pixels from microns.
  int64_t pixels[2] = {0, 0};
  const bool counted = VLNPixelGrid::pixelCount(size[0], scale[0], pixels[0]) &&
                       VLNPixelGrid::pixelCount(size[1], scale[1], pixels[1]);
  const double width = static_cast<double>(pixels[0]);
  const double height = static_cast<double>(pixels[1]);
  if(!counted || !(width * height <= MaxRegionBytes))
  {
    why << "The region of " << size[0] << " x " << size[1] << " microns of slice " << record.sliceNumber
        << " would be " << width << " x " << height << " pixels, more than 2^31 bytes; no region image is made";
  }
  else if(width > MaxRegionSide || height > MaxRegionSide)
  {
    why << "The region of " << size[0] << " x " << size[1] << " microns of slice " << record.sliceNumber
        << " would be " << width << " x " << height << " pixels; the canvas shows at most " << MaxRegionSide
        << " pixels a side at its largest zoom; no region image is made";
  }
  return why.str();
}

bool Layerdesk::regionFits(VLNSliceInfo& record, const float size[2])
{
  const std::string why = regionProblem(record, size);
  if(!why.empty())
  {
    complain("Error: ", why);
    return false;
  }
  return true;
}

std::string Layerdesk::roiRefusal(QVLNSliceBox* panel)
{
  static const char* const names[4] = {"origin x", "origin y", "width", "height"};
  const std::string side = panel == fixedSliceBox ? "fixed" : "moving";
  QString text;
  const int unreadable = panel->unreadableRoiField(text);
  if(unreadable >= 0)
  {
    return "The " + side + " slice's ROI " + names[unreadable] + " \"" + QVLN::toEngineText(text) +
           "\" is not a number";
  }
  float origin[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  panel->getRoiOrigin(origin[0], origin[1]);
  panel->getRoiSize(size[0], size[1]);
  for(int k = 0; k < 2; ++k)
  {
    if(!std::isfinite(origin[k]))
    {
      std::ostringstream why;
      why << "The " << side << " slice's ROI " << names[k] << " " << origin[k] << " is not a finite number";
      return why.str();
    }
  }
  // The region as the export makes it: what the canvas could not hold first,
  // then, in the mosaic engine's words, a size of no pixel or past the tiles.
  const std::string tooLarge = regionProblem(*panel->sliceInfo, size);
  if(!tooLarge.empty())
  {
    return tooLarge;
  }
  for(int axis = 0; axis < 2; ++axis)
  {
    const std::string why = Panoprint::RegionSizeProblem(dataFile, QVLN::toEngineText(dataRecordCombo->currentText()),
                                                         panel->sliceInfo->sliceNumber, axis, size[axis], 0.0f);
    if(!why.empty())
    {
      return why;
    }
  }
  return std::string();
}

bool Layerdesk::loadIntoPanel(QVLNSliceBox* panel, int slice, const std::string& prefix, bool keepRoiSize)
{
  VLNSliceInfo::Pointer record = readSliceRecord(slice, prefix);
  if(!record)
  {
    return false;
  }
  float origin[2] = {0.0f, 0.0f};
  float size[2] = {0.0f, 0.0f};
  record->getImageOrigin(origin);
  if(keepRoiSize)
  {
    panel->getRoiSize(size[0], size[1]);
  }
  else
  {
    oneTileRegion(*record, size);
  }
  if(!regionFits(*record, size))
  {
    return false;
  }
  panel->setSliceInfo(record, origin, size);
  return true;
}

QImage Layerdesk::regionImage(const VLNMosaic& mosaic)
{
  const int width = mosaic.imagePixelSize[0];
  const int height = mosaic.imagePixelSize[1];
  const uint8_t* pixels = mosaic.getImageBuffer();
  if(pixels == nullptr || width <= 0 || height <= 0)
  {
    return QImage();
  }
  QImage image(width, height, QImage::Format_Indexed8);
  if(image.isNull())
  {
    return QImage();
  }
  QVector<QRgb> grey(256);
  for(int i = 0; i < 256; ++i)
  {
    grey[i] = qRgba(i, i, i, 255);
  }
  image.setColorTable(grey);
  // The mosaic's rows follow each other; the image's are 4-byte aligned.
  for(int y = 0; y < height; ++y)
  {
    std::memcpy(image.scanLine(y), pixels + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width));
  }
  return image;
}

QImage Layerdesk::_exportSlice(VLNSliceInfo::Pointer record, QVLNSliceBox* panel)
{
  if(!dataFile || !record)
  {
    return QImage();
  }
  IDataModel::Pointer model = dataFile->getDataModel();
  IDataRecord::Pointer dataRecord =
      model ? model->getDataRecordByPath(QVLN::toEngineText(dataRecordCombo->currentText()), IDataRecord::Pointer())
            : IDataRecord::Pointer();
  if(!dataRecord)
  {
    return QImage();
  }
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  panel->getROI(x0, y0, x1, y1);
  std::cout << "SliceBox ROI: " << x0 << ", " << y0 << ", " << x1 << ", " << y1 << std::endl;
  const float origin[2] = {x0, y0};
  const float size[2] = {x1 - x0, y1 - y0};
  if(!regionFits(*record, size))
  {
    return QImage();
  }
  auto properties = std::make_shared<VLNMosaicExportProperties>();
  properties->sliceNumber = record->sliceNumber;
  properties->setVOI(origin, size);
  properties->dataRecordName = dataRecord->getDataName();
  std::shared_ptr<VLNMosaic> mosaic = Panoprint::ExportMosaic(properties, dataFile);
  if(!mosaic)
  {
    return QImage();
  }
  return regionImage(*mosaic);
}

void Layerdesk::showRegion(QVLNSliceBox* panel)
{
  const QPixmap pixmap = QPixmap::fromImage(_exportSlice(panel->sliceInfo, panel));
  panel->keepShownRoi();
  if(panel == fixedSliceBox)
  {
    view->setFixedImage(pixmap);
  }
  else
  {
    view->setMovingImage(pixmap);
  }
}

std::string Layerdesk::loadSlice(QVLNSliceBox* panel)
{
  if(!dataFile)
  {
    return std::string();
  }
  const int slice = panel->getCurrentSlice();
  if(!loadIntoPanel(panel, slice, "Error: ", constantRoiSize->isChecked()))
  {
    // The panel's box names the slice asked for, and the slice shown before
    // goes: nothing a store could write is left of it.
    const hid_t fileId = dataFile->getFileId();
    const bool absent = fileId >= 0 && !VLNSliceChecks::isInArchive(fileId, sliceGroupPath(slice));
    const std::string why = absent ? VLNSliceChecks::notInArchive(slice) : lastProblem;
    forgetSlice(panel, why);
    return why;
  }
  (panel == fixedSliceBox ? fixedNotLoaded : movingNotLoaded).clear();
  checkUsingOriginSlice();
  showRegion(panel);
  _initializeMovingImageOffset();
  return std::string();
}

QString Layerdesk::loadErrorText(const std::vector<std::string>& failures)
{
  QStringList reasons;
  for(const std::string& why : failures)
  {
    const QString text = QVLN::fromEngineText(why);
    if(!why.empty() && !reasons.contains(text))
    {
      reasons << text;
    }
  }
  return reasons.isEmpty() ? QString() : tr("Load Error: %1").arg(reasons.join("; "));
}

void Layerdesk::showLoadOutcome(const std::vector<std::string>& failures)
{
  const QString text = loadErrorText(failures);
  if(text.isEmpty())
  {
    statusbar->clearMessage();
  }
  else
  {
    statusbar->showMessage(text);
  }
}

void Layerdesk::fixedSliceBoxLoadSlice()
{
  if(dataFile)
  {
    showLoadOutcome({loadSlice(fixedSliceBox)});
  }
}

void Layerdesk::movingSliceBoxLoadSlice()
{
  if(dataFile)
  {
    showLoadOutcome({loadSlice(movingSliceBox)});
  }
}

void Layerdesk::updateROI(QVLNSliceBox* panel)
{
  if(!dataFile || !panel->sliceInfo)
  {
    return;
  }
  // An ROI that would make no image would leave that side of the canvas blank
  // (and with the fixed side the whole canvas): it is refused, and the panel
  // shows again the ROI of the region the canvas still shows.
  const std::string refusal = roiRefusal(panel);
  if(!refusal.empty())
  {
    complain("Error: ", refusal);
    panel->restoreShownRoi();
    shownRoiRefusal = tr("ROI Error: %1; the canvas keeps the region it showed").arg(QVLN::fromEngineText(refusal));
    statusbar->showMessage(shownRoiRefusal);
    return;
  }
  if(!shownRoiRefusal.isEmpty() && statusbar->currentMessage() == shownRoiRefusal)
  {
    statusbar->clearMessage();
  }
  checkUsingOriginSlice();
  showRegion(panel);
  _initializeMovingImageOffset();
}

void Layerdesk::updateFixedROI(bool)
{
  updateROI(fixedSliceBox);
}

void Layerdesk::updateMovingROI(bool)
{
  updateROI(movingSliceBox);
}

void Layerdesk::on_useSliceAsOrigin_stateChanged(int)
{
  // A panel without a slice (before an open has loaded both, or after a load
  // that failed) is left as it is.
  updateFixedROI(false);
  updateMovingROI(false);
}

void Layerdesk::on_originSlice_valueChanged(int)
{
  if(!useSliceAsOrigin->isChecked())
  {
    return;
  }
  updateFixedROI(false);
  updateMovingROI(false);
}

void Layerdesk::checkUsingOriginSlice()
{
  if(!useSliceAsOrigin->isChecked())
  {
    return;
  }
  float origin[2] = {0.0f, 0.0f};
  if(_getSliceOrigin(originSlice->value(), origin))
  {
    fixedSliceBox->setRoiOrigin(origin[0], origin[1]);
    movingSliceBox->setRoiOrigin(origin[0], origin[1]);
  }
}

bool Layerdesk::_getSliceOrigin(int slice, float* origin)
{
  VLNSliceInfo::Pointer record = readSliceRecord(slice, "Error: ");
  if(!record)
  {
    return false;
  }
  record->getImageOrigin(origin);
  return true;
}

void Layerdesk::on_previousSlice_clicked()
{
  fixedSliceBox->decrementSliceValue();
  movingSliceBox->decrementSliceValue();
  stepLoad();
}

void Layerdesk::on_nextSlice_clicked()
{
  fixedSliceBox->incrementSliceValue();
  movingSliceBox->incrementSliceValue();
  stepLoad();
}

void Layerdesk::stepLoad()
{
  if(!dataFile)
  {
    return;
  }
  // Both loads run; the status bar says what each could not load.
  const std::string fixed = loadSlice(fixedSliceBox);
  const std::string moving = loadSlice(movingSliceBox);
  showLoadOutcome({fixed, moving});
}

void Layerdesk::_initializeMovingImageOffset()
{
  // Nothing to place before the moving panel holds a slice with a scale.
  float sx = 0.0f, sy = 0.0f;
  movingSliceBox->getMosaicScaling(sx, sy);
  if(!movingSliceBox->sliceInfo || !(sx > 0.0f) || !(sy > 0.0f))
  {
    return;
  }
  float fx = 0.0f, fy = 0.0f, mx = 0.0f, my = 0.0f;
  fixedSliceBox->getRoiOrigin(fx, fy);
  movingSliceBox->getRoiOrigin(mx, my);
  movingSliceBox->fixedRoiOrigin[0] = fx;
  movingSliceBox->fixedRoiOrigin[1] = fy;
  // The moving image sits at the whole pixel its origin falls in, by the rule
  // that places tiles in a mosaic: a float error in the origins may not move
  // it by a pixel, nor the position the canvas reports back from it.
  int64_t px = 0, py = 0;
  if(!VLNPixelGrid::pixelIndex(pixelsFrom(mx, fx, sx), px) || !VLNPixelGrid::pixelIndex(pixelsFrom(my, fy, sy), py))
  {
    return;
  }
  const double z = view->zoomFactor;
  view->setMovingImageOffset(static_cast<float>(static_cast<double>(px) * z), static_cast<float>(static_cast<double>(py) * z));
  // Until the user drags the image anew, the slice stays where it is.
  movingSliceBox->resetRegisteredOrigin();
  placeCentreOfRotation();
}

void Layerdesk::placeCentreOfRotation()
{
  float sx = 0.0f, sy = 0.0f;
  movingSliceBox->getMosaicScaling(sx, sy);
  if(!movingSliceBox->sliceInfo || !(sx > 0.0f) || !(sy > 0.0f))
  {
    return;
  }
  const float fx = movingSliceBox->fixedRoiOrigin[0];
  const float fy = movingSliceBox->fixedRoiOrigin[1];
  const double z = view->zoomFactor;
  float cx = 0.0f, cy = 0.0f, degrees = 0.0f;
  movingSliceBox->getRotationValues(cx, cy, degrees);
  if(HoverPoints* points = view->getHoverPoints())
  {
    connect(points, &HoverPoints::pointsChanged, movingSliceBox, &QVLNMovingSliceBox::updateCenterOfRotation,
            Qt::UniqueConnection);
    // A point, not a pixel: kept in double, so that the centre shown back
    // from it is the stored one.
    points->unboundedMovePoint(0, QPointF(pixelsFrom(cx, fx, sx) * z, pixelsFrom(cy, fy, sy) * z), true);
  }
  view->changeRotation(degrees);
}

// ---------------------------------------------------------------------------
// Write-back of the aligned position

std::string Layerdesk::storeRefusal() const
{
  if(!dataFile)
  {
    return "No archive is open";
  }
  // Only the slice that the moving panel names and holds, as loaded from this
  // archive, may be written: never one left from before a load that failed.
  const int shown = movingSliceBox->getCurrentSlice();
  const VLNSliceInfo::Pointer& moving = movingSliceBox->sliceInfo;
  if(!moving)
  {
    return movingNotLoaded.empty() ? "Slice " + StringUtils::numToString(shown) + " is not loaded" : movingNotLoaded;
  }
  if(moving->sliceNumber != shown)
  {
    return "The moving panel shows slice " + StringUtils::numToString(shown) + ", but slice " +
           StringUtils::numToString(moving->sliceNumber) + " is loaded (\"Load New Slice\" loads it)";
  }
  if(!fixedSliceBox->sliceInfo)
  {
    return "No fixed slice is loaded to align slice " + StringUtils::numToString(shown) + " against" +
           (fixedNotLoaded.empty() ? std::string() : " (" + fixedNotLoaded + ")");
  }
  // "Previous Slice" at the first slice puts it in both panels: stored against
  // itself, it would move away from its own old place, the reference of the stack.
  if(fixedSliceBox->sliceInfo->sliceNumber == moving->sliceNumber)
  {
    return "Both panels show slice " + StringUtils::numToString(shown) +
           " (a slice is not aligned against itself)";
  }
  if(!view->movingImageDragged())
  {
    return "The moving slice has not been dragged since it was placed";
  }
  return std::string();
}

void Layerdesk::updateMovingAsAligned(bool)
{
  const std::string refused = storeRefusal();
  if(!refused.empty())
  {
    const std::string refusal = refused + ": no aligned position is stored";
    logger->writeLine(logTime() + refusal);
    statusbar->showMessage(QVLN::fromEngineText(refusal));
    return;
  }
  float x = 0.0f, y = 0.0f;
  movingSliceBox->getAsAligned(x, y);
  VLNSliceInfo::Pointer record = movingSliceBox->sliceInfo;
  const int slice = record->sliceNumber;
  lastProblem.clear();
  refusedWrite.clear();
  QString outcome;
  if(_updateAsAlignedValues(record, x, y) < 0)
  {
    const std::string error = "Error updating AsAligned values for Slice " + StringUtils::numToString(slice);
    std::string cause = lastProblem;
    logger->writeLine(logTime() + error);
    // The library holds what the disk refused, and would show it as stored.
    if(!refusedWrite.empty())
    {
      const std::string reopened = reopenArchive();
      if(!reopened.empty())
      {
        cause += "\n" + reopened;
      }
    }
    QString text = QString::fromLatin1(error.c_str());
    if(!cause.empty())
    {
      text += "\n" + QVLN::fromEngineText(cause);
    }
    outcome = QString::fromLatin1(error.c_str());
    showFailure(outcome, text);
  }
  else
  {
    outcome = tr("Aligned position of slice %1 stored").arg(slice);
  }
  // The slice is read again from the file; a reload that fails says so after
  // the store's own text.
  const QString reload = loadErrorText({loadSlice(movingSliceBox)});
  statusbar->showMessage(reload.isEmpty() ? outcome : outcome + "; " + reload);
}

int Layerdesk::_updateAsAlignedValues(VLNSliceInfo::Pointer record, float x, float y)
{
  if(!record || !dataFile || dataFile->getFileId() < 0)
  {
    return -1;
  }
  IDataModel::Pointer model = dataFile->getDataModel();
  IDataRecord::Pointer dataRecord =
      model ? model->getDataRecordByPath(QVLN::toEngineText(dataRecordCombo->currentText()), IDataRecord::Pointer())
            : IDataRecord::Pointer();
  if(!dataRecord)
  {
    return -1;
  }
  float old[2] = {0.0f, 0.0f};
  record->getImageOrigin(old);
  // The shift in double from the stored floats: every tile moves by the same
  // amount, however far from the stage origin it lies.
  const double d[2] = {static_cast<double>(old[0]) - static_cast<double>(x),
                       static_cast<double>(old[1]) - static_cast<double>(y)};
  std::vector<ShiftedCentre> tiles;
  if(!shiftedTileCentres(*record, dataRecord->getRecordPath(), d, tiles))
  {
    return -1;
  }
  float origin[2] = {x, y};
  record->setImageOrigin(origin);
  float centre[2] = {0.0f, 0.0f};
  record->getImageCoordinate(centre);
  return storeCentres(record->sliceNumber, ShiftedCentre{sliceGroupPath(record->sliceNumber), centre[0], centre[1]},
                      tiles)
             ? 0
             : -1;
}

bool Layerdesk::shiftedTileCentres(VLNSliceInfo& record, const std::string& recordPath, const double d[2],
                                   std::vector<ShiftedCentre>& tiles)
{
  // Every tile is read before anything is written, so that a tile that cannot
  // be read leaves the whole slice as it was.
  const std::string groupPath = sliceGroupPath(record.sliceNumber);
  const int count = record.getTileCount();
  for(int i = 0; i < count; ++i)
  {
    const std::string path = groupPath + "/" + StringUtils::numToString(i) + "/" + recordPath;
    ZeissTileInfo::Pointer tile = ZeissTileInfo::New();
    if(ZeissTileInfo::ReadMinimalZeissTileInfo(dataFile->getFileId(), path, tile) < 0)
    {
      complain("", "Error reading frame info for path " + path);
      return false;
    }
    float centre[2] = {0.0f, 0.0f};
    tile->getAsAligned(centre);
    tiles.push_back(ShiftedCentre{path, static_cast<float>(static_cast<double>(centre[0]) - d[0]),
                                  static_cast<float>(static_cast<double>(centre[1]) - d[1])});
  }
  return true;
}

bool Layerdesk::storeCentres(int slice, const ShiftedCentre& sliceCentre, const std::vector<ShiftedCentre>& tiles)
{
  // Only the aligned centres move, the slice's and its tiles': nothing else of
  // them is rewritten, and each is read back as stored.
  const hid_t fileId = dataFile->getFileId();
  bool stored = true;
  if(!VLNAlignedCentre::write(fileId, sliceCentre.path, sliceCentre.u, sliceCentre.v).whole())
  {
    complain("", "Error: Problem updating Slice Meta Data for Slice " + StringUtils::numToString(slice));
    stored = false;
  }
  for(const ShiftedCentre& tile : tiles)
  {
    if(!VLNAlignedCentre::write(fileId, tile.path, tile.u, tile.v).whole())
    {
      complain("", "Error writing frame info for path " + tile.path);
      stored = false;
      break;
    }
  }
  // The archive stays open for the whole session: what was written goes to the file now.
  refusedWrite = dataFile->flushSayingWhyNot();
  if(!refusedWrite.empty())
  {
    complain("", "Error: The archive could not be written: " + dataFile->getFilename() + " (" + refusedWrite +
                     "); the aligned position of slice " + StringUtils::numToString(slice) +
                     " is not stored, and the archive may hold part of it");
    stored = false;
  }
  return stored;
}
