// The tile-alignment window; see Seamdesk.h.
#include "Applications/Seamdesk/Seamdesk.h"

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
#include "VLN/Alignment/VLNRestartFile.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <limits>
#include <map>
#include <string>

namespace
{
const char* const LogSuffix = "_Seamweld.log";
const char* const RestartSuffix = "_SeamweldData.bin";

// A reason of the archive library: its text, then the path in the file
// system's encoding.
QString libraryReason(const std::string& whyNot)
{
  return QVLN::fromEnginePath(whyNot);
}

// The slices named one by one, three or more neighbours as "first to last":
// "3", "3, 4", "3, 5 to 9".
QString sliceListText(const std::map<int, std::string>& slices)
{
  QStringList parts;
  auto it = slices.begin();
  while(it != slices.end())
  {
    const int first = it->first;
    int last = first;
    for(++it; it != slices.end() && last < std::numeric_limits<int>::max() && it->first == last + 1; ++it)
    {
      last = it->first;
    }
    if(static_cast<int64_t>(last) - first >= 2)
    {
      parts << QObject::tr("%1 to %2").arg(first).arg(last);
    }
    else
    {
      parts << QString::number(first);
      if(last != first)
      {
        parts << QString::number(last);
      }
    }
  }
  return parts.join(QObject::tr(", "));
}

// Why each slice was left out, as the engine logged it; a long list ends with
// how many more there are.
QString leftOutReasons(const std::map<int, std::string>& slices, bool logged)
{
  QStringList lines;
  for(const auto& slice : slices)
  {
    lines << QVLN::fromEngineText(slice.second);
  }
  return QVLN::reasonLines(lines, logged);
}

QVLNProgressWrapper* wrapperOf(const std::shared_ptr<IVLNProgress>& progress)
{
  auto* sink = dynamic_cast<QVLNProgress*>(progress.get());
  return sink != nullptr ? sink->getQProgressObject() : nullptr;
}
} // namespace

Seamdesk::Seamdesk(QWidget* parent)
: QMainWindow(parent)
, openDialogLastDirectory(QDir::homePath())
{
  setupUi(this);
  // Every status text is shown whole, however long.
  statusLine = QVLNStatusLine::install(statusBar());
  setupGui();
  readSettings();
  setAcceptDrops(true);
  connect(inputFileLE, &QLineEdit::editingFinished, this, &Seamdesk::archivePathEdited);
  for(QLineEdit* field : {logFileLE, tempFileLE})
  {
    connect(field, &QLineEdit::editingFinished, this, [this, field]() { pathFieldGiven(field); });
  }
  // Quitting is closing: a run still going is stopped and the settings saved.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this]() {
    if(isVisible())
    {
      close();
    }
  });
}

Seamdesk::~Seamdesk()
{
  // The fields lose their focus while the widgets go, after this class is gone.
  for(QLineEdit* field : {inputFileLE, logFileLE, tempFileLE})
  {
    disconnect(field, nullptr, this, nullptr);
  }
  if(alignmentRunning())
  {
    stopRunningAlignment();
  }
}

void Seamdesk::setupGui()
{
  inputFileLE->setCompleter(new QVLNFileCompleter(this, false));
  progressBar->setEnabled(false);
  widgetList << inputFileLE << browseButton << logFileBrowseBtn << logFileLE << tempFileLE
             << tempFileBrowseBtn << threadsSB << dataRecordCombo << sliceStartLE << sliceEndLE;
}

void Seamdesk::readSettings()
{
  QSettings settings;
  inputFileLE->setText(QDir::toNativeSeparators(settings.value("inputFile").toString()));
  if(!inputFileLE->text().isEmpty())
  {
    // The stored log and restart names are the user's: they are read below.
    loadArchive(false, false);
  }
  bool ok = false;
  const int threads = settings.value("threads").toInt(&ok);
  threadsSB->setValue(ok ? threads : 1); // the spin box holds it to 1..16
  verboseCB->setChecked(settings.value("verbose", false).toBool());
  logFileLE->setText(QDir::toNativeSeparators(settings.value("logfile").toString()));
  tempFileLE->setText(QDir::toNativeSeparators(settings.value("tempFile").toString()));
}

