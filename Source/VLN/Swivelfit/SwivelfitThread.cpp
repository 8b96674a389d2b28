// Worker that registers one slice pair in two phases and reports to its engine.
#include "VLN/Swivelfit/SwivelfitThread.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>

#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/VLNThreadGroup.h"
#include "VLN/Swivelfit/Swivelfit.h"

// Registers one slice pair: gets both mosaics through the engine, finds their whole-pixel shift,
// runs the angle phase from that shift, then the centre phase from the angle phase's result. The
// order is fixed, because each step starts from what the one before left in the shift member or in
// the SwivelfitData record. Results enter that record under the engine's mutex. Once the mosaics
// are loaded, an accepted or refused pair is reported through threadIsComplete, an escaped
// exception through pairNotAligned, and a cancelled pair by neither.
SwivelfitThread::SwivelfitThread(std::shared_ptr<VLNThreadGroup> group_, int slot_,
                                 const std::string& name_, Swivelfit* engine_,
                                 std::shared_ptr<SwivelfitData> data_, bool debug_)
: VLNAbstractThread(group_, slot_, name_)
, engine(engine_)
, data(data_)
, threadName(name_)
, debug(debug_)
{
  errorCondition = 0;
}

SwivelfitThread::~SwivelfitThread() = default;

// A run without a progress object cannot be cancelled. run() asks only between steps; during a
// phase, the progress handed to runPhase does that work.
bool SwivelfitThread::cancelled() const
{
  return engine->progress && engine->progress->isCancelled();
}

void SwivelfitThread::run()
{
  try
  {
    if (cancelled())
    {
      errorCondition = 0;
      return;
    }
    // Both filters live until run() ends because they own the pixel buffers that the shift search
    // and both phases read.
    ImportFilterType::Pointer fixedFilter = ImportFilterType::New();
    VLNSliceInfo::Pointer fixedInfo(new VLNSliceInfo);
    fixedInfo->sliceNumber = data->fixedSlice;
    ImportFilterType::Pointer movingFilter = ImportFilterType::New();
    VLNSliceInfo::Pointer movingInfo(new VLNSliceInfo);
    movingInfo->sliceNumber = data->movingSlice;
    {
      // Both pointers are set under one lock, so a thread holding the mutex sees the two infos
      // together.
      std::lock_guard<std::mutex> lock(engine->mutex);
      data->fixedSliceInfo = fixedInfo;
      data->movingSliceInfo = movingInfo;
    }

    int err = loadIntersectingMosaics(fixedFilter, movingFilter);
    if (err < 0)
    {
      // No mosaics: nothing to register; the pair stays to do for the next run.
      errorCondition = err;
      return;
    }

    if (cancelled())
    {
      errorCondition = 0;
      return;
    }
    // A pair is aligned only when its shift was found and both phases ran and
    // kept their angle: a refused shift or angle or a toolkit exception leaves
    // it to do, and the archive keeps the rotation it had.
    const int shiftFound = findShift(fixedFilter, movingFilter);
    if (shiftFound != PhaseAccepted)
    {
      errorCondition = -shiftFound;
      engine->threadIsComplete(this, data);
      return;
    }
    const int angleFound = registerImages(fixedFilter, movingFilter, true);
    if (angleFound != PhaseAccepted)
    {
      errorCondition = -angleFound;
      engine->threadIsComplete(this, data);
      return;
    }

    // A cancel during the angle phase can leave that phase's angle in the record already;
    // returning here keeps the pair from being marked complete.
    if (cancelled())
    {
      errorCondition = 0;
      return;
    }
    const int centreFound = registerImages(fixedFilter, movingFilter, false);
    // A refused centre phase writes nothing to the record, so the angle phase's values stay there
    // while complete is left unset.
    if (centreFound == PhaseAccepted)
    {
      std::lock_guard<std::mutex> lock(engine->mutex);
      data->complete = 1;
    }
    else { errorCondition = -centreFound; }
    engine->threadIsComplete(this, data);
  }
  catch (std::exception& e)
  {
    // Toolkit exceptions of the shift search are already turned into PhaseFailed, so what arrives
    // here comes from other steps, such as loading the mosaics.
    std::ostringstream s;
    s << threadName << " failed: " << e.what() << "\n";
    std::cerr << s.str();
    errorCondition = -3;
    engine->pairNotAligned(*data, std::string("its registration failed: ") + e.what());
  }
  catch (...)
  {
    std::cerr << (threadName + " failed with an unknown exception.\n");
    errorCondition = -3;
    engine->pairNotAligned(*data, "its registration failed");
  }
}

int SwivelfitThread::loadIntersectingMosaics(ImportFilterType* fixedImportFilter,
                                             ImportFilterType* movingImportFilter)
{
  uint8_t* fixedBuffer = nullptr;
  uint8_t* movingBuffer = nullptr;
  int err = engine->readImageData(data, fixedBuffer, movingBuffer);
  // A failed read may still have allocated one buffer, so both are freed here; delete[] on a null
  // pointer does nothing. A missing buffer without an error code becomes -1, which run() treats as
  // a load error.
  if (err < 0 || fixedBuffer == nullptr || movingBuffer == nullptr)
  {
    delete[] fixedBuffer;
    delete[] movingBuffer;
    return err < 0 ? err : -1;
  }
  initializeImportFilter(fixedImportFilter, fixedBuffer, data->fixedSliceInfo);
  initializeImportFilter(movingImportFilter, movingBuffer, data->movingSliceInfo);
  return err;
}

