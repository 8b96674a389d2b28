// The background export of Panodesk; see VLNMosaicExportQThread.h.
#include "VLNMosaicExportQThread.h"

#include <cmath>
#include <exception>
#include <new>
#include <sstream>

#include <itkRegionOfInterestImageFilter.h>

#include <QFileInfo>

#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "QtSupport/QVLNApplication.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
bool positiveFinite(float v)
{
  return std::isfinite(v) && v > 0.0f;
}

bool positiveFinite(const float v[2])
{
  return positiveFinite(v[0]) && positiveFinite(v[1]);
}

// Two numbers as the default stream prints them, joined by sep.
std::string pairText(float a, float b, const char* sep = ", ")
{
  std::ostringstream os;
  os << a << sep << b;
  return os.str();
}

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
  // Every slice would fail on it: say so once, before anything is read.
  const QString folder = QFileInfo(_outputPrefix + "0.tif").path();
  if(!QFileInfo(folder).isDir())
  {
    _notStarted = QString("The output folder does not exist: ") + folder;
    logger->writeLine(logTime() + QVLN::toEngineText(_notStarted));
    return;
  }

  std::shared_ptr<VLNMosaicExportProperties> record = std::make_shared<VLNMosaicExportProperties>();
  record->inputFile = inputFile;
  record->dataRecordName = QVLN::toEngineText(_dataRecordName);
  if(_verbose)
  {
    record->verbose = 1;
  }

  // Rotations of an earlier run never carry over.
  combinedTransform = TransformType::New();
  TransformType::InputPointType origin;
  origin.Fill(0.0);
  combinedTransform->SetCenter(origin);
  combinedTransform->SetAngle(0.0);

  // 64-bit, so that a range ending at the largest slice number still ends.
  for(int64_t n = _sliceStart; n <= _sliceEnd; ++n)
  {
    const int32_t slice = static_cast<int32_t>(n);
    if(_verbose)
    {
      logger->writeLine(logTime() + "Exporting Mosaic for Slice " + std::to_string(slice));
    }
    emit threadHasMessage(QString("Exporting Slice ") + QString::number(slice));
    record->sliceNumber = slice;
    record->imageDescription = QVLN::toEngineText(_imageDescription);
    record->outputFile = QVLN::toEnginePath(_outputPrefix + QString::number(slice) + ".tif");

    if(!PanoprintRun::sliceInArchive(_dataFile, slice))
    {
      // Named once; its rotation is not composed, as for any slice not assembled.
      logger->writeLine(logTime() + VLNSliceChecks::notInArchive(slice));
      _error = -2;
      emit threadProgressed(static_cast<float>(slice));
      if(cancelledAfter(n))
      {
        break;
      }
      continue;
    }
    // Not consulted: a slice that cannot be read is refused by the assembly too.
    std::shared_ptr<VLNSliceInfo> info = VLNSliceInfo::New();
    info->sliceNumber = slice;
    readSliceInfo(info);
    if(_useVOI == 0)
    {
      info->getImageOrigin(_mosaicOrigin);
      info->getRealImageDimensions(_mosaicMicronDims);
    }
    double paddedOrigin[2], paddedSize[2];
    PanoprintRun::padRegion(info, _padding, _mosaicOrigin, _mosaicMicronDims, paddedOrigin, paddedSize);
    for(int k = 0; k < 2; ++k)
    {
      _paddedOrigin[k] = static_cast<float>(paddedOrigin[k]);
      _paddedMicronSize[k] = static_cast<float>(paddedSize[k]);
    }
    if(_verbose)
    {
      logger->writeLine("_mosaicOrigin:     " + pairText(_mosaicOrigin[0], _mosaicOrigin[1]) + "\t" +
                        pairText(_mosaicOrigin[0] + _mosaicMicronDims[0], _mosaicOrigin[1] + _mosaicMicronDims[1]));
      logger->writeLine("_paddedOrigin:     " + pairText(_paddedOrigin[0], _paddedOrigin[1]) + "\t" +
                        pairText(_paddedOrigin[0] + _paddedMicronSize[0], _paddedOrigin[1] + _paddedMicronSize[1]));
      logger->writeLine("_mosaicMicronDims: " + pairText(_mosaicMicronDims[0], _mosaicMicronDims[1]));
      logger->writeLine("_paddedMicronSize: " + pairText(_paddedMicronSize[0], _paddedMicronSize[1]));
    }
    record->setVoiOrigin(paddedOrigin);
    record->setVoiSize(paddedSize);
    record->resize = _resizeImage;
    record->resizeFactor = _resizeFactor;
    if(exportMosaic(record, info) >= 0)
    {
      --_slicesNotExported;
    }
    emit threadProgressed(static_cast<float>(slice));
    if(cancelledAfter(n))
    {
      break;
    }
  }

  _dataFile->closeFile(false);
  if(_slicesNotExported > 0)
  {
    logger->writeLine(logTime() + std::to_string(_slicesNotExported) + " of " + std::to_string(total) +
                      " slices were not exported");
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

int32_t VLNMosaicExportQThread::readSliceInfo(std::shared_ptr<VLNSliceInfo> info)
{
  return PanoprintRun::readSliceInfo(_dataFile, QVLN::toEngineText(_dataRecordName), info);
}

int32_t VLNMosaicExportQThread::readImageData(std::shared_ptr<VLNSliceInfo> /*slice*/,
                                              std::shared_ptr<VLNMosaicExportProperties> record,
                                              uint8_t*& buffer)
{
  return PanoprintRun::readImageData(_dataFile, record, buffer);
}

void VLNMosaicExportQThread::initializeImportFilter(ImportFilterType::Pointer filter, uint8_t* buffer,
                                                    std::shared_ptr<VLNSliceInfo> slice,
                                                    std::shared_ptr<VLNMosaicExportProperties> record)
{
  PanoprintRun::initializeImportFilter(filter, buffer, slice, record);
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

int32_t VLNMosaicExportQThread::exportMosaic(std::shared_ptr<VLNMosaicExportProperties> record,
                                             std::shared_ptr<VLNSliceInfo> slice)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  const std::string notExported = logTime() + "Slice " + std::to_string(record ? record->sliceNumber : 0) +
                                  " not exported: ";
  if(!record || !slice)
  {
    logger->writeLine(notExported + "no export record or slice record");
    return -1;
  }
  // One slice's failure, out of memory included, must not end the run.
  try
  {
    return exportMosaicSteps(record, slice);
  }
  catch(const itk::ExceptionObject& e)
  {
    logger->writeLine(notExported + oneLine(e.GetDescription()));
  }
  catch(const std::bad_alloc&)
  {
    logger->writeLine(notExported + "out of memory");
  }
  catch(const std::exception& e)
  {
    logger->writeLine(notExported + oneLine(e.what()));
  }
  return -1;
}

int32_t VLNMosaicExportQThread::exportMosaicSteps(std::shared_ptr<VLNMosaicExportProperties> record,
                                                  std::shared_ptr<VLNSliceInfo> slice)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  const std::string notExported = logTime() + "Slice " + std::to_string(record->sliceNumber) + " not exported: ";

  uint8_t* buffer = nullptr;
  if(readImageData(slice, record, buffer) < 0)
  {
    // The assembly has logged why; it also refuses a padded region that is no region.
    _error = -2;
    return -1;
  }
  // From here on the buffer belongs to the import filter.
  ImportFilterType::Pointer importer = ImportFilterType::New();
  initializeImportFilter(importer, buffer, slice, record);

  // Nothing below may divide by, or size an image from, values that make no region.
  float voiOrigin[2] = {0.0f, 0.0f};
  float voiSize[2] = {0.0f, 0.0f};
  record->getVoiOrigin(voiOrigin);
  record->getVoiSize(voiSize);
  if(!positiveFinite(_mosaicMicronDims))
  {
    logger->writeLine(notExported + "the region size " + pairText(_mosaicMicronDims[0], _mosaicMicronDims[1]) +
                      " is not a positive finite size");
    return -1;
  }
  if(record->resize && !positiveFinite(record->resizeFactor))
  {
    std::ostringstream os;
    os << notExported << "the resize factor " << record->resizeFactor << " is not a positive finite number";
    logger->writeLine(os.str());
    return -1;
  }
  float scale[2] = {0.0f, 0.0f};
  slice->getScaleFactor(scale);
  if(!positiveFinite(scale))
  {
    logger->writeLine(notExported + "the scale " + pairText(scale[0], scale[1]) +
                      " is not a positive finite number of microns per pixel");
    return -1;
  }

  const std::string refusal = PanoprintRun::unusableRotation(slice, record->sliceNumber);
  if(!refusal.empty())
  {
    logger->writeLine(refusal);
    return -1;
  }
  PanoprintRun::composeSliceRotation(combinedTransform, slice);
  ImageType::Pointer imported = importer->GetOutput();
  PanoprintRun::ResampleType::Pointer resampler = PanoprintRun::newResampler(imported, combinedTransform);
  ImageType::Pointer resampled = resampler->GetOutput();
  typedef itk::RegionOfInterestImageFilter<ImageType, ImageType> RoiType;
  RoiType::Pointer roi = RoiType::New();
  roi->SetInput(resampled);

  if(_verbose)
  {
    logger->writeLine("Mosaic Origin: " + pairText(voiOrigin[0], voiOrigin[1]));
    logger->writeLine("Mosaic Micron Size: " + pairText(voiSize[0], voiSize[1], " x "));
  }
  // Where Panoprint cuts the region too: on the slice's own pixel grid.
  const double imageOrigin[2] = {resampled->GetOrigin()[0], resampled->GetOrigin()[1]};
  float roiOrigin[2];
  int64_t startIndex[2];
  int64_t cutSize[2];
  PanoprintRun::computeRegionOfInterest(PanoprintRun::sliceGrid(*slice), _mosaicOrigin, _mosaicMicronDims, imageOrigin,
                                        roiOrigin, startIndex, cutSize);
  const std::string outside =
    PanoprintRun::regionOutsideMosaic(combinedTransform, slice, record, roiOrigin, _mosaicMicronDims);
  if(!outside.empty())
  {
    logger->writeLine(outside);
    return -1;
  }
  const ImageType::RegionType whole = resampled->GetLargestPossibleRegion();
  for(unsigned k = 0; k < 2; ++k)
  {
    const int64_t first = whole.GetIndex()[k];
    const int64_t end = first + static_cast<int64_t>(whole.GetSize()[k]);
    if(startIndex[k] < first || startIndex[k] >= end)
    {
      if(_verbose)
      {
        logger->writeLine("ROI Origin: " + pairText(roiOrigin[0], roiOrigin[1]));
        logger->writeLine("Point is NOT in Image");
      }
      return -1;
    }
  }
  logger->writeLine("roiIndexStart: " + std::to_string(startIndex[0]) + ", " + std::to_string(startIndex[1]));
  if(cutSize[0] < 1 || cutSize[1] < 1)
  {
    logger->writeLine(notExported + "the region " + pairText(_mosaicMicronDims[0], _mosaicMicronDims[1]) +
                      " is smaller than one pixel");
    return -1;
  }

  roi->SetRegionOfInterest(PanoprintRun::cutRegion(startIndex, cutSize));
  roi->Update();

  int32_t result = -1;
  {
    // Shows the cut-out's pixels without owning them, so it goes before the filter.
    std::shared_ptr<VLNMosaic> mosaic = VLNMosaic::New();
    mosaic->setImageBuffer(roi->GetOutput()->GetBufferPointer(), false);
    mosaic->manageMemory = false;
    mosaic->imagePixelSize[0] = static_cast<int32_t>(cutSize[0]);
    mosaic->imagePixelSize[1] = static_cast<int32_t>(cutSize[1]);
    for(int k = 0; k < 2; ++k)
    {
      // The description names the region as given; its pixel 0 holds that point.
      mosaic->origin[k] = _mosaicOrigin[k];
      mosaic->scaling[k] = scale[k];
      mosaic->imageMicronSize[k] = _mosaicMicronDims[k];
    }
    if(record->resize)
    {
      mosaic = resizeImage(mosaic, record->resizeFactor);
      if(!mosaic)
      {
        std::ostringstream os;
        os << notExported << "resizing by " << record->resizeFactor << " failed";
        logger->writeLine(os.str());
        return -1;
      }
    }
    // The description then names the unpadded origin and size, taken from the mosaic.
    record->useVoiOrigin = 0;
    record->useVoiSize = 0;
    result = Panoprint::WriteTiff(record, mosaic);
  }
  return result;
}
