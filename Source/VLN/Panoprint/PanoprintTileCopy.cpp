// Tile overlap to pixel rows, with every copy kept inside its row and both images.
#include "VLN/Panoprint/PanoprintTileCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PanoprintTileCopy
{

namespace
{
// Values past this are not pixel positions of any image we could hold.
const double kMaxPixelIndex = 9.0e15;

// value toward zero.
bool toIndex(double value, int64_t& out)
{
  if (!std::isfinite(value) || std::fabs(value) > kMaxPixelIndex)
  {
    return false;
  }
  out = static_cast<int64_t>(std::trunc(value));
  return true;
}
} // namespace

bool pixelIndex(float position, int64_t& index)
{
  return VLNPixelGrid::pixelIndex(static_cast<double>(position), index);
}

bool planCopy(const Rect& I, const Rect& M, const Rect& T, double sx, double sy, int64_t tileWidth,
              int64_t tileHeight, int64_t mosaicWidth, int64_t mosaicHeight, Plan& plan)
{
  plan = Plan();
  if (!(sx > 0.0) || !(sy > 0.0) || tileWidth <= 0 || tileHeight <= 0 || mosaicWidth <= 0 ||
      mosaicHeight <= 0)
  {
    return false;
  }
  const double sx0 = (I.x0 - T.x0) / sx;
  const double sx1 = (I.x1 - T.x0) / sx;
  const double sy0 = (I.y0 - T.y0) / sy;
  const double sy1 = (I.y1 - T.y0) / sy;

  // The mosaic pixel that the tile's first pixel lands on, negative when the tile begins
  // before the mosaic. Every tile takes it by the same rule (pixelIndex, which the
  // export's cut uses too), so a tile cut by the region's edge stays on the lattice of
  // its neighbours and an export keeps the pixels of its source whatever fraction of a
  // pixel its padding ends in.
  // The place is snapped by the precision of the stored floats it comes from (the
  // tile's centre and the one the mosaic's origin was taken from, which lie within the
  // two rectangles), so that a tile lands where the archive's values cannot be told
  // from.
  const double tileX = std::max(std::fabs(T.x0), std::fabs(T.x1)), tileY = std::max(std::fabs(T.y0), std::fabs(T.y1));
  const double mosaicX = std::max(std::fabs(M.x0), std::fabs(M.x1)), mosaicY = std::max(std::fabs(M.y0), std::fabs(M.y1));
  int64_t placeX = 0, placeY = 0, rows = 0, length = 0;
  if (!VLNPixelGrid::pixelOffset(T.x0, M.x0, sx, tileX, mosaicX, placeX) ||
      !VLNPixelGrid::pixelOffset(T.y0, M.y0, sy, tileY, mosaicY, placeY) ||
      !toIndex(sy1 - sy0 + 1.0, rows) || !toIndex(sx1 - sx0 + 1.0, length))
  {
    return false;
  }
  const int64_t destColumn = std::max<int64_t>(placeX, 0);
  const int64_t destRow = std::max<int64_t>(placeY, 0);
  const int64_t sourceColumn = destColumn - placeX;
  const int64_t sourceRow = destRow - placeY;
  // The inclusive count reaches one pixel past the overlap; keep it only where that
  // pixel lies inside both the tile row and the mosaic row (and both heights).
  length = std::min({length, tileWidth - sourceColumn, mosaicWidth - destColumn});
  rows = std::min({rows, tileHeight - sourceRow, mosaicHeight - destRow});
  if (length <= 0 || rows <= 0)
  {
    return false;
  }
  plan.sourceRow = sourceRow;
  plan.sourceColumn = sourceColumn;
  plan.destRow = destRow;
  plan.destColumn = destColumn;
  plan.rows = rows;
  plan.length = length;
  return true;
}

size_t copyRows(const Plan& plan, const uint8_t* source, size_t sourceCount, int64_t tileWidth,
                uint8_t* mosaic, int64_t mosaicWidth)
{
  if (source == nullptr || mosaic == nullptr || plan.rows <= 0 || plan.length <= 0)
  {
    return 0;
  }
  size_t written = 0;
  for (int64_t k = 0; k < plan.rows; ++k)
  {
    const size_t from = static_cast<size_t>(plan.sourceRow + k) * static_cast<size_t>(tileWidth) +
                        static_cast<size_t>(plan.sourceColumn);
    if (from >= sourceCount)
    {
      break; // the tile's array ends before this row
    }
    const size_t length = std::min(static_cast<size_t>(plan.length), sourceCount - from);
    const size_t to = static_cast<size_t>(plan.destRow + k) * static_cast<size_t>(mosaicWidth) +
                      static_cast<size_t>(plan.destColumn);
    std::memcpy(mosaic + to, source + from, length);
    written += length;
  }
  return written;
}

} // namespace PanoprintTileCopy
