// Whole pixels from microns, with one snap for float error.
#include "VLN/SliceModel/VLNPixelGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VLNPixelGrid
{

namespace
{
// Values past this are not pixel positions of any image we could hold.
const double kMaxPixelIndex = 9.0e15;
} // namespace

double floatSpacing(double value)
{
  const double magnitude = std::fabs(value);
  if (!(magnitude <= static_cast<double>(std::numeric_limits<float>::max())))
  {
    return std::numeric_limits<double>::infinity();
  }
  // The float at or below the magnitude and the next one up.
  float low = static_cast<float>(magnitude);
  if (static_cast<double>(low) > magnitude)
  {
    low = std::nextafter(low, 0.0f);
  }
  const float high = std::nextafter(low, std::numeric_limits<float>::infinity());
  return static_cast<double>(high) - static_cast<double>(low);
}

double snapFor(double magnitudeMicrons, double otherMagnitudeMicrons, double micronsPerPixel)
{
  if (!std::isfinite(micronsPerPixel) || !(micronsPerPixel > 0.0))
  {
    return kPixelSnap; // no quotient is taken at such a scale
  }
  const double precision = (floatSpacing(magnitudeMicrons) + floatSpacing(otherMagnitudeMicrons)) / micronsPerPixel;
  return precision > kPixelSnap ? std::min(precision, 0.5) : kPixelSnap;
}

double snapFor(double magnitudeMicrons, double micronsPerPixel)
{
  // A float of magnitude 0 adds the smallest spacing there is.
  return snapFor(magnitudeMicrons, 0.0, micronsPerPixel);
}

bool pixelIndex(double position, double snap, int64_t& index)
{
  const double snapped = position + snap;
  if (!std::isfinite(snapped) || std::fabs(snapped) > kMaxPixelIndex)
  {
    return false;
  }
  index = static_cast<int64_t>(std::floor(snapped));
  return true;
}

bool pixelIndex(double position, int64_t& index)
{
  return pixelIndex(position, kPixelSnap, index);
}

bool pixelCount(double microns, double micronsPerPixel, int64_t& count)
{
  if (!std::isfinite(microns) || !std::isfinite(micronsPerPixel) || !(micronsPerPixel > 0.0))
  {
    return false;
  }
  return pixelIndex(microns / micronsPerPixel, snapFor(microns, micronsPerPixel), count);
}

bool pixelOffset(double positionMicrons, double originMicrons, double micronsPerPixel, double positionMagnitude,
                 double originMagnitude, int64_t& index)
{
  if (!std::isfinite(positionMicrons) || !std::isfinite(originMicrons) || !std::isfinite(micronsPerPixel) ||
      !(micronsPerPixel > 0.0))
  {
    return false;
  }
  return pixelIndex((positionMicrons - originMicrons) / micronsPerPixel,
                    snapFor(positionMagnitude, originMagnitude, micronsPerPixel), index);
}

bool pixelOffset(double positionMicrons, double originMicrons, double micronsPerPixel, int64_t& index)
{
  return pixelOffset(positionMicrons, originMicrons, micronsPerPixel, std::fabs(positionMicrons),
                     std::fabs(originMicrons), index);
}

} // namespace VLNPixelGrid
