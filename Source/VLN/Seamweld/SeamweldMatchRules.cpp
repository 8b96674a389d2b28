// The match rules of a tile pair, from its evidence to a verdict.
#include "VLN/Seamweld/SeamweldMatchRules.h"

#include <cmath>
#include <sstream>

namespace SeamweldRegistration
{

// The stream's default format counts significant digits, not decimals: 0.12345 gives 0.123, and
// 1234.5 gives 1.23e+03.
std::string figure(double v)
{
  std::ostringstream s;
  s.precision(3);
  s << v;
  return s.str();
}

// The chain stops at the first rule that fails, so the order decides which reason is logged.
// Evidence left at its defaults is no match: its NaN peak fails the second rule.
Verdict judge(const Evidence& e)
{
  std::ostringstream why;
  why << "no match in the overlap: ";
  const std::string at = "(" + figure(e.peakAt[0]) + ", " + figure(e.peakAt[1]) + ") pixels";
  const std::string searched = "the shifts that keep " + std::to_string(e.leastOverlap[0]) + " x " +
                               std::to_string(e.leastOverlap[1]) + " pixels of overlap";
  const std::string best = "the best correlation (" + figure(e.peak) + " at " + at + ")";
  // Comparisons are written so that a figure that is no number fails them.
  if (e.peakOnEdge)
  {
    why << best << " lies on the edge of " << searched;
  }
  else if (!(e.peak >= kLeastShareOfExpected * e.expected))
  {
    // With an expected correlation of 0.8 the floor is 0.7 x 0.8 = 0.56, so a peak of 0.5 ends
    // here.
    why << best << " is less than " << kLeastShareOfExpected << " of the " << figure(e.expected)
        << " that a match reaches under the tiles' noise";
  }
  else if (!(e.correlation >= kLeastShareOfExpected * e.expected))
  {
    why << "the overlaps correlate by only " << figure(e.correlation) << " where the registration ended, less than "
        << kLeastShareOfExpected << " of the " << figure(e.expected) << " that a match reaches under the tiles' noise";
  }
  else if (!(e.standOut >= kLeastMatchStandOut || e.towardPerfect >= kLeastTowardPerfect))
  {
    // Either measure is enough: a peak of 0.95 over a second of 0.88 goes 0.07 / 0.12 = 0.58 of
    // the way to 1 and passes even with a low standOut.
    why << best << " does not stand out from the rest of " << searched << " (the best away from it is "
        << figure(e.second) << ": the peak rises over that by " << figure(e.standOut)
        << " of its height over their median and by " << figure(e.towardPerfect)
        << " of the way to a perfect correlation, a match by " << kLeastMatchStandOut << " or " << kLeastTowardPerfect << ")";
  }
  else if (!(e.walk <= kMostRefinementPixels))
  {
    if (e.startedAgain)
    {
      why << "the registration, started again where it had ended off the correlation peak at " << at
          << ", went on by " << figure(e.walk) << " pixels";
    }
    else
    {
      why << "the registration ended " << figure(e.walk) << " pixels from the correlation peak at " << at;
    }
  }
  else if (e.startedAgain && e.outOfIterations)
  {
    why << "the registration, started again where it had ended off the correlation peak at " << at
        << ", did not settle within its iterations";
  }
  else if (!e.inPeakBasin)
  {
    why << "the registration ended at (" << figure(e.endedAt[0]) << ", " << figure(e.endedAt[1])
        << ") pixels, outside the basin of the correlation peak at " << at;
  }
  else if (!std::isfinite(e.uncertainty))
  {
    why << "its detail does not fix the placement along both axes";
  }
  else if (!(e.uncertainty <= kMostUncertaintyPixels || (e.fine && e.halvesApart <= kMostFineHalvesApartPixels) ||
             (e.uncertainty <= kMostCheckedUncertaintyPixels && e.halvesApart <= kMostHalvesApartPixels)))
  {
    // An error of 0.3 with halves 0.5 apart passes only as a fine translation. That branch sets no
    // limit on the error itself; takesFineRun does. Past the plain limit, NaN halves fail both
    // other branches.
    why << "its noise and detail place the tiles only to within " << figure(e.uncertainty)
        << " pixels (one standard deviation), a match to within " << kMostUncertaintyPixels << " or less";
  }
  // Halves the toolkit could not register give no check.
  else if (e.flattened && e.halvesApart > kMostFlattenedHalvesApartPixels)
  {
    // This comparison is not negated as the others are, so a NaN halvesApart skips this branch and
    // the pair is a match.
    why << "brought to one brightness, the two halves of the overlap place the tiles " << figure(e.halvesApart)
        << " pixels apart, a match within " << kMostFlattenedHalvesApartPixels;
  }
  else
  {
    return Verdict{true, std::string()};
  }
  return Verdict{false, why.str()};
}

bool startsAgain(double walk, bool onHill, bool outOfIterations)
{
  // On the hill a walk of 2.5 starts again; one of 1.0 does so only when out of iterations, and
  // one of 5 or NaN never.
  return walk <= kMostWalkPixels && ((walk > kMostRefinementPixels && onHill) || outOfIterations);
}

bool wantsFineRun(double uncertainty)
{
  // An infinite error would pass the comparison alone; judge has its own reason for it.
  return uncertainty > kMostUncertaintyPixels && std::isfinite(uncertainty);
}

bool takesFineRun(double fineWalk, double firstUncertainty, double fineUncertainty)
{
  // After a first error of 0.4, a fine run that moved 0.3 and has an error of 0.28 is taken; one
  // that moved 0.5 is not.
  return fineWalk <= firstUncertainty && fineUncertainty <= kMostFineUncertaintyPixels;
}

bool wantsHalves(double uncertainty, bool flattened)
{
  // An error of 0.3 asks for halves, 0.2 only when flattened, 0.4 or NaN never. Keep these limits
  // in step with judge, which reads the halves.
  return uncertainty <= kMostCheckedUncertaintyPixels && (uncertainty > kMostUncertaintyPixels || flattened);
}

} // namespace SeamweldRegistration
