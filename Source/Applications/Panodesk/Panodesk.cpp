// The Panodesk window; see Panodesk.h.
#include "Panodesk.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNDialogs.h"
#include "QtSupport/QVLNPaths.h"
#include "QtSupport/QVLNFileCompleter.h"
#include "QtSupport/QVLNProgress.h"
#include "QtSupport/QVLNStatusLine.h"
#include "QtSupport/VLNAboutBox.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/PanoprintWords.h"
#include "VLN/Panoprint/VLNMosaicExporter.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLNMosaicExportQThread.h"
#include "WorkingVolumeQThread.h"

namespace
{
const char* const kErrorTitle = "Panodesk Error";
const char* const kCancel = "Cancel";

// A micron value as the labels and fields show it.
QString micronText(float value)
{
  return QString::number(static_cast<double>(value), 'g', 6);
}


// A slice number sent as progress, truncated, as a bar value.
int sliceBarValue(float slice, int fallback)
{
  if(!std::isfinite(slice))
  {
    return fallback;
  }
  const double truncated = std::trunc(static_cast<double>(slice));
  if(truncated <= static_cast<double>(std::numeric_limits<int>::min()))
  {
    return std::numeric_limits<int>::min();
  }
  if(truncated >= static_cast<double>(std::numeric_limits<int>::max()))
  {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(truncated);
}

// Slice numbers as an export's ending names them: ascending, a run of three or more
// as its first and last ("2, 5-9").
QString sliceNames(const std::vector<int>& slices)
{
  QStringList names;
  for(size_t i = 0; i < slices.size();)
  {
    size_t j = i;
    while(j + 1 < slices.size() && int64_t(slices[j + 1]) == int64_t(slices[j]) + 1)
    {
      ++j;
    }
    if(j >= i + 2)
    {
      names << QString("%1-%2").arg(slices[i]).arg(slices[j]);
    }
    else
    {
      for(size_t k = i; k <= j; ++k)
      {
        names << QString::number(slices[k]);
      }
    }
    i = j + 1;
  }
  return names.join(", ");
}
} // namespace

Panodesk::Panodesk(QWidget* parent)
: QMainWindow(parent)
, openDialogLastDirectory(QDir::homePath())
, logger(DVXLogger::instance())
{
  setupUi(this);
  // Every status text is shown whole, however long.
  statusLine = QVLNStatusLine::install(statusBar());
  setupGui();
  readSettings();
  setAcceptDrops(true);
  connect(dvxFile, &QLineEdit::editingFinished, this, &Panodesk::archivePathEdited);
  connect(outputDir, &QLineEdit::editingFinished, this, &Panodesk::outputFolderGiven);
  connect(logFile, &QLineEdit::editingFinished, this, &Panodesk::logFileGiven);
  for(QLineEdit* field : {sliceStartLE, sliceEndLE, roiOriginX, roiOriginY, roiWidth, roiHeight})
  {
    connect(field, &QLineEdit::editingFinished, this, &Panodesk::valueFieldEdited);
  }
}

Panodesk::~Panodesk()
{
  // The fields lose their focus while the widgets go, after this class is gone.
  for(QLineEdit* field :
      {dvxFile, outputDir, logFile, sliceStartLE, sliceEndLE, roiOriginX, roiOriginY, roiWidth, roiHeight})
  {
    disconnect(field, nullptr, this, nullptr);
  }
  const bool underWay = runUnderWay();
  if(exportThread)
  {
    exportThread->_cancel = true;
    exportThread->wait();
  }
  waitForWorkingVolume();
  if(underWay)
  {
    // Its end report will not be taken any more.
    logger->close();
  }
}

void Panodesk::setupGui()
{
  dvxFile->setCompleter(new QVLNFileCompleter(this, false));
  outputDir->setCompleter(new QVLNFileCompleter(this, true));
  progressBar->setValue(0);
  widgetList.clear();
  widgetList << dvxFileBtn << dvxFile << outputDirBtn << outputDir << logFileBtn << filePrefix << logFile
             << imageCommentLE << verboseCB << dataRecordCombo << sliceStartLE << sliceEndLE << useVOI
             << roiOriginX << roiOriginY << roiWidth << roiHeight << resizeImageCB << resizeImageSB;
}

namespace
{
// One stored field: a text field with its default, or a check box.
struct StoredField
{
  const char* key;
  QLineEdit* text;
  QCheckBox* box;
  const char* defaultText;
};

// The thirteen stored fields, in the order they are restored and saved.
std::vector<StoredField> storedFields(Ui_Panodesk& ui)
{
  return {
    {"dvxFile", ui.dvxFile, nullptr, ""},
    {"outputDir", ui.outputDir, nullptr, ""},
    {"logFile", ui.logFile, nullptr, ""},
    {"filePrefix", ui.filePrefix, nullptr, ""},
    {"imageCommentLE", ui.imageCommentLE, nullptr, ""},
    {"verboseCB", nullptr, ui.verboseCB, nullptr},
    {"sliceStartLE", ui.sliceStartLE, nullptr, "0"},
    {"sliceEndLE", ui.sliceEndLE, nullptr, "100"},
    {"useVOI", nullptr, ui.useVOI, nullptr},
    {"roiOriginX", ui.roiOriginX, nullptr, "0.0"},
    {"roiOriginY", ui.roiOriginY, nullptr, "0.0"},
    {"roiWidth", ui.roiWidth, nullptr, "300.0"},
    {"roiHeight", ui.roiHeight, nullptr, "300.0"},
  };
}
} // namespace

void Panodesk::readSettings()
{
  QSettings settings;
  for(const StoredField& f : storedFields(*this))
  {
    if(f.box != nullptr)
    {
      f.box->setChecked(settings.value(f.key, false).toBool());
      continue;
    }
    // A restored path of an existing archive is read here at once (its text-changed slot).
    f.text->setText(settings.value(f.key).toString());
    if(f.text->text().isEmpty())
    {
      f.text->setText(f.defaultText);
    }
    if(f.text == dvxFile)
    {
      if(!_verifyPathExists(dvxFile->text(), dvxFile) && !dvxFile->text().isEmpty())
      {
        // The stored archive is gone: the status bar says so, as for one that
        // cannot be read (a box only when the user names an archive).
        std::string whyNot;
        H5DVXDataFile::OpenFile(QVLN::toEnginePath(dvxFile->text()), true, whyNot);
        readArchive = dvxFile->text();
        readProblem = QVLN::fromEnginePath(whyNot);
      }
      if(!readProblem.isEmpty())
      {
        statusbar->showMessage(readProblem);
      }
      toldArchive = dvxFile->text();
    }
    else if(f.text == outputDir)
    {
      _verifyOutputPathParentExists(outputDir->text(), outputDir);
    }
  }
}

void Panodesk::writeSettings()
{
  QSettings settings;
  for(const StoredField& f : storedFields(*this))
  {
    if(f.box != nullptr)
    {
      settings.setValue(f.key, f.box->isChecked());
    }
    else
    {
      settings.setValue(f.key, f.text->text());
    }
  }
}

void Panodesk::setWidgetListEnabled(bool enabled)
{
  for(QWidget* w : widgetList)
  {
    w->setEnabled(enabled);
  }
  // A run starts and ends here: the folder may have been made meanwhile, and the
  // run writes the log file.
  refreshOutputMarks();
}

void Panodesk::refreshOutputMarks()
{
  if(!outputDir->text().isEmpty())
  {
    _verifyPathExists(outputDir->text(), outputDir);
  }
  on_logFile_textChanged(logFile->text());
}

bool Panodesk::_verifyPathExists(const QString& path, QLineEdit* field)
{
  return QVLN::markPathExists(path, field);
}

bool Panodesk::_verifyOutputPathParentExists(const QString& path, QLineEdit* field)
{
  return QVLN::markOutputParentExists(path, field);
}

void Panodesk::on_dvxFile_textChanged(const QString& /*text*/)
{
  forgetWorkingVolumeUnlessOf(dvxFile->text());
  if(_verifyPathExists(dvxFile->text(), dvxFile))
  {
    extractMosaicInfo();
  }
  else
  {
    // The numbers of an archive read earlier do not describe this path.
    clearMosaicInfo();
  }
}

void Panodesk::clearMosaicInfo()
{
  // As the form shows them before any archive has been read.
  for(QLabel* micron : {originX, originY, mosaicWidth, mosaicHeight})
  {
    micron->setText("xxx.xx");
  }
  framesX->setText("0");
  framesY->setText("0");
}

void Panodesk::on_outputDir_textChanged(const QString& /*text*/)
{
  _verifyPathExists(outputDir->text(), outputDir);
  // Set by a dialog or a drop; a path being typed is looked at when its editing ends.
  if(!outputDir->hasFocus())
  {
    outputFolderGiven();
  }
}

void Panodesk::outputFolderGiven()
{
  if(QFileInfo(outputDir->text()).isDir())
  {
    statusLine->mended(outputDir);
  }
}

void Panodesk::on_logFile_textChanged(const QString& /*text*/)
{
  // The log file is optional: without one the lines go to standard output. A new
  // file in a folder that can be written is no fault; only a path where no file can
  // be written is marked.
  const bool usable =
    logFile->text().isEmpty() || DVXFileSystemPath::whyNotWritable(QVLN::toEnginePath(logFile->text())).empty();
  logFile->setStyleSheet(usable ? QString() : QString(QVLN::InvalidPathStyle));
  // Set by a dialog or a drop; a path being typed is looked at when its editing ends.
  if(!logFile->hasFocus())
  {
    logFileGiven();
  }
}

QString Panodesk::exportPrefix() const
{
  return QDir::toNativeSeparators(outputDir->text()) + QDir::separator() + QDir::toNativeSeparators(filePrefix->text());
}

void Panodesk::logFileGiven()
{
  // The export's files as the form names them now; without a slice range, the archive.
  bool firstRead = false;
  bool lastRead = false;
  const int first = sliceStartLE->text().toInt(&firstRead, 10);
  const int last = sliceEndLE->text().toInt(&lastRead, 10);
  const std::string archive = QVLN::toEnginePath(QDir::toNativeSeparators(dvxFile->text()));
  const std::string logPath = QVLN::toEnginePath(logFile->text());
  const std::vector<DVXRunFile> files =
    firstRead && lastRead
      ? VLNMosaicExporter::runFiles(archive, QVLN::toEnginePath(exportPrefix()), first, last, logPath)
      : std::vector<DVXRunFile>{{"the archive", archive}};
  if(DVXLogFileRefusal(logPath, files).empty())
  {
    statusLine->mended(logFile);
  }
}

bool Panodesk::openLogFile(const QString& errorPrefix, const std::vector<DVXRunFile>& runFiles)
{
  std::string refusal;
  if(logger->openForRun(QVLN::toEnginePath(logFile->text()), runFiles, refusal))
  {
    return true;
  }
  const QString why = QVLN::fromEnginePath(refusal);
  // "Export Error: the log file ...", not "Export Error: Error: ...".
  const QString error = QStringLiteral("Error: ");
  statusLine->showAbout(logFile, errorPrefix + (why.startsWith(error) ? why.mid(error.size()) : why));
  QVLNDialogs::instance().critical(this, kErrorTitle, why);
  return false;
}

void Panodesk::on_outputDirBtn_clicked()
{
  const QString start = openDialogLastDirectory + QDir::separator();
  const QString chosen =
    QVLNDialogs::instance().existingDirectory(this, tr("Select Mosaic Export Directory"), start);
  if(chosen.isEmpty())
  {
    return;
  }
  outputDir->setText(chosen);
  _verifyOutputPathParentExists(chosen, outputDir);
}

void Panodesk::on_logFileBtn_clicked()
{
  const QString proposal = openDialogLastDirectory + QDir::separator() + "Exporter.log";
  const QString chosen =
    QVLNDialogs::instance().saveFileName(this, tr("Save Log File As ..."), proposal, tr("Log Files (*.log)"));
  if(chosen.isEmpty())
  {
    return;
  }
  logFile->setText(QDir::toNativeSeparators(chosen));
}

void Panodesk::on_aboutBtn_clicked()
{
  VLNAboutBox::showFor(this);
}

void Panodesk::closeEvent(QCloseEvent* event)
{
  // The fields lose their focus as the window goes: nothing is said about them then.
  for(QLineEdit* field : {dvxFile, sliceStartLE, sliceEndLE, roiOriginX, roiOriginY, roiWidth, roiHeight})
  {
    disconnect(field, &QLineEdit::editingFinished, this, nullptr);
  }
  if(exportBtn->text() != kCancel)
  {
    writeSettings();
    event->accept();
    return;
  }
  // An export under way is cancelled and waited for; its settings are not stored.
  cancelExport();
  event->accept();
}

void Panodesk::dragEnterEvent(QDragEnterEvent* event)
{
  const QString name = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = QFileInfo(name).path();
  // No archive is read on the window thread while a worker reads one.
  if(!runUnderWay() && QFileInfo(name).isFile())
  {
    event->acceptProposedAction();
  }
  else
  {
    event->ignore();
  }
}

void Panodesk::dropEvent(QDropEvent* event)
{
  const QString name = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = QFileInfo(name).path();
  const QFileInfo info(name);
  const QString suffix = info.suffix();
  const QString nativeName = QDir::toNativeSeparators(name);
  if(runUnderWay() || !QVLN::isArchiveFile(name))
  {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  dvxFile->setText(nativeName);
  const QString folder = info.path();
  const QString sep = QDir::separator();
  logFile->setText(QDir::toNativeSeparators(folder + sep + info.baseName() + "_Panoprint.log"));
  const QString output = QDir::toNativeSeparators(folder + sep + "Exported_Mosaics" + sep);
  outputDir->setText(output);
  QDir(folder).mkdir("Exported_Mosaics");
  _verifyOutputPathParentExists(outputDir->text(), outputDir);
  filePrefix->setText(info.baseName() + "_Mosaic_");
  extractMosaicInfo();
  tellIntakeProblem();
}

void Panodesk::on_dvxFileBtn_clicked()
{
  const QString chosen =
    QVLNDialogs::instance().openFileName(this, tr("Open File"), openDialogLastDirectory, tr("DVX (*.dvx)"));
  if(chosen.isEmpty() || !_verifyPathExists(chosen, dvxFile))
  {
    return;
  }
  dvxFile->setText(chosen);
  openDialogLastDirectory = QFileInfo(chosen).path();
  extractMosaicInfo();
  tellIntakeProblem();
}

void Panodesk::archivePathEdited()
{
  const QString path = dvxFile->text();
  if(path.isEmpty() || path == toldArchive || runUnderWay())
  {
    return;
  }
  // A path that does not exist was not read while it was typed: read it now, so
  // that the reason is the archive library's own.
  if(path != readArchive)
  {
    extractMosaicInfo();
  }
  tellIntakeProblem();
}

void Panodesk::tellIntakeProblem()
{
  toldArchive = dvxFile->text();
  if(readArchive != dvxFile->text() || readProblem.isEmpty())
  {
    return;
  }
  statusbar->showMessage(readProblem);
  QVLNDialogs::instance().critical(this, kErrorTitle, readProblem);
}

void Panodesk::extractMosaicInfo()
{
  dataRecordCombo->clear();
  // Filled again below only when the archive's first slice can be read.
  clearMosaicInfo();
  readArchive = dvxFile->text();
  const std::string path = QVLN::toEnginePath(readArchive);
  // Until the read ends well, why it did not: a read that stops early keeps it.
  std::string whyNot;
  const auto refuse = [this](const std::string& why) { readProblem = QVLN::fromEnginePath(why); };
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true, whyNot);
  if(!file)
  {
    std::cout << logTime() << "Error opening DVX file with name " << path << std::endl;
    refuse(whyNot.empty() ? "The archive cannot be opened: " + path : whyNot);
    return;
  }
  IDataModel::Pointer model = file->getDataModel();
  if(!model)
  {
    logger->writeLine(logTime() + "Error: the DVX file '" + path + "' holds no data model");
    refuse("The archive holds no data model: " + path);
    return;
  }
  for(const IDataRecord::Pointer& record : model->getDataRecords())
  {
    if(record)
    {
      dataRecordCombo->addItem(QVLN::fromEngineText(record->getDataName()));
    }
  }
  IDataDimension::Pointer slices = model->getDataDimension(0);
  if(!slices)
  {
    logger->writeLine(logTime() + "Error: the DVX file '" + path + "' has no slice dimension");
    refuse("The archive has no slice dimension: " + path);
    return;
  }
  sliceStartLE->setText(QString::number(slices->getStartValue()));
  sliceEndLE->setText(QString::number(slices->getEndValue()));
  showValueProblem(sliceStartLE, QString());
  showValueProblem(sliceEndLE, QString());

  const int first = slices->getStartValue();
  const std::string group = "/" + model->getDataRoot() + std::to_string(first);
  std::shared_ptr<VLNSliceInfo> info = VLNSliceInfo::New();
  info->sliceNumber = first;
  if(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), group, info) < 0)
  {
    const std::string why = "Could not read the slice info from the DVX file for dataset '" + group + "'";
    logger->writeLine(logTime() + "Error: " + why);
    refuse(why + ": " + path);
    return;
  }
  float origin[2] = {0.0f, 0.0f};
  float microns[2] = {0.0f, 0.0f};
  float scale[2] = {0.0f, 0.0f};
  int tiles[2] = {0, 0};
  info->getImageOrigin(origin);
  info->getRealImageDimensions(microns);
  info->getScaleFactor(scale);
  info->getTilesXY(tiles);
  // The size the export gives the slice: its pixels by the one rule, from its size in
  // microns. The stored pixel size is the microscope's until tile alignment rewrites it
  // (twice the stored pixels in a 50 % archive).
  float size[2] = {0.0f, 0.0f};
  for(int k = 0; k < 2; ++k)
  {
    int64_t pixels = 0;
    size[k] = VLNPixelGrid::pixelCount(microns[k], scale[k], pixels)
                ? static_cast<float>(static_cast<double>(pixels) * static_cast<double>(scale[k]))
                : microns[k];
  }

  originX->setText(micronText(origin[0]));
  originY->setText(micronText(origin[1]));
  mosaicWidth->setText(micronText(size[0]));
  mosaicHeight->setText(micronText(size[1]));
  framesX->setText(QString::number(tiles[0]));
  framesY->setText(QString::number(tiles[1]));
  if(!useVOI->isChecked())
  {
    const float region[4] = {origin[0], origin[1], size[0], size[1]};
    QLineEdit* const fields[4] = {roiOriginX, roiOriginY, roiWidth, roiHeight};
    for(int k = 0; k < 4; ++k)
    {
      fields[k]->setText(micronText(region[k]));
      shownRegion.value[k] = region[k];
      shownRegion.text[k] = fields[k]->text();
      showValueProblem(fields[k], QString());
    }
  }
  // The archive was read whole: a message of an earlier archive or run no longer holds.
  readProblem.clear();
  statusbar->clearMessage();
}