void SwivelfitThread::initializeImportFilter(ImportFilterType* importFilter, uint8_t* buffer,
                                             std::shared_ptr<VLNSliceInfo> slice)
{
  ImportFilterType::SizeType size;
  // Both mosaics take the same size from the record; the shift search finds nothing when the sizes
  // differ.
  size[0] = static_cast<itk::SizeValueType>(data->intersectedImageWidth);
  size[1] = static_cast<itk::SizeValueType>(data->intersectedImageHeight);
  ImportFilterType::IndexType start;
  start.Fill(0);
  importFilter->SetRegion(ImportFilterType::RegionType(start, size));

  double origin[2] = {data->fixedOrigin[0], data->fixedOrigin[1]};
  // The fixed origin is the default, also for a null slice. With fixed slice 11 and moving slice
  // 12, only the info numbered 12 gets the moving origin.
  if (slice && slice->sliceNumber == data->movingSlice && slice->sliceNumber != data->fixedSlice)
  {
    origin[0] = data->movingOrigin[0];
    origin[1] = data->movingOrigin[1];
  }
  importFilter->SetOrigin(origin);
  // The mosaics are made at each axis's own pixel size; one taken for both
  // would turn the registration's microns into a shear.
  double spacing[2] = {data->scaling, data->scalingY};
  importFilter->SetSpacing(spacing);

  const size_t pixels = static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]);
  // The filter owns the buffer from now on and frees it with delete[].
  importFilter->SetImportPointer(buffer, pixels, true);
  // Run now, since the later steps read GetOutput() directly and need its buffer and geometry in
  // place.
  importFilter->Update();
}

int SwivelfitThread::findShift(ImportFilterType* fixedImportFilter, ImportFilterType* movingImportFilter)
{
  try
  {
    // Kept as a member because registerImages needs it twice: the microns start the angle phase,
    // and the uncertainty widens or narrows the walk check.
    shift = SwivelfitShiftSearch::findShift(fixedImportFilter->GetOutput(), movingImportFilter->GetOutput());
  }
  catch (itk::ExceptionObject& err)
  {
    std::ostringstream msg;
    msg << "ExceptionObject caught !\n" << err << "\n";
    std::cerr << msg.str();
    return PhaseFailed;
  }
  std::ostringstream line;
  if (!shift.found)
  {
    line << "The shift between the two slices cannot be told. Not updating Registration Data\n";
    std::cout << line.str();
    std::cout.flush();
    return PhaseRefused;
  }
  if (debug)
  {
    line << "Shift between the slices: " << shift.pixels[0] << ", " << shift.pixels[1] << " px, correlation "
         << shift.correlation;
    engine->debugOutput(threadName, line.str());
  }
  return PhaseAccepted;
}

// Runs one phase and stores its result only when both the angle and the translation pass; on any
// other return the record is as it was before.
int SwivelfitThread::registerImages(ImportFilterType* fixedImportFilter,
                                    ImportFilterType* movingImportFilter, bool findAngle)
{
  if (debug)
  {
    engine->debugOutput(threadName, findAngle ? "Finding Optimal Rotation Angle"
                                              : "Finding Optimal Center of Rotation for optimized angle");
  }
  // Only this worker changes its record, so reading it needs no lock.
  const double startAngle = findAngle ? 0.0 : data->rotation;
  // The centre phase starts from the translation the angle phase stored. It holds that translation
  // fixed, so its walk is measured from the held value and not from the searched shift.
  const double start[2] = {findAngle ? shift.microns[0] : data->translations[0],
                           findAngle ? shift.microns[1] : data->translations[1]};
  // With 16 threads by default and 4 registrations at once, each metric gets 4 work units.
  const unsigned int workUnits = SwivelfitRegistration::workUnitsPerRegistration(engine->numThreads);

  const SwivelfitRegistration::ImageType* fixed = fixedImportFilter->GetOutput();
  SwivelfitRegistration::PhaseResult r = SwivelfitRegistration::runPhase(
      fixed, movingImportFilter->GetOutput(), findAngle, startAngle, engine->progress, workUnits, start);
  if (!r.ran) { return PhaseFailed; }

  std::string line = SwivelfitRegistration::formatResultLine(r) + "\n";
  const char* refusal = nullptr;
  // A result of 0.02 radians is over the 0.01745 limit and is refused, while -0.01 passes. The
  // angle is tested first, so a result failing both tests prints only the angle's reason.
  if (!SwivelfitRegistration::isAcceptedAngle(r.parameters[SwivelfitRegistration::AngleParameter]))
  {
    refusal = "Angle is TOO large to be correct. Not updating Registration Data\n";
  }
  else if (!SwivelfitRegistration::isAcceptedWalk(start, r.parameters + SwivelfitRegistration::TranslationXParameter, fixed, shift.uncertaintyPixels))
  {
    refusal = "The translation walked away from the shift between the slices. Not updating Registration Data\n";
  }
  if (refusal != nullptr)
  {
    line += refusal;
    std::cout << line;
    std::cout.flush();
    return PhaseRefused;
  }
  std::cout << line;
  std::cout.flush();

  // The pair is complete only after both phases; run() marks it.
  std::lock_guard<std::mutex> lock(engine->mutex);
  using P = SwivelfitRegistration::Parameter;
  // In the angle phase the centre is held, so centerOfRotation then receives the starting centre,
  // and the centre phase replaces it. The cost and iteration count are likewise overwritten and
  // end up describing the centre phase alone.
  data->rotation = r.parameters[P::AngleParameter];
  data->centerOfRotation[0] = r.parameters[P::CentreXParameter];
  data->centerOfRotation[1] = r.parameters[P::CentreYParameter];
  data->costFunctionValue = static_cast<float>(r.value);
  data->iterations = r.iterations;
  data->translations[0] = r.parameters[P::TranslationXParameter];
  data->translations[1] = r.parameters[P::TranslationYParameter];
  return PhaseAccepted;
}
