// The background export of Panodesk; see VLNMosaicExportQThread.h.
#include "VLNMosaicExportQThread.h"

#include <exception>

#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "QtSupport/QVLNApplication.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"
#include "VLN/Panoprint/PanoprintWords.h"
#include "VLN/Panoprint/VLNMosaicExporter.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
// A toolkit description spans several lines; a log line should not.
std::string oneLine(std::string text)
{
  for(char& c : text)
  {
    if(c == '\n' || c == '\r')
    {
      c = ' ';
    }
  }
  return text;
}

// A log line without the time stamp that logTime() puts before it.
std::string unstamped(const std::string& line)
{
  const size_t end = line.find("] ");
  return !line.empty() && line[0] == '[' && end != std::string::npos && end < 24 ? line.substr(end + 2) : line;
}

// Why the slice was not written, or was written without a turn, from the lines its
// export logged: the last stamped line that names the slice (detailed trace lines have
// no stamp), else the last stamped line.
std::string reasonOf(const std::vector<std::string>& lines, int slice)
{
  const std::string named = "Slice " + std::to_string(slice);
  std::string lastNamed;
  std::string lastStamped;
  for(const std::string& line : lines)
  {
    const std::string text = unstamped(line);
    if(text.size() == line.size())
    {
      continue;
    }
    lastStamped = text;
    const char after = text.size() > named.size() ? text[named.size()] : ' ';
    if(text.compare(0, named.size(), named) == 0 && (after == ' ' || after == ':'))
    {
      lastNamed = text;
    }
  }
  if(!lastNamed.empty())
  {
    return lastNamed;
  }
  return lastStamped.empty() ? named + " was not exported" : lastStamped;
}
} // namespace

VLNMosaicExportQThread::VLNMosaicExportQThread(QObject* parent)
: QThread(parent)
{
}

VLNMosaicExportQThread::~VLNMosaicExportQThread()
{
  combinedTransform = nullptr;
  _dataFile.reset();
}

void VLNMosaicExportQThread::setVOI(const float origin[2], const float size[2])
{
  for(int k = 0; k < 2; ++k)
  {
    _mosaicOrigin[k] = origin[k];
    _mosaicMicronDims[k] = size[k];
  }
  _useVOI = 1;
}

void VLNMosaicExportQThread::run()
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  try
  {
    exportRange();
  }
  catch(const std::exception& e)
  {
    logger->writeLine(logTime() + "Export stopped: " + oneLine(e.what()));
  }
  catch(...)
  {
    logger->writeLine(logTime() + "Export stopped by an unknown error");
  }
  if(_dataFile)
  {
    _dataFile->closeFile(false);
  }
  emit threadFinished();
}

void VLNMosaicExportQThread::exportRange()
{
  const int64_t total = _sliceEnd >= _sliceStart ? int64_t(_sliceEnd) - int64_t(_sliceStart) + 1 : 0;
  resetRunRecord(total);
  if(!openRun())
  {
    return;
  }
  VLNMosaicExporter exporter(_dataFile, exporterSettings());
  combinedTransform = exporter.transform();
  const std::string noFolder = exporter.cannotStart();
  if(!noFolder.empty())
  {
    _notStarted = QVLN::fromEngineText(noFolder);
    _notStartedByFolder = true;
    DVXLogger::instance()->writeLine(logTime() + noFolder);
    return;
  }
  exportSlices(exporter, total);
  _slicesLeftOut = exporter.slicesNotExported();
  _slicesWithoutTurn = exporter.slicesWithoutTurn();

  _dataFile->closeFile(false);
  DVXLogger::instance()->writeLine(logTime() + "Finished Mosaic Export");
  logEnding(total);
}

void VLNMosaicExportQThread::resetRunRecord(int64_t total)
{
  _error = 0;
  _cancelled = false;
  _cancelledAfterSlice = 0;
  _notStarted.clear();
  _notStartedByFolder = false;
  _slicesLeftOut.clear();
  _slicesWithoutTurn.clear();
  _sliceReasons.clear();
  _slicesTried = 0;
  _slicesCancelled = 0;
  _slicesNotExported = total;
}

