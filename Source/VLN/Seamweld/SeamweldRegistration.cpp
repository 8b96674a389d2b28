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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fftw3.h>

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
                    itk::MeanSquaresImageToImageMetric<FloatImageType, FloatImageType>,
                    itk::TranslationTransform<double, 2>, itk::RegularStepGradientDescentOptimizer,
                    itk::LinearInterpolateImageFunction<FloatImageType, double>,
                    itk::ImageRegistrationMethod<FloatImageType, FloatImageType>, ImageType,
                    FloatImageType>(
    [] { itk::DataObject::GetGlobalReleaseDataFlag(); });
}

namespace
{

// A quotient of microns by the spacing, truncated toward zero as the stored
// pixel grid expects; false when it is no number or lies past the range of
// pixel indices a tile can have.
bool truncatedPixels(double microns, double spacing, long& out)
{
  const double q = microns / spacing;
  const double most = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (!std::isfinite(q) || q > most || q < -most) { return false; }
  out = static_cast<long>(q);
  return true;
}

} // namespace

Overlap computeOverlap(double P, double Q, double R, double S, double spacing, int width,
                       int height)
{
  return computeOverlap(P, Q, R, S, spacing, spacing, width, height);
}

Overlap computeOverlap(double P, double Q, double R, double S, double spacingX, double spacingY,
                       int width, int height)
{
  Overlap o;
  const double sx = spacingX;
  const double sy = spacingY;
  const double U = width * sx;
  const double H = height * sy;
  // A position or spacing that is no number compares false with everything
  // and would pass the tests below.
  if (!(std::isfinite(P) && std::isfinite(Q) && std::isfinite(R) && std::isfinite(S) &&
        std::isfinite(sx) && sx > 0.0 && std::isfinite(sy) && sy > 0.0 && std::isfinite(U) &&
        std::isfinite(H)))
  {
    o.grid = false;
    return o;
  }
  // Touching edges count as overlapping.
  if (R > P + U || P > R + U || S > Q + H || Q > S + H)
  {
    return o;
  }
  o.x0 = std::max(P, R);
  o.y0 = std::max(Q, S);
  o.x1 = std::min(P + U, R + U);
  o.y1 = std::min(Q + H, S + H);
  if (!(truncatedPixels(o.x0 - P, sx, o.fixedStart[0]) && truncatedPixels(o.y0 - Q, sy, o.fixedStart[1]) &&
        truncatedPixels(o.x1 - o.x0, sx, o.size[0]) && truncatedPixels(o.y1 - o.y0, sy, o.size[1]) &&
        truncatedPixels(o.x0 - R, sx, o.movingStart[0]) && truncatedPixels(o.y0 - S, sy, o.movingStart[1])))
  {
    return Overlap{false, false};
  }
  o.overlaps = true;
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

// A crop's pixels as the search and the match measure read them: rows of
// nx bytes, the first pixel's centre at (ox, oy) microns.
template <typename T>
struct Grid
{
  const T* p = nullptr;
  long nx = 0, ny = 0;
  double ox = 0.0, oy = 0.0;
  double sx = 1.0, sy = 1.0;  // microns per pixel
  T at(long x, long y) const { return p[y * nx + x]; }
};
using Pixels = Grid<unsigned char>;
// A crop of a flattened overlap (see flattenedPlanes), with its own pixels.
struct Crop
{
  std::vector<float> v;
  Grid<float> shape;  // all but the pixels, which a copy moves
  Grid<float> view() const
  {
    Grid<float> g = shape;
    g.p = v.data();
    return g;
  }
};

Pixels pixelsOf(const ImageType* image)
{
  Pixels v;
  v.p = image->GetBufferPointer();
  const ImageType::SizeType size = image->GetBufferedRegion().GetSize();
  v.nx = static_cast<long>(size[0]);
  v.ny = static_cast<long>(size[1]);
  const ImageType::PointType origin = image->GetOrigin();
  v.ox = origin[0];
  v.oy = origin[1];
  v.sx = image->GetSpacing()[0];
  v.sy = image->GetSpacing()[1];
  return v;
}

// Standard deviation of a crop's grey values.
double spread(const Pixels& v)
{
  double sum = 0.0, sum2 = 0.0;
  const long n = v.nx * v.ny;
  for (long i = 0; i < n; ++i)
  {
    const double g = v.p[i];
    sum += g;
    sum2 += g * g;
  }
  if (n < 1) { return 0.0; }
  const double mean = sum / static_cast<double>(n);
  return std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean));
}

// Standard deviation of the grey values of a region of a tile.
template <typename T>
double spreadOf(const Grid<T>& t, const long start[2], const long size[2])
{
  double sum = 0.0, sum2 = 0.0;
  for (long y = start[1]; y < start[1] + size[1]; ++y)
  {
    for (long x = start[0]; x < start[0] + size[0]; ++x)
    {
      const double g = t.at(x, y);
      sum += g;
      sum2 += g * g;
    }
  }
  const double n = static_cast<double>(size[0] * size[1]);
  if (n < 1.0) { return 0.0; }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// A tile's overlap with its brightness taken out, over a box of the tile
// (x0, y0, nx, ny; pixel coordinates of the tile, at() takes them too).
struct Plane
{
  std::vector<float> v;
  long x0 = 0, y0 = 0, nx = 0, ny = 0;
  double ox = 0.0, oy = 0.0;  // the tile's first pixel centre, microns
  double sx = 1.0, sy = 1.0;
  float at(long x, long y) const { return v[static_cast<size_t>((y - y0) * nx + x - x0)]; }
  Crop crop(const long start[2], const long size[2]) const
  {
    Crop c;
    c.v.resize(static_cast<size_t>(size[0] * size[1]));
    for (long y = 0; y < size[1]; ++y)
    {
      for (long x = 0; x < size[0]; ++x) { c.v[static_cast<size_t>(y * size[0] + x)] = at(start[0] + x, start[1] + y); }
    }
    c.shape.nx = size[0];
    c.shape.ny = size[1];
    c.shape.ox = ox + static_cast<double>(start[0]) * sx;
    c.shape.oy = oy + static_cast<double>(start[1]) * sy;
    c.shape.sx = sx;
    c.shape.sy = sy;
    return c;
  }
};

// Sums of a w x h field over rectangles (an integral image).
struct Sums
{
  long w = 0, h = 0;
  std::vector<double> s;
  template <typename Value>
  Sums(long width, long height, Value value) : w(width), h(height), s(static_cast<size_t>((width + 1) * (height + 1)), 0.0)
  {
    for (long y = 0; y < h; ++y)
    {
      double row = 0.0;
      for (long x = 0; x < w; ++x)
      {
        row += value(x, y);
        const size_t k = static_cast<size_t>((y + 1) * (w + 1) + x + 1);
        s[k] = s[k - static_cast<size_t>(w + 1)] + row;
      }
    }
  }
  // The mean over [x0, x1] x [y0, y1].
  double mean(long x0, long y0, long x1, long y1) const
  {
    const auto at = [&](long x, long y) { return s[static_cast<size_t>(y * (w + 1) + x)]; };
    const double n = static_cast<double>((x1 - x0 + 1) * (y1 - y0 + 1));
    return (at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0)) / n;
  }
};

