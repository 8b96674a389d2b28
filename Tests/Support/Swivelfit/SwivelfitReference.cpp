// Reference runs of the rotation registration for tests and benchmarks.
#include "Support/Swivelfit/SwivelfitReference.h"

#include <cstdint>

#include "DVX/H5DVXDataFile.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/Swivelfit/Swivelfit.h"
#include "VLN/Swivelfit/SwivelfitData.h"
#include "VLN/Swivelfit/SwivelfitShiftSearch.h"

using namespace SwivelfitRegistration;

namespace VLNTestSwivelfit
{

namespace
{

// Takes over buffer, which must come from new[] and hold width times height bytes: 300 by 200
// pixels need 60000.
ImageType::Pointer wrap(uint8_t* buffer, const SwivelfitData& d, const double origin[2])
{
  ImportFilterType::Pointer f = ImportFilterType::New();
  ImportFilterType::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(d.intersectedImageWidth);
  size[1] = static_cast<itk::SizeValueType>(d.intersectedImageHeight);
  ImportFilterType::IndexType start;
  start.Fill(0);
  f->SetRegion(ImportFilterType::RegionType(start, size));
  f->SetOrigin(origin);
  const double spacing[2] = {d.scaling, d.scalingY};
  f->SetSpacing(spacing);
  // The true hands the memory to ITK, which frees it with delete[]; the caller must not free it
  // afterwards.
  f->SetImportPointer(buffer, static_cast<size_t>(size[0]) * size[1], true);
  f->Update();
  ImageType::Pointer image = f->GetOutput();
  // Cuts the image loose from the filter, which goes away when this function returns.
  image->DisconnectPipeline();
  return image;
}

} // namespace

// Every failure returns with ok false and both images null, so callers must test ok first.
PairMosaics loadPairMosaics(const std::string& archive, int fixedSlice, int movingSlice,
                            const std::string& record)
{
  PairMosaics pair;
  Swivelfit loader(archive, record, "", 1, fixedSlice, movingSlice);
  loader.dataFile = H5DVXDataFile::OpenFile(archive, false);
  if (!loader.dataFile) { return pair; }
  SwivelfitData::Pointer data(new SwivelfitData);
  data->fixedSlice = fixedSlice;
  data->movingSlice = movingSlice;
  data->fixedSliceInfo.reset(new VLNSliceInfo);
  data->fixedSliceInfo->sliceNumber = fixedSlice;
  data->movingSliceInfo.reset(new VLNSliceInfo);
  data->movingSliceInfo->sliceNumber = movingSlice;
  uint8_t* fixedBuffer = nullptr;
  uint8_t* movingBuffer = nullptr;
  // A failed read may have filled one buffer and not the other. Both still belong to this function
  // here, and delete[] on a null pointer does nothing.
  if (loader.readImageData(data, fixedBuffer, movingBuffer) < 0 || !fixedBuffer || !movingBuffer)
  {
    delete[] fixedBuffer;
    delete[] movingBuffer;
    return pair;
  }
  // From here the images own the buffers.
  pair.fixed = wrap(fixedBuffer, *data, data->fixedOrigin);
  pair.moving = wrap(movingBuffer, *data, data->movingOrigin);
  pair.scaling = data->scaling;
  pair.ok = true;
  return pair;
}

// Angle and translation are stored only at the very end, so a pair given up early keeps them at
// zero. The iteration counts and centre of phases already run may be filled in even then, so
// complete must be checked before the rest is used.
StoredRotation registerAsTheWorker(const ImageType* fixed, const ImageType* moving, Metric metric,
                                   unsigned int workUnits)
{
  StoredRotation stored;
  double angle = 0.0;
  SwivelfitShiftSearch::Shift shift;
  try
  {
    shift = SwivelfitShiftSearch::findShift(fixed, moving);
  }
  catch (itk::ExceptionObject&)
  {
    return stored;
  }
  // As in the worker: a shift that cannot be told ends the pair not aligned.
  if (!shift.found) { return stored; }
  // Holds the start of the coming phase: first the shift found, then the end of phase 1.
  double translation[2] = {shift.microns[0], shift.microns[1]};
  for (int phase = 0; phase < 2; ++phase)
  {
    const bool findAngle = phase == 0;
    // Stays null for Metric::Engine, which leaves the choice of metric to setUpPhase. A new metric
    // is made for each phase.
    MetricBaseType::Pointer chosen;
    if (metric == Metric::Toolkit) { chosen = ToolkitMetricType::New(); }
    if (metric == Metric::EngineNearestGradient) { chosen = MetricType::New(); }
    try
    {
      PhaseSetup setup = setUpPhase(fixed, moving, findAngle, angle, workUnits, chosen, translation);
      setup.registration->Update();
      const RegistrationType::ParametersType& p = setup.registration->GetLastTransformParameters();
      // Noted before the tests below, so a phase that is refused still reports how far it ran.
      stored.iterations[phase] = setup.optimizer->GetCurrentIteration();
      // As in the worker: a refused angle or a translation that walked away
      // ends the pair not aligned.
      if (p.GetSize() != 5 || !isAcceptedAngle(p[0])) { return stored; }
      // The five parameters are the angle, the centre in x and y, then the translation in x and y.
      const double end[2] = {p[3], p[4]};
      // The walk is measured from where this phase began, not from the first shift. If the shift
      // is 100 microns and phase 1 ends at 104, phase 2 is judged from 104.
      if (!isAcceptedWalk(translation, end, fixed, shift.uncertaintyPixels)) { return stored; }
      angle = p[0];
      stored.centre[0] = p[1];
      stored.centre[1] = p[2];
      // Overwritten only after the walk test, which needs the old start.
      translation[0] = p[3];
      translation[1] = p[4];
    }
    catch (itk::ExceptionObject&)
    {
      // As in the worker: a toolkit exception ends the pair not aligned.
      return stored;
    }
  }
  stored.complete = true;
  stored.angle = angle;
  stored.translation[0] = translation[0];
  stored.translation[1] = translation[1];
  return stored;
}

} // namespace VLNTestSwivelfit