void Seamdesk::writeSettings()
{
  QSettings settings;
  settings.setValue("inputFile", inputFileLE->text());
  settings.setValue("logfile", logFileLE->text());
  settings.setValue("tempFile", tempFileLE->text());
  settings.setValue("verbose", verboseCB->isChecked());
  settings.setValue("threads", threadsSB->value());
}

void Seamdesk::extractListOfRecords(const IDataModelPtr& model)
{
  dataRecordCombo->clear();
  for(const IDataRecordPtr& record : model->getDataRecords())
  {
    if(record)
    {
      dataRecordCombo->addItem(QVLN::fromEngineText(record->getDataName()));
    }
  }
  // The record names are shown whole; the slice fields, which hold short
  // numbers, give way to them.
  dataRecordCombo->setMinimumWidth(dataRecordCombo->sizeHint().width());
}

void Seamdesk::extractSliceBoundaries(const IDataModelPtr& model)
{
  IDataDimensionPtr slices = model->getDataDimension(0);
  sliceStartLE->setText(QString::number(slices->getStartValue()));
  sliceEndLE->setText(QString::number(slices->getEndValue()));
}

void Seamdesk::clearArchiveValues(bool names)
{
  dataRecordCombo->clear();
  sliceStartLE->clear();
  sliceEndLE->clear();
  if(names)
  {
    logFileLE->clear();
    tempFileLE->clear();
  }
}

void Seamdesk::refuseArchive(const QString& why, bool tell)
{
  inputFileLE->setStyleSheet(QString::fromLatin1(QVLN::InvalidPathStyle));
  statusBar()->showMessage(why);
  if(tell)
  {
    QVLNDialogs::instance().critical(this, tr("Seamdesk Error"), why);
  }
}

bool Seamdesk::loadArchive(bool proposeNames, bool tell)
{
  const QString path = inputFileLE->text();
  triedArchive = path;
  loadedArchive.clear();
  std::string whyNot;
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(QVLN::toEnginePath(path), true, whyNot);
  IDataModelPtr model = file ? file->getDataModel() : IDataModelPtr();
  if(!model || !model->getDataDimension(0))
  {
    if(file)
    {
      whyNot = "The archive has no slice dimension: " + QVLN::toEnginePath(path);
    }
    // Nothing of the archive loaded before may reach a run on this one.
    clearArchiveValues(proposeNames);
    refuseArchive(libraryReason(whyNot), tell);
    return false;
  }
  inputFileLE->setStyleSheet(QString());
  extractListOfRecords(model);
  extractSliceBoundaries(model);
  if(proposeNames)
  {
    // The base name ends at the first dot: "exp.part.dvx" gives "exp".
    const QFileInfo info(path);
    const QString stem = info.absolutePath() + QDir::separator() + info.baseName();
    logFileLE->setText(QDir::toNativeSeparators(stem + LogSuffix));
    tempFileLE->setText(QDir::toNativeSeparators(stem + RestartSuffix));
  }
  loadedArchive = path;
  statusBar()->clearMessage();
  return true;
}

bool Seamdesk::archiveOpensForWriting()
{
  std::string whyNot;
  if(H5DVXDataFile::OpenFile(QVLN::toEnginePath(inputFileLE->text()), false, whyNot))
  {
    inputFileLE->setStyleSheet(QString()); // a refusal before may have marked it
    return true;
  }
  refuseArchive(libraryReason(whyNot), true);
  return false;
}

void Seamdesk::archivePathEdited()
{
  const QString path = inputFileLE->text();
  if(path == triedArchive || alignmentRunning())
  {
    return;
  }
  if(path.isEmpty())
  {
    // No archive is named: none of the last one's values stays.
    triedArchive.clear();
    loadedArchive.clear();
    clearArchiveValues(true);
    inputFileLE->setStyleSheet(QString());
    return;
  }
  takeInputFile(path);
}

void Seamdesk::setWidgetListEnabled(bool enabled)
{
  for(QWidget* w : widgetList)
  {
    w->setEnabled(enabled);
  }
}

bool Seamdesk::takeInputFile(const QString& path)
{
  openDialogLastDirectory = QFileInfo(path).absolutePath();
  return loadArchive(true, true);
}

void Seamdesk::on_browseButton_clicked()
{
  const QString path = QVLNDialogs::instance().openFileName(this, tr("Open File"),
                                                            openDialogLastDirectory,
                                                            tr("DVX (*.dvx *.h5 *.hdf5)"));
  if(path.isEmpty())
  {
    return;
  }
  inputFileLE->setText(path);
  takeInputFile(path);
}