float Panodesk::regionValue(QLineEdit* field, int k) const
{
  // The texts show six digits: as long as a field shows what the archive read put
  // there, the export takes the value read, so that the default region is the slice's
  // mosaic to the pixel. A text that is no number gives 0.
  return field->text() == shownRegion.text[k] ? shownRegion.value[k] : field->text().toFloat();
}

namespace
{
// A region field's number as the export reads it: C-locale digits, blanks around allowed.
bool regionNumber(const QString& text, float& value)
{
  bool ok = false;
  value = text.trimmed().toFloat(&ok);
  return ok;
}

// Why a region field's text that is no number makes no region; an empty field shows as "".
QString regionTextProblem(PanoprintWords::RegionValue which, const QString& text)
{
  const QString shown = text.trimmed().isEmpty() ? QString("\"\"") : text;
  return QVLN::fromEngineText(PanoprintWords::regionTextProblem(which, QVLN::toEngineText(shown)));
}
} // namespace

QString Panodesk::valueProblem(QLineEdit* field)
{
  if(field == sliceStartLE || field == sliceEndLE)
  {
    bool ok = false;
    field->text().toInt(&ok, 10);
    if(!ok)
    {
      return QString("Only Numbers should be used in the %1 Text Field")
        .arg(field == sliceStartLE ? "Slice Start" : "Slice End");
    }
    bool firstOk = false;
    bool lastOk = false;
    const int first = sliceStartLE->text().toInt(&firstOk, 10);
    const int last = sliceEndLE->text().toInt(&lastOk, 10);
    return firstOk && lastOk ? QVLN::fromEngineText(PanoprintWords::emptyRange(first, last)) : QString();
  }
  QLineEdit* const region[4] = {roiOriginX, roiOriginY, roiWidth, roiHeight};
  const int k = int(std::find(region, region + 4, field) - region);
  if(k >= 4)
  {
    return QString();
  }
  const auto which = static_cast<PanoprintWords::RegionValue>(k);
  float value = 0.0f;
  if(field->text() != shownRegion.text[k] && !regionNumber(field->text(), value))
  {
    return regionTextProblem(which, field->text());
  }
  value = regionValue(field, k);
  const std::string why = PanoprintWords::regionValueProblem(which, value);
  if(!why.empty() || k < 2 || readArchive != dvxFile->text() || !readProblem.isEmpty())
  {
    return QVLN::fromEngineText(why);
  }
  // A size the first slice of the range cannot fill fails every such slice: said now,
  // in the words its export would log.
  bool firstOk = false;
  const int first = sliceStartLE->text().toInt(&firstOk, 10);
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(QVLN::toEnginePath(dvxFile->text()), true);
  if(!firstOk || !file)
  {
    return QString();
  }
  const std::string tooLarge = Panoprint::RegionSizeProblem(
    file, QVLN::toEngineText(dataRecordCombo->currentText()), first, k - 2, value, 0.25f);
  return QVLN::fromEngineText(tooLarge);
}

