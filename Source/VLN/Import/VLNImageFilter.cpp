// Hands a mosaic's pixel buffer to ITK without a copy.
#include "VLN/Import/VLNImageFilter.h"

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
  const bool importFilterWillDeleteTheInputBuffer = false;
  importFilter->SetImportPointer(buffer, pixelCount, importFilterWillDeleteTheInputBuffer);
  importFilter->Update();
}
