// Crop filter over ITK's region-of-interest filter.
#include "VLN/Import/VLNCropGrayScaleImage.h"

#include "VLN/SliceModel/VLNMosaic.h"

#include <itkRegionOfInterestImageFilter.h>

#include <iostream>
#include <sstream>

// Cuts a rectangle out of a grey mosaic. croppedSize() does the arithmetic and the refusals
// without touching a pixel, so the stored tile size can be worked out from the options alone.
// run() calls it first, then sends the borrowed input buffer through ITK's region filter and
// copies the result into a new mosaic with adjusted geometry. The output is assigned as the last
// step, so a failed run leaves the earlier one in place.
VLNCropGrayScaleImage::VLNCropGrayScaleImage(std::shared_ptr<VLNMosaic> input, const int32_t* in)
: inputImage(std::move(input))
{
  for (int i = 0; i < 4; ++i) { insets[i] = in[i]; }
}

bool VLNCropGrayScaleImage::croppedSize(int32_t width, int32_t height, const int32_t* in, int64_t& croppedWidth,
                                        int64_t& croppedHeight, std::string* why)
{
  const int32_t left = in[0], right = in[1], top = in[2], bottom = in[3];
  // Computed in 64 bits so that absurd insets cannot wrap around into a valid size.
  const int64_t w = int64_t(width) - left - right;
  const int64_t h = int64_t(height) - top - bottom;
  // A negative inset needs its own test because it would enlarge the result and pass the size
  // check: left = -10 on a width of 100 gives w = 110.
  const bool outside = left < 0 || right < 0 || top < 0 || bottom < 0;
  if (width < 1 || height < 1 || outside || w < 1 || h < 1)
  {
    if (why)
    {
      std::ostringstream m;
      m << "the insets " << left << ", " << right << ", " << top << ", " << bottom
        << " (left, right, top, bottom) " << (outside ? "reach outside" : "leave no pixel of") << " a " << width
        << " x " << height << " image";
      *why = m.str();
    }
    return false;
  }
  // Written only on success, so a refused call leaves the caller's values as they were.
  croppedWidth = w;
  croppedHeight = h;
  return true;
}

int32_t VLNCropGrayScaleImage::run()
{
  if (!inputImage || inputImage->getImageBuffer() == nullptr) { return -1; }
  const int32_t width = inputImage->imagePixelSize[0];
  const int32_t height = inputImage->imagePixelSize[1];
  const int32_t left = insets[0], top = insets[2];
  int64_t croppedWidth = 0, croppedHeight = 0;
  std::string why;
  if (!croppedSize(width, height, insets, croppedWidth, croppedHeight, &why))
  {
    std::cerr << "VLNCropGrayScaleImage: " << why << std::endl;
    return -1;
  }
  // The insets are known to be non-negative here, so the size cannot exceed the input's and the
  // narrowing loses nothing.
  const int32_t w = static_cast<int32_t>(croppedWidth);
  const int32_t h = static_cast<int32_t>(croppedHeight);

  using RoiFilterType = itk::RegionOfInterestImageFilter<ImageType, ImageType>;
  return runPipeline([&] {
    ImportFilterType::Pointer importFilter = ImportFilterType::New();
    initializeImportFilter(importFilter, inputImage->getImageBuffer(), width, height);

    ImageType::IndexType start;
    start[0] = left;
    start[1] = top;
    ImageType::SizeType size;
    size[0] = static_cast<itk::SizeValueType>(w);
    size[1] = static_cast<itk::SizeValueType>(h);
    ImageType::RegionType region(start, size);

    RoiFilterType::Pointer roi = RoiFilterType::New();
    roi->SetRegionOfInterest(region);
    roi->SetInput(importFilter->GetOutput());
    roi->Update();

    // The filter's output buffer goes away with roi when the lambda ends, so the pixels must be
    // copied out before that.
    std::shared_ptr<VLNMosaic> result = copyOfPixels(roi->GetOutput()->GetBufferPointer(), w, h);
    for (int i = 0; i < 2; ++i) { result->scaling[i] = inputImage->scaling[i]; }
    // The origin moves by the removed left and top bands, converted by the scaling: origin 100,
    // left 20 and scaling 0.5 give 110. The right and bottom insets affect only the size.
    result->origin[0] = inputImage->origin[0] + float(left) * inputImage->scaling[0];
    result->origin[1] = inputImage->origin[1] + float(top) * inputImage->scaling[1];
    result->imageMicronSize[0] = float(w) * inputImage->scaling[0];
    result->imageMicronSize[1] = float(h) * inputImage->scaling[1];
    outputImage = result;
  });
}