QString Panodesk::regionProblem(QLineEdit** field)
{
  QLineEdit* const region[4] = {roiOriginX, roiOriginY, roiWidth, roiHeight};
  for(int k = 0; k < 4; ++k)
  {
    float value = 0.0f;
    const auto which = static_cast<PanoprintWords::RegionValue>(k);
    *field = region[k];
    if(region[k]->text() != shownRegion.text[k] && !regionNumber(region[k]->text(), value))
    {
      return regionTextProblem(which, region[k]->text());
    }
    const std::string why = PanoprintWords::regionValueProblem(which, regionValue(region[k], k));
    if(!why.empty())
    {
      return QVLN::fromEngineText(why);
    }
  }
  *field = nullptr;
  return QString();
}

void Panodesk::showValueProblem(QLineEdit* field, const QString& why)
{
  field->setStyleSheet(why.isEmpty() ? QString() : QString::fromLatin1(QVLN::InvalidPathStyle));
  if(why.isEmpty())
  {
    valueProblems.remove(field);
    // What was said about the field, when it was left or at a start, no longer holds.
    statusLine->mended(field);
    return;
  }
  valueProblems[field] = why;
  statusLine->showAbout(field, why);
}

void Panodesk::valueFieldEdited()
{
  auto* field = qobject_cast<QLineEdit*>(sender());
  if(field == nullptr || runUnderWay())
  {
    return;
  }
  const QString why = valueProblem(field);
  showValueProblem(field, why);
  // The start and the end are one range: leaving one may mend the other.
  QLineEdit* other = field == sliceStartLE ? sliceEndLE : field == sliceEndLE ? sliceStartLE : nullptr;
  if(other != nullptr && why.isEmpty())
  {
    const QString otherWhy = valueProblem(other);
    if(valueProblems.contains(other) || otherWhy.isEmpty())
    {
      showValueProblem(other, otherWhy);
    }
  }
}

