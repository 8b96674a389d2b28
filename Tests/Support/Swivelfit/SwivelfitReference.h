// Reference runs of the rotation registration: the two mosaics of a slice pair
// as the engine hands them to its worker, and the worker's two phases run with
// either the engine's metric or the toolkit's own, giving the angle and centre
// the worker would store. Tests and the benchmark compare the two metrics with
// them.
#ifndef VLN_TESTS_SUPPORT_SWIVELFIT_SWIVELFITREFERENCE_H
#define VLN_TESTS_SUPPORT_SWIVELFIT_SWIVELFITREFERENCE_H

#include <string>

#include "VLN/Swivelfit/SwivelfitRegistration.h"

namespace VLNTestSwivelfit
{

struct PairMosaics
{
  bool ok = false;
  SwivelfitRegistration::ImageType::Pointer fixed;
  SwivelfitRegistration::ImageType::Pointer moving;
  double scaling = 0.0;  // microns per pixel in x
};

// Opens the archive, assembles both mosaics over the frames' overlap with the
// engine's readImageData and wraps them as the worker does.
PairMosaics loadPairMosaics(const std::string& archive, int fixedSlice, int movingSlice,
                            const std::string& record = "Zeiss Image");

enum class Metric
{
  Engine,                // SwivelfitRegistration::MetricType as the worker sets it up (gradient interpolated)
  EngineNearestGradient, // SwivelfitRegistration::MetricType with the toolkit's nearest-pixel gradient
  Toolkit                // SwivelfitRegistration::ToolkitMetricType
};

// What the worker stores for a new pair record after its two phases.
struct StoredRotation
{
  bool complete = false;
  double angle = 0.0;                 // radians
  double centre[2] = {0.0, 0.0};      // microns
  double translation[2] = {0.0, 0.0}; // microns
  unsigned int iterations[2] = {0, 0};  // of each phase
};

// The shift search, phase 1 from angle 0 and that shift, the angle and walk
// tests, phase 2 from the accepted angle and translation, the same tests;
// complete only when the shift was found and both phases ran and kept their
// angle and translation (else the pair is left not aligned), with phase 2's
// angle, centre and translation.
StoredRotation registerAsTheWorker(const SwivelfitRegistration::ImageType* fixed,
                                   const SwivelfitRegistration::ImageType* moving, Metric metric,
                                   unsigned int workUnits);

} // namespace VLNTestSwivelfit

#endif
