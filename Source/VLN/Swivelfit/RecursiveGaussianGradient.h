// The smoothed gradient that the toolkit's v3 image metrics take of the moving
// image, computed in a quarter of the memory. The toolkit's recursive Gaussian
// gradient filter (sigma = the largest spacing, normalised across scale) keeps
// a whole image of floats between its passes and hands the metric a gradient
// of two doubles per pixel, although each value it holds is a float: its
// passes store floats, and each component is rounded to float after the
// division by the spacing; only the turn by the image direction is done in
// double. This one writes the same floats, pass by pass in the toolkit's order
// and with the toolkit's own line filter, straight into a gradient image of
// two floats per pixel; the metric applies the direction when it reads a
// pixel (physicalGradient), as the toolkit filter does, so every value is the
// toolkit's to the last bit.
#pragma once

#include <itkCovariantVector.h>
#include <itkImage.h>
#include <itkMacro.h>
#include <itkMultiThreaderBase.h>
#include <itkRecursiveGaussianImageFilter.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <vector>

namespace RecursiveGaussianGradientDetail
{

using LineImageType = itk::Image<float, 2>;

// The toolkit's recursive Gaussian over one line: its coefficients (SetUp)
// and its causal and anti-causal passes in double (FilterDataArray), which
// the filter keeps to itself.
class LineFilter : public itk::RecursiveGaussianImageFilter<LineImageType, LineImageType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(LineFilter);
  using Self = LineFilter;
  using Superclass = itk::RecursiveGaussianImageFilter<LineImageType, LineImageType>;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  itkTypeMacro(LineFilter, RecursiveGaussianImageFilter);

  // Order, sigma and spacing of one pass, as the gradient filter sets them.
  void prepare(itk::GaussianOrderEnum order, double sigma, double spacing)
  {
    this->SetOrder(order);
    this->SetSigma(sigma);
    this->SetNormalizeAcrossScale(true);
    this->SetUp(spacing);
  }

  // out, data and scratch hold n >= 4 values; out may not alias the others.
  void filter(double* out, const double* data, double* scratch, itk::SizeValueType n) const
  {
    this->FilterDataArray(out, data, scratch, n);
  }

protected:
  LineFilter() = default;
  ~LineFilter() override = default;
};

// Calls part(begin, end) for contiguous parts of [0, count), on at most
// `units` work units of the threader (on the calling thread without one).
template <typename Function>
void forEachPart(itk::MultiThreaderBase* threader, unsigned int units, std::size_t count,
                 const Function& part)
{
  if (count == 0) { return; }
  const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(units, count));
  if (n == 1 || threader == nullptr)
  {
    part(std::size_t(0), count);
    return;
  }
  threader->ParallelizeArray(
      0, n, [&](itk::SizeValueType k) { part(count * k / n, count * (k + 1) / n); }, nullptr);
}

// Columns filtered together, so that a column pass reads whole cache lines.
constexpr std::size_t Block = 16;

} // namespace RecursiveGaussianGradientDetail

// Component d: the derivative along axis d smoothed along the other axis,
// divided by the spacing along d, in float, in the image grid's axes.
using RecursiveGaussianGradientImage = itk::Image<itk::CovariantVector<float, 2>, 2>;

// The toolkit's gradient at one pixel: the grid gradient turned by the
// image direction in double, summed as the toolkit sums it.
template <typename TDirection>
inline void physicalGradient(const RecursiveGaussianGradientImage::PixelType& grid,
                             const TDirection& direction, double out[2])
{
  for (unsigned int i = 0; i < 2; ++i)
  {
    double sum = 0.0;
    for (unsigned int j = 0; j < 2; ++j) { sum += direction[i][j] * grid[j]; }
    out[i] = sum;
  }
}

