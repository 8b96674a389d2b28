// Rescales an 8-bit grey mosaic by one factor on both axes with nearest-neighbour
// sampling; the result covers the same microns with a coarser or finer scaling.
#ifndef VLN_IMPORT_VLNRESIZEGRAYSCALEIMAGE_H
#define VLN_IMPORT_VLNRESIZEGRAYSCALEIMAGE_H

#include "VLN/Import/VLNImageFilter.h"

#include <limits>
#include <memory>
#include <string>

class VLNMosaic;

class VLNResizeGrayScaleImage : public VLNImageFilter
{
public:
  VLNResizeGrayScaleImage(std::shared_ptr<VLNMosaic> input, float factor);
  ~VLNResizeGrayScaleImage() override = default;

  // 0 on success; -1 for a factor that is not a finite number above 0 or that
  // gives an empty or oversized image (checked before the toolkit is called), or
  // when the pipeline fails.
  int32_t run() override;

  // Output size for an input size and factor: the single-precision product
  // truncated toward zero. -1 when the factor or the result is out of bounds.
  static int64_t outputExtent(int32_t inputExtent, float factor);

  // Output size of a width x height image (outputExtent on each axis); false,
  // with the reason in why, when the factor leaves no pixel, or a side or the
  // pixel count passes its limit. run() resizes to exactly this size, with no
  // limit on the count.
  static bool resizedSize(int32_t width, int32_t height, float factor, int64_t& resizedWidth,
                          int64_t& resizedHeight, std::string* why = nullptr,
                          int64_t maxPixels = std::numeric_limits<int64_t>::max());

private:
  std::shared_ptr<VLNMosaic> inputImage;
  float factor;
};

#endif