void Panodesk::forgetWorkingVolumeUnlessOf(const QString& archive)
{
  if(workingVolumeArchive.isEmpty() || workingVolumeArchive == archive)
  {
    return;
  }
  // As the tab shows them before any run.
  for(QLabel* micron : {wv_originX, wv_originY, wv_mosaicWidth, wv_mosaicHeight})
  {
    micron->setText("xxx.xx");
  }
  wv_pixelWidth->setText("0");
  wv_pixelHeight->setText("0");
  shownWorkingVolume = ShownRegion();
  workingVolumeArchive.clear();
}

bool Panodesk::archiveFieldGiven()
{
  if(dvxFile->text().isEmpty())
  {
    statusLine->showAbout(dvxFile, "Export Error: DVX File must be specified");
    QVLNDialogs::instance().critical(this, kErrorTitle, "DVX File must be specified.");
    return false;
  }
  return true;
}

bool Panodesk::readSliceField(QLineEdit* field, const char* fieldName, int& value)
{
  bool ok = false;
  value = field->text().toInt(&ok, 10);
  if(!ok)
  {
    QVLNDialogs::instance().critical(this, kErrorTitle,
                                     QString("Only Numbers should be used in the ") + fieldName + " Text Field");
  }
  return ok;
}

void Panodesk::on_exportBtn_clicked()
{
  if(exportBtn->text() == kCancel)
  {
    cancelExport();
    return;
  }
  int first = 0;
  int last = 0;
  if(exportFormUsable(first, last))
  {
    startExport(first, last);
  }
}