QString Seamdesk::proposedFileName(const QString& suffix) const
{
  return openDialogLastDirectory + QDir::separator() + QFileInfo(inputFileLE->text()).baseName() +
         suffix;
}

void Seamdesk::chooseSaveFile(QLineEdit* field, const QString& title, const QString& suffix,
                              const QString& filter)
{
  const QString path =
    QVLNDialogs::instance().saveFileName(this, title, proposedFileName(suffix), filter);
  if(!path.isEmpty())
  {
    field->setText(QDir::toNativeSeparators(path));
    pathFieldGiven(field);
  }
}

void Seamdesk::pathFieldGiven(QLineEdit* field)
{
  // A file refused for what it holds (made for another archive, damaged) is not
  // mended by leaving its field as it was.
  const auto refused = refusedPaths.find(field);
  if(refused != refusedPaths.end() && refused.value() == field->text())
  {
    return;
  }
  const std::string path = QVLN::toEnginePath(field->text());
  const std::string problem =
    field == tempFileLE
      ? VLNRestartFileUnwritable(path)
      : DVXLogFileRefusal(path, {{"the archive", QVLN::toEnginePath(inputFileLE->text())},
                                 {"the restart file", QVLN::toEnginePath(tempFileLE->text())}});
  if(problem.empty())
  {
    refusedPaths.remove(field);
    statusLine->mended(field);
  }
}

void Seamdesk::on_logFileBrowseBtn_clicked()
{
  chooseSaveFile(logFileLE, tr("Save Log File As ..."), LogSuffix, tr("Log Files (*.log)"));
}

void Seamdesk::on_tempFileBrowseBtn_clicked()
{
  chooseSaveFile(tempFileLE, tr("Save Seamweld Temp File As ..."), RestartSuffix,
                 tr("Binary Files (*.bin)"));
}

void Seamdesk::on_aboutBtn_clicked()
{
  VLNAboutBox::showFor(this);
}

void Seamdesk::on_stitchButton_clicked()
{
  if(stitchButton->text() == "Cancel")
  {
    cancelAlignment();
  }
  else
  {
    startAlignment();
  }
}

void Seamdesk::finishPreviousRun()
{
  if(workerThread)
  {
    workerThread->wait();
  }
  if(progress)
  {
    // The last engine has ended, so its reports are all queued by now; handing
    // them over here keeps its end-of-run report out of the next run, which
    // starts with a clear status bar.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    statusBar()->clearMessage();
  }
  workerThread.reset();
  releaseProgress();
}

void Seamdesk::startAlignment()
{
  statusBar()->clearMessage();
  if(inputFileLE->text().isEmpty())
  {
    statusBar()->showMessage(tr("Import Error: Input File must be specified"));
    QVLNDialogs::instance().critical(this, tr("Seamdesk Error"),
                                     tr("Input File must be specified."));
    return;
  }
  // A typed path that was not loaded yet is loaded now: the run must not take
  // the records, slices or file names of the archive shown before.
  if(inputFileLE->text() != loadedArchive && !takeInputFile(inputFileLE->text()))
  {
    return;
  }
  finishPreviousRun();
  progress = std::make_shared<QVLNProgress>();

  bool ok = false;
  const int sliceStart = sliceStartLE->text().toInt(&ok, 10);
  if(!ok)
  {
    QVLNDialogs::instance().critical(
      this, tr("Seamdesk Error"), tr("Only Numbers should be used in the Slice Start Text Field"));
    return;
  }
  const int sliceEnd = sliceEndLE->text().toInt(&ok, 10);
  if(!ok)
  {
    QVLNDialogs::instance().critical(
      this, tr("Seamdesk Error"), tr("Only Numbers should be used in the Slice End Text Field"));
    return;
  }
  // The engine opens the archive for writing; when it cannot, the window says
  // why (held by another program, gone since it was loaded, ...).
  if(!archiveOpensForWriting())
  {
    return;
  }

  auto engine = std::make_shared<Seamweld>(
    QVLN::toEnginePath(inputFileLE->text()), QVLN::toEngineText(dataRecordCombo->currentText()),
    QVLN::toEnginePath(logFileLE->text()), threadsSB->value(), sliceStart, sliceEnd);
  engine->setDebug(verboseCB->isChecked());
  engine->progress = progress;
  engine->restartFile = QVLN::toEnginePath(tempFileLE->text());
  runOutcome = engine->getOutcome();

  QVLNProgressWrapper* wrapper = wrapperOf(progress);
  connect(wrapper, &QVLNProgressWrapper::threadFinished, this, &Seamdesk::threadFinished);
  connect(wrapper, &QVLNProgressWrapper::threadProgressed, this, &Seamdesk::threadProgressed);
  connect(wrapper, &QVLNProgressWrapper::threadHasMessage, this, &Seamdesk::threadHasMessage);

  stitchButton->setText(tr("Cancel"));
  progressBar->setValue(0);
  progressBar->setEnabled(true);
  // The pane shows this run's lines only, whichever archive the last run had.
  outputTE->clear();

  // The thread holds the only reference, so the engine ends on its thread.
  workerThread = std::make_shared<QRegistrationThread<Seamweld>>(std::move(engine));
  workerThread->start();
  setWidgetListEnabled(false);
}