// Both tiles' overlaps with their brightness taken out, so that mean squares
// compares their structure: a gain, an offset or a smooth shading of either
// tile moves no translation. Each core (the overlap at the whole-pixel shift,
// the same size in both tiles) loses its local mean, over a box of
// kFlatteningPixels about each pixel, narrowed alike on both sides where the
// core ends (a ramp, as shading makes, is then taken out exactly up to the
// edge, and both tiles alike), the moving one first brought to the fixed
// one's brightness by the ratio of the two cores' local means, which takes
// out the difference of contrast that a gain and a shading leave (taken out
// after the means, a shading's slope leaves a share of the local gradient
// that pulls the tiles together). Pixels
// within `reach` outside a core take the figures of the nearest core pixel.
// gain: the moving plane's mean scale, which its noise takes too.
void flattenedPlanes(const Pixels& fixedTile, const Pixels& movingTile, const long fixedCore[2],
                     const long movingCore[2], const long coreSize[2], long reach, Plane& fixedOut,
                     Plane& movingOut, double& gain)
{
  const long w = coreSize[0], h = coreSize[1];
  const long R = kFlatteningPixels;
  const Pixels* tiles[2] = {&fixedTile, &movingTile};
  const long* cores[2] = {fixedCore, movingCore};
  // The local mean of a core's values, over boxes narrowed alike on both sides.
  const auto localMeans = [&](const auto& value) {
    const Sums sums(w, h, value);
    std::vector<float> out(static_cast<size_t>(w * h));
    for (long y = 0; y < h; ++y)
    {
      const long ry = std::min<long>({R, y, h - 1 - y});
      for (long x = 0; x < w; ++x)
      {
        const long rx = std::min<long>({R, x, w - 1 - x});
        out[static_cast<size_t>(y * w + x)] = static_cast<float>(sums.mean(x - rx, y - ry, x + rx, y + ry));
      }
    }
    return out;
  };
  const auto raw = [&](int k) {
    return [&, k](long x, long y) { return static_cast<double>(tiles[k]->at(cores[k][0] + x, cores[k][1] + y)); };
  };
  // A gain or a shading scales the light: the moving tile is first brought to
  // the fixed one's brightness by the ratio of their local means (a grey
  // level added to both, so that dark parts keep a ratio of about 1), then
  // both lose their local means.
  const std::vector<float> fixedMeans = localMeans(raw(0)), movingMeans = localMeans(raw(1));
  std::vector<float> scale(static_cast<size_t>(w * h));
  double sum = 0.0;
  for (size_t i = 0; i < scale.size(); ++i)
  {
    scale[i] = (fixedMeans[i] + 1.0f) / (movingMeans[i] + 1.0f);
    sum += scale[i];
  }
  gain = w * h > 0 ? sum / static_cast<double>(w * h) : 1.0;
  const auto scaled = [&](long x, long y) { return raw(1)(x, y) * scale[static_cast<size_t>(y * w + x)]; };
  const std::vector<float> movingScaledMeans = localMeans(scaled);
  // What each core pixel loses: its local mean, after the moving one's scale.
  const std::vector<float>* means[2] = {&fixedMeans, &movingScaledMeans};
  Plane* outs[2] = {&fixedOut, &movingOut};
  for (int k = 0; k < 2; ++k)
  {
    const Pixels& t = *tiles[k];
    const long* c = cores[k];
    Plane& p = *outs[k];
    p.x0 = std::max<long>(0, c[0] - reach);
    p.y0 = std::max<long>(0, c[1] - reach);
    p.nx = std::min<long>(t.nx, c[0] + w + reach) - p.x0;
    p.ny = std::min<long>(t.ny, c[1] + h + reach) - p.y0;
    p.ox = t.ox;
    p.oy = t.oy;
    p.sx = t.sx;
    p.sy = t.sy;
    p.v.resize(static_cast<size_t>(p.nx * p.ny));
    for (long y = p.y0; y < p.y0 + p.ny; ++y)
    {
      const long cy = std::clamp<long>(y - c[1], 0, h - 1);
      for (long x = p.x0; x < p.x0 + p.nx; ++x)
      {
        // Outside the core: the figures of the nearest core pixel.
        const long cx = std::clamp<long>(x - c[0], 0, w - 1);
        const size_t i = static_cast<size_t>(cy * w + cx);
        const double g = static_cast<double>(t.at(x, y)) * (k == 1 ? scale[i] : 1.0f) - (*means[k])[i];
        p.v[static_cast<size_t>((y - p.y0) * p.nx + x - p.x0)] = static_cast<float>(g);
      }
    }
  }
}

// The Gaussian of kSmoothingPixels (fine: kFineSmoothingPixels) along one
// axis, out to three deviations, its weights summing to 1 (2 r + 1 of them,
// the centre at r).
const std::vector<double>& smoothingKernel(bool fine)
{
  const auto make = [](double sg) {
    const long radius = static_cast<long>(std::ceil(3.0 * sg));
    std::vector<double> k(static_cast<size_t>(2 * radius + 1));
    double sum = 0.0;
    for (long i = -radius; i <= radius; ++i)
    {
      k[static_cast<size_t>(i + radius)] = std::exp(-0.5 * static_cast<double>(i * i) / (sg * sg));
      sum += k[static_cast<size_t>(i + radius)];
    }
    for (double& w : k) { w /= sum; }
    return k;
  };
  static const std::vector<double> wide = make(kSmoothingPixels);
  static const std::vector<double> narrow = make(kFineSmoothingPixels);
  return fine ? narrow : wide;
}

// The share of a white noise's variance that linear interpolation keeps at a
// phase p (0-1) between two pixels: the weights (1 - p) and p give
// (1 - p)^2 + p^2 = 1 - 2 p (1 - p).
double interpolatedShare(double p)
{
  return 1.0 - 2.0 * p * (1.0 - p);
}

// A region of a tile smoothed by the Gaussian of smoothingKernel(fine), as an image
// of floats that keeps its place in microns. Within the core (the overlap,
// which both tiles hold) the Gaussian is narrowed where the core ends, alike
// on both sides of a pixel, so that it takes only pixels of the core and stays
// centred on its pixel: both tiles' cores are then smoothed alike, and an
// overlap that ends between the pixels of one tile is not drawn toward the
// whole-pixel shift where both cores end together. Pixels outside the core
// are taken as they are.
FloatImageType::Pointer smoothedRegion(const Plane& t, const long start[2], const long size[2],
                                       const long coreStart[2], const long coreSize[2], bool fine)
{
  const std::vector<double>& kernel = smoothingKernel(fine);
  const long radius = static_cast<long>(kernel.size() / 2);
  // The pixels a Gaussian at i takes along axis a.
  const auto support = [&](int a, long i, long& lo, long& hi) {
    const long r = std::max<long>(0, std::min<long>({radius, i - coreStart[a], coreStart[a] + coreSize[a] - 1 - i}));
    lo = i - r;
    hi = i + r;
  };
  const long w = size[0], h = size[1];
  // The rows the vertical pass takes.
  long ry0 = start[1], ry1 = start[1] + h - 1;
  for (long y = start[1]; y < start[1] + h; ++y)
  {
    long lo = 0, hi = 0;
    support(1, y, lo, hi);
    ry0 = std::min(ry0, lo);
    ry1 = std::max(ry1, hi);
  }
  std::vector<float> rows(static_cast<size_t>(w * (ry1 - ry0 + 1)));
  for (long y = ry0; y <= ry1; ++y)
  {
    for (long x = start[0]; x < start[0] + w; ++x)
    {
      long lo = 0, hi = 0;
      support(0, x, lo, hi);
      double sum = 0.0, weight = 0.0;
      for (long k = lo; k <= hi; ++k)
      {
        const double c = kernel[static_cast<size_t>(k - x + radius)];
        sum += c * t.at(k, y);
        weight += c;
      }
      rows[static_cast<size_t>((y - ry0) * w + x - start[0])] = static_cast<float>(sum / weight);
    }
  }
  FloatImageType::Pointer out = FloatImageType::New();
  FloatImageType::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  out->SetRegions(region);
  const double origin[2] = {t.ox + static_cast<double>(start[0]) * t.sx, t.oy + static_cast<double>(start[1]) * t.sy};
  const double spacing[2] = {t.sx, t.sy};
  out->SetOrigin(origin);
  out->SetSpacing(spacing);
  out->Allocate();
  float* p = out->GetBufferPointer();
  for (long y = start[1]; y < start[1] + h; ++y)
  {
    long lo = 0, hi = 0;
    support(1, y, lo, hi);
    for (long x = start[0]; x < start[0] + w; ++x)
    {
      double sum = 0.0, weight = 0.0;
      for (long k = lo; k <= hi; ++k)
      {
        const double c = kernel[static_cast<size_t>(k - y + radius)];
        sum += c * rows[static_cast<size_t>((k - ry0) * w + x - start[0])];
        weight += c;
      }
      p[(y - start[1]) * w + x - start[0]] = static_cast<float>(sum / weight);
    }
  }
  return out;
}

