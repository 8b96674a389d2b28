// Centred rigid registration of two slice mosaics and its console output.
#include "VLN/Swivelfit/SwivelfitRegistration.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include <itkDataObject.h>
#include <itkMultiThreaderBase.h>

#include "VLN/Alignment/VLNFirstUse.h"
#include "VLN/Alignment/VLNTransformPlanner.h"

namespace SwivelfitRegistration
{

// Runs one optimizer phase of a centred rigid registration between two images, looking either for
// the angle with the translation or for the centre of rotation. runPhase builds the toolkit
// objects through setUpPhase, which has configurePhase set the start values and step rules, then
// attaches an observer and copies the final five parameters out. The observer prints a line per
// iteration and is also the way a cancel request reaches the optimizer. The acceptance tests are
// separate functions that runPhase does not apply, so a phase that ran is not yet an accepted one.
const char* const IterationHeader = "Iter\tValue\t\tRads \t\tCenter (X Y)         \tTrans  (X Y)";

namespace
{
// The toolkit takes these step lengths as float values; kept so to give the
// same double values the optimizer has always been handed.
const double AngleMaximumStep = static_cast<double>(0.017f);
// In radians: steps start at 0.017, about 0.97 degrees, and the search ends once they shrink below
// 1.745e-5, about 0.001 degrees.
const double AngleMinimumStep = static_cast<double>(1.745e-5f);
const double CentreMinimumStep = static_cast<double>(0.0001f);
// A parameter scale that holds its parameter practically still: the angle phase holds
// the centre, the centre phase the angle and the translation. A moved parameter's
// scale is 1.
const double AnglePhaseHeldScale = 1e6;
// The optimizer divides each gradient component by its scale, so a huge scale leaves almost no
// movement in that parameter. It is not an exact lock.
const double CentrePhaseHeldScale = 1e14;
const double MovedScale = 1.0;
// The centre phase's own optimizer settings; the angle phase keeps the toolkit's
// gradient magnitude tolerance and relaxation factor.
const double CentreMaximumStep = 10.0;
// Under this gradient magnitude the centre phase stops. The relaxation factor below shortens the
// step each time the direction turns back: 10, then 7, then 4.9.
const double CentreGradientMagnitudeTolerance = 0.5;
const double CentreRelaxationFactor = 0.7;
// Both phases.
const unsigned long PhaseIterations = 200;
} // namespace

// Creates one object of each listed toolkit type, so that their first-use setup is done here and
// not inside a phase. It belongs before the first worker starts.
void prepareToolkit()
{
  VLNCreateEachOnce<ImageType, ImportFilterType, TransformType, OptimizerType, MetricType,
                    MetricType::GradientImageType, RecursiveGaussianGradientDetail::LineFilter,
                    InterpolatorType, RegistrationType>([] { itk::DataObject::GetGlobalReleaseDataFlag(); });
  // The shift search's masked correlation runs on the toolkit's FFTW.
  VLNTransformPlanner::prepare();
}

// The sign does not matter and the limit itself is refused. NaN and infinity, which a diverged
// optimizer can return, are refused as well.
bool isAcceptedAngle(double radians)
{
  return std::isfinite(radians) && std::fabs(radians) < MaximumAngle;
}

void imageCentre(const ImageType* image, double centre[2])
{
  const ImageType::PointType& origin = image->GetOrigin();
  const ImageType::SpacingType& spacing = image->GetSpacing();
  const ImageType::SizeType& size = image->GetLargestPossibleRegion().GetSize();
  for (unsigned int d = 0; d < 2; ++d)
  {
    // Worked per axis in physical units: origin 10, 100 pixels and spacing 2 give 10 + 100 * 2 *
    // 0.5 = 110. The image's direction matrix is not applied.
    centre[d] = origin[d] + static_cast<double>(size[d]) * spacing[d] * 0.5;
  }
}

double halfDiagonal(const ImageType* image)
{
  const ImageType::SpacingType& spacing = image->GetSpacing();
  const ImageType::SizeType& size = image->GetLargestPossibleRegion().GetSize();
  return 0.5 * std::hypot(static_cast<double>(size[0]) * spacing[0], static_cast<double>(size[1]) * spacing[1]);
}

// Measures the distance between the two points in pixels of the fixed image, each axis by its own
// spacing: a move of (6, 8) at spacing 2 is (3, 4), a walk of 5 pixels. The caller's uncertainty
// widens the limit, and a walk that is not finite fails.
bool isAcceptedWalk(const double start[2], const double end[2], const ImageType* fixed,
                    double uncertaintyPixels)
{
  const ImageType::SpacingType& spacing = fixed->GetSpacing();
  const double walk = std::hypot((end[0] - start[0]) / spacing[0], (end[1] - start[1]) / spacing[1]);
  return std::isfinite(walk) && walk <= uncertaintyPixels + MaximumWalkPixels;
}

// Both phases start with the centre at the middle of the fixed image, and a null startTranslation
// means no shift. The angle phase ignores startAngle and begins at 0.
void configurePhase(TransformType* transform, OptimizerType* optimizer, const ImageType* fixed,
                    bool findAngle, double startAngle, const double* startTranslation)
{
  double c[2];
  imageCentre(fixed, c);
  TransformType::InputPointType centre;
  centre[0] = c[0];
  centre[1] = c[1];
  TransformType::OutputVectorType translation;
  translation.Fill(0.0);
  if (startTranslation != nullptr)
  {
    translation[0] = startTranslation[0];
    translation[1] = startTranslation[1];
  }
  transform->SetCenter(centre);
  transform->SetTranslation(translation);

  // Each branch below must fill all five entries, because the array starts without defined values.
  OptimizerType::ScalesType scales(transform->GetNumberOfParameters());
  if (findAngle)
  {
    transform->SetAngle(0.0);
    scales[AngleParameter] = MovedScale;
    scales[CentreXParameter] = AnglePhaseHeldScale;
    scales[CentreYParameter] = AnglePhaseHeldScale;
    const double diagonal = halfDiagonal(fixed);
    // Turning by a small angle moves a corner by that angle times the half diagonal, so this scale
    // lets shift and turn advance at comparable rates. An image of 600 x 800 at spacing 1 has a
    // half diagonal of 500 and a scale of 0.002. An empty image falls back to 1 instead of
    // dividing by zero.
    scales[TranslationXParameter] = diagonal > 0.0 ? 1.0 / diagonal : 1.0;
    scales[TranslationYParameter] = scales[TranslationXParameter];
    optimizer->SetMaximumStepLength(AngleMaximumStep);
    optimizer->SetMinimumStepLength(AngleMinimumStep);
  }
  else
  {
    // The centre affects the mapping only through a turn: at an angle of 0 its gradient is zero
    // and this phase has nothing to follow. The angle found earlier therefore has to be passed in.
    transform->SetAngle(startAngle);
    scales[AngleParameter] = CentrePhaseHeldScale;
    scales[CentreXParameter] = MovedScale;
    scales[CentreYParameter] = MovedScale;
    scales[TranslationXParameter] = CentrePhaseHeldScale;
    scales[TranslationYParameter] = CentrePhaseHeldScale;
    optimizer->SetMaximumStepLength(CentreMaximumStep);
    optimizer->SetMinimumStepLength(CentreMinimumStep);
    optimizer->SetGradientMagnitudeTolerance(CentreGradientMagnitudeTolerance);
    optimizer->SetRelaxationFactor(CentreRelaxationFactor);
  }
  optimizer->SetScales(scales);
  optimizer->SetNumberOfIterations(PhaseIterations);
  optimizer->MinimizeOn();
}

unsigned int workUnitsPerRegistration(int workers)
{
  // The toolkit's global default: the machine's cores unless the user set
  // ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS.
  unsigned int cores = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  if (cores < 1) { cores = 1; }
  if (workers < 1) { workers = 1; }
  // Shares the cores among the workers, rounding down: 16 cores and 5 workers give 3 units each,
  // while 4 cores and 8 workers give 0, raised to 1. The checks above keep the divisor positive.
  unsigned int units = cores / static_cast<unsigned int>(workers);
  return units < 1 ? 1 : units;
}

// Connects the parts but does not start the optimizer; that takes an Update on the returned
// registration. A metric passed in is used with its own settings, apart from the work-unit count,
// and gradient interpolation is switched on only for the one made here.
PhaseSetup setUpPhase(const ImageType* fixed, const ImageType* moving, bool findAngle,
                      double startAngle, unsigned int workUnits, MetricBaseType* metric,
                      const double* startTranslation)
{
  PhaseSetup phase;
  if (metric != nullptr) { phase.metric = metric; }
  else
  {
    MetricType::Pointer own = MetricType::New();
    own->SetInterpolateGradient(true);
    phase.metric = own;
  }
  phase.optimizer = OptimizerType::New();
  phase.interpolator = InterpolatorType::New();
  phase.transform = TransformType::New();
  phase.registration = RegistrationType::New();

  // The registration hands its own work-unit count to the metric when it
  // initialises, so both get the count.
  phase.metric->SetNumberOfWorkUnits(workUnits);
  RegistrationType* registration = phase.registration;
  registration->SetNumberOfWorkUnits(workUnits);
  registration->SetMetric(phase.metric);
  registration->SetOptimizer(phase.optimizer);
  registration->SetInterpolator(phase.interpolator);
  registration->SetTransform(phase.transform);
  registration->SetFixedImage(fixed);
  registration->SetMovingImage(moving);
  registration->SetFixedImageRegion(fixed->GetBufferedRegion());

  configurePhase(phase.transform, phase.optimizer, fixed, findAngle, startAngle, startTranslation);
  // Must follow configurePhase: the registration starts from this copy of the parameters, so later
  // changes to the transform would not move the starting point.
  registration->SetInitialTransformParameters(phase.transform->GetParameters());
  return phase;
}

// Sets ran only after every value has been copied, so a toolkit exception or a short parameter
// list reports a failed phase. Other exception types pass through to the caller. A cancelled phase
// ends normally with ran true and the last position reached, so the caller has to check for
// cancellation itself.
PhaseResult runPhase(const ImageType* fixed, const ImageType* moving, bool findAngle,
                     double startAngle, std::shared_ptr<IVLNProgress> progress,
                     unsigned int workUnits, const double* startTranslation)
{
  PhaseResult result;
  if (workUnits < 1) { workUnits = 1; }
  try
  {
    PhaseSetup phase = setUpPhase(fixed, moving, findAngle, startAngle, workUnits, nullptr, startTranslation);
    const OptimizerType::Pointer& optimizer = phase.optimizer;
    const RegistrationType::Pointer& registration = phase.registration;

    CommandIterationUpdate::Pointer observer = CommandIterationUpdate::New();
    observer->progress = progress;
    observer->optimizer = optimizer;
    optimizer->AddObserver(itk::IterationEvent(), observer);

    registration->Update();

    const RegistrationType::ParametersType& p = registration->GetLastTransformParameters();
    // Guards the fixed-length copy below from reading past the end of the returned array.
    if (p.GetSize() < ParameterCount)
    {
      std::cerr << "ExceptionObject caught !\n"
                << "The registration returned " << p.GetSize() << " parameters instead of "
                << ParameterCount << "." << std::endl;
      return result;
    }
    for (unsigned int i = 0; i < ParameterCount; ++i) { result.parameters[i] = p[i]; }
    result.value = optimizer->GetValue();
    result.iterations = optimizer->GetCurrentIteration();
    result.ran = true;
  }
  catch (itk::ExceptionObject& err)
  {
    std::ostringstream msg;
    // The whole message is built first and written in one call, which keeps it together when
    // several workers report at once.
    msg << "ExceptionObject caught !\n" << err << "\n";
    std::cerr << msg.str();
    std::cerr.flush();
    result.ran = false;
  }
  return result;
}

std::string formatIterationLine(unsigned int iteration, double value, const double p[5])
{
  std::ostringstream s;
  s.setf(std::ios::fixed, std::ios::floatfield);
  s.fill('0');
  // The parameters appear in the order of IterationHeader: angle in radians, centre x and y,
  // translation x and y, each with six decimals.
  s << iteration << "\t" << value << "\t[" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3]
    << ", " << p[4] << "]";
  return s.str();
}

