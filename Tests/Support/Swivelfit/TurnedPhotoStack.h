// Experiments of slices cut from a grey photograph, each turned and shifted
// against the one before by known amounts, for the rotation registration's
// tests and measurements on real image content. The experiment's layout
// (settings file, "_meta.xml", stage positions with their errors, tiles at
// whole or fractional positions, truth file) is VLNTestExperiment's; every
// tile is then cut again from the photograph (sampled between its pixels by
// cubic interpolation) or from the continuous texture, turned and shifted,
// with the camera's noise added.
#ifndef VLN_TESTS_SUPPORT_SWIVELFIT_TURNEDPHOTOSTACK_H
#define VLN_TESTS_SUPPORT_SWIVELFIT_TURNEDPHOTOSTACK_H

#include <array>
#include <string>
#include <vector>

#include "Support/Archives/Texture.h"
#include "Support/Experiment/SampleExperiment.h"

namespace VLNTestSwivelfit
{

struct TurnedPhotoStack
{
  // Binary 8-bit PGM, larger than the mosaic by the turns' and shifts' reach;
  // empty: the continuous texture of `texture`, sampled exactly wherever a
  // pixel lies (no interpolation of its own to tell apart from the programs').
  std::string photograph;
  VLNTest::TextureSpec texture;
  // Per slice of plan.slices: its turn in radians and its shift in mosaic
  // pixels against the slice before (the first slice's are against the
  // photograph). Slice k shows photograph point c + R(-A_k)(p - S_k - c) at
  // mosaic pixel p, A_k and S_k the sums up to k, c the mosaic's centre; a
  // positive turn is clockwise on the screen (y down), as the registration
  // stores it.
  std::vector<double> turns;
  std::vector<std::array<double, 2>> shifts;
  double noise = 0.0;  // grey levels, standard deviation, every tile its own
};

// Writes the experiment (plan.tileNoiseGrey and plan.rotationDegrees are not
// used) and returns 0, or a negative value with a line on standard error when
// the photograph cannot be read, is too small, or the experiment cannot be
// written. `truth` receives the experiment's truth with each slice's
// relativeAngleRadians set to its turn.
int makeTurnedPhotoStack(VLNTestExperiment::ExperimentPlan plan, const TurnedPhotoStack& stack,
                         VLNTestExperiment::ExperimentTruth& truth);

} // namespace VLNTestSwivelfit

#endif
