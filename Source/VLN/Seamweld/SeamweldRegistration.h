// Translation registration of the overlap of two neighbouring tiles: the
// overlap geometry taken from the tiles' positions as taken, the crops of both
// tiles to it and the mean-squares translation registration itself. The
// pair worker uses it; it touches no archive and no shared state.
#pragma once

#include <itkImage.h>
#include <itkIndex.h>
#include <itkSize.h>

#include <limits>
#include <string>

namespace SeamweldRegistration
{

using ImageType = itk::Image<unsigned char, 2>;
// The overlaps as the optimizer registers them: smoothed, in floats.
using FloatImageType = itk::Image<float, 2>;

// Work units given to every toolkit object of one pair registration, for a
// run of `workers` engine workers. ITK 5's metric splits its sum over the
// overlap by itself, one work unit per core by default (the machine's cores
// unless ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS says otherwise), and all
// registrations share the toolkit's one thread pool; with several workers
// that fan-out only adds queueing and fork/join waits. Measured with
// bench_seamweld_workunits and bench_seamweld (1388x1040 tiles, 10 %
// overlap, 8 cores, 15 pairs):
// - one worker: 106-110 ms per pair with 1 work unit, 51-65 ms with 8 on a
//   quiet machine (93 against 100 ms under load); a whole slice 1.39 s with
//   8 against 1.68 s with 1;
// - four workers: 27-38 ms per pair with 1 unit against 28-32 ms with 4 or 8
//   on a quiet machine, and 28 against 71-86 ms under load; a slice 0.56 s
//   with 1 unit against 1.04 s with 2 (cores / workers).
// So a lone worker takes the toolkit's default and every worker of a
// multi-worker run registers on its own thread: the best wall time at -t 1
// and at -t N alike.
unsigned int workUnitsFor(int workers);

// Overlap of the fixed tile at origin (P, Q) and the moving tile at (R, S),
// both width x height pixels of spacingX x spacingY microns, and the regions
// of interest of both tiles in pixels.
struct Overlap
{
  bool overlaps = false;
  // False when the positions or the spacing give no pixel grid (not finite
  // numbers, or pixel indices past the toolkit's range); overlaps is then false.
  bool grid = true;
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;  // microns
  long fixedStart[2] = {0, 0};
  long movingStart[2] = {0, 0};
  long size[2] = {0, 0};
};

// The optimizer's longest and shortest steps, in pixels of the tiles. It
// starts from the whole-pixel peak of the correlation search, so its first
// step need only reach across the pixel that remains.
const double kMaximumStepPixels = 1.0;
const double kMinimumStepPixels = 0.001;
// The search compares every whole-pixel shift of the moving tile at which the
// two tiles still overlap by at least this fraction of their overlap as taken,
// along each axis (and never by less than kLeastOverlapPixels), the moving tile
// keeping the side of the fixed one it was taken on. Below that the overlap is
// too thin to tell a match from chance.
const double kLeastOverlapFraction = 0.25;
const long kLeastOverlapPixels = 2;
// ... and moved from where it was taken by at most this fraction of the tile's
// size along each axis: farther is no stage error, and every shift searched
// is one more chance for a smooth photograph to correlate by accident.
const double kReachFraction = 1.0 / 3.0;
// Points of the largest transform the search takes: past it both tiles are
// averaged over blocks of pixels for the search (the peak is then taken again
// among the full-detail shifts of its block before the optimizer starts).
const double kSearchTransformPoints = 1u << 19;
// A match is a peak of the normalised correlation over the shifts searched
// that stands out from the rest of that surface: (peak - best value away from
// the peak) / (peak - median of the surface) of at least this much. Noise
// scales every correlation of the surface alike, so the measure holds for any
// noise and contrast; a peak on the edge of the shifts searched is never a match.
const double kLeastStandOut = 0.3;
// The best value away from the peak is taken among the shifts whose overlap
// holds at least this share of the peak's pixels: the correlation of a
// thinner overlap swings more by chance, so that its best says less about
// whether the peak stands out (on six photographs under noise, 83 of the 106
// right pairs named for not standing out were so named over thinner overlaps
// alone).
const double kLeastSecondAreaShare = 0.5;
// A smooth photograph correlates highly at many shifts; where the tiles hold
// little noise the match still comes close to a perfect correlation: a peak
// that rises over the best value away from it by at least this fraction of
// the way from that value to 1 is a match too.
const double kLeastTowardPerfect = 0.5;
// The correlation of a match is what noise leaves of a perfect one: the
// share of each overlap's variance that is not the tile's noise (the noise
// estimated from each whole tile). A peak below this fraction of it is chance,
// however it stands out.
const double kLeastShareOfExpected = 0.7;
// The optimizer refines the peak; ending farther than this (pixels, each
// axis) from it, it has left the match's basin.
const double kMostRefinementPixels = 1.5;
// A smooth overlap's whole-pixel peak can lie a few pixels from the match,
// and the optimizer then walks over the peak's hill to it: ending on that
// hill and at most this far (pixels, each axis) from the peak, it starts
// again on the overlap there and must stay within kMostRefinementPixels.
// The hill of a smooth photograph can be a hundred pixels wide; a walk that
// long is no refinement.
const double kMostWalkPixels = 4.0;
// Both overlaps are smoothed by a Gaussian of this standard deviation
// (pixels) before the optimizer registers them. Linear interpolation averages
// the moving tile's noise away between pixels, which draws mean squares
// toward half-pixel shifts; on smooth photographs that pull outweighs the
// detail (a 1-pixel Gaussian left pairs 0.5-0.9 px off at an expected error
// of 0.1 px). At 2 pixels neighbouring noise values are nearly alike and the
// pull is a tenth of that, while the detail of such photographs is coarser.
const double kSmoothingPixels = 2.0;
// Where that registration places the pair only less exactly than
// kMostUncertaintyPixels, it runs once more from where it ended, on overlaps
// smoothed by this narrower Gaussian (pixels), which keeps the finer detail
// the wider one averages away, with the moving overlap resampled
// kFineUpsampling times as finely between its pixels (Lanczos, three lobes):
// the moving noise the linear interpolation then averages is nearly alike at
// neighbouring places, and its pull toward the half-pixel shifts stays small.
// That fine registration is taken only where it ends within the first one's
// expected error of where that ended and places the pair within
// kMostFineUncertaintyPixels itself, its expected error holding the pull that
// remains. Started at the peak instead, or taken wherever it ends within half
// a pixel, it left pairs of smooth photographs 1.0-3.7 px off at expected
// errors of 0.17-0.28 px; without the pull in its expected error, the worst
// of eleven photographs no rule was set on lay 0.94 px off (0.78 px with it,
// as without the fine registration).
const double kFineSmoothingPixels = 1.0;
const long kFineUpsampling = 4;
// A fine translation is taken up to this expected error (pixels); beyond
// kMostUncertaintyPixels it is a match only where the two halves of its
// overlap (registered as for kMostHalvesApartPixels) end within
// kMostFineHalvesApartPixels of each other. Every pair more than a pixel off
// had halves 0.69 px or more apart; taken up to 0.3 px without the halves, a
// pair of a photograph no rule was set on was accepted 1.17 px off (halves
// 1.22 px apart).
const double kMostFineUncertaintyPixels = 0.3;
const double kMostFineHalvesApartPixels = 0.6;
// Pixels of the overlap the registration leaves out along each of its edges
// (fewer where less than four pixels would remain), where the smoothing takes
// fewest pixels and the tiles' noise counts most. Kept in, three pairs of a
// smooth photograph cut at fractional offsets were accepted 1.05-1.3 px off.
const long kEdgePixels = 2;
// A translation whose expected error (one standard deviation, pixels, from the
// overlap's residual noise and its detail) is larger cannot be trusted to
// place the pair within a pixel. Measured on six photographs cut at whole and
// at fractional offsets, the worst accepted pair lands 0.78 px off; at 0.28
// px it is 1.0 px, and at 0.3 px two pairs land 1.07 and 1.2 px off.
const double kMostUncertaintyPixels = 0.25;
// Up to this expected error a pair is a match still when the two halves of
// its overlap along its length, registered each on its own, end within
// kMostHalvesApartPixels of each other (the larger axis). The halves share no
// noise, so that how far apart they end shows the error the whole may have.
// On the six photographs the rules were set on, every pair up to 0.6 px of
// expected error that lay over a pixel off had halves 0.69 px or more apart;
// passed by these limits, no pair lands farther than 0.61 px from the truth
// there and 0.73 px on eleven other photographs (at 0.4 and 0.4 one pair of
// those lands 1.02 px off).
const double kMostCheckedUncertaintyPixels = 0.35;
const double kMostHalvesApartPixels = 0.3;
// Half the width (pixels) of the box whose local mean each overlap loses
// before mean squares compares them, and over which the moving overlap's
// contrast is fitted to the fixed one's: what a gain, an offset and an
// objective's shading leave is smooth over it. Raw grey values let a 2 %
// difference of exposure walk a pair 3 px off, and opposite shading ramps
// pull every pair together along its axis.
const long kFlatteningPixels = 32;
// Below this spread (standard deviation, grey levels) a tile's part of the
// overlap holds nothing to register.
const double kLeastContrast = 0.5;

Overlap computeOverlap(double P, double Q, double R, double S, double spacingX, double spacingY,
                       int width, int height);
// The same for square pixels of `spacing` microns.
Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height);

