// The registration of one tile pair by translation, built as the image
// toolkit builds a registration: its parts are separate objects and steps,
// each set up and then run, each taking what it needs and returning what the
// next one reads, none reaching into another's state:
// - the checks of the overlap as taken (here);
// - the correlation search over every whole-pixel shift (SeamweldSearch),
//   whose peak seeds
// - the refinements: each cuts both overlaps at a whole-pixel shift, brings
//   them to one brightness and smooths them (SeamweldOverlaps), and refines
//   the translation by mean squares (SeamweldRefiner);
// - the expected error of where a refinement ended (SeamweldPlacement);
// - the match rules, from the plain numbers gathered to a verdict with its
//   reason (SeamweldMatchRules).
// registerOverlap is the engine's one sequence of these stages. The stages
// are declared after it, so that a test or a measurement can run them in
// another order or leave one out without a branch through the engine.
// The pair worker reads the verdict, the translation and the reason; the
// evidence and the trace are figures for the tests and the reach measurement.
// Nothing here touches an archive or shared state.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"
#include "VLN/Seamweld/SeamweldMatchRules.h"
#include "VLN/Seamweld/SeamweldOverlaps.h"
#include "VLN/Seamweld/SeamweldRefiner.h"
#include "VLN/Seamweld/SeamweldSearch.h"

#include <itkIndex.h>
#include <itkSize.h>

#include <functional>
#include <limits>
#include <string>

namespace SeamweldRegistration
{

// Work units given to every toolkit object of one pair registration, for a
// run of `workers` engine workers. The metric splits its sum over the overlap
// by itself, one work unit per core by default, and all registrations share
// the toolkit's one thread pool: a lone worker gains from that fan-out, while
// the workers of a run of several only queue and wait for each other in the
// pool. So a lone worker takes the toolkit's default and every worker of a
// multi-worker run registers on its own thread. The pair's own steps (its
// correlation search, its tiles' noise, the smoothing of its overlaps) take
// as many threads.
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

Overlap computeOverlap(double P, double Q, double R, double S, double spacingX, double spacingY,
                       int width, int height);
// The same for square pixels of `spacing` microns.
Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height);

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
  // The finer run, taken or not: how far it went from where the first ended
  // (pixels, the larger axis), its translation (microns) and its expected
  // error (pixels).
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
// workers that start together must find them made. The same for the FFTW
// set-up whose lock the pair search plans under (VLNTransformPlanner.h).
// Safe to call repeatedly.
void prepareToolkit();

// Registers the moving tile against the fixed tile by translation: the
// correlation search's peak refined by mean squares on the overlap there,
// judged by the match rules. The result is a match only when both tiles hold
// structure where they overlap as taken and every rule holds.
Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits = 1);

// ---------------------------------------------------------------------------
// The stages, in the order registerOverlap runs them.

// The tile pair as every stage after the checks reads it.
struct TilePair
{
  Pixels fixedTile, movingTile;
  double sx = 1.0, sy = 1.0;  // the fixed tile's pixel size, microns
  // The moving tile's origin as taken, in pixels of the fixed tile.
  double origin[2] = {0.0, 0.0};
  // The threads the pair's own steps may take: the registration's work units.
  unsigned threads = 1;
  // How far apart two translations (microns) lie, in pixels (the larger axis).
  double apart(const double a[2], const double b[2]) const;
  // Where translation t (microns) puts the moving tile's origin, in pixels of
  // the fixed tile, and the whole pixel nearest to that.
  void originAt(const double t[2], double u[2]) const;
  void wholeShift(const double t[2], long shift[2]) const;
};

// Below this spread (standard deviation, grey levels) a tile's part of the
// overlap holds nothing to register.
constexpr double kLeastContrast = 0.5;

// The checks of the overlap as taken: a pixel grid, an overlap of a pixel or
// more that both tiles hold, and structure in both tiles' parts of it. ok
// false: failure says why (featureless and contrast as in Result).
struct Checked
{
  bool ok = false;
  TilePair pair;
  std::string failure;
  int featureless = 0;
  double contrast = 0.0;
};
Checked checkOverlap(const ImageType* fixedImage, const ImageType* movingImage, const Overlap& overlap,
                     unsigned int workUnits);

// The correlation search, and the translation its peak stands for (microns),
// where the refinements start: fine detail gives mean squares a basin of a
// few pixels, and from the positions as taken a stage error of more leaves
// the optimizer in a neighbouring minimum.
struct Searched
{
  Peak peak;
  double seed[2] = {0.0, 0.0};
  double peakAt[2] = {0.0, 0.0};  // the same in pixels
};
Searched search(const TilePair& pair, const Overlap& overlap);

// How a refinement's overlaps are smoothed: by the narrower Gaussian
// (kFineSmoothingPixels) instead of the wider one, and with the moving
// overlap resampled kFineUpsampling times as finely.
struct Preparation
{
  bool narrow = false;
  bool resampled = false;
};
// The engine's: every run on the wider Gaussian, the finer run on the
// narrower one, resampled for the metric's linear interpolation.
constexpr Preparation kPlainPreparation{false, false};
constexpr Preparation kFinerPreparation{true, true};

// One refinement: both overlaps cut at a whole-pixel shift (regions),
// brought to one brightness, smoothed and registered.
struct Refinement
{
  Refined run;
  Regions regions;
  Crop fixedCrop, movingCrop;
  FloatImageType::Pointer fixedSmooth;
  Preparation preparation;
  // Whether the overlaps lost their local means (tiles of unlike
  // brightness), and the moving overlap's scale against the raw tile, which
  // its noise takes too.
  bool flattened = false;
  double gain = 1.0;
};

