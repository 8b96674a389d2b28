// Removes a band of pixels from each edge of an 8-bit grey mosaic.
#ifndef VLN_IMPORT_VLNCROPGRAYSCALEIMAGE_H
#define VLN_IMPORT_VLNCROPGRAYSCALEIMAGE_H

#include "VLN/Import/VLNImageFilter.h"

#include <memory>
#include <string>

class VLNMosaic;

class VLNCropGrayScaleImage : public VLNImageFilter
{
public:
  // insets: left, right, top and bottom, in pixels; copied.
  VLNCropGrayScaleImage(std::shared_ptr<VLNMosaic> input, const int32_t* insets);
  ~VLNCropGrayScaleImage() override = default;

  // 0 on success; -1 when the insets leave no pixel or reach outside the image,
  // or when the pipeline fails (nothing reaches the toolkit in the first case).
  int32_t run() override;

  // Size left by the insets (left, right, top, bottom) of a width x height
  // image; false, with the reason in why, when an inset is negative or no
  // pixel is left. run() crops by exactly this size.
  static bool croppedSize(int32_t width, int32_t height, const int32_t* insets, int64_t& croppedWidth,
                          int64_t& croppedHeight, std::string* why = nullptr);

private:
  std::shared_ptr<VLNMosaic> inputImage;
  int32_t insets[4];
};

#endif
