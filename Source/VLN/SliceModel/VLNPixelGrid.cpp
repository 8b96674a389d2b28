// Whole pixels from microns, with one snap for float error.
#include "VLN/SliceModel/VLNPixelGrid.h"

#include <cmath>

namespace VLNPixelGrid
{

namespace
{
// Values past this are not pixel positions of any image we could hold.
const double kMaxPixelIndex = 9.0e15;
} // namespace

bool pixelIndex(double position, int64_t& index)
{
  const double snapped = position + kPixelSnap;
  if (!std::isfinite(snapped) || std::fabs(snapped) > kMaxPixelIndex)
  {
    return false;
  }
  index = static_cast<int64_t>(std::floor(snapped));
  return true;
}

bool pixelCount(double microns, double micronsPerPixel, int64_t& count)
{
  if (!std::isfinite(microns) || !std::isfinite(micronsPerPixel) || !(micronsPerPixel > 0.0))
  {
    return false;
  }
  return pixelIndex(microns / micronsPerPixel, count);
}

bool pixelOffset(double positionMicrons, double originMicrons, double micronsPerPixel, int64_t& index)
{
  return pixelCount(positionMicrons - originMicrons, micronsPerPixel, index);
}

} // namespace VLNPixelGrid