// The refinements of one pair, set up once: its tiles, their noise, the
// refiner (metric, interpolator and optimizer over a translation) and how the
// plain runs and the finer run prepare their overlaps. Every run reads this
// set-up and nothing else.
class PairRefinement
{
public:
  PairRefinement(const TilePair& pair, const RefinerSetup& setup, Preparation plain = kPlainPreparation,
                 Preparation finer = kFinerPreparation);
  // The refiner's set-up the engine gives a pair: the toolkit's default steps
  // in the pair's pixels, linear interpolation, `workUnits` work units.
  static RefinerSetup engineSetup(const TilePair& pair, unsigned int workUnits);

  const TilePair& pair() const { return tiles; }
  // A refinement of the overlaps cut at `regions`, from translation `from`
  // (microns); finer: prepared as the finer run.
  Refinement run(const Regions& regions, const double from[2], Brightness brightness, bool finer = false) const;
  // The same with the moving tile's origin at whole pixel `shift` of the
  // fixed tile; half 0 or 1: only that half of the overlap along `axis`.
  Refinement runAt(const long shift[2], const double from[2], Brightness brightness, bool finer = false,
                   int half = -1, int axis = 0) const;
  // The expected error of where a refinement ended (pixels; infinite where
  // the toolkit stopped it).
  double uncertaintyOf(const Refinement& r) const;
  // The share of each overlap's variance that is not the tile's noise: what
  // the correlation of a match comes to under that noise.
  double expectedCorrelation(const Refinement& r) const;
  // Whether the brightness of the two overlaps, compared where translation
  // `found` puts them, differs by more than the tiles' noise explains.
  bool brightnessDiffers(const double found[2]) const;

private:
  TilePair tiles;
  Noise fixedNoise, movingNoise;
  Refiner refiner;
  Preparation plain, finer;
  // The deviation of a pixel's difference between the tiles' noise, from the
  // medians, which a photograph's detail leaves alone.
  double differenceNoise() const;
};

// Where the registration stands between its refinement stages: the
// refinement it takes (its iterations those of every run taken), how far
// that walked (pixels: from the peak, or from where it started again),
// whether it started again, and where the run on the tiles as they are ended
// (microns). stopped: the toolkit stopped a run the registration needs, and
// the pair is no match, like any miss; every later stage passes such a
// course on as it is.
struct Course
{
  Refinement taken;
  double walk = 0.0;
  bool startedAgain = false;
  double rawFound[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  std::string stopped;
};

// The first refinement: at the peak's whole-pixel shift, from the seed, on
// the tiles as they are.
Course refineAtPeak(const PairRefinement& refinements, const Searched& searched);
// A first run that walked over the peak's hill or ran out of iterations
// starts again where it ended, on the overlap there (see startsAgain).
Course startAgain(const PairRefinement& refinements, const Searched& searched, Course course);
// The brightness of the two overlaps judged where the run on the tiles as
// they are ended; where it differs, the pair registered again on overlaps
// brought to one brightness.
Course levelBrightness(const PairRefinement& refinements, const Searched& searched, Course course);
// A refinement on overlaps that lost their local means, ended nearer another
// whole-pixel shift than the one it was cut at, taken once more there.
Course settle(const PairRefinement& refinements, Course course);

// Where a course ended and how exactly it places the pair; and the finer run,
// taken or not (NaN: not run, or stopped).
struct Placement
{
  Refinement taken;
  double uncertainty = std::numeric_limits<double>::quiet_NaN();
  // Whether the run before the finer one ran out of its iterations.
  bool outOfIterations = false;
  bool fine = false;
  double fineWalk = std::numeric_limits<double>::quiet_NaN();
  double fineFound[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double fineUncertainty = std::numeric_limits<double>::quiet_NaN();
};
Placement place(const PairRefinement& refinements, const Course& course);
// The finer run from where the placement ended, and the placement with its
// figures noted or with it taken. A finer run the toolkit stops leaves the
// placement as it was.
Refinement runFiner(const PairRefinement& refinements, const Placement& placed);
Placement notedFiner(const PairRefinement& refinements, Placement placed, const Refinement& fine);
Placement tookFiner(Placement placed, const Refinement& fine);
// The engine's finer run: a placement rougher than a match must be is
// registered once more on the finer detail, and that translation taken where
// the rules say (see wantsFineRun, takesFineRun).
Placement refineFiner(const PairRefinement& refinements, Placement placed);

// How far apart the two halves of the overlap along its length end (pixels,
// the larger axis), each registered on its own from where the placement
// ended; NaN where the toolkit could not register one (no check).
double halvesApart(const PairRefinement& refinements, const Placement& placed);
// The engine's halves: registered where the rules want them (see
// wantsHalves), NaN elsewhere.
double checkHalves(const PairRefinement& refinements, const Placement& placed);

// The placement's figures, the correlation where it ended, the halves and
// the verdict of the match rules, in the result of a registration that ran.
void judgeMatch(const PairRefinement& refinements, const Searched& searched, const Placement& placed,
                double halvesApart, Result& result);

// What the stages found, noted in the result as they find it, so that a pair
// that ends early keeps the figures gathered so far. True where the
// registration goes on: the overlap passed its checks, the search found a
// peak, the course was not stopped.
bool noteChecks(const Checked& checked, Result& result);
bool noteSearch(const Searched& searched, Result& result);
bool noteCourse(const Course& course, Result& result);

// Runs stages that write a result. Where the toolkit or the library throws,
// the result is a miss in this suite's words, and the toolkit's own text
// goes to standard error ("ExceptionObject caught !" and its printout).
Result guardedRun(const std::function<void(Result&)>& stages);

} // namespace SeamweldRegistration