bool VLNMosaicExportQThread::openRun()
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  const std::string inputFile = QVLN::toEnginePath(_inputFile);
  // A log file that is the archive or an image of the run is refused before it is
  // opened, as the window refuses its own.
  const std::string logFile = QVLN::toEnginePath(_logFile);
  std::string refusal;
  if(!logger->openForRun(logFile,
                         VLNMosaicExporter::runFiles(inputFile, QVLN::toEnginePath(_outputPrefix), _sliceStart,
                                                     _sliceEnd, logFile),
                         refusal))
  {
    _error = -2;
    _notStarted = QVLN::fromEngineText(refusal);
    logger->writeLine(logTime() + refusal);
    return false;
  }
  std::string whyNot;
  _dataFile = H5DVXDataFile::OpenFile(inputFile, true, whyNot);
  if(!_dataFile)
  {
    _error = -2;
    _notStarted = QVLN::fromEngineText(whyNot);
    logger->writeLine("Could NOT open dvx file for reading: " + inputFile);
    logger->writeLine(logTime() + whyNot);
    return false;
  }
  return true;
}

VLNMosaicExporter::Settings VLNMosaicExportQThread::exporterSettings() const
{
  VLNMosaicExporter::Settings settings;
  settings.recordName = QVLN::toEngineText(_dataRecordName);
  settings.outputPrefix = QVLN::toEnginePath(_outputPrefix);
  settings.description = QVLN::toEngineText(_imageDescription);
  settings.useRegion = _useVOI != 0;
  for(int k = 0; k < 2; ++k)
  {
    settings.regionOrigin[k] = _mosaicOrigin[k];
    settings.regionSize[k] = _mosaicMicronDims[k];
  }
  settings.padding = _padding;
  settings.resize = _resizeImage;
  settings.resizeFactor = _resizeFactor;
  settings.resizer = &VLNMosaicExportQThread::resizeImage;
  settings.verbose = _verbose;
  return settings;
}

void VLNMosaicExportQThread::exportSlices(VLNMosaicExporter& exporter, int64_t total)
{
  // 64-bit, so that a range ending at the largest slice number still ends.
  for(int64_t n = _sliceStart; n <= _sliceEnd; ++n)
  {
    const int32_t slice = static_cast<int32_t>(n);
    emit threadHasMessage(QString("Exporting Slice ") + QString::number(slice));
    VLNMosaicExporter::SliceOutcome outcome;
    {
      // The exporter says why in its log lines: the ending names each slice with them.
      DVXLogTap tap;
      outcome = exporter.exportSlice(slice);
      if(!outcome.written || !outcome.turnsLeftOut.empty())
      {
        _sliceReasons[slice] = reasonOf(tap.lines(), slice);
      }
    }
    ++_slicesTried;
    if(outcome.written)
    {
      --_slicesNotExported;
    }
    else if(!outcome.assembled)
    {
      _error = -2;
    }
    emit threadProgressed(static_cast<float>(slice));
    if(cancelledAfter(n))
    {
      _slicesCancelled = total - _slicesTried;
      break;
    }
  }
}

void VLNMosaicExportQThread::logEnding(int64_t total)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  // The log ends with the count lines Panoprint ends with: of the slices tried, and of
  // the range asked for when every slice tried was written. A cancel (which has said
  // which slices it left unstarted) always ends with the count of the range.
  const int64_t failed = static_cast<int64_t>(_slicesLeftOut.size());
  if(failed > 0)
  {
    logger->writeLine(logTime() + PanoprintWords::notExportedCount(failed, _slicesTried));
  }
  if(!_slicesWithoutTurn.empty())
  {
    logger->writeLine(logTime() +
                      PanoprintWords::withoutTurnCount(static_cast<int64_t>(_slicesWithoutTurn.size()), _slicesTried));
  }
  if(total == 0)
  {
    logger->writeLine(logTime() + PanoprintWords::emptyRange(_sliceStart, _sliceEnd));
  }
  else if(_cancelled || (failed == 0 && _slicesWithoutTurn.empty()))
  {
    logger->writeLine(logTime() + PanoprintWords::allExportedCount(_slicesTried - failed, _sliceStart, _sliceEnd));
  }
}

bool VLNMosaicExportQThread::cancelledAfter(int64_t slice)
{
  // A cancel during the last slice leaves nothing undone.
  if(!_cancel.load() || slice >= _sliceEnd)
  {
    return false;
  }
  _cancelled = true;
  _cancelledAfterSlice = static_cast<int32_t>(slice);
  DVXLogger::instance()->writeLine(logTime() + "Export cancelled after slice " + std::to_string(slice) +
                                   ": slices " + std::to_string(slice + 1) + " to " + std::to_string(_sliceEnd) +
                                   " were not started");
  return true;
}

std::shared_ptr<VLNMosaic> VLNMosaicExportQThread::resizeImage(std::shared_ptr<VLNMosaic> input, float factor)
{
  std::shared_ptr<VLNMosaic> output;
  {
    VLNResizeGrayScaleImage filter(input, factor);
    if(filter.run() >= 0)
    {
      output = filter.getOutputImage();
    }
  }
  return output;
}
