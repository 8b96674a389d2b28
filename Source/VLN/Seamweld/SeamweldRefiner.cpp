// The mean-squares refinement of one tile pair.
#include "VLN/Seamweld/SeamweldRefiner.h"

#include <itkBSplineInterpolateImageFunction.h>
#include <itkImageRegistrationMethod.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkWindowedSincInterpolateImageFunction.h>
#include <itkMeanSquaresImageToImageMetric.h>
#include <itkRegularStepGradientDescentOptimizer.h>
#include <itkTranslationTransform.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace SeamweldRegistration
{

Refiner::Refiner(const RefinerSetup& setup) : setup(setup) {}

namespace
{

itk::InterpolateImageFunction<FloatImageType, double>::Pointer interpolatorFor(Interpolation interpolation,
                                                                                unsigned int workUnits)
{
  switch (interpolation)
  {
  case Interpolation::bspline:
  {
    // Coefficients in double, as the metric expects of a B-spline whose
    // derivative it takes in place of a gradient image.
    using BSpline = itk::BSplineInterpolateImageFunction<FloatImageType, double, double>;
    BSpline::Pointer b = BSpline::New();
    b->SetSplineOrder(3);
    b->SetNumberOfWorkUnits(workUnits);
    return b.GetPointer();
  }
  case Interpolation::sinc:
    return itk::WindowedSincInterpolateImageFunction<FloatImageType, 3,
                                                     itk::Function::LanczosWindowFunction<3>>::New()
      .GetPointer();
  case Interpolation::linear:
  default:
    return itk::LinearInterpolateImageFunction<FloatImageType, double>::New().GetPointer();
  }
}

} // namespace

Refined Refiner::run(FloatImageType* fixed, FloatImageType* moving, const double from[2]) const
{
  using TransformType = itk::TranslationTransform<double, 2>;
  using OptimizerType = itk::RegularStepGradientDescentOptimizer;
  using MetricType = itk::MeanSquaresImageToImageMetric<FloatImageType, FloatImageType>;
  using RegistrationType = itk::ImageRegistrationMethod<FloatImageType, FloatImageType>;
  Refined out;
  MetricType::Pointer metric = MetricType::New();
  TransformType::Pointer transform = TransformType::New();
  OptimizerType::Pointer optimizer = OptimizerType::New();
  const auto interpolator = interpolatorFor(setup.interpolation, setup.workUnits);
  RegistrationType::Pointer registration = RegistrationType::New();
  // The registration hands its work-unit count to the metric when it
  // initialises, so this one setting governs the metric's threads.
  registration->SetNumberOfWorkUnits(setup.workUnits);
  metric->SetNumberOfWorkUnits(setup.workUnits);
  registration->SetMetric(metric);
  registration->SetOptimizer(optimizer);
  registration->SetTransform(transform);
  registration->SetInterpolator(interpolator);
  // The metric takes a B-spline's derivative from the spline itself; the
  // gradient image it would filter the moving overlap into goes unread.
  if (setup.interpolation == Interpolation::bspline) { metric->SetComputeGradient(false); }
  // The toolkit's step lengths (1 and 0.001) suit pixels of about a micron, and
  // the registration works in microns: taken as pixels, the optimizer steps
  // alike at every magnification (at 0.05 um per pixel a first step of one
  // micron is 20 pixels, past the overlap's basin).
  // One step length serves both axes: with pixels that are not square it is
  // taken in the smaller pixel, so that no step is longer on either axis.
  const double micronsPerPixel = std::min(setup.spacing[0], setup.spacing[1]);
  optimizer->SetMaximumStepLength(setup.maximumStepPixels * micronsPerPixel);
  optimizer->SetMinimumStepLength(setup.minimumStepPixels * micronsPerPixel);
  try
  {
    registration->SetFixedImage(fixed);
    registration->SetMovingImage(moving);
    registration->SetFixedImageRegion(fixed->GetBufferedRegion());
    RegistrationType::ParametersType initial(transform->GetNumberOfParameters());
    initial[0] = from[0];
    initial[1] = from[1];
    registration->SetInitialTransformParameters(initial);
    // The toolkit stops a registration that has walked the overlap out of
    // the moving crop, or that finds too little of it to take a gradient of.
    registration->Update();
  }
  catch (itk::ExceptionObject& err)
  {
    std::cerr << "ExceptionObject caught !" << std::endl;
    std::cerr << err << std::endl;
    out.stopped = stoppedBecause(err);
    return out;
  }
  const RegistrationType::ParametersType& last = registration->GetLastTransformParameters();
  if (last.GetSize() != 2)
  {
    out.stopped = "the registration gave no translation";
    return out;
  }
  out.ok = true;
  out.found[0] = last[0];
  out.found[1] = last[1];
  out.iterations = static_cast<int>(optimizer->GetCurrentIteration());
  out.value = static_cast<float>(optimizer->GetValue());
  out.outOfIterations = optimizer->GetStopCondition() == OptimizerType::MaximumNumberOfIterations;
  return out;
}

std::string stoppedBecause(const itk::ExceptionObject& err)
{
  std::string text = err.GetDescription();
  long outside = 0, samples = 0;
  const std::string::size_type at = text.find("map outside moving image buffer");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "map outside moving image buffer: %ld / %ld", &outside, &samples) == 2)
  {
    return "the registration walked the overlap out of the moving tile (" + std::to_string(outside) + " of its " +
           std::to_string(samples) + " pixels fell outside)";
  }
  // "ITK ERROR: Class(0x...): what" and line breaks: only the what, on one line.
  const std::string::size_type colon = text.find("): ");
  if (text.rfind("ITK ERROR", 0) == 0 && colon != std::string::npos) { text = text.substr(colon + 3); }
  for (char& c : text)
  {
    if (c == '\n' || c == '\r') { c = ' '; }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) { text.pop_back(); }
  return "the image toolkit stopped the registration (" + text + ")";
}

} // namespace SeamweldRegistration
