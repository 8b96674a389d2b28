// Resize filter over ITK's resample filter with an affine scale and
// nearest-neighbour interpolation.
#include "VLN/Import/VLNResizeGrayScaleImage.h"

#include "VLN/SliceModel/VLNMosaic.h"

#include <itkAffineTransform.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include <cmath>
#include <iostream>
#include <sstream>

// Scales a grey mosaic by one factor and leaves the result in outputImage. The constructor just
// stores its arguments; run() does the checks and the work. It gets the output size from
// resizedSize, which applies outputExtent to each side, and returns before an ITK object is
// created if that size is refused. Otherwise it resamples the pixels inside runPipeline, keeps
// origin and micron size, and divides the scaling by the factor.
VLNResizeGrayScaleImage::VLNResizeGrayScaleImage(std::shared_ptr<VLNMosaic> input, float f)
: inputImage(std::move(input))
, factor(f)
{
}

int64_t VLNResizeGrayScaleImage::outputExtent(int32_t inputExtent, float f)
{
  if (!std::isfinite(f) || !(f > 0.0f) || inputExtent < 1) { return -1; }
  // The product is formed in single precision on purpose: 1000 x 0.7f gives
  // exactly 700 there, while a double product of the same float falls below.
  volatile float product = float(inputExtent) * f;
  // Refuse before converting: a float beyond the integer range cannot be truncated.
  if (!(product >= 1.0f) || !(product < 2147483648.0f)) { return -1; }
  return static_cast<int64_t>(product);
}

bool VLNResizeGrayScaleImage::resizedSize(int32_t width, int32_t height, float f, int64_t& resizedWidth,
                                          int64_t& resizedHeight, std::string* why, int64_t maxPixels)
{
  const int64_t w = outputExtent(width, f);
  const int64_t h = outputExtent(height, f);
  // Dividing the limit avoids the product w * h, which could overflow. The test h >= 1 has to come
  // first, since h can be -1. For 700 x 500 with a limit of 349999, 349999 / 500 gives 699, so 700
  // is refused.
  if (w >= 1 && h >= 1 && w <= maxPixels / h)
  {
    resizedWidth = w;
    resizedHeight = h;
    return true;
  }
  if (why)
  {
    std::ostringstream m;
    m << "the resize factor " << f;
    // Both sides are valid here, so the pixel count was what failed.
    if (w >= 1 && h >= 1)
    {
      m << " makes a " << width << " x " << height << " image too large to hold (" << w << " x " << h
        << " pixels, more than " << maxPixels << ")";
    }
    else if (std::isfinite(f) && f > 0.0f && width >= 1 && height >= 1 && float(width) * f >= 1.0f &&
             float(height) * f >= 1.0f)
    {
      // Nothing truncated to 0, so a side went past the integer range.
      m << " makes a " << width << " x " << height << " image too large to hold (a side of 2147483648 pixels or more)";
    }
    else
    {
      m << " leaves no pixel of a " << width << " x " << height << " image";
    }
    *why = m.str();
  }
  // The two output sizes are not written on this path, so callers must test the result before
  // using them.
  return false;
}

int32_t VLNResizeGrayScaleImage::run()
{
  if (!inputImage || inputImage->getImageBuffer() == nullptr) { return -1; }
  const int32_t width = inputImage->imagePixelSize[0];
  const int32_t height = inputImage->imagePixelSize[1];
  int64_t outWidth = 0, outHeight = 0;
  std::string why;
  if (!resizedSize(width, height, factor, outWidth, outHeight, &why))
  {
    std::cerr << "VLNResizeGrayScaleImage: " << why << std::endl;
    return -1;
  }

  using TransformType = itk::AffineTransform<double, 2>;
  using InterpolatorType = itk::NearestNeighborInterpolateImageFunction<ImageType, double>;
  using ResampleFilterType = itk::ResampleImageFilter<ImageType, ImageType, double>;
  return runPipeline([&] {
    ImportFilterType::Pointer importFilter = ImportFilterType::New();
    initializeImportFilter(importFilter, inputImage->getImageBuffer(), width, height);

    ResampleFilterType::Pointer resample = ResampleFilterType::New();
    TransformType::Pointer transform = TransformType::New();
    InterpolatorType::Pointer interpolator = InterpolatorType::New();
    resample->SetInterpolator(interpolator);
    // Output pixels that map outside the input get 0.
    resample->SetDefaultPixelValue(0);
    const double spacing[2] = {1.0, 1.0};
    resample->SetOutputSpacing(spacing);
    const double origin[2] = {0.0, 0.0};
    resample->SetOutputOrigin(origin);

    ImageType::SizeType size;
    size[0] = static_cast<itk::SizeValueType>(outWidth);
    size[1] = static_cast<itk::SizeValueType>(outHeight);
    resample->SetSize(size);
    resample->SetInput(importFilter->GetOutput());

    // The transform maps output positions to input positions: (i, j) -> (i, j) / factor.
    const double s = 1.0 / double(factor);
    // With factor 0.5, s is 2 and output pixel (10, 4) reads input position (20, 8).
    transform->Scale(s, true);
    resample->SetTransform(transform);
    resample->Update();

    std::shared_ptr<VLNMosaic> result =
      copyOfPixels(resample->GetOutput()->GetBufferPointer(), int32_t(outWidth), int32_t(outHeight));
    for (int i = 0; i < 2; ++i)
    {
      result->origin[i] = inputImage->origin[i];
      result->imageMicronSize[i] = inputImage->imageMicronSize[i];
      // The same microns are spread over a different number of pixels: with factor 0.5 a scaling
      // of 1.0 becomes 2.0.
      result->scaling[i] = inputImage->scaling[i] / factor;
    }
    // Assigned last, so an exception from a step above skips it and no half-filled result is
    // published.
    outputImage = result;
  }, "Exception catched !");
}