bool Seamdesk::alignmentRunning() const
{
  return workerThread && workerThread->isRunning();
}

void Seamdesk::stopRunningAlignment(const QString& notice)
{
  if(progress)
  {
    progress->cancelProcess();
  }
  if(!notice.isEmpty())
  {
    statusBar()->showMessage(notice);
    statusBar()->repaint(); // the window thread is about to block
  }
  workerThread->wait();
}

void Seamdesk::cancelAlignment()
{
  if(!workerThread)
  {
    return;
  }
  // The engine finishes the jobs it has started; the widgets come back with
  // its end-of-run report.
  stopRunningAlignment();
  workerThread.reset();
  stitchButton->setText(tr("Align"));
}

void Seamdesk::threadFinished()
{
  stitchButton->setText(tr("Align"));
  progressBar->setValue(0);
  progressBar->setEnabled(false);
  setWidgetListEnabled(true);
  releaseProgress();
  // The end report comes from inside the engine's run(); once its thread has
  // ended, the outcome is final and no longer touched by the engine.
  if(workerThread)
  {
    workerThread->wait();
  }
  if(runOutcome)
  {
    const std::shared_ptr<const SeamweldOutcome> outcome = std::move(runOutcome);
    runOutcome.reset();
    showOutcome(*outcome);
  }
}

