// The registration of one tile pair by translation, as a short sequence of
// parts, each in a file of its own:
// - the overlap as taken, from the tiles' positions and pixel size (here);
// - the correlation search over every whole-pixel shift (SeamweldSearch);
// - each refinement's overlaps, brought to one brightness and smoothed
//   (SeamweldOverlaps), refined by mean squares (SeamweldRefiner);
// - the expected error of where a refinement ended (SeamweldPlacement);
// - the match rules, from the plain numbers gathered to a verdict with its
//   reason (SeamweldMatchRules).
// The pair worker reads the verdict, the translation and the reason; the
// evidence and the trace are figures for the tests and the reach measurement.
// It touches no archive and no shared state.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"
#include "VLN/Seamweld/SeamweldMatchRules.h"
#include "VLN/Seamweld/SeamweldOverlaps.h"
#include "VLN/Seamweld/SeamweldRefiner.h"
#include "VLN/Seamweld/SeamweldSearch.h"

#include <itkIndex.h>
#include <itkSize.h>

#include <limits>
#include <string>

namespace SeamweldRegistration
{

// Work units of one pair registration when `workers` register at once, by
// the run's rule (VLNThreadShares) on the toolkit's default as it stands: a
// run gives its workers its own shares (Seamweld::threadShares). They go to
// every toolkit object of the registration and to the pair's own steps (its
// correlation search, its tiles' noise, the smoothing of its overlaps).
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

// Below this spread (standard deviation, grey levels) a tile's part of the
// overlap holds nothing to register.
constexpr double kLeastContrast = 0.5;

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
  // How the metric interpolates the moving overlap, whether every run takes
  // the overlaps smoothed by the narrower Gaussian (kFineSmoothingPixels,
  // without the finer resampling), and whether the finer run and the halves
  // are taken.
  Interpolation interpolation = Interpolation::linear;
  bool narrow = false;
  bool finerRun = true;
  bool halves = true;
  // Every pair's finer run taken, whatever it ends at.
  bool polish = false;
};

// Figures of a registration that no rule reads (NaN: not measured).
struct Trace
{
  // The search: the surface's median and the averaging block.
  double median = std::numeric_limits<double>::quiet_NaN();
  long block = 1;
  // Where the optimizer started and where it ended (microns), also for a
  // pair that is no match.
  double start[2] = {0.0, 0.0};
  double found[2] = {0.0, 0.0};
  // The fine registration, taken or not: how far it went from where the
  // first ended (pixels, the larger axis), its translation (microns) and its
  // expected error (pixels).
  double fineWalk = std::numeric_limits<double>::quiet_NaN();
  double fineFound[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double fineUncertainty = std::numeric_limits<double>::quiet_NaN();
  // Where the registration on the tiles as they are ended (microns), before
  // the pair's own brightness step (whether the translation taken was
  // registered on overlaps that lost their local means: Evidence::flattened).
  double rawFound[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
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
  std::string failure;
  // 1 or 2 when the fixed or the moving tile's part of the overlap has no
  // structure, and that part's spread in grey levels.
  int featureless = 0;
  double contrast = 0.0;
  Evidence evidence;
  Trace trace;
};

// Creates each toolkit object type of a registration once, on the calling
// thread: the toolkit makes its process-wide singletons (object factories,
// the random generator of the metric) on first use without a lock, so
// workers that start together must find them made. Safe to call repeatedly.
void prepareToolkit();

// Registers the moving tile against the fixed tile by translation: the
// correlation search's peak refined by mean squares on the overlap there,
// judged by the match rules. The result is a match only when both tiles hold
// structure where they overlap as taken and every rule holds.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits = 1,
                       const Options& options = Options());

} // namespace SeamweldRegistration