// An image resampled factor times as finely between its pixels along each
// axis by a Lanczos kernel of three lobes, over the same extent in microns:
// its pixels at whole multiples of factor are the image's own. Near the
// edges the weights that fall inside are taken, scaled to sum to 1.
FloatImageType::Pointer upsampled(const FloatImageType* in, long factor)
{
  const FloatImageType::SizeType size = in->GetBufferedRegion().GetSize();
  const long nx = static_cast<long>(size[0]), ny = static_cast<long>(size[1]);
  const long mx = (nx - 1) * factor + 1, my = (ny - 1) * factor + 1;
  const float* src = in->GetBufferPointer();
  const long lobes = 3;
  // weights[p][k]: the weight of pixel i + k - lobes + 1 at phase p / factor past pixel i.
  std::vector<std::vector<double>> weights(static_cast<size_t>(factor));
  for (long p = 1; p < factor; ++p)
  {
    const double phase = static_cast<double>(p) / static_cast<double>(factor);
    for (long k = 1 - lobes; k <= lobes; ++k)
    {
      const double x = phase - static_cast<double>(k), a = M_PI * x;
      weights[static_cast<size_t>(p)].push_back(lobes * std::sin(a) * std::sin(a / lobes) / (a * a));
    }
  }
  // The value at fine place j of a line of n pixels read by get(i).
  const auto along = [&](long j, long n, const auto& get) {
    const long i = j / factor, p = j % factor;
    if (p == 0) { return static_cast<double>(get(i)); }
    const std::vector<double>& w = weights[static_cast<size_t>(p)];
    double sum = 0.0, weight = 0.0;
    for (long k = 1 - lobes; k <= lobes; ++k)
    {
      const long q = i + k;
      if (q < 0 || q >= n) { continue; }
      sum += w[static_cast<size_t>(k + lobes - 1)] * get(q);
      weight += w[static_cast<size_t>(k + lobes - 1)];
    }
    return sum / weight;
  };
  std::vector<float> rows(static_cast<size_t>(mx * ny));
  for (long y = 0; y < ny; ++y)
  {
    const float* line = src + y * nx;
    for (long x = 0; x < mx; ++x)
    {
      rows[static_cast<size_t>(y * mx + x)] = static_cast<float>(along(x, nx, [&](long q) { return line[q]; }));
    }
  }
  FloatImageType::Pointer out = FloatImageType::New();
  FloatImageType::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(mx), static_cast<itk::SizeValueType>(my)}});
  out->SetRegions(region);
  out->SetOrigin(in->GetOrigin());
  FloatImageType::SpacingType spacing = in->GetSpacing();
  spacing[0] /= static_cast<double>(factor);
  spacing[1] /= static_cast<double>(factor);
  out->SetSpacing(spacing);
  out->Allocate();
  float* p = out->GetBufferPointer();
  for (long y = 0; y < my; ++y)
  {
    for (long x = 0; x < mx; ++x)
    {
      p[y * mx + x] = static_cast<float>(along(y, ny, [&](long q) { return rows[static_cast<size_t>(q * mx + x)]; }));
    }
  }
  return out;
}

// The standard deviation of a tile's noise (grey levels), from the response
// of the mask that cancels every plane and ridge of a smooth image (Immerkaer
// 1996), over every second row: from the mean response, to which detail
// finer than a few pixels adds, and from the median response, which the
// edges and specks of a photograph leave alone (its noise-free parts then
// give next to none).
struct Noise
{
  double mean = 0.0;
  double median = 0.0;
};

Noise noiseOf(const Pixels& t)
{
  Noise out;
  if (t.nx < 3 || t.ny < 3) { return out; }
  // The mask's weights come to 16 in absolute value: a response of 8-bit
  // pixels lies within 16 x 255.
  std::vector<long> counts(16 * 255 + 1, 0);
  double sum = 0.0;
  long count = 0;
  for (long y = 1; y + 1 < t.ny; y += 2)
  {
    const unsigned char* a = t.p + (y - 1) * t.nx;
    const unsigned char* b = t.p + y * t.nx;
    const unsigned char* c = t.p + (y + 1) * t.nx;
    for (long x = 1; x + 1 < t.nx; ++x)
    {
      const int v = std::abs(a[x - 1] - 2 * a[x] + a[x + 1] - 2 * (b[x - 1] - 2 * b[x] + b[x + 1]) + c[x - 1] -
                             2 * c[x] + c[x + 1]);
      sum += v;
      ++counts[static_cast<size_t>(v)];
      ++count;
    }
  }
  // The mask's weights square to 36: Gaussian noise of deviation s gives a
  // response of deviation 6 s, whose absolute value has mean 6 s sqrt(2 / pi)
  // and median 6 s 0.6745.
  out.mean = std::sqrt(0.5 * 3.14159265358979323846) * sum / (6.0 * static_cast<double>(count));
  long seen = 0;
  for (size_t v = 0; v < counts.size(); ++v)
  {
    seen += counts[v];
    if (2 * seen >= count)
    {
      out.median = static_cast<double>(v) / (6.0 * 0.6745);
      break;
    }
  }
  return out;
}

// The planner of the transform library is not thread-safe: workers plan and
// free their transforms one at a time (running them needs no lock).
std::mutex& plannerMutex()
{
  static std::mutex m;
  return m;
}

// The least length >= n whose prime factors are 2, 3, 5 and 7: the
// transforms are fast at such lengths.
long transformLength(long n)
{
  for (long k = std::max<long>(n, 1);; ++k)
  {
    long r = k;
    for (long p : {2L, 3L, 5L, 7L})
    {
      while (r % p == 0) { r /= p; }
    }
    if (r == 1) { return k; }
  }
}

// A tile averaged over blocks of b x b pixels (b = 1: a copy), less its mean.
struct Blocks
{
  long nx = 0, ny = 0;
  std::vector<float> v;
};

template <typename T>
Blocks blocksOf(const Grid<T>& t, long b)
{
  Blocks out;
  out.nx = t.nx / b;
  out.ny = t.ny / b;
  out.v.assign(static_cast<size_t>(out.nx * out.ny), 0.0f);
  double sum = 0.0;
  const double scale = 1.0 / static_cast<double>(b * b);
  for (long y = 0; y < out.ny; ++y)
  {
    for (long x = 0; x < out.nx; ++x)
    {
      double acc = 0.0;
      for (long yy = y * b; yy < y * b + b; ++yy)
      {
        const T* row = t.p + yy * t.nx + x * b;
        for (long xx = 0; xx < b; ++xx) { acc += row[xx]; }
      }
      const double g = static_cast<double>(acc) * scale;
      out.v[static_cast<size_t>(y * out.nx + x)] = static_cast<float>(g);
      sum += g;
    }
  }
  // Less its mean, so that the transform's single precision keeps the
  // products of low-contrast tiles.
  const float mean = static_cast<float>(sum / std::max<double>(1.0, static_cast<double>(out.v.size())));
  for (float& g : out.v) { g -= mean; }
  return out;
}

