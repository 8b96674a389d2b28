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
// starts from the best whole-pixel shift of the coarse search, so its first
// step need only reach across the pixel that remains.
const double kMaximumStepPixels = 1.0;
const double kMinimumStepPixels = 0.001;
// Half the width of the coarse search, in pixels of each axis: the whole-pixel
// shifts within it are compared by mean squares before the optimizer starts.
// It is cut to half the overlap's size along each axis, so that every shift
// compared keeps at least half the overlap.
const int kSearchPixels = 32;
// Sampled pixels times shifts the coarse search may compare; past it the fixed
// crop is sampled every few pixels (shifts stay whole pixels of full detail).
const double kSearchBudget = 2.5e7;
// A match: the two overlaps' normalised correlation at the translation found.
const double kLeastMatchCorrelation = 0.8;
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
  int searchPixels = kSearchPixels;  // 0: the optimizer starts at the positions as taken
};

struct Result
{
  // True: the registration found the overlap's match, in translation. False
  // with toolkitFailure false: the pair is not aligned (no overlap, no pixel
  // grid, an overlap without structure, no match) and the translation is (0, 0),
  // the stage offset.
  bool ok = false;
  // The registration itself failed (a toolkit exception, no translation).
  bool toolkitFailure = false;
  double translation[2] = {0.0, 0.0};
  int iterations = 0;
  float bestValue = 0.0f;
  // Normalised correlation of the two overlaps at the translation the
  // optimizer ended at; NaN when it was not measured.
  double correlation = std::numeric_limits<double>::quiet_NaN();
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

// Crops both images to the overlap and registers the moving crop against
// the fixed crop by translation: the best whole-pixel shift by mean squares
// within the search, then the optimizer from there. The result is a match only
// when both crops hold structure and correlate at the translation found.
// Every toolkit exception is caught: the result then says why, holds
// translation (0, 0) and marks a toolkit failure.
// "ExceptionObject caught !" and the exception's printout go to standard error.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits = 1,
                       const Options& options = Options());

} // namespace SeamweldRegistration
