// Pair registration worker of the tile alignment.
#include "VLN/Seamweld/SeamweldThread.h"

#include "VLN/Seamweld/Seamweld.h"
#include "VLN/Seamweld/SeamweldRegistration.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>

SeamweldThread::SeamweldThread(std::shared_ptr<VLNThreadGroup> group, int slot,
                               const std::string& name, Seamweld* engine,
                               SeamweldData::Pointer data, bool debug)
  : VLNAbstractThread(group, slot, name)
  , engine(engine)
  , data(data)
  , workerName(name)
  , debug(debug)
{
}

SeamweldThread::~SeamweldThread() = default;

void SeamweldThread::run()
{
  uint8_t* fixedBuffer = nullptr;
  uint8_t* movingBuffer = nullptr;
  try
  {
    if (engine->readImageData(data->slice, data->fixedTile, data, fixedBuffer) < 0)
    {
      delete[] fixedBuffer;
      errorCondition = -2;
      return;
    }
    // The record keeps one size, that of the tile read last; remember the
    // fixed tile's before the moving read replaces it.
    const int32_t fixedWidth = data->width;
    const int32_t fixedHeight = data->height;
    if (engine->readImageData(data->slice, data->movingTile, data, movingBuffer) < 0)
    {
      delete[] fixedBuffer;
      delete[] movingBuffer;
      errorCondition = -2;
      return;
    }
    if (fixedWidth != data->width || fixedHeight != data->height)
    {
      // Both crops are taken with one size; a smaller fixed tile would be
      // read past its end, so such a pair is not registered.
      engine->pairNotAligned(*data, VLNSliceChecks::tileSizesDiffer(data->fixedTile, fixedWidth, fixedHeight,
                                                                    data->movingTile, data->width, data->height));
      delete[] fixedBuffer;
      delete[] movingBuffer;
      errorCondition = -3;
      return;
    }

    // Both tiles at their slice's one brightness, so that neither a gain
    // nor the objective's shading draws the search or the refinement.
    engine->levelPair(*data, fixedBuffer, movingBuffer);

    ImportFilterType::Pointer fixedFilter = ImportFilterType::New();
    initializeImportFilter(fixedFilter, fixedBuffer, data->fixedOrigin[0], data->fixedOrigin[1],
                           data->spacing, data->spacingY);
    ImportFilterType::Pointer movingFilter = ImportFilterType::New();
    initializeImportFilter(movingFilter, movingBuffer, data->movingOrigin[0],
                           data->movingOrigin[1], data->spacing, data->spacingY);

    errorCondition = registerImages(fixedFilter, movingFilter);
    // A pair the registration failed on stays to do, as one whose image could
    // not be read.
    if (errorCondition == 1) { engine->threadIsComplete(this, data); }
  }
  catch (std::exception& err)
  {
    // Nothing may leave the thread body: its slot would never be freed.
    delete[] fixedBuffer;
    delete[] movingBuffer;
    engine->pairNotAligned(*data, err.what());
    errorCondition = -1;
  }
}

void SeamweldThread::initializeImportFilter(ImportFilterType::Pointer importFilter,
                                            uint8_t*& buffer, double originX, double originY,
                                            double spacingX, double spacingY)
{
  const itk::SizeValueType count = static_cast<itk::SizeValueType>(std::max(data->width, 0)) *
                                   static_cast<itk::SizeValueType>(std::max(data->height, 0));
  // The filter frees the buffer from here on, also when a step below throws.
  importFilter->SetImportPointer(buffer, count, true);
  buffer = nullptr;

  ImportFilterType::IndexType start;
  start.Fill(0);
  ImportFilterType::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(std::max(data->width, 0));
  size[1] = static_cast<itk::SizeValueType>(std::max(data->height, 0));
  ImportFilterType::RegionType region(start, size);
  importFilter->SetRegion(region);
  const double origin[2] = {originX, originY};
  importFilter->SetOrigin(origin);
  const double spacings[2] = {spacingX, spacingY};
  importFilter->SetSpacing(spacings);
  importFilter->Update();
}

int SeamweldThread::registerImages(ImportFilterType::Pointer fixedImportFilter,
                                   ImportFilterType::Pointer movingImportFilter)
{
  const SeamweldRegistration::Overlap overlap = SeamweldRegistration::computeOverlap(
    data->fixedOrigin[0], data->fixedOrigin[1], data->movingOrigin[0], data->movingOrigin[1],
    data->spacing, data->spacingY, data->width, data->height);
  if (debug)
  {
    if (overlap.overlaps)
    {
      std::cout << logTime() << "  Intersection (Microns) (" << overlap.x0 << ", " << overlap.y0
                << ") and (" << overlap.x1 << ", " << overlap.y1 << ")" << std::endl;
    }
    std::cout << logTime() << "Fixed start: " << overlap.fixedStart[0] << ", "
              << overlap.fixedStart[1] << std::endl;
    std::cout << logTime() << "Fixed size: " << overlap.size[0] << ", " << overlap.size[1]
              << std::endl;
    std::cout << logTime() << "Moving start: " << overlap.movingStart[0] << ", "
              << overlap.movingStart[1] << std::endl;
    std::cout << logTime() << "Moving size:  " << overlap.size[0] << ", " << overlap.size[1]
              << std::endl;
  }

  const SeamweldRegistration::Result result = SeamweldRegistration::registerOverlap(
    fixedImportFilter->GetOutput(), movingImportFilter->GetOutput(), overlap,
    engine->threadShares().perRegistration);
  if (!result.ok)
  {
    // No match: the moving tile keeps its stage offset from the fixed tile,
    // and the slice's other pairs are still placed.
    std::ostringstream why;
    if (result.featureless != 0)
    {
      why.precision(3);
      why << "tile " << (result.featureless == 1 ? data->fixedTile : data->movingTile)
          << " has no structure where the tiles overlap (grey values spread by " << result.contrast << ")";
    }
    else { why << result.failure; }
    why << "; tile " << data->movingTile << " keeps its stage offset from tile " << data->fixedTile;
    engine->pairPlacedByStage(data, why.str(), result.iterations, result.bestValue);
    return 1;
  }
  engine->storeRegistrationResult(data, result.translation[0], result.translation[1],
                                  result.iterations, result.bestValue);
  return 1;
}

int SeamweldThread::_frameIntersection(const Tile& a, const Tile& b, Tile& out)
{
  if (a.xMin > b.xMax || b.xMin > a.xMax || a.yMin > b.yMax || b.yMin > a.yMax)
  {
    out = Tile();
    return 0;
  }
  out.xMin = std::max(a.xMin, b.xMin);
  out.xMax = std::min(a.xMax, b.xMax);
  out.yMin = std::max(a.yMin, b.yMin);
  out.yMax = std::min(a.yMax, b.yMax);
  return 1;
}