// Sums of a block image and of its squares over rectangles, in double.
struct Integral
{
  long nx = 0, ny = 0;
  std::vector<double> s, s2;  // (nx + 1) x (ny + 1)
  explicit Integral(const Blocks& t) : nx(t.nx), ny(t.ny)
  {
    s.assign(static_cast<size_t>((nx + 1) * (ny + 1)), 0.0);
    s2 = s;
    for (long y = 0; y < ny; ++y)
    {
      double row = 0.0, row2 = 0.0;
      for (long x = 0; x < nx; ++x)
      {
        const double g = t.v[static_cast<size_t>(y * nx + x)];
        row += g;
        row2 += g * g;
        const size_t k = static_cast<size_t>((y + 1) * (nx + 1) + x + 1);
        s[k] = s[k - static_cast<size_t>(nx + 1)] + row;
        s2[k] = s2[k - static_cast<size_t>(nx + 1)] + row2;
      }
    }
  }
  // Over [x0, x1) x [y0, y1).
  double sum(const std::vector<double>& t, long x0, long y0, long x1, long y1) const
  {
    const auto at = [&](long x, long y) { return t[static_cast<size_t>(y * (nx + 1) + x)]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  }
};

// What the search found: the moving tile's origin in whole pixels of the
// fixed tile at the peak, and how the peak stands out.
struct Peak
{
  bool found = false;
  long u[2] = {0, 0};
  double peak = 0.0, second = 0.0, median = 0.0, standOut = 0.0, towardPerfect = 0.0;
  bool onEdge = false;
  // The shifts (full detail, each axis) of the box around the peak's hill:
  // those joined to it above half its height over the surface's median.
  long hill[2][2] = {{0, 0}, {0, 0}};
  long least[2] = {0, 0};
  long block = 1;
  // The surface itself: gx x gy shifts of blocks, the first at block shift
  // lo, NaN where an overlap is flat; best: the peak's index in it.
  std::vector<double> surface;
  long lo[2] = {0, 0};
  long gx = 0, gy = 0, best = -1;
};

// Whether the moving tile's origin at pixel u (of the fixed tile, fractional)
// lies in the correlation peak's basin: whether the steepest ascent over the
// surface from the shift nearest u reaches the peak.
bool inPeakBasin(const Peak& p, const double u[2])
{
  if (p.best < 0) { return false; }
  long x = std::lround(u[0] / static_cast<double>(p.block)) - p.lo[0];
  long y = std::lround(u[1] / static_cast<double>(p.block)) - p.lo[1];
  const auto value = [&](long i, long j) {
    if (i < 0 || j < 0 || i >= p.gx || j >= p.gy) { return std::numeric_limits<double>::quiet_NaN(); }
    return p.surface[static_cast<size_t>(j * p.gx + i)];
  };
  if (!std::isfinite(value(x, y))) { return false; }
  for (;;)
  {
    long bx = x, by = y;
    for (long j = y - 1; j <= y + 1; ++j)
    {
      for (long i = x - 1; i <= x + 1; ++i)
      {
        const double c = value(i, j);
        if (std::isfinite(c) && c > value(bx, by))
        {
          bx = i;
          by = j;
        }
      }
    }
    if (bx == x && by == y) { return y * p.gx + x == p.best; }
    x = bx;
    y = by;
  }
}

// Normalised correlation of the full-detail tiles with the moving tile's
// origin at whole pixel u of the fixed tile, over their overlap there.
template <typename T>
double correlationAtShift(const Grid<T>& f, const Grid<T>& m, long ux, long uy)
{
  const long x0 = std::max<long>(0, ux), x1 = std::min<long>(f.nx, ux + m.nx);
  const long y0 = std::max<long>(0, uy), y1 = std::min<long>(f.ny, uy + m.ny);
  if (x1 - x0 < 2 || y1 - y0 < 1) { return std::numeric_limits<double>::quiet_NaN(); }
  double sf = 0.0, sm = 0.0, sff = 0.0, smm = 0.0, sfm = 0.0;
  for (long y = y0; y < y1; ++y)
  {
    const T* fr = f.p + y * f.nx;
    const T* mr = m.p + (y - uy) * m.nx - ux;
    for (long x = x0; x < x1; ++x)
    {
      const double h = fr[x], g = mr[x];
      sf += h;
      sm += g;
      sff += h * h;
      smm += g * g;
      sfm += h * g;
    }
  }
  const double n = static_cast<double>((x1 - x0) * (y1 - y0));
  const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
  if (!(vf > 0.0 && vm > 0.0)) { return std::numeric_limits<double>::quiet_NaN(); }
  return (sfm - sf * sm / n) / std::sqrt(vf * vm);
}

// The normalised correlation of the whole fixed tile f and moving tile m at
// every whole-pixel shift that leaves them the least overlap, computed by
// transforms (the products of every shift at once; the sums of each overlap
// from sums over rectangles), and the peak among them. o: the moving tile's
// origin as taken in pixels of the fixed tile; taken: the overlap as taken.
template <typename T>
Peak searchPeak(const Grid<T>& f, const Grid<T>& m, const double o[2], const long taken[2])
{
  Peak r;
  for (int a = 0; a < 2; ++a)
  {
    const long least = static_cast<long>(std::ceil(kLeastOverlapFraction * static_cast<double>(taken[a])));
    r.least[a] = std::min(taken[a], std::max(kLeastOverlapPixels, least));
  }
  // Blocks so that the transform stays within its budget.
  long b = 1;
  while (static_cast<double>((f.nx + m.nx) / b) * static_cast<double>((f.ny + m.ny) / b) >
         kSearchTransformPoints)
  {
    ++b;
  }
  r.block = b;
  const Blocks fb = blocksOf(f, b), mb = blocksOf(m, b);
  if (fb.nx < 1 || fb.ny < 1 || mb.nx < 1 || mb.ny < 1) { return r; }
  const long fsize[2] = {fb.nx, fb.ny}, msize[2] = {mb.nx, mb.ny};

  // The shifts searched (moving origin in blocks of the fixed tile): the
  // overlap along each axis at least the least one, and along the axis where
  // the tiles were taken apart the moving tile on its side. That axis is the
  // one on which they overlap by the smaller share of the tile, and either
  // axis on which they overlap by half the tile or less (a corner): a stage
  // error across it, however large, puts the moving tile on no side of the
  // fixed one.
  const double share[2] = {static_cast<double>(taken[0]) / static_cast<double>(std::max<long>(1, f.nx)),
                           static_cast<double>(taken[1]) / static_cast<double>(std::max<long>(1, f.ny))};
  const bool apart[2] = {share[0] <= share[1] || share[0] <= 0.5, share[1] <= share[0] || share[1] <= 0.5};
  long lo[2], hi[2];
  for (int a = 0; a < 2; ++a)
  {
    const long least = std::max<long>(1, (r.least[a] + b - 1) / b);
    lo[a] = least - msize[a];
    hi[a] = fsize[a] - least;
    if (apart[a] && o[a] >= static_cast<double>(r.least[a])) { lo[a] = std::max<long>(lo[a], 0); }
    if (apart[a] && o[a] <= -static_cast<double>(r.least[a])) { hi[a] = std::min<long>(hi[a], 0); }
    const double ob = o[a] / static_cast<double>(b);
    const double reach = kReachFraction * static_cast<double>(fsize[a]);
    lo[a] = std::max<long>(lo[a], static_cast<long>(std::ceil(ob - reach)));
    hi[a] = std::min<long>(hi[a], static_cast<long>(std::floor(ob + reach)));
    // One shift more on every side, so that a match anywhere within the
    // least overlap and the reach lies inside what was searched.
    lo[a] = std::max<long>(lo[a] - 1, 1 - msize[a]);
    hi[a] = std::min<long>(hi[a] + 1, fsize[a] - 1);
    if (lo[a] > hi[a]) { return r; }
  }

  // Products of every shift: the correlation of the two block images by
  // transforms long enough that no shift wraps onto another.
  const long nx = transformLength(fb.nx + mb.nx - 1), ny = transformLength(fb.ny + mb.ny - 1);
  const long cx = nx / 2 + 1;
  float* fin = nullptr;
  float* min = nullptr;
  fftwf_complex* fout = nullptr;
  fftwf_complex* mout = nullptr;
  fftwf_plan forwardF = nullptr, forwardM = nullptr, backward = nullptr;
  {
    std::lock_guard<std::mutex> lock(plannerMutex());
    fin = fftwf_alloc_real(static_cast<size_t>(nx * ny));
    min = fftwf_alloc_real(static_cast<size_t>(nx * ny));
    fout = fftwf_alloc_complex(static_cast<size_t>(cx * ny));
    mout = fftwf_alloc_complex(static_cast<size_t>(cx * ny));
    if (fin && min && fout && mout)
    {
      forwardF = fftwf_plan_dft_r2c_2d(static_cast<int>(ny), static_cast<int>(nx), fin, fout, FFTW_ESTIMATE);
      forwardM = fftwf_plan_dft_r2c_2d(static_cast<int>(ny), static_cast<int>(nx), min, mout, FFTW_ESTIMATE);
      backward = fftwf_plan_dft_c2r_2d(static_cast<int>(ny), static_cast<int>(nx), fout, fin, FFTW_ESTIMATE);
    }
  }
  const auto release = [&]() {
    std::lock_guard<std::mutex> lock(plannerMutex());
    for (fftwf_plan p : {forwardF, forwardM, backward})
    {
      if (p) { fftwf_destroy_plan(p); }
    }
    fftwf_free(fin);
    fftwf_free(min);
    fftwf_free(fout);
    fftwf_free(mout);
  };
  if (!(forwardF && forwardM && backward))
  {
    release();
    throw std::runtime_error("the correlation search could not plan its transforms");
  }
  std::fill(fin, fin + nx * ny, 0.0f);
  std::fill(min, min + nx * ny, 0.0f);
  for (long y = 0; y < fb.ny; ++y)
  {
    std::copy_n(&fb.v[static_cast<size_t>(y * fb.nx)], fb.nx, fin + y * nx);
  }
  for (long y = 0; y < mb.ny; ++y)
  {
    std::copy_n(&mb.v[static_cast<size_t>(y * mb.nx)], mb.nx, min + y * nx);
  }
  fftwf_execute(forwardF);
  fftwf_execute(forwardM);
  // F conj(M): its inverse at u is the sum over x of f(x) m(x - u).
  for (long k = 0; k < cx * ny; ++k)
  {
    const float re = fout[k][0] * mout[k][0] + fout[k][1] * mout[k][1];
    const float im = fout[k][1] * mout[k][0] - fout[k][0] * mout[k][1];
    fout[k][0] = re;
    fout[k][1] = im;
  }
  fftwf_execute(backward);
  const double norm = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny));

  const Integral fi(fb), mi(mb);
  const long gx = hi[0] - lo[0] + 1, gy = hi[1] - lo[1] + 1;
  std::vector<double> ncc(static_cast<size_t>(gx * gy), std::numeric_limits<double>::quiet_NaN());
  std::vector<double> area(static_cast<size_t>(gx * gy), 0.0);
  for (long uy = lo[1]; uy <= hi[1]; ++uy)
  {
    const long y0 = std::max<long>(0, uy), y1 = std::min<long>(fb.ny, uy + mb.ny);
    for (long ux = lo[0]; ux <= hi[0]; ++ux)
    {
      const long x0 = std::max<long>(0, ux), x1 = std::min<long>(fb.nx, ux + mb.nx);
      const double n = static_cast<double>((x1 - x0) * (y1 - y0));
      const double sf = fi.sum(fi.s, x0, y0, x1, y1), sff = fi.sum(fi.s2, x0, y0, x1, y1);
      const double sm = mi.sum(mi.s, x0 - ux, y0 - uy, x1 - ux, y1 - uy);
      const double smm = mi.sum(mi.s2, x0 - ux, y0 - uy, x1 - ux, y1 - uy);
      const long ix = (ux % nx + nx) % nx, iy = (uy % ny + ny) % ny;
      const double sfm = static_cast<double>(fin[iy * nx + ix]) * norm;
      const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
      // Flat or nearly flat overlaps have no correlation worth a name.
      if (!(vf > 1e-3 * n && vm > 1e-3 * n)) { continue; }
      ncc[static_cast<size_t>((uy - lo[1]) * gx + ux - lo[0])] = (sfm - sf * sm / n) / std::sqrt(vf * vm);
      area[static_cast<size_t>((uy - lo[1]) * gx + ux - lo[0])] = n;
    }
  }
  release();

  // The peak, and whether it lies on the edge of what was searched.
  long best = -1;
  std::vector<double> values;
  values.reserve(ncc.size());
  for (long k = 0; k < gx * gy; ++k)
  {
    const double c = ncc[static_cast<size_t>(k)];
    if (!std::isfinite(c)) { continue; }
    values.push_back(c);
    if (best < 0 || c > ncc[static_cast<size_t>(best)]) { best = k; }
  }
  if (best < 0) { return r; }
  const auto valueAt = [&](long x, long y) {
    if (x < 0 || y < 0 || x >= gx || y >= gy) { return std::numeric_limits<double>::quiet_NaN(); }
    return ncc[static_cast<size_t>(y * gx + x)];
  };
  const long px = best % gx, py = best / gx;
  r.found = true;
  r.surface = ncc;
  r.lo[0] = lo[0];
  r.lo[1] = lo[1];
  r.gx = gx;
  r.gy = gy;
  r.best = best;
  r.peak = ncc[static_cast<size_t>(py * gx + px)];
  r.onEdge = !(std::isfinite(valueAt(px - 1, py)) && std::isfinite(valueAt(px + 1, py)) &&
               std::isfinite(valueAt(px, py - 1)) && std::isfinite(valueAt(px, py + 1)));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  r.median = values[values.size() / 2];
  const double height = r.peak;

  // Away from the peak: outside the box around its hill (the shifts joined to
  // it above half its height over the median), widened by a quarter of the
  // hill's size and at least two shifts, among the shifts whose overlap holds
  // at least kLeastSecondAreaShare of the peak's pixels.
  const double half = 0.5 * (height + r.median);
  long bx0 = px, bx1 = px, by0 = py, by1 = py;
  {
    std::vector<char> seen(ncc.size(), 0);
    std::vector<long> todo{best};
    seen[static_cast<size_t>(best)] = 1;
    while (!todo.empty())
    {
      const long k = todo.back();
      todo.pop_back();
      const long x = k % gx, y = k / gx;
      bx0 = std::min(bx0, x);
      bx1 = std::max(bx1, x);
      by0 = std::min(by0, y);
      by1 = std::max(by1, y);
      const long next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& q : next)
      {
        const double c = valueAt(q[0], q[1]);
        const long kq = q[1] * gx + q[0];
        if (std::isfinite(c) && c >= half && !seen[static_cast<size_t>(kq)])
        {
          seen[static_cast<size_t>(kq)] = 1;
          todo.push_back(kq);
        }
      }
    }
  }
  const long wx = std::max<long>(2, (bx1 - bx0 + 4) / 4), wy = std::max<long>(2, (by1 - by0 + 4) / 4);
  r.hill[0][0] = (bx0 + lo[0]) * b;
  r.hill[0][1] = (bx1 + lo[0]) * b + b - 1;
  r.hill[1][0] = (by0 + lo[1]) * b;
  r.hill[1][1] = (by1 + lo[1]) * b + b - 1;
  bx0 -= wx;
  bx1 += wx;
  by0 -= wy;
  by1 += wy;
  double second = -std::numeric_limits<double>::infinity();
  for (long y = 0; y < gy; ++y)
  {
    for (long x = 0; x < gx; ++x)
    {
      if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) { continue; }
      if (area[static_cast<size_t>(y * gx + x)] < kLeastSecondAreaShare * area[static_cast<size_t>(best)]) { continue; }
      const double c = ncc[static_cast<size_t>(y * gx + x)];
      if (std::isfinite(c)) { second = std::max(second, c); }
    }
  }
  // Nothing searched away from the peak: it stands out from the median alone.
  r.second = std::isfinite(second) ? second : r.median;
  r.standOut = height > r.median ? (height - r.second) / (height - r.median) : 0.0;
  r.towardPerfect = r.second < 1.0 ? (r.peak - r.second) / (1.0 - r.second) : 0.0;

  // The peak in full detail: the best shift of its block and the blocks beside.
  long ux = (px + lo[0]) * b, uy = (py + lo[1]) * b;
  if (b > 1)
  {
    double top = -std::numeric_limits<double>::infinity();
    const long cxs = ux, cys = uy;
    for (long y = cys - b; y <= cys + b; ++y)
    {
      for (long x = cxs - b; x <= cxs + b; ++x)
      {
        const double c = correlationAtShift(f, m, x, y);
        if (std::isfinite(c) && c > top)
        {
          top = c;
          ux = x;
          uy = y;
        }
      }
    }
  }
  r.u[0] = ux;
  r.u[1] = uy;
  return r;
}