bool Panodesk::exportFormUsable(int& first, int& last)
{
  statusbar->showMessage(QString());
  // The two runs share the process logger: one at a time.
  if(workingVolumeRunning)
  {
    statusbar->showMessage("Export Error: a working volume calculation is running");
    return false;
  }
  if(!archiveFieldGiven())
  {
    return false;
  }
  if(outputDir->text().isEmpty())
  {
    statusLine->showAbout(outputDir, "Export Error: Output Directory must be specified");
    QVLNDialogs::instance().critical(this, kErrorTitle, "Output Directory must be specified.");
    return false;
  }
  if(!readSliceField(sliceStartLE, "Slice Start", first) || !readSliceField(sliceEndLE, "Slice End", last))
  {
    return false;
  }
  if(first > last)
  {
    // Such a run would export nothing and still end as if it had.
    statusLine->showAbout({sliceStartLE, sliceEndLE}, "Export Error: the Start Slice is greater than the End Slice");
    QVLNDialogs::instance().critical(this, kErrorTitle,
                                     QString("The Start Slice (%1) must not be greater than the End Slice (%2).")
                                       .arg(first)
                                       .arg(last));
    return false;
  }

  // A region that is no region would cost every slice of the run.
  QLineEdit* badField = nullptr;
  const QString badRegion = useVOI->isChecked() ? regionProblem(&badField) : QString();
  if(!badRegion.isEmpty())
  {
    statusLine->showAbout(badField, QString("Export Error: ") + badRegion);
    QVLNDialogs::instance().critical(this, kErrorTitle, badRegion);
    return false;
  }
  return true;
}