void Seamdesk::showOutcome(const SeamweldOutcome& outcome)
{
  if(outcome.end == SeamweldOutcome::End::NotStarted)
  {
    const QString reason = QVLN::fromEngineText(outcome.reason);
    // A refusal of one of the run's files stays until that file's field is mended.
    QLineEdit* about = outcome.refusedFile == SeamweldOutcome::RefusedFile::LogFile       ? logFileLE
                       : outcome.refusedFile == SeamweldOutcome::RefusedFile::RestartFile ? tempFileLE
                       : outcome.refusedFile == SeamweldOutcome::RefusedFile::Archive     ? inputFileLE
                                                                                          : nullptr;
    if(about != nullptr)
    {
      refusedPaths[about] = about->text();
      statusLine->showAbout(about, reason);
    }
    else
    {
      statusBar()->showMessage(reason);
    }
    QVLNDialogs::instance().critical(this, tr("Seamdesk Error"), reason);
    return;
  }
  if(outcome.end == SeamweldOutcome::End::NotRun)
  {
    return;
  }
  // What the run left undone, in the order the engine's log ends with it.
  QStringList undone;
  const bool cancelled = outcome.end == SeamweldOutcome::End::Cancelled;
  if(outcome.notAligned > 0 || cancelled)
  {
    undone << (cancelled ? tr("%1 of %2 tile pair(s) not aligned")
                             .arg(static_cast<qlonglong>(outcome.notAligned))
                             .arg(static_cast<qlonglong>(outcome.pairs))
                         : tr("%1 tile pair(s) not aligned").arg(static_cast<qlonglong>(outcome.notAligned)));
  }
  if(outcome.slicesLeftOut > 0)
  {
    undone << tr("slice(s) %1 left out").arg(sliceListText(outcome.leftOutSlices));
  }
  // A write that failed is told as well as the work it cost: a restart file
  // that could not be saved no longer holds what this run did.
  if(!outcome.archiveFailure.empty())
  {
    undone << tr("the archive could not be written");
  }
  if(!outcome.restartFailure.empty())
  {
    undone << tr("the restart file could not be saved");
  }
  const QString summary = undone.join(tr(", "));
  const bool writesFailed = !outcome.writeFailures().empty();
  if(!cancelled && undone.isEmpty())
  {
    // A restart file whose pairs were all done before: this run registered
    // nothing, and must not read as the run that did the work; it wrote what
    // the archive did not hold yet (the archive imported again), or nothing.
    const QString restartName = QDir::toNativeSeparators(QFile::decodeName(outcome.restartFile.c_str()));
    const QString before =
      !outcome.doneInEarlierRun() ? QString()
      : outcome.slicesWrittenFromRestart > 0
        ? tr(" in an earlier run (restart file %1); the results of %2 slice(s) were written from it")
            .arg(restartName)
            .arg(static_cast<qlonglong>(outcome.slicesWrittenFromRestart))
        : tr(" in an earlier run (restart file %1); nothing was written").arg(restartName);
    statusBar()->showMessage(tr("Alignment finished: %1 of %1 tile pair(s) aligned%2%3")
                               .arg(static_cast<qlonglong>(outcome.pairs))
                               .arg(before, QVLN::fromEngineText(outcome.outsideArchive)));
    return;
  }
  const QString seeLog = logFileLE->text().isEmpty() ? QString() : tr(" (see log)");
  statusBar()->showMessage(cancelled ? tr("Alignment cancelled: %1").arg(summary)
                                     : tr("Alignment finished with errors: %1%2").arg(summary, seeLog));
  // With Verbose off the engine's lines that say why are in the log only. A
  // cancelled run leaves its slices for the next; a failed write is told.
  const bool tellSlices = outcome.slicesLeftOut > 0 && !cancelled;
  if(!tellSlices && !writesFailed)
  {
    return;
  }
  QStringList why;
  if(tellSlices)
  {
    why << leftOutReasons(outcome.leftOutSlices, !seeLog.isEmpty());
  }
  for(const std::string& line : outcome.writeFailures())
  {
    why << QVLN::fromEngineText(line);
  }
  QVLNDialogs::instance().critical(this, tr("Seamdesk Error"),
                                   (cancelled ? tr("The alignment was cancelled: %1.\n\n%2")
                                              : tr("The alignment finished with errors: %1.\n\n%2"))
                                     .arg(summary, why.join("\n")));
}

void Seamdesk::releaseProgress()
{
  if(QVLNProgressWrapper* wrapper = wrapperOf(progress))
  {
    wrapper->disconnect(this);
  }
  progress.reset();
}

void Seamdesk::threadProgressed(float percent)
{
  progressBar->setValue(QVLN::progressPercent(percent));
}

void Seamdesk::threadHasMessage(QString message)
{
  statusBar()->showMessage(message);
  if(verboseCB->isChecked())
  {
    outputTE->appendPlainText(message);
  }
}

void Seamdesk::closeEvent(QCloseEvent* event)
{
  if(alignmentRunning())
  {
    stopRunningAlignment(tr("Waiting for the alignment to stop..."));
  }
  writeSettings();
  // The field loses its focus as the window goes: a path typed but not
  // confirmed is not loaded then.
  disconnect(inputFileLE, &QLineEdit::editingFinished, this, &Seamdesk::archivePathEdited);
  event->accept();
}

QString Seamdesk::takeDraggedPath(const QMimeData* mime)
{
  const QString path = QVLN::firstLocalFile(mime);
  if(!path.isEmpty())
  {
    openDialogLastDirectory = QFileInfo(path).absolutePath();
  }
  return path;
}

void Seamdesk::dragEnterEvent(QDragEnterEvent* event)
{
  // While a run lasts its fields are locked, and a drop would change them
  // and reopen the archive that the engine is writing.
  if(!alignmentRunning() && QVLN::isArchiveFile(takeDraggedPath(event->mimeData())))
  {
    event->acceptProposedAction();
  }
  else
  {
    event->ignore();
  }
}

void Seamdesk::dropEvent(QDropEvent* event)
{
  const QString path = QDir::toNativeSeparators(takeDraggedPath(event->mimeData()));
  if(alignmentRunning() || !QVLN::isArchiveFile(path))
  {
    event->ignore();
    return;
  }
  inputFileLE->setText(path);
  takeInputFile(path);
  event->acceptProposedAction();
}