// Visits every pixel (x, y) of the fixed crop f, margin pixels in from its
// edges, whose place moved by translation t (microns) lies inside the moving
// crop m, with the moving grey value there interpolated linearly as the
// metric does: visit(x, y, moving value).
template <typename Visit>
void visitMovedPixels(const Grid<float>& f, const Grid<float>& m, const double t[2], long margin, Visit visit)
{
  const double dx = (f.ox - m.ox + t[0]) / f.sx, dy = (f.oy - m.oy + t[1]) / f.sy;
  for (long y = margin; y + margin < f.ny; ++y)
  {
    const double my = y + dy;
    if (!(my >= 0.0 && my <= static_cast<double>(m.ny - 1))) { continue; }
    const long iy = std::min<long>(static_cast<long>(my), m.ny - 1);
    const long iy1 = std::min<long>(iy + 1, m.ny - 1);
    const double wy = my - static_cast<double>(iy);
    for (long x = margin; x + margin < f.nx; ++x)
    {
      const double mx = x + dx;
      if (!(mx >= 0.0 && mx <= static_cast<double>(m.nx - 1))) { continue; }
      const long ix = std::min<long>(static_cast<long>(mx), m.nx - 1);
      const long ix1 = std::min<long>(ix + 1, m.nx - 1);
      const double wx = mx - static_cast<double>(ix);
      const double top = m.at(ix, iy) + wx * (m.at(ix1, iy) - m.at(ix, iy));
      const double bottom = m.at(ix, iy1) + wx * (m.at(ix1, iy1) - m.at(ix, iy1));
      visit(x, y, top + wy * (bottom - top));
    }
  }
}

