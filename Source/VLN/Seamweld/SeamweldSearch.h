// The correlation search of a tile pair: the normalised correlation of the
// two whole tiles at every whole-pixel shift that keeps the least overlap, by
// transforms, and its peak, which seeds the refinement.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"

#include <vector>

namespace SeamweldRegistration
{

// The search compares every whole-pixel shift of the moving tile at which the
// two tiles still overlap by at least this fraction of their overlap as taken,
// along each axis (and never by less than kLeastOverlapPixels), the moving tile
// keeping the side of the fixed one it was taken on. Below that the overlap is
// too thin to tell a match from chance.
constexpr double kLeastOverlapFraction = 0.25;
constexpr long kLeastOverlapPixels = 2;
// ... and moved from where it was taken by at most this fraction of the tile's
// size along each axis: farther is no stage error, and every shift searched
// is one more chance for a smooth photograph to correlate by accident.
constexpr double kReachFraction = 1.0 / 3.0;
// Points of the largest transform the search takes: past it both tiles are
// averaged over blocks of pixels for the search (the peak is then taken again
// among the full-detail shifts of its block before the optimizer starts).
constexpr double kSearchTransformPoints = 1u << 19;
// The best value away from the peak is taken among the shifts whose overlap
// holds at least this share of the peak's pixels: the correlation of a
// thinner overlap swings more by chance, so that its best says less about
// whether the peak stands out, and under noise it named right pairs.
constexpr double kLeastSecondAreaShare = 0.5;
// An overlap whose grey values vary by less than this (the variance of the
// blocks' grey levels over the overlap, per block) is flat: it has no
// correlation worth a name.
constexpr double kLeastOverlapVariance = 1e-3;
// What the search found: the moving tile's origin in whole pixels of the
// fixed tile at the peak, and how the peak stands out.
struct Peak
{
  bool found = false;
  long u[2] = {0, 0};
  double peak = 0.0, second = 0.0, median = 0.0, standOut = 0.0, towardPerfect = 0.0;
  bool onEdge = false;
  // The shifts (full detail, each axis) of the box around the peak's hill:
  // those joined to it above half its height over the surface's median.
  long hill[2][2] = {{0, 0}, {0, 0}};
  long least[2] = {0, 0};
  long block = 1;
  // The surface itself: gx x gy shifts of blocks, the first at block shift
  // lo, NaN where an overlap is flat; best: the peak's index in it.
  std::vector<double> surface;
  long lo[2] = {0, 0};
  long gx = 0, gy = 0, best = -1;
};

// The ascent that finds a shift's basin steps to the best shift within this
// many of it (each axis): a smooth overlap under noise leaves small bumps on
// the surface's hill, which a step to the best neighbour alone stops at (a
// right pair of a smooth specimen was so named).
constexpr long kBasinStep = 2;

// Whether the moving tile's origin at pixel u (of the fixed tile, fractional)
// lies in the correlation peak's basin: whether the steepest ascent over the
// surface from the shift nearest u (in steps of up to kBasinStep shifts) reaches the peak.
bool inPeakBasin(const Peak& p, const double u[2]);
// Whether it lies on the box of the peak's hill, to the nearest whole shift.
bool onPeakHill(const Peak& p, const double u[2]);

// The normalised correlation of the whole fixed tile f and moving tile m at
// every whole-pixel shift that leaves them the least overlap, computed by
// transforms (the products of every shift at once; the sums of each overlap
// from sums over rectangles), and the peak among them. o: the moving tile's
// origin as taken in pixels of the fixed tile; taken: the overlap as taken.
// The block images and the peak's full-detail shifts are computed on up to
// `threads` threads; the peak is the same on any count.
Peak searchPeak(const Pixels& f, const Pixels& m, const double o[2], const long taken[2], unsigned threads = 1);

} // namespace SeamweldRegistration
