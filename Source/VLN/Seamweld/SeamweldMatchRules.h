// The match rules of a tile pair: from the plain numbers one registration
// gathers (its evidence) to a verdict, match or not, with the reason for the
// log line that names the pair. No images here: every rule reads numbers only,
// so that a rule can be changed, and tested on a table, without the others.
// docs/Seamweld.md states the rules as a table (rule, limit, why).
#pragma once

#include <limits>
#include <string>

namespace SeamweldRegistration
{

// A match is a peak of the normalised correlation over the shifts searched
// that stands out from the rest of that surface: (peak - best value away from
// the peak) / (peak - median of the surface) of at least this much. Noise
// scales every correlation of the surface alike, so the measure holds for any
// noise and contrast; a peak on the edge of the shifts searched is never a match.
constexpr double kLeastMatchStandOut = 0.3;
// A smooth photograph correlates highly at many shifts; where the tiles hold
// little noise the match still comes close to a perfect correlation: a peak
// that rises over the best value away from it by at least this fraction of
// the way from that value to 1 is a match too.
constexpr double kLeastTowardPerfect = 0.5;
// The correlation of a match is what noise leaves of a perfect one: the
// share of each overlap's variance that is not the tile's noise (the noise
// estimated from each whole tile). A peak below this fraction of it is chance,
// however it stands out; so are overlaps that, where the registration ended,
// correlate by less (a wrong peak the refinement settled by).
constexpr double kLeastShareOfExpected = 0.7;
// The optimizer refines the peak; ending farther than this (pixels, each
// axis) from it, it has left the match's basin.
constexpr double kMostRefinementPixels = 1.5;
// A smooth overlap's whole-pixel peak can lie a few pixels from the match,
// and the optimizer then walks over the peak's hill to it: ending on that
// hill and at most this far (pixels, each axis) from the peak, it starts
// again on the overlap there and must stay within kMostRefinementPixels.
// The hill of a smooth photograph can be a hundred pixels wide; a walk that
// long is no refinement.
constexpr double kMostWalkPixels = 4.0;
// A translation whose expected error (one standard deviation, pixels, from the
// overlap's residual noise and its detail) is larger cannot be trusted to
// place the pair within a pixel: a little past it, pairs of the photographs
// the rules were set on lay more than a pixel off.
constexpr double kMostUncertaintyPixels = 0.26;
// A translation of the finer run (see kFineSmoothingPixels) is taken up to
// this expected error (pixels); beyond kMostUncertaintyPixels it is a match
// only where the two halves of its overlap end within
// kMostFineHalvesApartPixels of each other: taken without its halves, a pair
// was accepted more than a pixel off, and such pairs have halves far apart.
constexpr double kMostFineUncertaintyPixels = 0.3;
constexpr double kMostFineHalvesApartPixels = 0.6;
// Up to this expected error a pair is a match still when the two halves of
// its overlap along its length, registered each on its own, end within
// kMostHalvesApartPixels of each other (the larger axis). The halves share no
// noise, so that how far apart they end shows the error the whole may have:
// the pairs over a pixel off at such expected errors had halves farther apart
// than this, while wider limits let such a pair through.
constexpr double kMostCheckedUncertaintyPixels = 0.35;
constexpr double kMostHalvesApartPixels = 0.35;
// A pair registered on overlaps that lost their local means (tiles of unlike
// brightness, see flattenedPlanes) is a match only where the two halves of
// its overlap end within this of each other, whatever its expected error: what
// is left of a smooth overlap without its local means is largely the two
// tiles' rounding to grey levels, which differs between them and which the
// expected error counts as detail. Such pairs placed more than a pixel off at
// small expected errors had halves farther apart than this; a tighter limit
// names many more right pairs under exposure.
constexpr double kMostFlattenedHalvesApartPixels = 0.85;
// The halves are registered for every translation placed past the plain
// limit and within the checked one; a fine translation is taken only within
// its own limit, so that limit must lie between the two for its halves to be
// registered.
static_assert(kMostUncertaintyPixels < kMostFineUncertaintyPixels &&
                kMostFineUncertaintyPixels <= kMostCheckedUncertaintyPixels,
              "a fine translation past the plain limit must have its halves registered");
static_assert(kMostRefinementPixels < kMostWalkPixels, "a walk started again must be one the first run may make");

// What one pair's registration found, in plain numbers. NaN: not measured.
struct Evidence
{
  // The correlation search: where its peak lies (pixels the translation
  // stands for), whether on the edge of the shifts searched, the peak's
  // correlation, the best value away from it and how the peak stands out.
  double peakAt[2] = {0.0, 0.0};
  bool peakOnEdge = false;
  double peak = std::numeric_limits<double>::quiet_NaN();
  double second = std::numeric_limits<double>::quiet_NaN();
  double standOut = std::numeric_limits<double>::quiet_NaN();
  double towardPerfect = std::numeric_limits<double>::quiet_NaN();
  // The least overlap searched (pixels, each axis), for the reason's words.
  long leastOverlap[2] = {0, 0};
  // The correlation a match reaches under the tiles' noise, and that of the
  // two overlaps, brought to one brightness, where the registration ended.
  double expected = std::numeric_limits<double>::quiet_NaN();
  double correlation = std::numeric_limits<double>::quiet_NaN();
  // The refinement: how far it went from where it started (pixels, the
  // larger axis), whether it started again where it had ended off the peak,
  // whether that second run ran out of its iterations, and whether it ended
  // in the correlation peak's basin (at endedAt, pixels).
  double walk = 0.0;
  bool startedAgain = false;
  bool outOfIterations = false;
  bool inPeakBasin = true;
  double endedAt[2] = {0.0, 0.0};
  // The placement: its expected error (pixels, one standard deviation),
  // whether the fine registration gave it, and how far apart the two halves
  // of the overlap ended (pixels; NaN where they were not registered).
  double uncertainty = std::numeric_limits<double>::quiet_NaN();
  bool fine = false;
  double halvesApart = std::numeric_limits<double>::quiet_NaN();
  // Whether the translation was registered on overlaps that lost their local
  // means (their halves are then registered up to the checked limit).
  bool flattened = false;
};

struct Verdict
{
  bool match = false;
  std::string reason;  // why it is no match; empty for a match
};

// A figure as the reasons give it: three significant digits.
std::string figure(double v);

// The rules, in the order the reason names the first that fails.
Verdict judge(const Evidence& e);

// What the registration does next, by the same limits:
// - a first run that ended on the peak's hill farther than the refinement
//   may go, but within a walk, or that ran out of iterations, starts again
//   where it ended;
bool startsAgain(double walk, bool onHill, bool outOfIterations);
// - a placement rougher than a match must be is registered once more on the
//   finer detail, and that translation is taken where it stays within the
//   first one's expected error and places the pair within its own limit;
bool wantsFineRun(double uncertainty);
bool takesFineRun(double fineWalk, double firstUncertainty, double fineUncertainty);
// - a placement past the plain limit and within the checked one, or within
//   the checked one on overlaps that lost their local means, has the two
//   halves of its overlap registered (past it the placement names the pair).
bool wantsHalves(double uncertainty, bool flattened = false);

} // namespace SeamweldRegistration
