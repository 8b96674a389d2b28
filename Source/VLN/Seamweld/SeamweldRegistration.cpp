// Overlap geometry and mean-squares translation registration of one tile pair.
#include "VLN/Seamweld/SeamweldRegistration.h"

#include <itkImageRegistrationMethod.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkDataObject.h>
#include <itkMultiThreaderBase.h>
#include <itkMeanSquaresImageToImageMetric.h>
#include <itkRegionOfInterestImageFilter.h>
#include <itkRegularStepGradientDescentOptimizer.h>
#include <itkTranslationTransform.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "VLN/SliceModel/VLNFirstUse.h"

namespace SeamweldRegistration
{

unsigned int workUnitsFor(int workers)
{
  if (workers > 1) { return 1; }
  return std::max(1u, static_cast<unsigned int>(
                        itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()));
}

void prepareToolkit()
{
  VLNCreateEachOnce<itk::RegionOfInterestImageFilter<ImageType, ImageType>,
                    itk::MeanSquaresImageToImageMetric<ImageType, ImageType>,
                    itk::TranslationTransform<double, 2>, itk::RegularStepGradientDescentOptimizer,
                    itk::LinearInterpolateImageFunction<ImageType, double>,
                    itk::ImageRegistrationMethod<ImageType, ImageType>, ImageType>(
    [] { itk::DataObject::GetGlobalReleaseDataFlag(); });
}

Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height)
{
  Overlap o;
  const double s = spacing;
  const double U = width * s;
  const double H = height * s;
  // Touching edges count as overlapping.
  if (R > P + U || P > R + U || S > Q + H || Q > S + H)
  {
    return o;
  }
  o.overlaps = true;
  o.x0 = std::max(P, R);
  o.y0 = std::max(Q, S);
  o.x1 = std::min(P + U, R + U);
  o.y1 = std::min(Q + H, S + H);
  // Quotients are truncated toward zero, as the stored pixel grid expects.
  o.fixedStart[0] = static_cast<long>((o.x0 - P) / s);
  o.fixedStart[1] = static_cast<long>((o.y0 - Q) / s);
  o.size[0] = static_cast<long>((o.x1 - o.x0) / s);
  o.size[1] = static_cast<long>((o.y1 - o.y0) / s);
  o.movingStart[0] = static_cast<long>((o.x0 - R) / s);
  o.movingStart[1] = static_cast<long>((o.y0 - S) / s);
  return o;
}

namespace
{

ImageType::Pointer crop(const ImageType* image, const long start[2], const long size[2],
                        unsigned int workUnits)
{
  using ROIFilterType = itk::RegionOfInterestImageFilter<ImageType, ImageType>;
  ImageType::IndexType index;
  ImageType::SizeType extent;
  for (unsigned int d = 0; d < 2; ++d)
  {
    index[d] = start[d];
    // A negative size cannot become an unsigned extent; an empty region
    // is refused by the filter, which is what the caller's guard reports.
    extent[d] = size[d] > 0 ? static_cast<ImageType::SizeValueType>(size[d]) : 0;
  }
  ROIFilterType::Pointer roi = ROIFilterType::New();
  roi->SetNumberOfWorkUnits(workUnits);
  roi->SetInput(image);
  roi->SetRegionOfInterest(ImageType::RegionType(index, extent));
  roi->Update();
  ImageType::Pointer out = roi->GetOutput();
  out->DisconnectPipeline();
  return out;
}

} // namespace

Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits)
{
  Result result;
  if (!overlap.overlaps)
  {
    result.failure = "the tiles do not overlap";
    return result;
  }
  if (overlap.size[0] < 1 || overlap.size[1] < 1)
  {
    result.failure = "the overlap is less than one pixel wide";
    return result;
  }
  if (workUnits < 1) { workUnits = 1; }

  using TransformType = itk::TranslationTransform<double, 2>;
  using OptimizerType = itk::RegularStepGradientDescentOptimizer;
  using MetricType = itk::MeanSquaresImageToImageMetric<ImageType, ImageType>;
  using InterpolatorType = itk::LinearInterpolateImageFunction<ImageType, double>;
  using RegistrationType = itk::ImageRegistrationMethod<ImageType, ImageType>;

  try
  {
    ImageType::Pointer fixedCrop = crop(fixedImage, overlap.fixedStart, overlap.size, workUnits);
    ImageType::Pointer movingCrop = crop(movingImage, overlap.movingStart, overlap.size, workUnits);

    MetricType::Pointer metric = MetricType::New();
    TransformType::Pointer transform = TransformType::New();
    OptimizerType::Pointer optimizer = OptimizerType::New();
    InterpolatorType::Pointer interpolator = InterpolatorType::New();
    RegistrationType::Pointer registration = RegistrationType::New();

    // The registration hands its work-unit count to the metric when it
    // initialises, so this one setting governs the metric's threads.
    registration->SetNumberOfWorkUnits(workUnits);
    metric->SetNumberOfWorkUnits(workUnits);
    registration->SetMetric(metric);
    registration->SetOptimizer(optimizer);
    registration->SetTransform(transform);
    registration->SetInterpolator(interpolator);
    registration->SetFixedImage(fixedCrop);
    registration->SetMovingImage(movingCrop);
    registration->SetFixedImageRegion(fixedCrop->GetBufferedRegion());

    // The toolkit's step lengths (1 and 0.001) suit pixels of about a micron, and
    // the registration works in microns: taken as pixels, the optimizer steps
    // alike at every magnification (at 0.05 um per pixel a first step of one
    // micron is 20 pixels, past the overlap's basin).
    const double micronsPerPixel = fixedCrop->GetSpacing()[0];
    optimizer->SetMaximumStepLength(kMaximumStepPixels * micronsPerPixel);
    optimizer->SetMinimumStepLength(kMinimumStepPixels * micronsPerPixel);

    RegistrationType::ParametersType initial(transform->GetNumberOfParameters());
    initial.Fill(0.0);
    registration->SetInitialTransformParameters(initial);

    registration->Update();

    const RegistrationType::ParametersType& last = registration->GetLastTransformParameters();
    if (last.GetSize() != 2)
    {
      result.failure = "the registration gave no two-value translation";
      result.toolkitFailure = true;
      return result;
    }
    result.ok = true;
    result.translation[0] = last[0];
    result.translation[1] = last[1];
    result.iterations = static_cast<int>(optimizer->GetCurrentIteration());
    result.bestValue = static_cast<float>(optimizer->GetValue());
  }
  catch (itk::ExceptionObject& err)
  {
    std::cerr << "ExceptionObject caught !" << std::endl;
    std::cerr << err << std::endl;
    result = Result();
    result.toolkitFailure = true;
    result.failure = std::string("toolkit exception: ") + err.GetDescription();
  }
  catch (std::exception& err)
  {
    result = Result();
    result.toolkitFailure = true;
    result.failure = std::string("exception: ") + err.what();
  }
  return result;
}

} // namespace SeamweldRegistration
