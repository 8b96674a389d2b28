// The import window; see Hoardex.h.
#include "Applications/Hoardex/Hoardex.h"

#include <QRegularExpression>

#include "QtSupport/QVLNApplication.h"
#include "QtSupport/QVLNDialogs.h"
#include "QtSupport/QVLNPaths.h"
#include "QtSupport/QVLNFileCompleter.h"
#include "QtSupport/QVLNProgress.h"
#include "QtSupport/QVLNStatusLine.h"
#include "QtSupport/VLNAboutBox.h"

#include "VLN/Import/Archiver.h"
#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/VLNMetaData.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"

#include "DVX/DVXConstants.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXRequiredMetaData.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataModel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace
{
const char* const OutputFileKey = "outputFile";
const char* const VlrFileKey = "vlrFile";

QString key(const std::string& name)
{
  return QString::fromStdString(name);
}

QString dateTimeFormat()
{
  return key(DVX::DVX_DATE_TIME_FORMAT);
}


// The folder that holds a file: its path without the last component.
QString folderOf(const QString& file)
{
  return QFileInfo(file).path();
}

// What a cancelled import kept, read back from the archive it closed: the
// slices of its "Slice" range, the tiles of a slice cut short that stay in the
// file outside that range, and how many slices asked for were never started.
QString cancelledEnding(const QString& archive, const QList<int>& slicesAsked)
{
  const QString lead = QObject::tr("Import Cancelled");
  std::string whyNot;
  H5Utilities::ErrorPrintingOff quiet;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(QVLN::toEnginePath(archive), true, whyNot);
  IDataModel::Pointer model = file ? file->getDataModel() : IDataModel::Pointer();
  IDataDimension::Pointer range = model ? model->getDataDimension(0) : IDataDimension::Pointer();
  if(!range)
  {
    return QObject::tr("%1: the archive %2 cannot be read (%3)")
      .arg(lead, archive, whyNot.empty() ? QObject::tr("it holds no slice range") : QVLN::fromEnginePath(whyNot));
  }
  const bool anyKept = range->getCount() > 0;
  const qint64 end = anyKept ? range->getEndValue() : qint64(range->getStartValue()) - 1;
  QStringList parts;
  parts << (anyKept ? QObject::tr("the archive keeps slices %1 to %2").arg(range->getStartValue()).arg(end)
                    : QObject::tr("the archive keeps no whole slice"));
  // The slice cut short: past the range, with tiles in the file.
  qint64 cut = end;
  const std::string root = "/" + model->getDataRoot();
  for(const std::string& name : H5Utilities::getGroupMemberNames(file->getFileId(), root))
  {
    bool number = false;
    const qint64 slice = QString::fromStdString(name).toLongLong(&number, 10);
    const size_t tiles = number && slice > end ? H5Utilities::getGroupMemberNames(file->getFileId(), root + name).size() : 0;
    if(tiles > 0)
    {
      parts << QObject::tr("%1 tile(s) of slice %2 stay in it unread, outside its \"Slice\" range")
                 .arg(static_cast<qulonglong>(tiles))
                 .arg(slice);
      cut = std::max(cut, slice);
    }
  }
  file->closeFile(false);
  const auto notStarted = std::count_if(slicesAsked.begin(), slicesAsked.end(), [cut](int n) { return n > cut; });
  if(notStarted > 0)
  {
    parts << QObject::tr("%1 slice(s) were not started").arg(static_cast<qlonglong>(notStarted));
  }
  return lead + ": " + parts.join("; ");
}

bool samePath(const QString& a, const QString& b)
{
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
         QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

} // namespace

Hoardex::Hoardex(QWidget* parent)
: QMainWindow(parent)
, openDialogLastDirectory(QDir::homePath())
, logger(DVXLogger::instance())
{
  setupUi(this);
  // Every status text is shown whole, however long.
  statusLine = QVLNStatusLine::install(statusBar());
  setupGui();
  connect(vlrFileLE, &QLineEdit::editingFinished, this, &Hoardex::vlrFileEdited);
  connect(outputFileLE, &QLineEdit::editingFinished, this, &Hoardex::outputFileEdited);
  connect(sliceStartLE, &QLineEdit::editingFinished, this, &Hoardex::sliceRangeEdited);
  connect(sliceEndLE, &QLineEdit::editingFinished, this, &Hoardex::sliceRangeEdited);
  // The new size follows every option that changes what the import stores.
  connect(cropImageCB, &QCheckBox::toggled, this, &Hoardex::_setNewImageDimensionLabels);
  connect(resizeImageCB, &QCheckBox::toggled, this, &Hoardex::_setNewImageDimensionLabels);
  connect(resizeImageSB, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          &Hoardex::_setNewImageDimensionLabels);
  readSettings();
  setAcceptDrops(true);
}

Hoardex::~Hoardex()
{
  // The fields lose their focus while the widgets go, after this class is gone.
  for(QLineEdit* field : {vlrFileLE, outputFileLE, sliceStartLE, sliceEndLE})
  {
    disconnect(field, nullptr, this, nullptr);
  }
  if(importThread)
  {
    // Nothing may reach a window that is going away; the archive still gets
    // its model because the engine ends its run normally after a cancel.
    if(auto sink = std::dynamic_pointer_cast<QVLNProgress>(importProgress))
    {
      disconnect(sink->getQProgressObject(), nullptr, this, nullptr);
      if(importThread->isRunning())
      {
        sink->cancelProcess();
      }
    }
    importThread->wait();
  }
}

void Hoardex::setupGui()
{
  mdDistributionRights->blockSignals(true);
  mdDistributionRights->addItem(key(DVX::DVX_RIGHTS_UNLIMITED_VALUE));
  mdDistributionRights->addItem(key(DVX::DVX_RIGHTS_LIMITED_VALUE));
  mdDistributionRights->blockSignals(false);

  mdPedigree->blockSignals(true);
  mdPedigree->addItem(key(DVX::DVX_PEDIGREE_DERIVED_VALUE));
  mdPedigree->addItem(key(DVX::DVX_PEDIGREE_ORIGINAL_VALUE));
  mdPedigree->blockSignals(false);

  progressBar->setEnabled(false);
  convertToGrayScaleCB->setEnabled(false);
  // The import's largest resize, which vln-import holds to as well; the form
  // carries the same figure only so that its initial 100 % is in range.
  resizeImageSB->setMaximum(VLNImageProcessingProperties::MaxResizePercent);
  // A stored date replaces it; otherwise the archive is dated now.
  mdDateCreated->setDateTime(QDateTime::currentDateTime());

  vlrFileLE->setCompleter(new QVLNFileCompleter(this, false));

  widgetList << vlrFileLE << outputFileLE << xTilesLE << yTilesLE << sliceStartLE << sliceEndLE
             << mdResearcherName << mdDatasetName << mdOriginalSourceData << mdDistributionRights
             << mdPedigree << mdReleaseNumber << mdDateCreated << mdDescription << aboutBtn
             << resizeImageCB << cropImageCB << vlrBtn << outputFileBtn;
}

void Hoardex::readSettings()
{
  QSettings prefs;
  _readRequiredMetaDataFromPrefs(prefs);

  QString outputPath = QDir::toNativeSeparators(prefs.value(OutputFileKey).toString());
  outputFileLE->setText(outputPath);
  _verifyOutputPathParentExists(outputPath, outputFileLE);

  QString vlrPath = QDir::toNativeSeparators(prefs.value(VlrFileKey).toString());
  vlrFileLE->setText(vlrPath);
  _verifyPathExists(vlrPath, vlrFileLE);
  if(!vlrPath.isEmpty())
  {
    extractMetaInformation();
  }
}

void Hoardex::writeSettings()
{
  QSettings prefs;
  prefs.setValue(OutputFileKey, outputFileLE->text());
  prefs.setValue(VlrFileKey, vlrFileLE->text());
  _writeRequiredMetaDataToPrefs(prefs);
}

void Hoardex::setWidgetListEnabled(bool enabled)
{
  for(QWidget* w : widgetList)
  {
    w->setEnabled(enabled);
  }
}

void Hoardex::closeEvent(QCloseEvent* event)
{
  // An import still running is cancelled and waited for, so the program never
  // ends with an archive cut off before its model is written.
  if(importThread)
  {
    if(importThread->isRunning() && importBtn->text() == "Cancel" && importProgress)
    {
      runCancelled = true;
      importProgress->cancelProcess();
    }
    settleLastImport();
  }
  writeSettings();
  event->accept();
}

void Hoardex::on_aboutBtn_clicked()
{
  VLNAboutBox::showFor(this);
}

// ---------------------------------------------------------------------------
// Import run

void Hoardex::on_importBtn_clicked()
{
  if(importBtn->text() == "Cancel")
  {
    cancelImport();
  }
  else
  {
    startImport();
  }
}

void Hoardex::cancelImport()
{
  if(!importThread)
  {
    return;
  }
  runCancelled = true;
  if(importProgress)
  {
    importProgress->cancelProcess();
  }
  // The engine stops after its current tile, still writes the model and
  // closes the archive; its end report restores the window.
  importThread->wait();
  importBtn->setText("Archive");
}

void Hoardex::reportStartError(const QString& title, const QString& statusText, const QString& boxText,
                               std::initializer_list<const QObject*> fields)
{
  statusLine->showAbout(fields, statusText);
  QVLNDialogs::instance().critical(this, title, boxText);
}

bool Hoardex::confirmOutputFile()
{
  const QString path = outputFileLE->text();
  if(!QFileInfo::exists(path) || (outputFileConfirmed && samePath(path, confirmedOutputFile)))
  {
    return true;
  }
  const QMessageBox::StandardButton answer = QVLNDialogs::instance().warning(
    this, tr("Velorin Importer"),
    tr("The Output File Already Exists\nDo you want to over write the existing file?"),
    QMessageBox::No | QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::No);
  QString confirmed = path;
  if(answer == QMessageBox::No)
  {
    // Beside the file the user named, where the user works.
    const QString proposal = QFileInfo(path).absolutePath() + QDir::separator() + filePrefix + ".dvx";
    confirmed = QVLNDialogs::instance().saveFileName(this, tr("Save Output File As ..."), proposal,
                                                     tr("DVX (*.h5 *.dvx)"));
    if(confirmed.isEmpty())
    {
      return false;
    }
    outputFileLE->setText(confirmed);
  }
  else if(answer != QMessageBox::Yes)
  {
    return false;
  }
  outputFileConfirmed = true;
  confirmedOutputFile = confirmed;
  return true;
}

void Hoardex::settleLastImport()
{
  if(!importThread)
  {
    return;
  }
  importThread->wait();
  // Every report of the finished run is queued by now; deliver them here so
  // that none of them lands on the next run's status bar.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  importThreadFinished();
}

void Hoardex::startImport()
{
  // The last run's end was reported before the caption went back to
  // "Archive"; its thread is let go before anything of this start is shown.
  settleLastImport();
  statusBar()->clearMessage();
  const QString importErrorTitle = tr("Velorin Import Error");
  if(vlrFileLE->text().isEmpty())
  {
    reportStartError(importErrorTitle, tr("Import Error: VLR File must be specified"),
                     tr("VLR File must be specified."), {vlrFileLE});
    return;
  }
  if(outputFileLE->text().isEmpty())
  {
    reportStartError(importErrorTitle, tr("Import Error: Output File must be set"),
                     tr("Output File must be set."), {outputFileLE});
    return;
  }
  // The archive could not be made: said before anything is read.
  if(!QVLN::markOutputParentExists(outputFileLE->text(), outputFileLE))
  {
    const QString folder = QDir::toNativeSeparators(QFileInfo(outputFileLE->text()).absolutePath());
    reportStartError(importErrorTitle, tr("Import Error: The output folder does not exist: %1").arg(folder),
                     tr("The output folder does not exist: %1").arg(folder), {outputFileLE});
    return;
  }
  // A path typed without ending its editing has not been read yet.
  takeUpSettingsPath();
  if(!intakeAllowsImport())
  {
    return;
  }
  // A factor of 0 would store infinite micron scales in the archive.
  if(resizeImageCB->isChecked() && !(resizeImageSB->value() > 0.0))
  {
    reportStartError(importErrorTitle, tr("Resize percentage must be greater than 0"),
                     tr("Resize percentage must be greater than 0."));
    return;
  }
  if(!confirmOutputFile())
  {
    return;
  }

  importProgress.reset();
  auto sink = std::make_shared<QVLNProgress>();
  importProgress = sink;

  std::shared_ptr<VLNImageProcessingProperties> options = _createImageProcessingProperties();
  std::shared_ptr<IDataModel> model = _createDVXDataModel();
  if(!model)
  {
    return;
  }

  auto engine = std::make_shared<Archiver>();
  engine->dataModel = model;
  engine->vlrFile = QVLN::toEnginePath(vlrFileLE->text());
  engine->outputFile = QVLN::toEnginePath(outputFileLE->text());
  engine->properties = options;
  engine->progress = importProgress;

  QVLNProgressWrapper* reports = sink->getQProgressObject();
  connect(reports, &QVLNProgressWrapper::threadFinished, this, &Hoardex::threadFinished);
  connect(reports, &QVLNProgressWrapper::threadProgressed, this, &Hoardex::threadProgressed);
  connect(reports, &QVLNProgressWrapper::threadHasMessage, this, &Hoardex::threadHasMessage);

  runCancelled = false;
  lastRunMessage.clear();
  runProblems.clear();
  runProblemCount = 0;
  lastMessageIsProblem = false;
  runArchive = outputFileLE->text();
  runSlices.clear();
  for(int n : lastIntake.slices)
  {
    if(n >= sliceStartLE->text().toInt(nullptr, 10) && n <= sliceEndLE->text().toInt(nullptr, 10))
    {
      runSlices << n;
    }
  }
  importBtn->setText("Cancel");
  progressBar->setValue(0);
  progressBar->setEnabled(true);

  importThread = std::make_shared<QRegistrationThread<Archiver>>(engine);
  connect(importThread.get(), &QThread::finished, this, &Hoardex::importThreadFinished);
  // The thread is the engine's only holder, so the engine ends on the worker.
  engine.reset();
  importThread->start();

  setWidgetListEnabled(false);
}

std::shared_ptr<VLNImageProcessingProperties> Hoardex::_createImageProcessingProperties()
{
  auto options = std::make_shared<VLNImageProcessingProperties>();
  options->convertToGrayscale = convertToGrayScaleCB->isChecked();
  options->resize = resizeImageCB->isChecked();
  options->resizeFactor = resizeImageSB->value() / 100.0;
  options->histogramMatch = false;
  options->crop = cropImageCB->isChecked();
  options->insets[0] = leftInsetSB->value();
  options->insets[1] = rightInsetSB->value();
  options->insets[2] = topInsetSB->value();
  options->insets[3] = bottomInsetSB->value();
  return options;
}

std::shared_ptr<IDataModel> Hoardex::_createDVXDataModel()
{
  const int xTiles = xTilesLE->text().toInt(nullptr, 10);
  const int yTiles = yTilesLE->text().toInt(nullptr, 10);
  const int sliceStart = sliceStartLE->text().toInt(nullptr, 10);
  const int sliceEnd = sliceEndLE->text().toInt(nullptr, 10);
  if(!_checkRequiredMetaData())
  {
    return std::shared_ptr<IDataModel>();
  }
  return Archiver::createDataModel(sliceStart, sliceEnd, xTiles, yTiles, _extractRequiredMetaData());
}

void Hoardex::threadFinished()
{
  importBtn->setText("Archive");
  progressBar->setValue(0);
  progressBar->setEnabled(false);
  setWidgetListEnabled(true);
}

void Hoardex::threadProgressed(float percent)
{
  progressBar->setValue(QVLN::progressPercent(percent));
}

void Hoardex::threadHasMessage(QString message)
{
  statusBar()->showMessage(message);
  lastRunMessage = message;
  // The lines that tell what went wrong, for the box at the end: the status
  // bar keeps only the last one. The box names the first few and counts the
  // rest, so only those are kept, however many the run reports.
  lastMessageIsProblem =
    message.contains("Error") || message.contains("NOT found") || message.startsWith("Warning");
  if(lastMessageIsProblem)
  {
    ++runProblemCount;
    if(runProblems.size() <= ProblemsNamed)
    {
      runProblems << message;
    }
  }
}

QString Hoardex::runReport() const
{
  QString text = lastRunMessage.isEmpty() ? tr("The import ended without a report.") : lastRunMessage;
  QStringList lines = runProblems;
  // The last report heads the box and is not listed again below it.
  qint64 listed = runProblemCount - lines.removeAll(lastRunMessage);
  if(lastMessageIsProblem && runProblemCount > runProblems.size())
  {
    --listed; // the last report was past the lines kept
  }
  // A box taller than the screen hides its own button.
  if(listed > 0)
  {
    const QStringList shown = lines.mid(0, ProblemsNamed);
    text += "\n\n" + shown.join("\n");
    if(listed > shown.size())
    {
      text += "\n" + tr("... and %1 more").arg(listed - shown.size());
    }
  }
  return text;
}

void Hoardex::importThreadFinished()
{
  if(!importThread)
  {
    return;
  }
  // finished() is emitted just before the thread stops; Qt aborts when a
  // running thread object is destroyed.
  importThread->wait();
  if(auto sink = std::dynamic_pointer_cast<QVLNProgress>(importProgress))
  {
    disconnect(sink->getQProgressObject(), nullptr, this, nullptr);
  }
  importProgress.reset();
  disconnect(importThread.get(), nullptr, this, nullptr);
  importThread.reset();

  // Every report of the run has been shown by now. A run that was not
  // cancelled and did not end complete failed or left something out: the
  // status bar cuts long texts and keeps only the last, so a box shows the
  // last report with the lines that named each problem.
  if(runCancelled)
  {
    // A write refused on the way has said what the archive keeps.
    if(!lastRunMessage.startsWith("Import failed"))
    {
      statusBar()->showMessage(cancelledEnding(runArchive, runSlices));
    }
    return;
  }
  if(!lastRunMessage.startsWith("Import Complete"))
  {
    QVLNDialogs::instance().critical(this, tr("Velorin Import Error"), runReport());
  }
  else if(!runProblems.isEmpty())
  {
    // Complete, with warnings: values that are not numbers imported as 0,
    // or tiles whose BMP is not the size their metadata gives.
    QVLNDialogs::instance().warning(this, tr("Velorin Import Warning"), runReport(), QMessageBox::Ok, QMessageBox::Ok);
  }
}

void Hoardex::vlrFileEdited()
{
  takeUpSettingsPath();
}

void Hoardex::takeUpSettingsPath()
{
  QString path = vlrFileLE->text();
  if(path.isEmpty())
  {
    return;
  }
  if(lastIntake.done && path == lastIntake.path)
  {
    // Given again after a start refused it was empty.
    if(intakeProblem().status.isEmpty())
    {
      statusLine->mended(vlrFileLE);
    }
    return;
  }
  // A typed settings file moves the dialogs' folder as one chosen does.
  if(QVLN::isExistingRegularFile(path))
  {
    openDialogLastDirectory = QFileInfo(path).absolutePath();
  }
  extractMetaInformation();
  _verifyPathExists(path, vlrFileLE);
}

Hoardex::IntakeProblem Hoardex::intakeProblem() const
{
  const QString path = lastIntake.path;
  if(!lastIntake.settingsOpened)
  {
    return {tr("Import Error: VLR File could not be read"), tr("VLR File could not be read: %1").arg(path), false};
  }
  if(!lastIntake.prefixUsable)
  {
    return {tr("Import Error: VLR File sets no usable FilePrefix"),
            tr("VLR File sets no usable FilePrefix, so no slice folder can be found: %1").arg(path), false};
  }
  if(lastIntake.slices.isEmpty())
  {
    return {tr("Import Error: No slice folder was found"),
            tr("No slice folder was found beside the VLR File: %1").arg(path), false};
  }
  if(!lastIntake.gridFound)
  {
    return {tr("Import Error: No tile grid was found"),
            tr("No slice folder beside the VLR File holds a readable _meta.xml with a tile grid."), false};
  }
  // A slice number written in digits that the field cannot hold would reach the
  // engine as 0: said with the range the field takes, before anything is looked
  // for in it. Letters keep their old meaning, slice 0.
  const struct
  {
    const QLineEdit* field;
    const char* name;
  } sliceFields[] = {{sliceStartLE, "Slice Start"}, {sliceEndLE, "Slice End"}};
  for(const auto& f : sliceFields)
  {
    static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    bool whole = false;
    f.field->text().toInt(&whole, 10);
    if(!whole && digits.match(f.field->text()).hasMatch())
    {
      const QString takes = tr("%1 takes a whole number from %2 to %3")
                              .arg(f.name)
                              .arg(std::numeric_limits<int>::min())
                              .arg(std::numeric_limits<int>::max());
      const QString given = f.field->text().isEmpty() ? QString("\"\"") : f.field->text();
      return {tr("Import Error: %1 (given %2)").arg(takes, given), tr("%1 (given %2).").arg(takes, given), true};
    }
  }
  const int first = sliceStartLE->text().toInt(nullptr, 10);
  const int last = sliceEndLE->text().toInt(nullptr, 10);
  const QString wide = QVLN::fromEngineText(Archiver::sliceRangeProblem(first, last));
  if(!wide.isEmpty())
  {
    // A status text ends without a stop, as the others do.
    return {tr("Import Error: %1").arg(wide.left(wide.size() - 1)), wide, true};
  }
  const bool anyInRange = std::any_of(lastIntake.slices.begin(), lastIntake.slices.end(),
                                      [&](int n) { return n >= first && n <= last; });
  if(!anyInRange)
  {
    return {tr("Import Error: No slice folder in the slice range"),
            tr("No slice folder from slice %1 to slice %2 was found beside the VLR File.").arg(first).arg(last), true};
  }
  return {};
}

bool Hoardex::intakeAllowsImport()
{
  const IntakeProblem problem = intakeProblem();
  if(problem.status.isEmpty())
  {
    return true;
  }
  if(problem.ofTheRange)
  {
    reportStartError(tr("Velorin Import Error"), problem.status, problem.box, {sliceStartLE, sliceEndLE});
  }
  else
  {
    reportStartError(tr("Velorin Import Error"), problem.status, problem.box, {vlrFileLE});
  }
  return false;
}

void Hoardex::tellIntakeProblem()
{
  const IntakeProblem problem = intakeProblem();
  if(problem.status.isEmpty())
  {
    statusLine->mended(vlrFileLE);
    sliceRangeEdited();
    return;
  }
  // Said when the file is taken up, with its path: nothing was imported yet.
  statusLine->showAbout(vlrFileLE, problem.box);
}

void Hoardex::outputFileEdited()
{
  QString path = outputFileLE->text();
  if(!path.isEmpty() && QVLN::markOutputParentExists(path, outputFileLE))
  {
    statusLine->mended(outputFileLE);
  }
}

void Hoardex::sliceRangeEdited()
{
  if(!intakeProblem().ofTheRange)
  {
    statusLine->mended(sliceStartLE);
    statusLine->mended(sliceEndLE);
  }
}

// ---------------------------------------------------------------------------
// Settings-file intake, output path and path marks

void Hoardex::dragEnterEvent(QDragEnterEvent* event)
{
  const QString file = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = folderOf(file);
  if(QVLN::isExistingRegularFile(file))
  {
    event->acceptProposedAction();
  }
  else
  {
    event->ignore();
  }
}

void Hoardex::dropEvent(QDropEvent* event)
{
  const QString file = QVLN::firstLocalFile(event->mimeData());
  openDialogLastDirectory = folderOf(file);
  QString path = QDir::toNativeSeparators(file);
  const QString suffix = QFileInfo(path).suffix();
  if(!QVLN::isExistingRegularFile(path) || (suffix != "vlr" && suffix != "txt"))
  {
    event->ignore();
    return;
  }
  vlrFileLE->setText(path);
  _verifyPathExists(path, vlrFileLE);
  openDialogLastDirectory = folderOf(path);
  extractMetaInformation();
  event->acceptProposedAction();
}

void Hoardex::on_vlrBtn_clicked()
{
  QString name = QVLNDialogs::instance().openFileName(this, tr("Open File"), openDialogLastDirectory,
                                                      tr("Velorin Settings (*.vlr)"));
  if(name.isEmpty())
  {
    return;
  }
  name = QDir::toNativeSeparators(name);
  vlrFileLE->setText(name);
  openDialogLastDirectory = folderOf(name);
  extractMetaInformation();
  outputFileConfirmed = false;
  _verifyPathExists(name, vlrFileLE);
}

void Hoardex::on_outputFileBtn_clicked()
{
  const QString proposal = openDialogLastDirectory + "/" + filePrefix + ".dvx";
  QString name = QVLNDialogs::instance().saveFileName(this, tr("Save Output File As ..."), proposal,
                                                      tr("DVX (*.h5 *.dvx)"));
  if(name.isEmpty())
  {
    return;
  }
  outputFileLE->setText(QDir::toNativeSeparators(name));
  outputFileConfirmed = true;
  confirmedOutputFile = name;
  _verifyOutputPathParentExists(name, outputFileLE);
}

void Hoardex::_verifyPathExists(QString& path, QLineEdit* field)
{
  QVLN::markPathExists(path, field);
}

void Hoardex::_verifyOutputPathParentExists(QString& path, QLineEdit* field)
{
  QVLN::markOutputParentExists(path, field);
}

void Hoardex::extractMetaInformation()
{
  readIntake();
  tellIntakeProblem();
}

void Hoardex::readIntake()
{
  const std::string vlrPath = QVLN::toEnginePath(vlrFileLE->text());
  auto settings = std::make_shared<VLNMetaData>();
  // A file that does not read leaves every text at "VLR VALUE NOT FOUND",
  // which the form then shows.
  const int readStatus = settings->readVLRFile(vlrPath);
  lastIntake = Intake();
  lastIntake.done = true;
  lastIntake.path = vlrFileLE->text();
  lastIntake.settingsOpened = readStatus >= 0;
  lastIntake.prefixUsable = settings->getFilePrefix() != VLN::VLRValueNotFound &&
                            Archiver::isUsableFilePrefix(settings->getFilePrefix());

  // Nothing of the experiment read before may stay: what this intake does not
  // find is shown empty (the size labels as 0).
  for(QLineEdit* field : {xTilesLE, yTilesLE, sliceStartLE, sliceEndLE})
  {
    field->clear();
  }
  currentImageWidthLabel->setText("0");
  currentImageHeightLabel->setText("0");
  _setNewImageDimensionLabels();

  mdResearcherName->setText(QVLN::fromEngineText(settings->getOperatorName()));
  mdOriginalSourceData->setText("Velorin Data files.");
  filePrefix = QVLN::fromEngineText(settings->getFilePrefix());
  mdDatasetName->setText(filePrefix);
  mdDescription->setPlainText(QString("Velorin Experiment for data set ") + filePrefix);

  Archiver::SliceMap slices;
  Archiver::TileMap tiles;
  Archiver::findSliceInformation(vlrPath, slices, settings, tiles);
  for(const auto& slice : slices)
  {
    lastIntake.slices << slice.first;
  }
  if(slices.empty())
  {
    return;
  }

  // The map runs in ascending slice number: the first record with metadata
  // gives the grid and the tile size.
  const Archiver::SliceMap::value_type* reference = nullptr;
  for(const auto& slice : slices)
  {
    if(slice.second->hasEntries())
    {
      reference = &slice;
      break;
    }
  }
  sliceStartLE->setText(QString::number(slices.begin()->first));
  sliceEndLE->setText(QString::number(slices.rbegin()->first));
  if(reference == nullptr)
  {
    return;
  }
  int tilesX = 0;
  int tilesY = 0;
  reference->second->getTilesXY(tilesX, tilesY);
  xTilesLE->setText(QString::number(tilesX));
  yTilesLE->setText(QString::number(tilesY));
  lastIntake.gridFound = tilesX > 0 && tilesY > 0;

  const auto tileList = tiles.find(reference->first);
  if(tileList == tiles.end() || tileList->second.empty())
  {
    return;
  }
  int width = 0;
  int height = 0;
  tileList->second.front()->getImageDimensions(width, height);
  currentImageWidthLabel->setText(QString::number(width));
  currentImageHeightLabel->setText(QString::number(height));
  _setNewImageDimensionLabels();
}

// ---------------------------------------------------------------------------
// Image Processing tab

void Hoardex::on_topInsetSB_valueChanged(int)
{
  _setNewImageDimensionLabels();
}

void Hoardex::on_bottomInsetSB_valueChanged(int)
{
  _setNewImageDimensionLabels();
}

void Hoardex::on_leftInsetSB_valueChanged(int)
{
  _setNewImageDimensionLabels();
}

void Hoardex::on_rightInsetSB_valueChanged(int)
{
  _setNewImageDimensionLabels();
}

void Hoardex::_setNewImageDimensionLabels()
{
  // The size the import will store, by the arithmetic of its own filters; a
  // tile that nothing of would be stored (or an unknown size) shows 0 x 0.
  const qint64 width = currentImageWidthLabel->text().toLongLong(nullptr, 10);
  const qint64 height = currentImageHeightLabel->text().toLongLong(nullptr, 10);
  const qint64 largest = std::numeric_limits<int32_t>::max();
  int64_t storedWidth = 0;
  int64_t storedHeight = 0;
  if(width < 1 || height < 1 || width > largest || height > largest ||
     !_createImageProcessingProperties()->storedTileSize(int32_t(width), int32_t(height), storedWidth, storedHeight))
  {
    storedWidth = 0;
    storedHeight = 0;
  }
  newImageWidthLabel->setText(QString::number(storedWidth));
  newImageHeightLabel->setText(QString::number(storedHeight));
}

// ---------------------------------------------------------------------------
// Required metadata

bool Hoardex::_checkRequiredMetaData()
{
  struct RequiredText
  {
    QString text;
    const char* statusText;
    const char* boxText;
  };
  const RequiredText required[] = {
    {mdResearcherName->text(), "Researcher Name must have a value", "Researcher Name must have a value."},
    {mdDatasetName->text(), "Dataset Name must have a value", "Dataset Name must have a value."},
    {mdDescription->toPlainText(), "Description must have a value", "Description must have a value."},
    {mdReleaseNumber->text(), "Release Number must have a value", "Release Number must have a value."},
    {mdOriginalSourceData->text(), "Original Source Data must have a value",
     "Original Source Data  must have a value."},
  };
  for(const RequiredText& r : required)
  {
    if(r.text.isEmpty())
    {
      reportStartError(tr("Required MetaData Error"), tr(r.statusText), tr(r.boxText));
      return false;
    }
  }
  return true;
}

std::shared_ptr<IRequiredMetaData> Hoardex::_extractRequiredMetaData()
{
  std::shared_ptr<IRequiredMetaData> md = H5DVXRequiredMetaData::DefaultMetaData();
  md->setMetaData(QVLN::toEngineText(mdResearcherName->text()),
                  QVLN::toEngineText(mdDateCreated->dateTime().toString(dateTimeFormat())),
                  QVLN::toEngineText(mdDatasetName->text()),
                  QVLN::toEngineText(mdDescription->toPlainText()),
                  QVLN::toEngineText(mdDistributionRights->currentText()),
                  QVLN::toEngineText(mdReleaseNumber->text()),
                  QVLN::toEngineText(mdPedigree->currentText()),
                  QVLN::toEngineText(mdOriginalSourceData->text()));
  return md;
}

void Hoardex::_readRequiredMetaDataFromPrefs(QSettings& prefs)
{
  mdResearcherName->setText(prefs.value(key(DVX::MD_Creator)).toString());
  mdDatasetName->setText(prefs.value(key(DVX::MD_DatasetName)).toString());
  mdDescription->setPlainText(prefs.value(key(DVX::MD_Description)).toString());
  mdOriginalSourceData->setText(prefs.value(key(DVX::MD_DerivedSourceFiles)).toString());
  mdReleaseNumber->setText(prefs.value(key(DVX::MD_ReleaseNumber)).toString());
  mdPedigree->setCurrentIndex(prefs.value(key(DVX::MD_Pedigree)).toInt());
  mdDistributionRights->setCurrentIndex(prefs.value(key(DVX::MD_DistributionRights)).toInt());
  const QDateTime created =
    QDateTime::fromString(prefs.value(key(DVX::MD_DateCreated)).toString(), dateTimeFormat());
  if(created.isValid())
  {
    mdDateCreated->setDateTime(created);
  }
}

void Hoardex::_writeRequiredMetaDataToPrefs(QSettings& prefs)
{
  prefs.setValue(key(DVX::MD_Creator), mdResearcherName->text());
  prefs.setValue(key(DVX::MD_DatasetName), mdDatasetName->text());
  prefs.setValue(key(DVX::MD_Description), mdDescription->toPlainText());
  prefs.setValue(key(DVX::MD_DerivedSourceFiles), mdOriginalSourceData->text());
  prefs.setValue(key(DVX::MD_ReleaseNumber), mdReleaseNumber->text());
  prefs.setValue(key(DVX::MD_Pedigree), mdPedigree->currentIndex());
  prefs.setValue(key(DVX::MD_DistributionRights), mdDistributionRights->currentIndex());
  prefs.setValue(key(DVX::MD_DateCreated), mdDateCreated->dateTime().toString(dateTimeFormat()));
}
