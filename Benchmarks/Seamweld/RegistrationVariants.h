// The ways of registering a pair that the reach measurement compares with
// the engine's: each built here from the engine's stages, so that the engine
// itself keeps one path. The engine's own way is registerOverlap unchanged.
#pragma once

#include "VLN/Seamweld/SeamweldRegistration.h"

#include <string>

namespace VLNBench
{

struct RegistrationVariant
{
  // How the metric interpolates the moving overlap.
  SeamweldRegistration::Interpolation interpolation = SeamweldRegistration::Interpolation::linear;
  // Every run on the narrower smoothing (kFineSmoothingPixels), without the
  // finer run's resampling.
  bool narrow = false;
  // Whether the finer run and the halves are taken.
  bool finerRun = true;
  bool halves = true;
  // Every pair's finer run taken, wherever it ends, where it places the pair at all.
  bool polish = false;

  bool isEngine() const;
  // Reads one option of the measurement's command line ("--narrow",
  // "--no-finer-run", "--no-halves", "--polish"; "--interpolation" with its
  // value linear, bspline or sinc); false where the option is none of these.
  bool takeFlag(const std::string& option);
  bool takeOption(const std::string& option, const std::string& value);
};

// The pair registered the variant's way, on one work unit.
SeamweldRegistration::Result registerVariant(const SeamweldRegistration::ImageType* fixedImage,
                                             const SeamweldRegistration::ImageType* movingImage,
                                             const SeamweldRegistration::Overlap& overlap,
                                             const RegistrationVariant& variant);

} // namespace VLNBench