void Panodesk::startExport(int first, int last)
{
  const QString inputFile = QDir::toNativeSeparators(dvxFile->text());
  const QString outputPrefix = exportPrefix();
  // Opened before anything else: a log file that is the archive or an image of the
  // run, or that cannot be written, refuses the run with nothing opened.
  const std::string logPath = QVLN::toEnginePath(logFile->text());
  if(!openLogFile("Export Error: ",
                  VLNMosaicExporter::runFiles(QVLN::toEnginePath(inputFile), QVLN::toEnginePath(outputPrefix), first,
                                              last, logPath)))
  {
    return;
  }
  exportLogFileSet = logger->isFileOpen();

  progressBar->setEnabled(true);
  progressBar->setMinimum(first);
  progressBar->setMaximum(last);
  progressBar->setValue(first);

  // The previous thread has reported its end, but its run may not have returned yet.
  if(exportThread)
  {
    exportThread->wait();
  }
  exportThread = std::make_shared<VLNMosaicExportQThread>(nullptr);
  VLNMosaicExportQThread& t = *exportThread;
  setExportParameters(t, inputFile, outputPrefix, first, last);
  connect(&t, &VLNMosaicExportQThread::threadFinished, this, &Panodesk::threadFinished);
  connect(&t, &VLNMosaicExportQThread::threadProgressed, this, &Panodesk::threadProgressed);
  connect(&t, &VLNMosaicExportQThread::threadHasMessage, this, &Panodesk::threadHasMessage);
  exportRunning = true;
  t.start(QThread::InheritPriority);
  exportBtn->setText(kCancel);
  setWidgetListEnabled(false);
}

void Panodesk::setExportParameters(VLNMosaicExportQThread& t, const QString& inputFile, const QString& outputPrefix,
                                   int first, int last) const
{
  t._cancel = false;
  t._inputFile = inputFile;
  t._outputPrefix = outputPrefix;
  t._imageDescription = imageCommentLE->text();
  t._dataRecordName = dataRecordCombo->currentText();
  t._sliceStart = first;
  t._sliceEnd = last;
  t._verbose = verboseCB->isChecked();
  t._useVOI = useVOI->isChecked() ? 1 : 0;
  t._padding = 0.25f;
  t._resizeImage = resizeImageCB->isChecked();
  t._resizeFactor = static_cast<float>(resizeImageSB->value() / 100.0);
  if(useVOI->isChecked())
  {
    const float origin[2] = {regionValue(roiOriginX, 0), regionValue(roiOriginY, 1)};
    const float size[2] = {regionValue(roiWidth, 2), regionValue(roiHeight, 3)};
    t.setVOI(origin, size);
  }
}

