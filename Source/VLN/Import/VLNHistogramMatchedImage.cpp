// Histogram matching over ITK's matching filter on float images.
#include "VLN/Import/VLNHistogramMatchedImage.h"

#include "VLN/SliceModel/VLNMosaic.h"

#include <itkCastImageFilter.h>

#include <iostream>

// Matches the grey levels of one mosaic to those of another with ITK, working on float versions of
// both. run() checks the two mosaics, wraps their buffers without a copy, casts them, has
// configureMatchingFilter() set up the matcher and converts its result to 8 bits in a new mosaic.
// The object shares ownership of both inputs, which keeps their buffers alive while the pipeline
// reads them.
std::shared_ptr<VLNHistogramMatchedImage> VLNHistogramMatchedImage::New(
  std::shared_ptr<VLNMosaic> source, std::shared_ptr<VLNMosaic> reference)
{
  return std::make_shared<VLNHistogramMatchedImage>(std::move(source), std::move(reference));
}

VLNHistogramMatchedImage::VLNHistogramMatchedImage(std::shared_ptr<VLNMosaic> source,
                                                   std::shared_ptr<VLNMosaic> reference)
: sourceImage(std::move(source))
, referenceImage(std::move(reference))
{
}

// Must be applied before the matcher's Update(), which computes the mapping from these settings.
// Being static and public, it can give a matcher built elsewhere the same settings.
void VLNHistogramMatchedImage::configureMatchingFilter(MatchingFilterType* filter)
{
  filter->SetNumberOfHistogramLevels(1024);
  filter->SetNumberOfMatchPoints(512);
  filter->ThresholdAtMeanIntensityOff();
}

int32_t VLNHistogramMatchedImage::run()
{
  // The null tests have to stay in front: || stops at the first true operand, so getImageBuffer()
  // is not reached through an empty pointer.
  if (!sourceImage || !referenceImage || sourceImage->getImageBuffer() == nullptr ||
      referenceImage->getImageBuffer() == nullptr)
  {
    return -1;
  }
  const int32_t width = sourceImage->imagePixelSize[0];
  const int32_t height = sourceImage->imagePixelSize[1];
  // The reference buffer is presented with the source's size, so any other size
  // would make the toolkit read past it.
  if (width < 1 || height < 1 || referenceImage->imagePixelSize[0] != width ||
      referenceImage->imagePixelSize[1] != height)
  {
    std::cerr << "VLNHistogramMatchedImage: the reference is " << referenceImage->imagePixelSize[0]
              << " x " << referenceImage->imagePixelSize[1] << " pixels, the source " << width
              << " x " << height << "; they must be the same size" << std::endl;
    return -1;
  }

  using ToFloatType = itk::CastImageFilter<ImageType, FloatImageType>;
  return runPipeline([&] {
    ImportFilterType::Pointer sourceImport = ImportFilterType::New();
    initializeImportFilter(sourceImport, sourceImage->getImageBuffer(), width, height);
    ImportFilterType::Pointer referenceImport = ImportFilterType::New();
    initializeImportFilter(referenceImport, referenceImage->getImageBuffer(), width, height);

    ToFloatType::Pointer referenceCast = ToFloatType::New();
    referenceCast->SetInput(referenceImport->GetOutput());
    ToFloatType::Pointer sourceCast = ToFloatType::New();
    sourceCast->SetInput(sourceImport->GetOutput());

    MatchingFilterType::Pointer matcher = MatchingFilterType::New();
    matcher->SetSourceImage(sourceCast->GetOutput());
    matcher->SetReferenceImage(referenceCast->GetOutput());
    configureMatchingFilter(matcher.GetPointer());
    // Connecting the filters computes nothing; this call pulls both casts through and then
    // matches, so the output buffer may be read only after it.
    matcher->Update();

    // Back to 8 bits by truncation toward zero; values the mapping pushes outside
    // 0..255 (or a NaN from a flat histogram) are clamped, since a plain cast of
    // such a float to unsigned char is undefined.
    auto result = std::make_shared<VLNMosaic>();
    unsigned char* dest = result->allocateImageBuffer(width, height, true, false);
    const float* matched = matcher->GetOutput()->GetBufferPointer();
    // Widened before multiplying, since 50000 x 50000 pixels make 2,500,000,000, more than a
    // 32-bit int holds.
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
    {
      const float v = matched[i];
      // A NaN fails v >= 0 just as a negative does, so both become 0; 254.9 becomes 254, and 255.0
      // or more becomes 255.
      dest[i] = (v >= 0.0f) ? ((v < 255.0f) ? static_cast<unsigned char>(v) : 255) : 0;
    }
    for (int i = 0; i < 2; ++i)
    {
      // Matching changes grey values but moves no pixel, so the geometry is the source's; the
      // reference's origin and scaling play no part.
      result->origin[i] = sourceImage->origin[i];
      result->imageMicronSize[i] = sourceImage->imageMicronSize[i];
      result->scaling[i] = sourceImage->scaling[i];
    }
    outputImage = result;
  });
}
