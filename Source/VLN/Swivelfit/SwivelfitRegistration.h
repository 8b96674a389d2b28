// Centred rigid registration of two slice mosaics, the toolkit side of the
// rotation worker: the settings of the two phases (angle first, then the
// centre of rotation for that angle), the optimizer's iteration observer and
// the console lines. It touches no archive and no engine state, so it can be
// run on any two images.
#pragma once

#include <itkCenteredRigid2DTransform.h>
#include <itkCommand.h>
#include <itkImage.h>
#include <itkImageRegistrationMethod.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMeanSquaresImageToImageMetric.h>
#include <itkRegularStepGradientDescentOptimizer.h>

#include <memory>
#include <string>

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Swivelfit/UncachedMeanSquaresImageToImageMetric.h"

namespace SwivelfitRegistration
{

using ImageType = itk::Image<unsigned char, 2>;
using ImportFilterType = itk::ImportImageFilter<unsigned char, 2>;
using TransformType = itk::CenteredRigid2DTransform<double>;
using OptimizerType = itk::RegularStepGradientDescentOptimizer;
// Every pixel of the fixed region without a per-pixel sample cache and the
// moving gradient in floats: a pair costs a few times its mosaics instead of
// some fifty times, for the same values. ToolkitMetricType is the toolkit's
// own form of the metric, kept to compare with.
using MetricType = UncachedMeanSquaresImageToImageMetric<ImageType, ImageType>;
using ToolkitMetricType = itk::MeanSquaresImageToImageMetric<ImageType, ImageType>;
using MetricBaseType = itk::ImageToImageMetric<ImageType, ImageType>;
using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;
using RegistrationType = itk::ImageRegistrationMethod<ImageType, ImageType>;

// The transform's five parameters, in order: angle (radians), centre x, centre y,
// translation x, translation y.
enum Parameter : unsigned int
{
  AngleParameter = 0,
  CentreXParameter = 1,
  CentreYParameter = 2,
  TranslationXParameter = 3,
  TranslationYParameter = 4,
  ParameterCount = 5
};

// About one degree: a larger turn between two consecutive slices means the
// registration went astray, so such a result is never stored.
constexpr double MaximumAngle = 0.01745;

// True for a finite angle of magnitude below MaximumAngle (either sign).
bool isAcceptedAngle(double radians);

// The middle of the image in microns: origin + size * spacing * 0.5.
void imageCentre(const ImageType* image, double centre[2]);

// Sets the transform's start (centre of the fixed image, the translation
// startTranslation in microns or none when it is null, angle 0 for the angle
// phase, startAngle for the centre phase) and the optimizer's settings of that
// phase. Phase 1 moves the angle and the translation together, so that a
// shift between the slices is not taken for a turn; the translation's scale
// is one over the fixed image's half diagonal, which weighs a micron of shift
// as a turn weighs a micron at the image's corners. The held scales pin their
// parameters, so phase 1 holds the centre and phase 2 moves only the centre.
void configurePhase(TransformType* transform, OptimizerType* optimizer, const ImageType* fixed,
                    bool findAngle, double startAngle, const double* startTranslation = nullptr);

// The fixed image's half diagonal in microns.
double halfDiagonal(const ImageType* image);

// How far, in pixels of the fixed image, a phase's translation may end from
// where the shift search started it (which is within `uncertaintyPixels`):
// further, the registration has walked into another match, and its turn is
// not told.
bool isAcceptedWalk(const double start[2], const double end[2], const ImageType* fixed,
                    double uncertaintyPixels);
constexpr double MaximumWalkPixels = 3.0;

// Work units for the metric of one registration when `workers` registrations
// run at once: the toolkit's default thread count (the machine's cores)
// shared out between them, at least one.
// A slice mosaic has millions of pixels, so the metric's per-iteration sum
// splits well over every core: one registration on all cores gives the best
// wall time at -t 1, and sharing the cores keeps -t N from running N times
// the machine's threads. setUpPhase gives the count to the registration as
// well as to the metric, since the registration hands its own count to the
// metric when it initialises.
unsigned int workUnitsPerRegistration(int workers);

// Creates each toolkit type of a registration once on the calling thread, and
// makes the toolkit's FFTW set-up of the shift search (VLNTransformPlanner.h),
// so that workers starting together find the toolkit's singletons made.
void prepareToolkit();

// The toolkit objects of one registration phase.
struct PhaseSetup
{
  MetricBaseType::Pointer metric;
  OptimizerType::Pointer optimizer;
  InterpolatorType::Pointer interpolator;
  TransformType::Pointer transform;
  RegistrationType::Pointer registration;
};

// Builds one phase ready to Update(): the mean-squares metric (a new
// MetricType unless another metric is given) on `workUnits` work units,
// linear interpolation, the moving image against the fixed one over the fixed
// image's whole buffered region, configurePhase's start and settings as the
// initial parameters. No observer is attached. May throw the toolkit's
// exceptions.
PhaseSetup setUpPhase(const ImageType* fixed, const ImageType* moving, bool findAngle,
                      double startAngle, unsigned int workUnits,
                      MetricBaseType* metric = nullptr, const double* startTranslation = nullptr);

struct PhaseResult
{
  bool ran = false;             // false: the toolkit raised an exception
  double parameters[ParameterCount] = {0.0, 0.0, 0.0, 0.0, 0.0};  // by Parameter
  double value = 0.0;
  unsigned int iterations = 0;
};

// One registration phase of the moving image against the fixed one over the
// fixed image's whole buffered region. A toolkit exception is caught here:
// "ExceptionObject caught !" and its printout go to standard error.
PhaseResult runPhase(const ImageType* fixed, const ImageType* moving, bool findAngle,
                     double startAngle, std::shared_ptr<IVLNProgress> progress,
                     unsigned int workUnits, const double* startTranslation = nullptr);

// "iteration<TAB>value<TAB>[p0, p1, p2, p3, p4]" in fixed notation, the five
// values one by one (the toolkit's array printer ignores stream flags).
std::string formatIterationLine(unsigned int iteration, double value, const double p[5]);

// The line after a phase: the iteration line, a tab and the angle in degrees.
std::string formatResultLine(const PhaseResult& result);

// Header of the observer's iteration table.
extern const char* const IterationHeader;

} // namespace SwivelfitRegistration

// Prints the optimizer's progress once per iteration and stops the optimizer
// once the run is cancelled. Every line is composed in a local stream and
// written in one call, so several workers never change each other's (or
// std::cout's) format state.
class CommandIterationUpdate : public itk::Command
{
public:
  using Self = CommandIterationUpdate;
  using Superclass = itk::Command;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  void Execute(itk::Object* caller, const itk::EventObject& event) override;
  void Execute(const itk::Object* caller, const itk::EventObject& event) override;

  bool headerPrinted = false;
  std::shared_ptr<IVLNProgress> progress;
  SwivelfitRegistration::OptimizerType* optimizer = nullptr;

protected:
  CommandIterationUpdate() = default;
};
