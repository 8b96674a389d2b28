// A tile's pixels as the toolkit image the pair registration takes, placed at its
// stage position: shared by the tile alignment benchmarks and measurements.
#pragma once

#include "VLN/Seamweld/SeamweldRegistration.h"

#include <itkImportImageFilter.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace VLNBench
{

// w x h grey pixels, row after row, with the image's origin at (ox, oy) microns and
// square pixels of spacing microns.
inline SeamweldRegistration::ImageType::Pointer tileImage(const std::vector<uint8_t>& pixels, int w, int h,
                                                          double ox, double oy, double spacing)
{
  using Import = itk::ImportImageFilter<unsigned char, 2>;
  Import::Pointer f = Import::New();
  Import::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  f->SetRegion(region);
  const double origin[2] = {ox, oy};
  const double sp[2] = {spacing, spacing};
  f->SetOrigin(origin);
  f->SetSpacing(sp);
  auto* buf = new unsigned char[pixels.size()];
  std::copy(pixels.begin(), pixels.end(), buf);
  f->SetImportPointer(buf, pixels.size(), true);
  f->Update();
  SeamweldRegistration::ImageType::Pointer img = f->GetOutput();
  img->DisconnectPipeline();
  return img;
}

} // namespace VLNBench
