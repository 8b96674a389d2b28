// The background export of Panodesk; see VLNMosaicExportQThread.h.
#include "VLNMosaicExportQThread.h"

#include <exception>

#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "QtSupport/QVLNApplication.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"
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
  DVXLogger::Pointer logger = DVXLogger::instance();
  if(!_logFile.isEmpty())
  {
    logger->open(QVLN::toEnginePath(_logFile), std::ios::trunc);
  }
  _error = 0;
  _cancelled = false;
  _cancelledAfterSlice = 0;
  _notStarted.clear();
  _slicesLeftOut.clear();
  _slicesWithoutTurn.clear();
  const int64_t total = _sliceEnd >= _sliceStart ? int64_t(_sliceEnd) - int64_t(_sliceStart) + 1 : 0;
  _slicesNotExported = total;

  const std::string inputFile = QVLN::toEnginePath(_inputFile);
  std::string whyNot;
  _dataFile = H5DVXDataFile::OpenFile(inputFile, true, whyNot);
  if(!_dataFile)
  {
    _error = -2;
    _notStarted = QVLN::fromEngineText(whyNot);
    logger->writeLine("Could NOT open dvx file for reading: " + inputFile);
    logger->writeLine(logTime() + whyNot);
    return;
  }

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
  VLNMosaicExporter exporter(_dataFile, settings);
  combinedTransform = exporter.transform();
  const std::string noFolder = exporter.cannotStart();
  if(!noFolder.empty())
  {
    _notStarted = QVLN::fromEngineText(noFolder);
    logger->writeLine(logTime() + noFolder);
    return;
  }

  // 64-bit, so that a range ending at the largest slice number still ends.
  for(int64_t n = _sliceStart; n <= _sliceEnd; ++n)
  {
    const int32_t slice = static_cast<int32_t>(n);
    emit threadHasMessage(QString("Exporting Slice ") + QString::number(slice));
    const VLNMosaicExporter::SliceOutcome outcome = exporter.exportSlice(slice);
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
      break;
    }
  }
  _slicesLeftOut = exporter.slicesNotExported();
  _slicesWithoutTurn = exporter.slicesWithoutTurn();

  _dataFile->closeFile(false);
  if(_slicesNotExported > 0)
  {
    logger->writeLine(logTime() + std::to_string(_slicesNotExported) + " of " + std::to_string(total) +
                      " slices were not exported");
  }
  if(!_slicesWithoutTurn.empty())
  {
    logger->writeLine(logTime() + std::to_string(_slicesWithoutTurn.size()) + " of " + std::to_string(total) +
                      " slices were exported without the turn of a slice before them");
  }
  logger->writeLine(logTime() + "Finished Mosaic Export");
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
  DVXLogger::instance()->writeLine(logTime() + "Export cancelled after slice " + std::to_string(slice));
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