// Normalised correlation of the fixed crop and the moving crop at translation
// t (microns), over the fixed pixels that map inside the moving crop, the
// moving grey values interpolated linearly as the metric does. NaN when fewer
// than two pixels map inside or either side is flat there.
double correlationAt(const Grid<float>& f, const Grid<float>& m, const double t[2])
{
  double sf = 0.0, sm = 0.0, sff = 0.0, smm = 0.0, sfm = 0.0;
  double n = 0.0;
  visitMovedPixels(f, m, t, 0, [&](long x, long y, double g) {
    const double h = f.at(x, y);
    sf += h;
    sm += g;
    sff += h * h;
    smm += g * g;
    sfm += h * g;
    n += 1.0;
  });
  if (n < 2.0) { return std::numeric_limits<double>::quiet_NaN(); }
  const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
  if (!(vf > 0.0 && vm > 0.0)) { return std::numeric_limits<double>::quiet_NaN(); }
  return (sfm - sf * sm / n) / std::sqrt(vf * vm);
}

// How far the translation found may lie from the truth (one standard
// deviation, pixels, the larger axis): the residual of the two overlaps at
// translation t (microns) is the noise of both tiles, and the detail of the
// fixed crop says how sharply mean squares places the overlap against it.
// The detail is taken from the smoothed fixed crop (smooth, whose pixels are
// those of f, smoothed by smoothingKernel(fine)), less what the noise adds to
// its gradients. Infinite where the detail does not fix both axes.
double uncertaintyAt(const Grid<float>& f, const Grid<float>& m, const FloatImageType* smooth, bool fine, const double t[2],
                     double movingNoise)
{
  const float* g = smooth->GetBufferPointer();
  const double dx = (f.ox - m.ox + t[0]) / f.sx, dy = (f.oy - m.oy + t[1]) / f.sy;
  double n = 0.0, sr = 0.0, srr = 0.0, gxx = 0.0, gyy = 0.0, gxy = 0.0;
  visitMovedPixels(f, m, t, 1, [&](long x, long y, double moved) {
    const double r = moved - f.at(x, y);
    const double gx = 0.5 * (g[y * f.nx + x + 1] - g[y * f.nx + x - 1]);
    const double gy = 0.5 * (g[(y + 1) * f.nx + x] - g[(y - 1) * f.nx + x]);
    n += 1.0;
    sr += r;
    srr += r * r;
    gxx += gx * gx;
    gyy += gy * gy;
    gxy += gx * gy;
  });
  if (n < 16.0) { return std::numeric_limits<double>::infinity(); }
  // The residual's spread holds the noise of both tiles, half of it each.
  // Interpolated between its pixels, the moving tile's noise counts less than
  // it does at the pixels: given back, so that the estimate is the same at
  // every phase.
  const double px = dx - std::floor(dx), py = dy - std::floor(dy);
  const double lost = movingNoise * movingNoise * (1.0 - interpolatedShare(px) * interpolatedShare(py));
  const double residual = std::max(0.0, srr / n - (sr / n) * (sr / n)) + lost;
  // What a tile's noise of unit variance gives a smoothed central difference:
  // the sum of the squares of its weights.
  const auto gainOf = [](bool narrow) {
    const std::vector<double>& k = smoothingKernel(narrow);
    const long radius = static_cast<long>(k.size() / 2);
    double across = 0.0, along = 0.0;
    for (long i = -radius - 1; i <= radius + 1; ++i)
    {
      const auto at = [&](long j) { return j < -radius || j > radius ? 0.0 : k[static_cast<size_t>(j + radius)]; };
      const double d = 0.5 * (at(i + 1) - at(i - 1));
      along += d * d;
      across += at(i) * at(i);
    }
    return along * across;
  };
  static const double wideGain = gainOf(false), narrowGain = gainOf(true);
  const double noiseGain = fine ? narrowGain : wideGain;
  const double cxx = gxx - noiseGain * 0.5 * residual * n, cyy = gyy - noiseGain * 0.5 * residual * n;
  const double det = cxx * cyy - gxy * gxy;
  if (!(cxx > 0.0 && cyy > 0.0 && det > 0.0)) { return std::numeric_limits<double>::infinity(); }
  double vx = residual * cyy / det, vy = residual * cxx / det;
  if (fine)
  {
    // The finer smoothing leaves the moving noise less alike between the
    // places the linear interpolation averages, so that its pull toward the
    // half-pixel shifts of the fine grid counts: the interpolated noise's
    // variance changes fastest at the grid's own places, by 2 U vs (1 - rho)
    // per pixel of shift (vs the smoothed noise's variance, rho its
    // correlation over a fine step), and the detail holds against that with
    // twice its mean squared gradient. Half that largest pull, its mean over
    // the phases, is added to the error.
    static const double upsampling = static_cast<double>(kFineUpsampling);
    static const double shared = [] {
      double k2 = 0.0;
      for (const double w : smoothingKernel(true)) { k2 += w * w; }
      const double rho = std::exp(-1.0 / (4.0 * upsampling * upsampling * kFineSmoothingPixels * kFineSmoothingPixels));
      return upsampling * k2 * k2 * (1.0 - rho);
    }();
    const double pullX = shared * movingNoise * movingNoise / (cxx / n);
    const double pullY = shared * movingNoise * movingNoise / (cyy / n);
    vx += 0.25 * pullX * pullX;
    vy += 0.25 * pullY * pullY;
  }
  return std::sqrt(std::max(vx, vy));
}

// A toolkit error in this suite's words: what stopped the registration,
// without the toolkit's class names and object addresses.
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

std::string number(double v)
{
  std::ostringstream s;
  s.precision(3);
  s << v;
  return s.str();
}

} // namespace