std::string formatResultLine(const PhaseResult& result)
{
  std::ostringstream s;
  s.setf(std::ios::fixed, std::ios::floatfield);
  s.fill('0');
  // Adds the angle in degrees as a last column: 0.1 radians ends the line with 5.729578.
  s << formatIterationLine(result.iterations, result.value, result.parameters) << "\t"
    << result.parameters[AngleParameter] * 180.0 / 3.141592653589793;
  return s.str();
}

} // namespace SwivelfitRegistration

void CommandIterationUpdate::Execute(itk::Object* caller, const itk::EventObject& event)
{
  // Prints first, so the iteration at which a cancel is noticed still appears in the output.
  // Stopping needs a mutable optimizer, which is why it happens in this overload and not in the
  // const one.
  Execute(const_cast<const itk::Object*>(caller), event);
  if (!itk::IterationEvent().CheckEvent(&event)) { return; }
  if (progress && progress->isCancelled())
  {
    SwivelfitRegistration::OptimizerType* opt = optimizer;
    if (opt == nullptr) { opt = dynamic_cast<SwivelfitRegistration::OptimizerType*>(caller); }
    if (opt != nullptr) { opt->StopOptimization(); }
  }
}

void CommandIterationUpdate::Execute(const itk::Object* caller, const itk::EventObject& event)
{
  if (!itk::IterationEvent().CheckEvent(&event)) { return; }
  const SwivelfitRegistration::OptimizerType* opt = optimizer;
  if (opt == nullptr) { opt = dynamic_cast<const SwivelfitRegistration::OptimizerType*>(caller); }
  if (opt == nullptr) { return; }

  std::string text;
  // The flag belongs to the observer, and runPhase makes a new observer each time, so the header
  // opens the output of each phase.
  if (!headerPrinted)
  {
    text += SwivelfitRegistration::IterationHeader;
    text += "\n";
    headerPrinted = true;
  }
  const SwivelfitRegistration::OptimizerType::ParametersType& pos = opt->GetCurrentPosition();
  double p[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  // Positions missing from a shorter parameter array stay 0 and extra ones are dropped.
  for (unsigned int i = 0; i < 5 && i < pos.GetSize(); ++i) { p[i] = pos[i]; }
  text += SwivelfitRegistration::formatIterationLine(opt->GetCurrentIteration(), opt->GetValue(), p);
  text += "\n";
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}
