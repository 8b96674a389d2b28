// The mean-squares refinement of one tile pair: the toolkit's mean-squares
// metric, an interpolator of the moving overlap and the regular-step
// optimizer over a translation, set up once for the pair and then run on each
// pair of overlaps it is given.
#pragma once

#include "VLN/Seamweld/SeamweldGrid.h"

#include <itkMacro.h>

#include <string>

namespace SeamweldRegistration
{

// The optimizer's longest and shortest steps, in pixels of the tiles. It
// starts from the whole-pixel peak of the correlation search, so its first
// step need only reach across the pixel that remains.
constexpr double kMaximumStepPixels = 1.0;
constexpr double kMinimumStepPixels = 0.001;

// How the metric takes the moving overlap between its pixels: linearly, by
// the toolkit's cubic B-spline (order 3, its own prefilter), or by its
// windowed sinc (Lanczos window, radius 3). Linear interpolation averages
// the moving tile's noise away between pixels, which draws mean squares
// toward half-pixel shifts; the band-limited forms keep nearly all of it. The
// engine interpolates linearly (its smoothing takes that pull); the others
// are there to be measured against it.
enum class Interpolation
{
  linear,
  bspline,
  sinc
};

struct RefinerSetup
{
  Interpolation interpolation = Interpolation::linear;
  double maximumStepPixels = kMaximumStepPixels;
  double minimumStepPixels = kMinimumStepPixels;
  // The tiles' pixel size (microns, each axis): the registration works in microns.
  double spacing[2] = {1.0, 1.0};
  unsigned int workUnits = 1;
};

// Where one run ended. ok false: the toolkit stopped it, and stopped says why
// in this suite's words.
struct Refined
{
  bool ok = false;
  double found[2] = {0.0, 0.0};  // translation, microns
  int iterations = 0;
  float value = 0.0f;
  bool outOfIterations = false;
  std::string stopped;
};

class Refiner
{
public:
  explicit Refiner(const RefinerSetup& setup);
  // Registers the moving overlap against the fixed one from translation
  // `from` (microns), by toolkit objects of its own (made anew for every
  // run, so that no run inherits another's state). The toolkit's own text
  // of an error it stops on goes to standard error ("ExceptionObject
  // caught !" and its printout).
  Refined run(FloatImageType* fixed, FloatImageType* moving, const double from[2]) const;

private:
  RefinerSetup setup;
};

// A toolkit error in this suite's words: what stopped the registration,
// without the toolkit's class names and object addresses.
std::string stoppedBecause(const itk::ExceptionObject& err);

} // namespace SeamweldRegistration