void Panodesk::cancelExport()
{
  if(!exportThread)
  {
    exportBtn->setText("Export");
    return;
  }
  exportThread->_cancel = true;
  exportThread->wait();
  // The worker posted its end report before it ended: take it now, while the thread
  // is held, so that a late report can never meet another run.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  exportThread.reset();
  exportBtn->setText("Export");
}

void Panodesk::threadFinished()
{
  if(!exportRunning)
  {
    return;
  }
  exportBtn->setText("Export");
  progressBar->setMinimum(0);
  progressBar->setValue(0);
  progressBar->setEnabled(false);
  if(!exportThread)
  {
    // Not reached: a cancel takes the end report while it still holds the thread.
    logger->close();
    setWidgetListEnabled(true);
    exportRunning = false;
    return;
  }
  const VLNMosaicExportQThread& t = *exportThread;
  const std::vector<int>& leftOut = t._slicesLeftOut;
  const std::vector<int>& withoutTurn = t._slicesWithoutTurn;
  // Without a log file the lines went to standard output, which the user does not see.
  const QString seeLog = exportLogFileSet ? QString(" (see log)") : QString();
  // What the slices tried left undone: those not written, and those written without
  // the turn of a slice before them.
  QStringList undone;
  if(!leftOut.empty())
  {
    undone << QString("slice(s) %1 not exported").arg(sliceNames(leftOut));
  }
  if(!withoutTurn.empty())
  {
    undone << QString("slice(s) %1 exported without the turn of a slice before them").arg(sliceNames(withoutTurn));
  }
  QString notStarted;
  QString ending;
  if(!t._notStarted.isEmpty())
  {
    notStarted = t._notStarted;
    statusLine->showAbout(t._notStartedByFolder ? static_cast<QObject*>(outputDir) : dvxFile,
                          QString("Export Error: ") + notStarted);
  }
  else if(t._cancelled)
  {
    // The counts are of the slices the run tried; the rest was cancelled, not failed.
    const QString tried = QString("%1 of %2 slice(s) tried were exported")
                            .arg(static_cast<qlonglong>(t._slicesTried - static_cast<int64_t>(leftOut.size())))
                            .arg(static_cast<qlonglong>(t._slicesTried));
    QStringList parts;
    parts << tried << undone << QString("%1 slice(s) cancelled").arg(static_cast<qlonglong>(t._slicesCancelled));
    const QString text = QString("Export cancelled after slice %1: %2%3")
                           .arg(t._cancelledAfterSlice)
                           .arg(parts.join(", "), undone.isEmpty() ? QString() : seeLog);
    statusbar->showMessage(text);
    if(!undone.isEmpty())
    {
      ending = text;
    }
  }
  else if(!undone.isEmpty() || t._error != 0)
  {
    if(undone.isEmpty())
    {
      undone << QString("%1 slice(s) not exported").arg(static_cast<qlonglong>(t._slicesNotExported));
    }
    // The status bar names the slices not written; the box also those written without
    // a turn, and why for each.
    statusbar->showMessage(QString("Export finished with errors: %1%2").arg(undone.front(), seeLog));
    ending = QString("Export finished with errors: %1%2").arg(undone.join(", "), seeLog);
  }
  else
  {
    statusbar->showMessage("Export Complete");
  }
  QStringList reasons;
  for(const auto& reason : t._sliceReasons)
  {
    reasons << QVLN::fromEngineText(reason.second);
  }
  logger->close();
  setWidgetListEnabled(true);
  disconnect(exportThread.get(), nullptr, this, nullptr);
  exportRunning = false;
  // Last, with the window idle again: the box waits for the user.
  if(!notStarted.isEmpty())
  {
    QVLNDialogs::instance().critical(this, kErrorTitle, QString("The export could not start.\n") + notStarted);
  }
  else if(!ending.isEmpty())
  {
    QVLNDialogs::instance().critical(this, kErrorTitle,
                                     reasons.isEmpty()
                                       ? ending
                                       : ending + "\n\n" + QVLN::reasonLines(reasons, exportLogFileSet));
  }
}

void Panodesk::threadProgressed(float percent)
{
  progressBar->setValue(sliceBarValue(percent, progressBar->minimum()));
}

void Panodesk::threadHasMessage(QString message)
{
  statusbar->showMessage(message);
}

