// The parts of the tile pairs' correlation search that the tile alignment and
// the rotation registration share: the tiles flattened by their local means
// (blind to exposure and shading), the normalised correlation of two tiles at
// one whole-pixel shift, and the reading of a correlation surface (its peak,
// its median, the best value away from the peak's hill, how the peak stands
// out). Seamweld computes its surfaces by transforms; Swivelfit's seam check
// computes a small one around a stored offset directly. Both read them here,
// so that a peak stands out for both by the same measure.
#ifndef VLN_ALIGNMENT_VLNSEAMSEARCH_H
#define VLN_ALIGNMENT_VLNSEAMSEARCH_H

#include <cstdint>
#include <vector>

namespace VLNSeamSearch
{

// A tile's grey pixels: rows of nx bytes.
struct Grey
{
  const std::uint8_t* p = nullptr;
  long nx = 0, ny = 0;
};

// Half the side of the boxes a tile is divided by its local means over: the
// shading changes little across them.
constexpr long kFlatteningBoxPixels = 16;

// A tile divided by its local means, its ratio spread over the grey levels
// about mid-grey: neither a gain nor a shading is left to correlate. On the
// raw tiles a shading of 40 % made the thinnest overlaps the best: at the
// edges of two tiles side by side the shading's profile across the edge is
// the same in both, whatever the content.
std::vector<std::uint8_t> flattened(const Grey& t);

// Normalised correlation of the tiles with the moving tile's origin at whole
// pixel (ux, uy) of the fixed tile, over their whole overlap there; NaN where
// the overlap is thinner than 2 x 1 pixels or flat.
double correlationAtShift(const Grey& f, const Grey& m, long ux, long uy);

// What a correlation surface of gx x gy shifts says about its peak. The
// surface is NaN where an overlap was flat; area: each shift's overlap in
// pixels (any unit the surface shares).
struct SurfaceReading
{
  bool found = false;
  long best = -1;  // the peak's index
  double peak = 0.0, median = 0.0, second = 0.0, standOut = 0.0, towardPerfect = 0.0;
  bool onEdge = false;
  // The box of shifts (surface indices, each axis) joined to the peak above
  // half its height over the median.
  long hill[2][2] = {{0, 0}, {0, 0}};
  // Whether any shift was searched away from the peak (outside its hill's box,
  // widened, over an overlap of leastSecondAreaShare of the peak's or more);
  // without one, second is the median and the peak stands out from it alone.
  bool awayMeasured = false;
};

// The peak, its median, and the best value away from it: outside the box
// around its hill, widened by a quarter of the hill's size and at least two
// shifts, among the shifts whose overlap holds at least leastSecondAreaShare
// of the peak's pixels (the correlation of a thinner overlap swings more by
// chance). standOut = (peak - second) / (peak - median); towardPerfect =
// (peak - second) / (1 - second).
SurfaceReading readSurface(const std::vector<double>& surface, const std::vector<double>& area, long gx, long gy,
                           double leastSecondAreaShare);

} // namespace VLNSeamSearch

#endif