Result registerOverlap(const ImageType* fixedImage, const ImageType* movingImage,
                       const Overlap& overlap, unsigned int workUnits, const Options& options)
{
  Result result;
  if (!overlap.grid)
  {
    result.failure = "the tiles' positions as taken and pixel size give no pixel grid";
    return result;
  }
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
  using MetricType = itk::MeanSquaresImageToImageMetric<FloatImageType, FloatImageType>;
  using InterpolatorType = itk::LinearInterpolateImageFunction<FloatImageType, double>;
  using RegistrationType = itk::ImageRegistrationMethod<FloatImageType, FloatImageType>;

  try
  {
    // Nothing to register where either tile is flat over the overlap as taken.
    {
      const ImageType::Pointer fixedTaken = crop(fixedImage, overlap.fixedStart, overlap.size, workUnits);
      const ImageType::Pointer movingTaken = crop(movingImage, overlap.movingStart, overlap.size, workUnits);
      const double spreads[2] = {spread(pixelsOf(fixedTaken)), spread(pixelsOf(movingTaken))};
      for (int k = 0; k < 2; ++k)
      {
        if (spreads[k] >= kLeastContrast) { continue; }
        result.featureless = k + 1;
        result.contrast = spreads[k];
        result.failure = std::string("the ") + (k == 0 ? "fixed" : "moving") +
                         " tile has no structure where the tiles overlap (grey values spread by " +
                         number(spreads[k]) + ")";
        return result;
      }
    }

    // The correlation at every shift that keeps the least overlap. Fine
    // detail gives mean squares a basin of a few pixels, and a stage error of
    // more leaves the optimizer in a neighbouring minimum: it starts from the
    // peak instead.
    const Pixels fixedTile = pixelsOf(fixedImage);
    const Pixels movingTile = pixelsOf(movingImage);
    const double sx = fixedTile.sx, sy = fixedTile.sy;
    const double o[2] = {(movingTile.ox - fixedTile.ox) / sx, (movingTile.oy - fixedTile.oy) / sy};
    const Peak peak = searchPeak(fixedTile, movingTile, o, overlap.size);
    result.leastOverlap[0] = peak.least[0];
    result.leastOverlap[1] = peak.least[1];
    result.block = peak.block;
    if (!peak.found)
    {
      result.failure = "no match: the tiles have no structure at any shift that keeps " +
                       std::to_string(peak.least[0]) + " x " + std::to_string(peak.least[1]) +
                       " pixels of overlap";
      return result;
    }
    result.peak = peak.peak;
    result.second = peak.second;
    result.median = peak.median;
    result.standOut = peak.standOut;
    result.peakOnEdge = peak.onEdge;
    // The translation the peak stands for: the moving tile's origin moved
    // from where it was taken to whole pixel u of the fixed tile.
    const double seed[2] = {(o[0] - static_cast<double>(peak.u[0])) * sx,
                            (o[1] - static_cast<double>(peak.u[1])) * sy};
    result.start[0] = options.startAtPeak ? seed[0] : 0.0;
    result.start[1] = options.startAtPeak ? seed[1] : 0.0;

    // One refinement: both tiles cropped to their overlap with the moving
    // tile's origin at whole pixel u of the fixed tile (or as taken), smoothed
    // and registered by the optimizer from translation `from` (microns).
    struct Refinement
    {
      bool translation = false;  // the optimizer gave a two-value translation
      double found[2] = {0.0, 0.0};
      int iterations = 0;
      float value = 0.0f;
      bool outOfIterations = false;
      Crop fixedCrop, movingCrop;
      FloatImageType::Pointer fixedSmooth;
      bool fine = false;
      // The flattened moving overlap's scale against the raw tile, which its noise takes too.
      double gain = 1.0;
      // The regions of both tiles the crops hold.
      long fixedStart[2] = {0, 0}, movingStart[2] = {0, 0}, size[2] = {0, 0}, movingSize[2] = {0, 0};
    };
    const Noise movingNoise = noiseOf(movingTile);
    // half 0 or 1: only that half of the overlap along axis splitAxis is
    // registered, smoothed as the whole overlap is. fine: the overlaps
    // smoothed by kFineSmoothingPixels, the moving one upsampled.
    const auto refine = [&](const long u[2], bool asTaken, const double from[2], int half = -1, int splitAxis = 0,
                            bool fine = false) {
      Refinement out;
      out.fine = fine;
      // The moving crop keeps a margin of two pixels where its tile has
      // them, so that every fixed pixel stays in it while the optimizer moves.
      long fixedStart[2], movingStart[2], size[2], marginStart[2], marginSize[2];
      long fixedCore[2], movingCore[2], coreSize[2];
      for (int a = 0; a < 2; ++a)
      {
        const long tileF = a == 0 ? fixedTile.nx : fixedTile.ny, tileM = a == 0 ? movingTile.nx : movingTile.ny;
        if (!asTaken)
        {
          fixedStart[a] = std::max<long>(0, u[a]);
          size[a] = std::min<long>(tileF, u[a] + tileM) - fixedStart[a];
          movingStart[a] = fixedStart[a] - u[a];
        }
        else
        {
          fixedStart[a] = overlap.fixedStart[a];
          movingStart[a] = overlap.movingStart[a];
          size[a] = overlap.size[a];
        }
        fixedCore[a] = fixedStart[a];
        movingCore[a] = movingStart[a];
        coreSize[a] = size[a];
        // The overlap's edge rows, where the smoothing takes the fewest
        // pixels, are left out while at least four pixels remain; the moving
        // crop keeps them, and two pixels more where its tile has them.
        const long edge = std::min<long>(kEdgePixels, std::max<long>(0, (size[a] - 4) / 2));
        fixedStart[a] += edge;
        movingStart[a] += edge;
        size[a] -= 2 * edge;
        if (half >= 0 && a == splitAxis)
        {
          const long first = size[a] / 2;
          if (half == 1)
          {
            fixedStart[a] += first;
            movingStart[a] += first;
            size[a] -= first;
          }
          else
          {
            size[a] = first;
          }
        }
        const long margin = edge + 2;
        marginStart[a] = std::max<long>(0, movingStart[a] - margin);
        marginSize[a] = std::min<long>(tileM, movingStart[a] + size[a] + margin) - marginStart[a];
      }
      for (int a = 0; a < 2; ++a)
      {
        out.fixedStart[a] = fixedStart[a];
        out.movingStart[a] = marginStart[a];
        out.size[a] = size[a];
        out.movingSize[a] = marginSize[a];
      }
      Plane fixedPlane, movingPlane;
      flattenedPlanes(fixedTile, movingTile, fixedCore, movingCore, coreSize, kEdgePixels + 2, fixedPlane,
                      movingPlane, out.gain);
      out.fixedCrop = fixedPlane.crop(fixedStart, size);
      out.movingCrop = movingPlane.crop(marginStart, marginSize);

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
      // Both smoothed alike, so that the noise of the tiles does not pull the
      // optimizer toward the half-pixel shifts where linear interpolation
      // averages it away.
      out.fixedSmooth = smoothedRegion(fixedPlane, fixedStart, size, fixedCore, coreSize, fine);
      FloatImageType::Pointer movingSmooth =
        smoothedRegion(movingPlane, marginStart, marginSize, movingCore, coreSize, fine);
      if (fine) { movingSmooth = upsampled(movingSmooth, kFineUpsampling); }
      registration->SetFixedImage(out.fixedSmooth);
      registration->SetMovingImage(movingSmooth);
      registration->SetFixedImageRegion(out.fixedSmooth->GetBufferedRegion());

      // The toolkit's step lengths (1 and 0.001) suit pixels of about a micron, and
      // the registration works in microns: taken as pixels, the optimizer steps
      // alike at every magnification (at 0.05 um per pixel a first step of one
      // micron is 20 pixels, past the overlap's basin).
      // One step length serves both axes: with pixels that are not square it is
      // taken in the smaller pixel, so that no step is longer on either axis.
      const double micronsPerPixel = std::min(sx, sy);
      optimizer->SetMaximumStepLength(options.maximumStepPixels * micronsPerPixel);
      optimizer->SetMinimumStepLength(options.minimumStepPixels * micronsPerPixel);

      RegistrationType::ParametersType initial(transform->GetNumberOfParameters());
      initial[0] = from[0];
      initial[1] = from[1];
      registration->SetInitialTransformParameters(initial);
      // The toolkit stops a registration that has walked the overlap out of
      // the moving crop, or that finds too little of it to take a gradient
      // of: the caller names the pair, which keeps its stage offset.
      registration->Update();

      const RegistrationType::ParametersType& last = registration->GetLastTransformParameters();
      if (last.GetSize() != 2) { return out; }
      out.translation = true;
      out.found[0] = last[0];
      out.found[1] = last[1];
      out.iterations = static_cast<int>(optimizer->GetCurrentIteration());
      out.value = static_cast<float>(optimizer->GetValue());
      out.outOfIterations = optimizer->GetStopCondition() == OptimizerType::MaximumNumberOfIterations;
      return out;
    };
    // A refinement the toolkit stopped: the match was not found, and the pair
    // keeps its stage offset like any miss.
    const auto stopped = [&](itk::ExceptionObject& err) {
      std::cerr << "ExceptionObject caught !" << std::endl;
      std::cerr << err << std::endl;
      result.failure = "no match: " + stoppedBecause(err);
    };

    // A refinement the match can use; false, with the result saying why,
    // where the toolkit stopped it or it gave no translation.
    const auto refined = [&](const long u[2], bool asTaken, const double from[2], Refinement& out) {
      try
      {
        out = refine(u, asTaken, from);
      }
      catch (itk::ExceptionObject& err)
      {
        stopped(err);
        return false;
      }
      if (out.translation) { return true; }
      result.failure = "no match: the registration gave no translation";
      return false;
    };

    Refinement done;
    if (!refined(peak.u, !options.startAtPeak, result.start, done)) { return result; }
    // How far the optimizer went from where it started (pixels, the larger axis).
    const auto distance = [&](const double a[2], const double b[2]) {
      return std::max(std::fabs(a[0] - b[0]) / sx, std::fabs(a[1] - b[1]) / sy);
    };
    // The whole pixel of the fixed tile nearest to where translation t
    // (microns) puts the moving tile's origin.
    const auto wholeShift = [&](const double t[2], long shift[2]) {
      shift[0] = std::lround(o[0] - t[0] / sx);
      shift[1] = std::lround(o[1] - t[1] / sy);
    };
    double off = distance(done.found, seed);
    // Where a smooth overlap's whole-pixel peak lies a pixel or more from the
    // match, the optimizer walks there over the peak's hill, and the crop
    // taken at the peak no longer fits it; where it ran out of iterations, it
    // had not settled. Either way it starts again, from where it ended, on the
    // overlap there: a match is where that second refinement stays.
    bool again = false;
    if (options.startAtPeak)
    {
      const double u[2] = {o[0] - done.found[0] / sx, o[1] - done.found[1] / sy};
      const bool onHill = u[0] >= static_cast<double>(peak.hill[0][0]) - 0.5 &&
                          u[0] <= static_cast<double>(peak.hill[0][1]) + 0.5 &&
                          u[1] >= static_cast<double>(peak.hill[1][0]) - 0.5 &&
                          u[1] <= static_cast<double>(peak.hill[1][1]) + 0.5;
      if (off <= kMostWalkPixels && ((off > kMostRefinementPixels && onHill) || done.outOfIterations))
      {
        again = true;
        long shift[2];
        wholeShift(done.found, shift);
        const double from[2] = {done.found[0], done.found[1]};
        Refinement second;
        if (!refined(shift, false, from, second)) { return result; }
        off = distance(second.found, from);
        second.iterations += done.iterations;
        done = second;
      }
    }
    const auto uncertaintyOf = [&](const Refinement& r) {
      return uncertaintyAt(r.fixedCrop.view(), r.movingCrop.view(), r.fixedSmooth, r.fine, r.found,
                           movingNoise.median * r.gain);
    };
    result.uncertainty = uncertaintyOf(done);
    // Placed less exactly than a match must be, the pair is registered once
    // more on the finer detail, from where it ended; the fine translation is
    // taken where it stays within the expected error of the first and places
    // the pair within kMostFineUncertaintyPixels (past kMostUncertaintyPixels
    // only with the halves checked below).
    if (result.uncertainty > kMostUncertaintyPixels && std::isfinite(result.uncertainty))
    {
      long shift[2];
      wholeShift(done.found, shift);
      try
      {
        Refinement fine = refine(shift, !options.startAtPeak, done.found, -1, 0, true);
        if (fine.translation)
        {
          result.fineWalk = distance(fine.found, done.found);
          const double uncertainty = fine.outOfIterations ? std::numeric_limits<double>::infinity()
                                                          : uncertaintyOf(fine);
          result.fineFound[0] = fine.found[0];
          result.fineFound[1] = fine.found[1];
          result.fineUncertainty = uncertainty;
          if (result.fineWalk <= result.uncertainty && uncertainty <= kMostFineUncertaintyPixels)
          {
            fine.iterations += done.iterations;
            done = fine;
            result.uncertainty = uncertainty;
            result.fine = true;
          }
        }
      }
      catch (itk::ExceptionObject&)
      {
        // A fine registration the toolkit stops leaves the first one's translation.
      }
    }
    const double found[2] = {done.found[0], done.found[1]};
    result.found[0] = found[0];
    result.found[1] = found[1];
    result.iterations = done.iterations;
    result.bestValue = done.value;
    result.correlation = correlationAt(done.fixedCrop.view(), done.movingCrop.view(), found);
    // Where the detail places the pair only roughly, the two halves of the
    // overlap along its length, each registered on its own from where the
    // whole ended, must end close together: they share no noise, so that how
    // far apart they end shows what error the whole may have, whatever its
    // cause.
    if (result.uncertainty > kMostUncertaintyPixels && result.uncertainty <= kMostCheckedUncertaintyPixels)
    {
      long shift[2];
      wholeShift(found, shift);
      const int along = done.size[0] >= done.size[1] ? 0 : 1;
      try
      {
        const Refinement first = refine(shift, !options.startAtPeak, found, 0, along);
        const Refinement second = refine(shift, !options.startAtPeak, found, 1, along);
        if (first.translation && second.translation) { result.halvesApart = distance(first.found, second.found); }
      }
      catch (itk::ExceptionObject&)
      {
        // A half the toolkit cannot register gives no check.
      }
    }

    // The match: a peak inside the shifts searched that stands out from the
    // surface, and the optimizer by it.
    std::ostringstream why;
    // Where the moving tile's origin ended, in pixels of the fixed tile.
    const double ended[2] = {o[0] - found[0] / sx, o[1] - found[1] / sy};
    const std::string at = "(" + number(seed[0] / sx) + ", " + number(seed[1] / sy) + ") pixels";
    const std::string searched = "the shifts that keep " + std::to_string(peak.least[0]) + " x " +
                                 std::to_string(peak.least[1]) + " pixels of overlap";
    // What the correlation of a match comes to under the tiles' noise: the
    // share of each overlap's variance that is not noise.
    {
      const double vf = spreadOf(fixedTile, done.fixedStart, done.size);
      const double vm = spreadOf(movingTile, done.movingStart, done.movingSize);
      const double nf = noiseOf(fixedTile).mean, nm = movingNoise.mean;
      const double sf = vf > 0.0 ? std::max(0.0, 1.0 - nf * nf / (vf * vf)) : 0.0;
      const double sm = vm > 0.0 ? std::max(0.0, 1.0 - nm * nm / (vm * vm)) : 0.0;
      result.expected = std::sqrt(sf * sm);
    }
    if (peak.onEdge)
    {
      why << "no match in the overlap: the best correlation (" << number(peak.peak) << " at " << at
          << ") lies on the edge of " << searched;
    }
    else if (!(peak.peak >= kLeastShareOfExpected * result.expected))
    {
      why << "no match in the overlap: the best correlation (" << number(peak.peak) << " at " << at
          << ") is less than " << kLeastShareOfExpected << " of the " << number(result.expected)
          << " that a match reaches under the tiles' noise";
    }
    else if (!(peak.standOut >= kLeastStandOut || peak.towardPerfect >= kLeastTowardPerfect))
    {
      why << "no match in the overlap: the best correlation (" << number(peak.peak) << " at " << at
          << ") does not stand out from the rest of " << searched << " (the best away from it is "
          << number(peak.second) << ": the peak rises over that by " << number(peak.standOut)
          << " of its height over their median and by " << number(peak.towardPerfect)
          << " of the way to a perfect correlation, a match by " << kLeastStandOut << " or "
          << kLeastTowardPerfect << ")";
    }
    else if (!(off <= kMostRefinementPixels))
    {
      if (again)
      {
        why << "no match in the overlap: the registration, started again where it had ended off the "
               "correlation peak at "
            << at << ", went on by " << number(off) << " pixels";
      }
      else
      {
        why << "no match in the overlap: the registration ended " << number(off)
            << " pixels from the correlation peak at " << at;
      }
    }
    else if (again && done.outOfIterations)
    {
      why << "no match in the overlap: the registration, started again where it had ended off the "
             "correlation peak at "
          << at << ", did not settle within its iterations";
    }
    else if (!inPeakBasin(peak, ended))
    {
      why << "no match in the overlap: the registration ended at (" << number(ended[0]) << ", " << number(ended[1])
          << ") pixels, outside the basin of the correlation peak at " << at;
    }
    else if (!std::isfinite(result.uncertainty))
    {
      why << "no match in the overlap: its detail does not fix the placement along both axes";
    }
    else if (!(result.uncertainty <= kMostUncertaintyPixels ||
               (result.fine && result.uncertainty <= kMostFineUncertaintyPixels &&
                result.halvesApart <= kMostFineHalvesApartPixels) ||
               (result.uncertainty <= kMostCheckedUncertaintyPixels && result.halvesApart <= kMostHalvesApartPixels)))
    {
      why << "no match in the overlap: its noise and detail place the tiles only to within "
          << number(result.uncertainty) << " pixels (one standard deviation), a match to within "
          << kMostUncertaintyPixels << " or less";
    }
    if (!why.str().empty())
    {
      result.failure = why.str();
      return result;
    }
    result.ok = true;
    result.translation[0] = found[0];
    result.translation[1] = found[1];
  }
  catch (itk::ExceptionObject& err)
  {
    std::cerr << "ExceptionObject caught !" << std::endl;
    std::cerr << err << std::endl;
    result = Result();
    result.failure = "no match: " + stoppedBecause(err);
  }
  catch (std::exception& err)
  {
    result = Result();
    result.failure = std::string("no match: the registration could not run (") + err.what() + ")";
  }
  return result;
}

} // namespace SeamweldRegistration
