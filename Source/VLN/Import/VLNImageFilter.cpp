// Hands a mosaic's pixel buffer to ITK without a copy, and the error handling
// and output copy the filters share.
#include "VLN/Import/VLNImageFilter.h"

#include "VLN/SliceModel/VLNMosaic.h"

#include <cstring>
#include <iostream>
#include <new>

// Holds the steps that the grey-image filters share around their own ITK stages.
// initializeImportFilter() wraps a borrowed buffer, runPipeline() runs a derived filter's lambda
// and turns toolkit and allocation failures into -1, and copyOfPixels() brings the result out of
// toolkit memory. The borrowed buffer must stay alive until the last filter reading from it has
// finished.
void VLNImageFilter::initializeImportFilter(ImportFilterType::Pointer importFilter,
                                            unsigned char* buffer, int32_t width, int32_t height)
{
  ImportFilterType::IndexType start;
  start.Fill(0);
  ImportFilterType::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(width);
  size[1] = static_cast<itk::SizeValueType>(height);
  ImportFilterType::RegionType region;
  region.SetIndex(start);
  region.SetSize(size);
  importFilter->SetRegion(region);

  const double origin[2] = {0.0, 0.0};
  importFilter->SetOrigin(origin);
  const double spacing[2] = {1.0, 1.0};
  importFilter->SetSpacing(spacing);

  const itk::SizeValueType pixelCount = size[0] * size[1];
  // With true, the import filter would free memory that it only borrows from the mosaic.
  const bool importFilterWillDeleteTheInputBuffer = false;
  importFilter->SetImportPointer(buffer, pixelCount, importFilterWillDeleteTheInputBuffer);
  importFilter->Update();
}

int32_t VLNImageFilter::runPipeline(const std::function<void()>& pipeline, const char* caughtText)
{
  try
  {
    // Exceptions of types other than the two caught below pass through to the caller of run().
    pipeline();
  }
  catch (itk::ExceptionObject& err)
  {
    std::cerr << caughtText << std::endl;
    err.Print(std::cerr);
    std::cerr << std::endl;
    return -1;
  }
  catch (std::bad_alloc& err)
  {
    std::cerr << caughtText << std::endl << err.what() << std::endl;
    return -1;
  }
  return 0;
}

std::shared_ptr<VLNMosaic> VLNImageFilter::copyOfPixels(const unsigned char* pixels, int32_t width,
                                                        int32_t height)
{
  auto result = std::make_shared<VLNMosaic>();
  unsigned char* dest = result->allocateImageBuffer(width, height, true, false);
  // One byte per pixel; the factors are widened first so that the product is not limited to 32
  // bits.
  std::memcpy(dest, pixels, size_t(width) * size_t(height));
  return result;
}