void Panodesk::on_calcWorkingVolume_clicked()
{
  if(calcWorkingVolume->text() == kCancel)
  {
    // The computation never looks at the request: the wait lasts until it has ended.
    if(workingVolumeProgress)
    {
      workingVolumeProgress->cancelProcess();
    }
    waitForWorkingVolume();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    calcWorkingVolume->setText("Calculate");
    return;
  }
  statusbar->showMessage(QString());
  if(exportRunning)
  {
    statusbar->showMessage("Working Volume Error: an export is running");
    return;
  }
  if(!archiveFieldGiven())
  {
    return;
  }
  // The previous run has reported its end, but may not have returned yet.
  waitForWorkingVolume();
  workingVolumeProgress = std::make_shared<QVLNProgress>();
  int first = 0;
  int last = 0;
  if(!readSliceField(sliceStartLE, "Slice Start", first) || !readSliceField(sliceEndLE, "Slice End", last))
  {
    return;
  }
  if(!openLogFile("Working Volume Error: ", {{"the archive", QVLN::toEnginePath(dvxFile->text())}}))
  {
    return;
  }
  wv_progressBar->setEnabled(true);
  wv_progressBar->setMinimum(first);
  wv_progressBar->setMaximum(last);
  wv_progressBar->setValue(first);

  workingVolumeThread = std::make_shared<WorkingVolumeQThread>(nullptr);
  workingVolumeRunArchive = dvxFile->text();
  workingVolumeThread->_inputFile = QDir::toNativeSeparators(dvxFile->text());
  workingVolumeThread->_sliceStart = first;
  workingVolumeThread->_sliceEnd = last;
  workingVolumeThread->_progress = workingVolumeProgress;
  QVLNProgressWrapper* wrapper = workingVolumeProgress->getQProgressObject();
  connect(wrapper, &QVLNProgressWrapper::threadFinished, this, &Panodesk::wv_threadFinished);
  connect(wrapper, &QVLNProgressWrapper::threadProgressed, this, &Panodesk::wv_threadProgressed);
  connect(wrapper, &QVLNProgressWrapper::threadHasMessage, this, &Panodesk::threadHasMessage);
  workingVolumeRunning = true;
  workingVolumeThread->start(QThread::InheritPriority);
  calcWorkingVolume->setText(kCancel);
  setWidgetListEnabled(false);
}

void Panodesk::wv_threadFinished()
{
  if(!workingVolumeRunning)
  {
    return;
  }
  std::cout << "wv_threadFinished" << std::endl;
  calcWorkingVolume->setText("Calculate");
  wv_progressBar->setMinimum(0);
  wv_progressBar->setValue(0);
  wv_progressBar->setEnabled(false);
  const bool succeeded = workingVolumeThread && workingVolumeThread->_succeeded;
  const std::vector<int> leftOut = workingVolumeThread ? workingVolumeThread->_slicesLeftOut : std::vector<int>();
  QString status = succeeded ? "Calculation of Working Volume Complete" : "Calculation of Working Volume Failed (see log)";
  if(succeeded && !leftOut.empty())
  {
    QStringList slices;
    for(int slice : leftOut)
    {
      slices << QString::number(slice);
    }
    // Short enough for the window's width: the slices, each named in the log with why.
    status = QString("Working Volume finished with errors: slice(s) %1 left out").arg(slices.join(", "));
  }
  statusbar->showMessage(status);
  logger->close();
  setWidgetListEnabled(true);
  if(succeeded)
  {
    const WorkingVolumeQThread& t = *workingVolumeThread;
    wv_mosaicWidth->setText(micronText(t._width));
    wv_mosaicHeight->setText(micronText(t._height));
    wv_originX->setText(micronText(t._originX));
    wv_originY->setText(micronText(t._originY));
    const float volume[4] = {t._originX, t._originY, t._width, t._height};
    const QLabel* const shown[4] = {wv_originX, wv_originY, wv_mosaicWidth, wv_mosaicHeight};
    for(int k = 0; k < 4; ++k)
    {
      shownWorkingVolume.value[k] = volume[k];
      shownWorkingVolume.text[k] = shown[k]->text();
    }
    wv_pixelWidth->setText(QString::number(t._pixelWidth));
    wv_pixelHeight->setText(QString::number(t._pixelHeight));
    workingVolumeArchive = workingVolumeRunArchive;
  }
  workingVolumeRunning = false;
}

void Panodesk::wv_threadProgressed(float percent)
{
  wv_progressBar->setValue(sliceBarValue(percent, wv_progressBar->minimum()));
}

void Panodesk::on_transferSettings_clicked()
{
  // Only a volume computed for the archive the form exports from: another archive's
  // would cut this one where it has no slice.
  if(workingVolumeArchive.isEmpty() || workingVolumeArchive != dvxFile->text())
  {
    const QString why = dvxFile->text().isEmpty()
                          ? QString("No working volume has been calculated: choose an archive and press Calculate.")
                          : QString("No working volume has been calculated for %1: press Calculate first.")
                              .arg(dvxFile->text());
    statusbar->showMessage(QString("Transfer Error: ") + why);
    QVLNDialogs::instance().critical(this, kErrorTitle, why);
    return;
  }
  // The region fields take the working volume's texts, and the export the values
  // computed behind them, not the six digits shown.
  const QLabel* const from[4] = {wv_originX, wv_originY, wv_mosaicWidth, wv_mosaicHeight};
  QLineEdit* const to[4] = {roiOriginX, roiOriginY, roiWidth, roiHeight};
  for(int k = 0; k < 4; ++k)
  {
    to[k]->setText(from[k]->text());
    shownRegion.value[k] = shownWorkingVolume.value[k];
    shownRegion.text[k] = to[k]->text();
    showValueProblem(to[k], QString());
  }
}

void Panodesk::waitForWorkingVolume()
{
  if(workingVolumeThread)
  {
    workingVolumeThread->wait();
  }
}
