// Tile overlap to pixel rows, with every copy kept inside its row and both images.
#include "VLN/Panoprint/PanoprintTileCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

namespace
{
// Catmull-Rom weights of the four pixels around a point t past the second: exact at
// t = 0 (1 on the second pixel only), and they reproduce a linear ramp exactly, so a
// tile's content lands at its fraction with no bias of its own.
const int kTaps = 4;
void cubicWeights(double t, double w[kTaps])
{
  const double t2 = t * t, t3 = t2 * t;
  w[0] = 0.5 * (-t3 + 2 * t2 - t);
  w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
  w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
  w[3] = 0.5 * (t3 - t2);
  if (t == 0.0)
  {
    w[0] = w[2] = w[3] = 0.0;
    w[1] = 1.0;
  }
}

// The mosaic indexes [first, end) within [0, count) whose pixels share any part of the
// tile's area, offset - 0.5 to offset + last + 0.5 in pixel centres; false when none.
// A mosaic pixel the tile touches is never left black: a black edge stays where it is
// in both slices and holds the registration at no turn.
bool placedRange(double offset, int64_t last, int64_t count, int64_t& first, int64_t& end)
{
  const double lo = std::floor(offset - 1.0) + 1.0, hi = std::ceil(offset + static_cast<double>(last) + 1.0) - 1.0;
  if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > kMaxPixelIndex || std::fabs(hi) > kMaxPixelIndex)
  {
    return false;
  }
  first = std::max<int64_t>(static_cast<int64_t>(lo), 0);
  end = std::min<int64_t>(static_cast<int64_t>(hi) + 1, count);
  return first < end;
}
} // namespace

size_t resampleTile(double offsetX, double offsetY, const uint8_t* source, int64_t tileWidth,
                    int64_t tileHeight, uint8_t* mosaic, int64_t mosaicWidth, int64_t mosaicHeight)
{
  if (source == nullptr || mosaic == nullptr || tileWidth <= 0 || tileHeight <= 0 || mosaicWidth <= 0 ||
      mosaicHeight <= 0)
  {
    return 0;
  }
  if (std::fabs(offsetX - std::round(offsetX)) < kWholeOffset) { offsetX = std::round(offsetX); }
  if (std::fabs(offsetY - std::round(offsetY)) < kWholeOffset) { offsetY = std::round(offsetY); }
  int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  if (!placedRange(offsetX, tileWidth - 1, mosaicWidth, c0, c1) ||
      !placedRange(offsetY, tileHeight - 1, mosaicHeight, r0, r1))
  {
    return 0;
  }
  // One fraction for the whole tile: mosaic column c takes tile column i0 + (c - c0)
  // plus t, row likewise; cubic weights, the same for every pixel, so that a tile
  // keeps most of its sharpness whatever its fraction (a linear blend would smooth a
  // tile at half a pixel and leave one at a whole pixel sharp).
  const double u0 = static_cast<double>(c0) - offsetX, v0 = static_cast<double>(r0) - offsetY;
  const int64_t i0 = static_cast<int64_t>(std::floor(u0)), j0 = static_cast<int64_t>(std::floor(v0));
  double wx[kTaps], wy[kTaps];
  cubicWeights(u0 - static_cast<double>(i0), wx);
  cubicWeights(v0 - static_cast<double>(j0), wy);
  // Neighbours past the tile's edge repeat its edge pixel.
  auto clampIndex = [](int64_t k, int64_t count) { return std::min(std::max<int64_t>(k, 0), count - 1); };
  std::vector<double> rowSum(static_cast<size_t>(c1 - c0));
  size_t written = 0;
  for (int64_t r = r0; r < r1; ++r)
  {
    const int64_t j = j0 + (r - r0);
    std::fill(rowSum.begin(), rowSum.end(), 0.0);
    for (int b = 0; b < kTaps; ++b)
    {
      if (wy[b] == 0.0) { continue; }
      const uint8_t* row = source + static_cast<size_t>(clampIndex(j - 1 + b, tileHeight)) * static_cast<size_t>(tileWidth);
      for (int64_t c = c0; c < c1; ++c)
      {
        const int64_t i = i0 + (c - c0);
        double g = 0.0;
        for (int a = 0; a < kTaps; ++a)
        {
          if (wx[a] != 0.0) { g += wx[a] * row[clampIndex(i - 1 + a, tileWidth)]; }
        }
        rowSum[static_cast<size_t>(c - c0)] += wy[b] * g;
      }
    }
    uint8_t* out = mosaic + static_cast<size_t>(r) * static_cast<size_t>(mosaicWidth);
    for (int64_t c = c0; c < c1; ++c)
    {
      out[c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(rowSum[static_cast<size_t>(c - c0)] + 0.5))));
    }
    written += static_cast<size_t>(c1 - c0);
  }
  return written;
}

} // namespace PanoprintTileCopy