// How a registration searches; the defaults are the engine's.
struct Options
{
  double maximumStepPixels = kMaximumStepPixels;
  double minimumStepPixels = kMinimumStepPixels;
  // False: the optimizer starts at the positions as taken instead of the
  // correlation peak (the match is still decided by the peak).
  bool startAtPeak = true;
};

struct Result
{
  // True: the registration found the overlap's match, in translation. False:
  // the pair is not aligned (no overlap, no pixel grid, an overlap without
  // structure, no match, a registration the toolkit stopped), failure says
  // why and the translation is (0, 0), the stage offset.
  bool ok = false;
  double translation[2] = {0.0, 0.0};
  int iterations = 0;
  float bestValue = 0.0f;
  // Normalised correlation of the two overlaps at the translation the
  // optimizer ended at; NaN when it was not measured.
  double correlation = std::numeric_limits<double>::quiet_NaN();
  // The search: the peak's correlation, the best value away from it, the
  // surface's median and how far the peak stands out (NaN: not searched); the
  // least overlap searched (pixels, each axis), the averaging block and
  // whether the peak lay on the edge of the shifts searched.
  // The correlation a match reaches under the tiles' noise (NaN: not measured).
  double expected = std::numeric_limits<double>::quiet_NaN();
  // Expected error of the translation found, pixels (one standard deviation).
  double uncertainty = std::numeric_limits<double>::quiet_NaN();
  // How far apart the two halves of the overlap place the pair (pixels, the
  // larger axis); NaN where the expected error needed no such check.
  double halvesApart = std::numeric_limits<double>::quiet_NaN();
  // Whether the fine registration gave the translation, and how far it went
  // from where the first ended (pixels, the larger axis; NaN where it did
  // not run).
  bool fine = false;
  double fineWalk = std::numeric_limits<double>::quiet_NaN();
  // The fine registration's translation (microns) and expected error
  // (pixels), taken or not; NaN where it did not run.
  double fineFound[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double fineUncertainty = std::numeric_limits<double>::quiet_NaN();
  double peak = std::numeric_limits<double>::quiet_NaN();
  double second = std::numeric_limits<double>::quiet_NaN();
  double median = std::numeric_limits<double>::quiet_NaN();
  double standOut = std::numeric_limits<double>::quiet_NaN();
  long leastOverlap[2] = {0, 0};
  long block = 1;
  bool peakOnEdge = false;
  // Where the optimizer started and where it ended (microns), also for a pair
  // that is no match.
  double start[2] = {0.0, 0.0};
  double found[2] = {0.0, 0.0};
  // 1 or 2 when the fixed or the moving tile's part of the overlap has no structure.
  int featureless = 0;
  double contrast = 0.0;     // that part's spread in grey levels
  std::string failure;        // why it failed, for the log line naming the pair
};

// Creates each toolkit object type of a registration once, on the calling
// thread: the toolkit makes its process-wide singletons (object factories,
// the random generator of the metric) on first use without a lock, so
// workers that start together must find them made. Safe to call repeatedly.
void prepareToolkit();

// Registers the moving tile against the fixed tile by translation: the
// normalised correlation of the two tiles at every whole-pixel shift that keeps
// the least overlap (by transforms), its peak cropped to the overlap there and
// refined by the mean-squares optimizer. The result is a match only when both
// tiles hold structure where they overlap as taken, the peak stands out from
// the surface, lies inside the shifts searched, and the optimizer stays by it.
// Every toolkit exception is caught: the result then says why, holds
// translation (0, 0) and marks a toolkit failure.
// "ExceptionObject caught !" and the exception's printout go to standard error.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits = 1,
                       const Options& options = Options());

} // namespace SeamweldRegistration
