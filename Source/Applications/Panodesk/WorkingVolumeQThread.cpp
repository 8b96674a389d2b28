// The background working-volume run of Panodesk; see WorkingVolumeQThread.h.
#include "WorkingVolumeQThread.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "QtSupport/QVLNApplication.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
// Hands every report on to the window's sink, the end of the run only once: the
// computation reports its own failures, the run its success, and an exception in
// between neither.
class FinishOnce : public IVLNProgress
{
public:
  explicit FinishOnce(std::shared_ptr<IVLNProgress> sink)
  : sink(std::move(sink))
  {
  }
  void setMessage(const std::string& message) override
  {
    if(sink)
    {
      sink->setMessage(message);
    }
  }
  void cancelProcess() override
  {
    if(sink)
    {
      sink->cancelProcess();
    }
  }
  bool isCancelled() override { return sink && sink->isCancelled(); }
  void setProgress(float value) override
  {
    if(sink)
    {
      sink->setProgress(value);
    }
  }
  void finished() override
  {
    if(!done && sink)
    {
      sink->finished();
    }
    done = true;
  }

private:
  std::shared_ptr<IVLNProgress> sink;
  bool done = false;
};

// Microns over microns per pixel, truncated; false when that is no pixel count.
bool pixelCount(float microns, float scale, int32_t& out)
{
  if(!std::isfinite(scale) || !(scale > 0.0f))
  {
    return false;
  }
  const float quotient = microns / scale;
  if(!std::isfinite(quotient) || quotient < 0.0f ||
     quotient >= static_cast<float>(std::numeric_limits<int32_t>::max()))
  {
    return false;
  }
  out = static_cast<int32_t>(quotient);
  return true;
}
} // namespace

WorkingVolumeQThread::WorkingVolumeQThread(QObject* parent)
: QThread(parent)
{
}

WorkingVolumeQThread::~WorkingVolumeQThread()
{
  _progress.reset();
}

void WorkingVolumeQThread::run()
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  auto sink = std::make_shared<FinishOnce>(_progress);
  _succeeded = false;
  try
  {
    _succeeded = compute(sink);
  }
  catch(const std::exception& e)
  {
    logger->writeLine(logTime() + "Working volume stopped: " + e.what());
  }
  catch(...)
  {
    logger->writeLine(logTime() + "Working volume stopped by an unknown error");
  }
  sink->finished();
}

bool WorkingVolumeQThread::compute(std::shared_ptr<IVLNProgress> sink)
{
  DVXLogger::Pointer logger = DVXLogger::instance();
  const std::string path = QVLN::toEnginePath(_inputFile);
  std::shared_ptr<VLNFrame> frame = Panoprint::ComputeWorkingVolume(path, _sliceStart, _sliceEnd, sink);
  if(!frame)
  {
    return false;
  }
  std::cout << logTime() << "Final Working Dimensions" << std::endl;
  frame->printSelf(std::cout);
  std::cout << std::endl;

  IDataFile::Pointer file = H5DVXDataFile::OpenFile(path, true);
  if(!file || !file->getDataModel())
  {
    logger->writeLine("Could NOT open dvx file for reading: " + path);
    return false;
  }
  std::shared_ptr<VLNSliceInfo> info = VLNSliceInfo::New();
  info->sliceNumber = _sliceStart;
  const std::string group = "/" + file->getDataModel()->getDataRoot() + std::to_string(_sliceStart);
  if(VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), group, info) < 0)
  {
    logger->writeLine("Could not read minimal slice info for slice " + std::to_string(_sliceStart));
    return false;
  }
  float scale[2] = {0.0f, 0.0f};
  info->getScaleFactor(scale);
  int32_t pixels[2] = {0, 0};
  const float size[2] = {frame->getWidth(), frame->getHeight()};
  if(!pixelCount(size[0], scale[0], pixels[0]) || !pixelCount(size[1], scale[1], pixels[1]))
  {
    logger->line() << logTime() << "Slice " << _sliceStart << " has the scale " << scale[0] << ", " << scale[1]
                   << ", which gives the working volume " << size[0] << " x " << size[1] << " no size in pixels";
    return false;
  }
  // The results go out together, and only when all of them are known.
  _originX = frame->origin[0];
  _originY = frame->origin[1];
  _width = size[0];
  _height = size[1];
  _pixelWidth = pixels[0];
  _pixelHeight = pixels[1];
  return true;
}
