// Whole-pixel shift between two slice mosaics: masked FFT correlation on a
// reduced grid, refined by local searches at finer reductions.
#include "VLN/Swivelfit/SwivelfitShiftSearch.h"

#include <itkImportImageFilter.h>
#include <itkMaskedFFTNormalizedCorrelationImageFilter.h>

#include "VLN/Alignment/VLNTransformPlanner.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace SwivelfitShiftSearch
{

namespace
{

// The long side of the coarsest level: a few hundred pixels hold the
// structure a slice's shift is seen by, and its correlation costs little.
const int64_t CoarseLongSide = 256;
// The finest level searched; the angle registration takes the last pixel.
const int64_t FinestReduction = 2;
// Shifts a local search tries around the coarser level's estimate, per axis.
const int64_t LocalReach = 2;

// A mosaic reduced by r on both axes: each pixel the mean of its r x r block,
// kept only where every pixel of the block holds a tile.
struct Reduced
{
  int64_t width = 0;
  int64_t height = 0;
  std::vector<float> grey;
  std::vector<unsigned char> inside;
};

Reduced reduce(const SwivelfitRegistration::ImageType* image, int64_t r)
{
  const auto size = image->GetBufferedRegion().GetSize();
  const int64_t W = static_cast<int64_t>(size[0]);
  const int64_t H = static_cast<int64_t>(size[1]);
  const unsigned char* pixels = image->GetBufferPointer();
  Reduced out;
  out.width = W / r;
  out.height = H / r;
  out.grey.assign(static_cast<size_t>(out.width * out.height), 0.0f);
  out.inside.assign(static_cast<size_t>(out.width * out.height), 0);
  for (int64_t y = 0; y < out.height; ++y)
  {
    for (int64_t x = 0; x < out.width; ++x)
    {
      int64_t sum = 0;
      bool full = true;
      for (int64_t v = 0; v < r && full; ++v)
      {
        const unsigned char* row = pixels + (y * r + v) * W + x * r;
        for (int64_t u = 0; u < r; ++u)
        {
          if (row[u] == 0) { full = false; break; }
          sum += row[u];
        }
      }
      if (!full) { continue; }
      const size_t k = static_cast<size_t>(y * out.width + x);
      out.grey[k] = static_cast<float>(sum) / static_cast<float>(r * r);
      out.inside[k] = 1;
    }
  }
  return out;
}

// Normalized correlation of fixed(x) with moving(x + d) over the pixels both
// hold; -2 when the overlap holds less than `fewest` pixels.
double correlationAt(const Reduced& fixed, const Reduced& moving, int64_t dx, int64_t dy, int64_t fewest)
{
  const int64_t x0 = std::max<int64_t>(0, -dx), x1 = std::min(fixed.width, moving.width - dx);
  const int64_t y0 = std::max<int64_t>(0, -dy), y1 = std::min(fixed.height, moving.height - dy);
  double n = 0, sf = 0, sm = 0, sff = 0, smm = 0, sfm = 0;
  for (int64_t y = y0; y < y1; ++y)
  {
    const size_t f = static_cast<size_t>(y * fixed.width);
    const size_t m = static_cast<size_t>((y + dy) * moving.width + dx);
    for (int64_t x = x0; x < x1; ++x)
    {
      if (!fixed.inside[f + x] || !moving.inside[m + x]) { continue; }
      const double a = fixed.grey[f + x], b = moving.grey[m + x];
      n += 1;
      sf += a;
      sm += b;
      sff += a * a;
      smm += b * b;
      sfm += a * b;
    }
  }
  if (n < static_cast<double>(fewest) || n < 2) { return -2.0; }
  const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
  if (!(vf > 0.0) || !(vm > 0.0)) { return -2.0; }
  return (sfm - sf * sm / n) / std::sqrt(vf * vm);
}

int64_t countInside(const Reduced& image)
{
  return static_cast<int64_t>(std::count(image.inside.begin(), image.inside.end(), 1));
}

using FloatImage = itk::Image<float, 2>;
using MaskImage = itk::Image<unsigned char, 2>;

template <typename Image, typename Pixel>
typename Image::Pointer wrap(std::vector<Pixel>& pixels, int64_t width, int64_t height)
{
  using Import = itk::ImportImageFilter<Pixel, 2>;
  typename Import::Pointer import = Import::New();
  typename Import::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(width);
  size[1] = static_cast<itk::SizeValueType>(height);
  typename Import::IndexType start;
  start.Fill(0);
  import->SetRegion(typename Import::RegionType(start, size));
  import->SetImportPointer(pixels.data(), pixels.size(), false);
  import->Update();
  typename Image::Pointer image = import->GetOutput();
  image->DisconnectPipeline();
  return image;
}

// Every shift whose overlap holds at least half the largest: the best one by
// the toolkit's masked correlation. False when none correlates at all.
bool searchEveryShift(Reduced& fixed, Reduced& moving, int64_t& dx, int64_t& dy, double& best)
{
  using Correlation = itk::MaskedFFTNormalizedCorrelationImageFilter<FloatImage, FloatImage, MaskImage>;
  // A run has made the toolkit's FFTW set-up before its workers; a caller of
  // its own, on several threads, gets it made here once.
  VLNTransformPlanner::prepare();
  Correlation::Pointer correlation = Correlation::New();
  correlation->SetFixedImage(wrap<FloatImage>(fixed.grey, fixed.width, fixed.height));
  correlation->SetMovingImage(wrap<FloatImage>(moving.grey, moving.width, moving.height));
  correlation->SetFixedImageMask(wrap<MaskImage>(fixed.inside, fixed.width, fixed.height));
  correlation->SetMovingImageMask(wrap<MaskImage>(moving.inside, moving.width, moving.height));
  correlation->SetRequiredFractionOfOverlappingPixels(0.5f);
  correlation->SetNumberOfWorkUnits(1);
  correlation->Update();
  const FloatImage* map = correlation->GetOutput();
  const auto size = map->GetBufferedRegion().GetSize();
  const float* values = map->GetBufferPointer();
  const int64_t mapWidth = static_cast<int64_t>(size[0]);
  const int64_t mapHeight = static_cast<int64_t>(size[1]);
  int64_t at = -1;
  best = -2.0;
  for (int64_t k = 0; k < mapWidth * mapHeight; ++k)
  {
    if (std::isfinite(values[k]) && values[k] > best)
    {
      best = values[k];
      at = k;
    }
  }
  if (at < 0 || !(best > 0.0)) { return false; }
  // Index (movingWidth - 1, movingHeight - 1) of the map is no shift; the map
  // holds fixed(x) against moving(x - index + that), so d is its negative.
  dx = (moving.width - 1) - at % mapWidth;
  dy = (moving.height - 1) - at / mapWidth;
  return true;
}

} // namespace

Shift findShift(const SwivelfitRegistration::ImageType* fixedImage,
                const SwivelfitRegistration::ImageType* movingImage)
{
  Shift shift;
  const auto size = fixedImage->GetBufferedRegion().GetSize();
  const auto movingSize = movingImage->GetBufferedRegion().GetSize();
  if (size != movingSize) { return shift; }
  const int64_t longSide = static_cast<int64_t>(std::max(size[0], size[1]));
  int64_t r = std::max<int64_t>(1, (longSide + CoarseLongSide - 1) / CoarseLongSide);

  Reduced fixed = reduce(fixedImage, r);
  Reduced moving = reduce(movingImage, r);
  if (fixed.width < 4 || fixed.height < 4) { return shift; }
  int64_t dx = 0, dy = 0;
  double best = 0.0;
  if (!searchEveryShift(fixed, moving, dx, dy, best)) { return shift; }
  const int64_t fewest = std::min(countInside(fixed), countInside(moving)) / 2;
  best = correlationAt(fixed, moving, dx, dy, fewest);

  while (r > FinestReduction)
  {
    const int64_t finer = (r + 1) / 2;
    fixed = reduce(fixedImage, finer);
    moving = reduce(movingImage, finer);
    const int64_t cx = (dx * r + finer / 2) / finer, cy = (dy * r + finer / 2) / finer;
    const int64_t most = std::min(countInside(fixed), countInside(moving)) / 2;
    best = -2.0;
    for (int64_t y = cy - LocalReach; y <= cy + LocalReach; ++y)
    {
      for (int64_t x = cx - LocalReach; x <= cx + LocalReach; ++x)
      {
        const double c = correlationAt(fixed, moving, x, y, most);
        if (c > best)
        {
          best = c;
          dx = x;
          dy = y;
        }
      }
    }
    r = finer;
  }
  if (!(best >= MinimumCorrelation)) { return shift; }

  const auto spacing = fixedImage->GetSpacing();
  shift.found = true;
  shift.correlation = best;
  shift.pixels[0] = static_cast<double>(dx * r);
  shift.pixels[1] = static_cast<double>(dy * r);
  shift.microns[0] = shift.pixels[0] * spacing[0];
  shift.microns[1] = shift.pixels[1] * spacing[1];
  shift.uncertaintyPixels = 0.5 * static_cast<double>(r);
  return shift;
}

} // namespace SwivelfitShiftSearch
