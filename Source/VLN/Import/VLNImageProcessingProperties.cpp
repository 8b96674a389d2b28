// Tile size under the import options, from the crop and resize filters' own arithmetic.
#include "VLN/Import/VLNImageProcessingProperties.h"

#include "VLN/Import/VLNCropGrayScaleImage.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"

bool VLNImageProcessingProperties::storedTileSize(int32_t width, int32_t height, int64_t& storedWidth,
                                                  int64_t& storedHeight, std::string* why) const
{
  if (width < 1 || height < 1)
  {
    if (why) { *why = "a tile of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has no pixel"; }
    return false;
  }
  int64_t w = width, h = height;
  if (crop && !VLNCropGrayScaleImage::croppedSize(width, height, insets, w, h, why)) { return false; }
  // A crop only shrinks, so the cropped size still fits 32 bits; a BMP is
  // read only far below the pixel limit, so only a resize can pass it.
  if (resize &&
      !VLNResizeGrayScaleImage::resizedSize(int32_t(w), int32_t(h), filterResizeFactor(), w, h, why, MaxTilePixels))
  {
    return false;
  }
  storedWidth = w;
  storedHeight = h;
  return true;
}
