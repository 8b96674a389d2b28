// The overlaps of one refinement, as mean squares compares them: where each
// tile's part of the overlap lies, its brightness brought to the other's and
// its smoothing (and, for the fine run, its finer resampling); and each
// tile's noise.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"

#include <vector>

namespace SeamweldRegistration
{

// Both overlaps are smoothed by a Gaussian of this standard deviation
// (pixels) before the optimizer registers them. Linear interpolation averages
// the moving tile's noise away between pixels, which draws mean squares
// toward half-pixel shifts; on smooth photographs that pull outweighs the
// detail under a narrower Gaussian. At 2 pixels neighbouring noise values are
// nearly alike, and the detail of such photographs is coarser still.
constexpr double kSmoothingPixels = 2.0;
// The finer run (see wantsFineRun) smooths both overlaps by this narrower
// Gaussian (pixels), which keeps the finer detail the wider one averages
// away, and resamples the moving overlap kFineUpsampling times as finely
// between its pixels (Lanczos, three lobes): the moving noise the linear
// interpolation then averages is nearly alike at neighbouring places, and its
// pull toward the half-pixel shifts stays small. What pull remains is part of
// the run's expected error (uncertaintyAt).
constexpr double kFineSmoothingPixels = 1.0;
constexpr long kFineUpsampling = 4;
// Pixels of the overlap the registration leaves out along each of its edges,
// where the smoothing takes fewest pixels and the tiles' noise counts most;
// fewer where less than kLeastCropPixels would remain.
constexpr long kEdgePixels = 2;
constexpr long kLeastCropPixels = 4;
// The moving crop reaches this many pixels past the overlap on every side
// (where its tile has them), so that every fixed pixel stays in it while the
// optimizer moves.
constexpr long kMarginPixels = 2;
// Half the width (pixels) of the boxes whose means the brightness of the two
// overlaps is compared and flattened by (flattenedPlanes): wide enough that
// the means hold off the tiles' noise, narrow enough to follow a shading.
constexpr long kBrightnessBoxPixels = 32;
// Overlaps whose fitted gain stays this close to 1 everywhere (and whose
// offset stays within this share of the mean) are compared as they are, so
// that tiles of one brightness keep all their detail, the coarse too, which
// smooth low-contrast specimens are placed by.
constexpr double kMostGainDifference = 0.002;
// So are overlaps whose fit the tiles' noise explains: its correction, summed
// in squares over the core against the variance of a pixel's difference,
// stays within this chi-square of seven degrees of freedom (a false alarm of
// 0.1 % on tiles of one brightness). Under noise the local means of tiles of
// one brightness depart by more than kMostGainDifference, and levelled they
// would lose the coarse detail they are placed by.
constexpr double kMostBrightnessChiSquare = 24.32;
// The variance (grey levels squared) a pixel's difference has at least: two
// tiles' rounding to whole grey levels.
constexpr double kLeastDifferenceVariance = 2.0 / 12.0;
// A tile's overlap at the pair's one brightness, over a box of the tile
// (x0, y0, nx, ny; pixel coordinates of the tile, at() takes them too).
struct Plane
{
  std::vector<float> v;
  long x0 = 0, y0 = 0, nx = 0, ny = 0;
  double ox = 0.0, oy = 0.0;  // the tile's first pixel centre, microns
  double sx = 1.0, sy = 1.0;
  float at(long x, long y) const { return v[static_cast<size_t>((y - y0) * nx + x - x0)]; }
  Crop crop(const long start[2], const long size[2]) const
  {
    Crop c;
    c.v.resize(static_cast<size_t>(size[0] * size[1]));
    for (long y = 0; y < size[1]; ++y)
    {
      for (long x = 0; x < size[0]; ++x) { c.v[static_cast<size_t>(y * size[0] + x)] = at(start[0] + x, start[1] + y); }
    }
    c.shape.nx = size[0];
    c.shape.ny = size[1];
    c.shape.ox = ox + static_cast<double>(start[0]) * sx;
    c.shape.oy = oy + static_cast<double>(start[1]) * sy;
    c.shape.sx = sx;
    c.shape.sy = sy;
    return c;
  }
};

// The regions of both tiles one refinement takes, in pixels of each tile:
// the fixed crop (the overlap less its edges), the moving crop (that and a
// margin, so that every fixed pixel stays in it while the optimizer moves)
// and the core (the whole overlap, which both tiles hold) each is smoothed
// and flattened within.
struct Regions
{
  long fixedStart[2] = {0, 0}, size[2] = {0, 0};
  long marginStart[2] = {0, 0}, marginSize[2] = {0, 0};
  long fixedCore[2] = {0, 0}, movingCore[2] = {0, 0}, coreSize[2] = {0, 0};
};

// The regions with the moving tile's origin at whole pixel u of the fixed
// tile, or, where taken is given (fixed start, moving start, size), at the
// overlap as taken. half 0 or 1: only that half of the overlap along axis
// splitAxis (the core stays whole, so that the halves are smoothed as the
// whole is).
Regions regionsAt(const Pixels& fixedTile, const Pixels& movingTile, const long u[2], const long (*taken)[2],
                  int half, int splitAxis);

// Both tiles' overlaps at one brightness, so that mean squares compares
// their structure: a gain, an offset or a smooth shading of either tile then
// moves no translation. The local means of both cores (the overlap at the
// whole-pixel shift, the same size in both tiles; boxes of
// kBrightnessBoxPixels about each pixel) decide: fitted as
// fixed = a(x, y) moving + b, a a quadratic over the core, the tiles are of
// one brightness where the fit stays by a = 1, b = 0 or the tiles' noise
// explains it, and are then compared as they are. Otherwise the moving tile is
// scaled by the ratio of the two local means and both lose their local means.
// The fit only decides: fitted from the pixels, it scaled the moving overlap
// down with its correlation, and applied to the means it took up part of a
// smooth overlap's detail. Pixels within `reach` outside a core take the
// figures of the nearest core pixel.
// gain: the ratio's mean over the core, which the moving noise takes too.
// noise: the deviation of a pixel's difference between the tiles (grey
// levels), which the fit is weighed against.
// brightness: raw takes both parts as they are, fitted decides by the fit,
// matched brings them to one brightness whatever the fit. True where they
// lost their local means.
// remainder: where the match lies past the whole-pixel shift of the cores
// (pixels of the fixed tile, the moving tile's origin less that shift); the
// fit then compares both tiles read that far toward each other.
enum class Brightness
{
  raw,
  fitted,
  matched
};
bool flattenedPlanes(const Pixels& fixedTile, const Pixels& movingTile, const long fixedCore[2],
                     const long movingCore[2], const long coreSize[2], long reach, Brightness brightness,
                     double noise, Plane& fixedOut, Plane& movingOut, double& gain,
                     const double remainder[2] = nullptr);

// The Gaussian of kSmoothingPixels (fine: kFineSmoothingPixels) along one
// axis, out to three deviations, its weights summing to 1 (2 r + 1 of them,
// the centre at r).
const std::vector<double>& smoothingKernel(bool fine);

// The share of a white noise's variance that linear interpolation keeps at a
// phase p (0-1) between two pixels: the weights (1 - p) and p give
// (1 - p)^2 + p^2 = 1 - 2 p (1 - p).
double interpolatedShare(double p);

// A region of a tile smoothed by the Gaussian of smoothingKernel(fine), as an image
// of floats that keeps its place in microns. Within the core (the overlap,
// which both tiles hold) the Gaussian is narrowed where the core ends, alike
// on both sides of a pixel, so that it takes only pixels of the core and stays
// centred on its pixel: both tiles' cores are then smoothed alike, and an
// overlap that ends between the pixels of one tile is not drawn toward the
// whole-pixel shift where both cores end together. Pixels outside the core
// are taken as they are.
FloatImageType::Pointer smoothedRegion(const Plane& t, const long start[2], const long size[2],
                                       const long coreStart[2], const long coreSize[2], bool fine);

// An image resampled factor times as finely between its pixels along each
// axis by a Lanczos kernel of three lobes, over the same extent in microns:
// its pixels at whole multiples of factor are the image's own. Near the
// edges the weights that fall inside are taken, scaled to sum to 1.
FloatImageType::Pointer upsampled(const FloatImageType* in, long factor);

// The standard deviation of a tile's noise (grey levels), from the response
// of the mask that cancels every plane and ridge of a smooth image (Immerkaer
// 1996), over every second row: from the mean response, to which detail
// finer than a few pixels adds, and from the median response, which the
// edges and specks of a photograph leave alone (its noise-free parts then
// give next to none).
struct Noise
{
  double mean = 0.0;
  double median = 0.0;
};

// The tile's noise from every other row's Laplacian response, on up to
// `threads` threads (the figures are the same on any count).
Noise noiseOf(const Pixels& t, unsigned threads = 1);

} // namespace SeamweldRegistration
