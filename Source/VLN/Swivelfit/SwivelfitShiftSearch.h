// The whole-pixel shift between the two mosaics of a slice pair, where the
// angle registration starts: a slice moved against the one before by a hand
// correction or a stage offset must not be taken for a turn, and a gradient
// descent from no shift finds the wrong turn once the shift passes a few
// pixels. The mosaics are reduced until the long side fits a small grid and
// searched over every shift whose overlap holds at least half the largest
// overlap (the toolkit's masked FFT normalized correlation), then the shift is
// refined at finer reductions by a local search of the same correlation.
#pragma once

#include "VLN/Swivelfit/SwivelfitRegistration.h"

namespace SwivelfitShiftSearch
{

// Correlation a shift's peak must reach to be taken; below it the two mosaics
// do not show the same specimen, and no turn can be told.
constexpr double MinimumCorrelation = 0.3;

struct Shift
{
  bool found = false;
  // The translation t of T(x) = x + t, fixed points to moving points, in
  // microns: moving(x + t) shows what fixed(x) shows.
  double microns[2] = {0.0, 0.0};
  // The same in pixels of the fixed image, and how many pixels it may be off
  // (half the reduction of the finest level searched).
  double pixels[2] = {0.0, 0.0};
  double uncertaintyPixels = 0.0;
  double correlation = 0.0;  // normalized correlation at the shift, reduced mosaics
};

// Both images of the same size, spacing and origin (the pair's mosaics). Pixels
// of grey 0 (no tile there) take no part. Not found when no shift with enough
// overlap reaches MinimumCorrelation. May throw the toolkit's exceptions.
Shift findShift(const SwivelfitRegistration::ImageType* fixed,
                const SwivelfitRegistration::ImageType* moving);

} // namespace SwivelfitShiftSearch