// The grid gradient of a 2-D scalar image over its buffered region, with the
// image's origin, spacing and direction. Raises the toolkit filter's
// exceptions: fewer than four pixels along an axis, a sigma not above 0, a
// spacing below 1e-8.
template <typename TImage>
RecursiveGaussianGradientImage::Pointer computeRecursiveGaussianGradient(
    const TImage* image, itk::MultiThreaderBase* threader, unsigned int units)
{
  static_assert(TImage::ImageDimension == 2, "a 2-D image");
  using namespace RecursiveGaussianGradientDetail;
  using PixelType = RecursiveGaussianGradientImage::PixelType;

  const typename TImage::RegionType region = image->GetBufferedRegion();
  for (unsigned int d = 0; d < 2; ++d)
  {
    if (region.GetSize(d) < 4)
    {
      std::ostringstream message;
      message << "The number of pixels along direction " << d
              << " is less than 4. This filter requires a minimum of four pixels along the "
                 "dimension to be processed.";
      throw itk::ExceptionObject(__FILE__, __LINE__, message.str(), ITK_LOCATION);
    }
  }
  const std::size_t W = region.GetSize(0);
  const std::size_t H = region.GetSize(1);
  const typename TImage::SpacingType spacing = image->GetSpacing();
  const double sigma = std::max(spacing[0], spacing[1]);
  if (!(sigma > 0.0))
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Sigma must be greater than zero.", ITK_LOCATION);
  }
  // derivative[d] runs along axis d, smooth[d] along the other axis.
  LineFilter::Pointer derivative[2] = {LineFilter::New(), LineFilter::New()};
  LineFilter::Pointer smooth[2] = {LineFilter::New(), LineFilter::New()};
  for (unsigned int d = 0; d < 2; ++d)
  {
    derivative[d]->prepare(itk::GaussianOrderEnum::FirstOrder, sigma, spacing[d]);
    smooth[d]->prepare(itk::GaussianOrderEnum::ZeroOrder, sigma, spacing[1 - d]);
  }

  RecursiveGaussianGradientImage::Pointer gradient = RecursiveGaussianGradientImage::New();
  gradient->CopyInformation(image);
  gradient->SetBufferedRegion(region);
  gradient->SetRequestedRegion(region);
  gradient->Allocate();
  const auto* pixels = image->GetBufferPointer();
  PixelType* out = gradient->GetBufferPointer();

  // Each pass reads its whole line before writing it back (the toolkit runs
  // its smoothing in place the same way) and stores floats, as the toolkit's
  // passes do. `last` also divides by the spacing and rounds to float again,
  // as the toolkit does when it copies a component out.
  auto rows = [&](unsigned int component, const LineFilter* pass, bool fromImage, bool last) {
    forEachPart(threader, units, H, [&](std::size_t y0, std::size_t y1) {
      std::vector<double> in(W), res(W), scratch(W);
      for (std::size_t y = y0; y < y1; ++y)
      {
        for (std::size_t x = 0; x < W; ++x)
        {
          in[x] = fromImage ? static_cast<double>(pixels[y * W + x]) : out[y * W + x][component];
        }
        pass->filter(res.data(), in.data(), scratch.data(), W);
        for (std::size_t x = 0; x < W; ++x)
        {
          const float v = static_cast<float>(res[x]);
          out[y * W + x][component] = last ? static_cast<float>(v / spacing[component]) : v;
        }
      }
    });
  };
  auto columns = [&](unsigned int component, const LineFilter* pass, bool fromImage, bool last) {
    forEachPart(threader, units, (W + Block - 1) / Block, [&](std::size_t b0, std::size_t b1) {
      std::vector<double> in(Block * H), res(H), scratch(H);
      for (std::size_t b = b0; b < b1; ++b)
      {
        const std::size_t x0 = b * Block, n = std::min(Block, W - x0);
        for (std::size_t y = 0; y < H; ++y)
        {
          for (std::size_t k = 0; k < n; ++k)
          {
            const std::size_t i = y * W + x0 + k;
            in[k * H + y] = fromImage ? static_cast<double>(pixels[i]) : out[i][component];
          }
        }
        for (std::size_t k = 0; k < n; ++k)
        {
          pass->filter(res.data(), &in[k * H], scratch.data(), H);
          for (std::size_t y = 0; y < H; ++y)
          {
            const float v = static_cast<float>(res[y]);
            out[y * W + x0 + k][component] = last ? static_cast<float>(v / spacing[component]) : v;
          }
        }
      }
    });
  };
  // x: the derivative along the rows, then the smoothing along the columns.
  rows(0, derivative[0], true, false);
  columns(0, smooth[0], false, true);
  // y: the derivative along the columns, then the smoothing along the rows.
  columns(1, derivative[1], true, false);
  rows(1, smooth[1], false, true);
  return gradient;
}
