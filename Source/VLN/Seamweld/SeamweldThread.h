// Worker that registers one pair of neighbouring tiles of a slice: it asks the
// engine for both tile images, registers the overlap by translation and
// reports the result back to the engine.
#ifndef VLN_SEAMWELD_SEAMWELDTHREAD_H
#define VLN_SEAMWELD_SEAMWELDTHREAD_H

#include "VLN/Seamweld/SeamweldData.h"
#include "VLN/SliceModel/VLNAbstractThread.h"
#include "VLN/SliceModel/VLNThreadGroup.h"

#include <itkImportImageFilter.h>

#include <cstdint>
#include <memory>
#include <string>

class Seamweld;

class SeamweldThread : public VLNAbstractThread
{
public:
  typedef itk::ImportImageFilter<unsigned char, 2u> ImportFilterType;

  // A rectangle in microns.
  struct Tile
  {
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
  };

  SeamweldThread(std::shared_ptr<VLNThreadGroup> group, int slot, const std::string& name,
                 Seamweld* engine, SeamweldData::Pointer data, bool debug);
  ~SeamweldThread() override;

  void run() override;

  // Wraps a tile buffer of the record's width x height pixels of spacingX x
  // spacingY microns; the filter takes the buffer over and frees it. buffer is
  // null on return, also when the filter's update throws, so the caller never
  // frees it a second time.
  void initializeImportFilter(ImportFilterType::Pointer importFilter, uint8_t*& buffer,
                              double originX, double originY, double spacingX, double spacingY);
  // Registers the two tiles' overlap and stores the result in the record
  // (under the engine's mutex): 1, also for a pair without a match, which
  // keeps its stage offset (Seamweld::pairPlacedByStage). -4, with nothing
  // stored, when the toolkit failed before the registration could run.
  int registerImages(ImportFilterType::Pointer fixedImportFilter,
                     ImportFilterType::Pointer movingImportFilter);

  // 1 with the overlap in out when the rectangles overlap (touching edges
  // count), else 0 with out all zeros.
  static int _frameIntersection(const Tile& a, const Tile& b, Tile& out);

  const std::string& getWorkerName() const { return workerName; }

private:
  Seamweld* engine;
  SeamweldData::Pointer data;
  std::string workerName;
  bool debug;
};

#endif
