// The background working-volume run of Panodesk; see WorkingVolumeQThread.h.
#include "WorkingVolumeQThread.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include "DVX/DVXLogger.h"
#include "QtSupport/QVLNApplication.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/SliceModel/VLNFrame.h"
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
  const std::string path = QVLN::toEnginePath(_inputFile);
  WorkingVolumeReport report;
  std::shared_ptr<VLNFrame> frame = Panoprint::ComputeWorkingVolume(path, _sliceStart, _sliceEnd, sink, &report);
  _slicesLeftOut = report.slicesLeftOut;
  if(!frame)
  {
    return false;
  }
  std::cout << logTime() << "Final Working Dimensions" << std::endl;
  frame->printSelf(std::cout);
  std::cout << std::endl;
  // The results go out together, and only when all of them are known. The size in
  // pixels is the engine's, by the rule the exports size their images with.
  // Taken from the engine's double-precision volume: a float frame's corners near stage
  // coordinates of 1e5 um would give its width to no better than a tenth of a pixel.
  _originX = static_cast<float>(report.origin[0]);
  _originY = static_cast<float>(report.origin[1]);
  _width = static_cast<float>(report.size[0]);
  _height = static_cast<float>(report.size[1]);
  _pixelWidth = static_cast<int32_t>(std::min<int64_t>(report.pixels[0], std::numeric_limits<int32_t>::max()));
  _pixelHeight = static_cast<int32_t>(std::min<int64_t>(report.pixels[1], std::numeric_limits<int32_t>::max()));
  return true;
}
