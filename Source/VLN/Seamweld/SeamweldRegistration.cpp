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
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>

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
struct Pixels
{
  const unsigned char* p = nullptr;
  long nx = 0, ny = 0;
  double ox = 0.0, oy = 0.0;
  double sx = 1.0, sy = 1.0;  // microns per pixel
  unsigned char at(long x, long y) const { return p[y * nx + x]; }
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

// The whole-pixel shift (kx, ky), moving pixel = fixed pixel + k, of least
// mean squares among |k - k0| <= r per axis, k0 the shift of translation 0.
// Every shift compared keeps at least half the crop along each axis. Returns
// the translation in microns that the shift stands for.
void coarseSearch(const Pixels& f, const Pixels& m, int searchPixels, double t[2])
{
  // Fixed pixel i lies at f.o + i s and maps to moving index j = i + c + t / s,
  // c = (f.o - m.o) / s: shift k stands for t = (k - c) s.
  const double cx = (f.ox - m.ox) / f.sx, cy = (f.oy - m.oy) / f.sy;
  const long k0x = std::lround(cx), k0y = std::lround(cy);
  const long rx = std::min<long>(searchPixels, f.nx / 2);
  const long ry = std::min<long>(searchPixels, f.ny / 2);
  const double shifts = static_cast<double>(2 * rx + 1) * static_cast<double>(2 * ry + 1);
  const double points = static_cast<double>(f.nx) * static_cast<double>(f.ny);
  const long stride = std::max<long>(1, static_cast<long>(std::ceil(std::sqrt(points * shifts / kSearchBudget))));
  double best = std::numeric_limits<double>::infinity();
  long bx = k0x, by = k0y;
  for (long ky = k0y - ry; ky <= k0y + ry; ++ky)
  {
    const long y0 = std::max<long>(0, -ky), y1 = std::min<long>(f.ny, m.ny - ky);
    for (long kx = k0x - rx; kx <= k0x + rx; ++kx)
    {
      const long x0 = std::max<long>(0, -kx), x1 = std::min<long>(f.nx, m.nx - kx);
      if (x1 - x0 < (f.nx + 1) / 2 || y1 - y0 < (f.ny + 1) / 2) { continue; }
      uint64_t sum = 0, count = 0;
      for (long y = y0; y < y1; y += stride)
      {
        const unsigned char* fr = f.p + y * f.nx;
        const unsigned char* mr = m.p + (y + ky) * m.nx + kx;
        for (long x = x0; x < x1; x += stride)
        {
          const int d = static_cast<int>(fr[x]) - static_cast<int>(mr[x]);
          sum += static_cast<uint64_t>(d * d);
        }
        count += static_cast<uint64_t>((x1 - x0 + stride - 1) / stride);
      }
      if (count == 0) { continue; }
      const double mse = static_cast<double>(sum) / static_cast<double>(count);
      if (mse < best)
      {
        best = mse;
        bx = kx;
        by = ky;
      }
    }
  }
  t[0] = (static_cast<double>(bx) - cx) * f.sx;
  t[1] = (static_cast<double>(by) - cy) * f.sy;
}

// Normalised correlation of the fixed crop and the moving crop at translation
// t (microns), over the fixed pixels that map inside the moving crop, the
// moving grey values interpolated linearly as the metric does. NaN when fewer
// than two pixels map inside or either side is flat there.
double correlationAt(const Pixels& f, const Pixels& m, const double t[2])
{
  const double dx = (f.ox - m.ox + t[0]) / f.sx, dy = (f.oy - m.oy + t[1]) / f.sy;
  double sf = 0.0, sm = 0.0, sff = 0.0, smm = 0.0, sfm = 0.0;
  double n = 0.0;
  for (long y = 0; y < f.ny; ++y)
  {
    const double my = y + dy;
    if (!(my >= 0.0 && my <= static_cast<double>(m.ny - 1))) { continue; }
    const long iy = std::min<long>(static_cast<long>(my), m.ny - 1);
    const long iy1 = std::min<long>(iy + 1, m.ny - 1);
    const double wy = my - static_cast<double>(iy);
    for (long x = 0; x < f.nx; ++x)
    {
      const double mx = x + dx;
      if (!(mx >= 0.0 && mx <= static_cast<double>(m.nx - 1))) { continue; }
      const long ix = std::min<long>(static_cast<long>(mx), m.nx - 1);
      const long ix1 = std::min<long>(ix + 1, m.nx - 1);
      const double wx = mx - static_cast<double>(ix);
      const double top = m.at(ix, iy) + wx * (m.at(ix1, iy) - m.at(ix, iy));
      const double bottom = m.at(ix, iy1) + wx * (m.at(ix1, iy1) - m.at(ix, iy1));
      const double g = top + wy * (bottom - top);
      const double h = f.at(x, y);
      sf += h;
      sm += g;
      sff += h * h;
      smm += g * g;
      sfm += h * g;
      n += 1.0;
    }
  }
  if (n < 2.0) { return std::numeric_limits<double>::quiet_NaN(); }
  const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
  if (!(vf > 0.0 && vm > 0.0)) { return std::numeric_limits<double>::quiet_NaN(); }
  return (sfm - sf * sm / n) / std::sqrt(vf * vm);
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
    // One step length serves both axes: with pixels that are not square it is
    // taken in the smaller pixel, so that no step is longer on either axis.
    const double micronsPerPixel = std::min(fixedCrop->GetSpacing()[0], fixedCrop->GetSpacing()[1]);
    optimizer->SetMaximumStepLength(options.maximumStepPixels * micronsPerPixel);
    optimizer->SetMinimumStepLength(options.minimumStepPixels * micronsPerPixel);

    // Nothing to register where either tile is flat: mean squares has no
    // gradient there and the optimizer would stop at the stage offset.
    const Pixels fixedPixels = pixelsOf(fixedCrop);
    const Pixels movingPixels = pixelsOf(movingCrop);
    const double spreads[2] = {spread(fixedPixels), spread(movingPixels)};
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

    // Fine detail gives mean squares a basin of a few pixels, and a stage
    // error of more leaves the optimizer in a neighbouring minimum: it starts
    // from the best whole-pixel shift instead.
    RegistrationType::ParametersType initial(transform->GetNumberOfParameters());
    initial.Fill(0.0);
    if (options.searchPixels > 0)
    {
      coarseSearch(fixedPixels, movingPixels, options.searchPixels, result.start);
      initial[0] = result.start[0];
      initial[1] = result.start[1];
    }
    registration->SetInitialTransformParameters(initial);

    // The toolkit stops a registration that has walked the overlap out of the
    // moving crop, or that finds too little of it to take a gradient of: the
    // match was not found, and the pair keeps its stage offset like any miss.
    try
    {
      registration->Update();
    }
    catch (itk::ExceptionObject& err)
    {
      std::cerr << "ExceptionObject caught !" << std::endl;
      std::cerr << err << std::endl;
      result.failure = std::string("no match: the registration stopped with the toolkit's error: ") +
                       err.GetDescription();
      return result;
    }

    const RegistrationType::ParametersType& last = registration->GetLastTransformParameters();
    if (last.GetSize() != 2)
    {
      result.failure = "the registration gave no two-value translation";
      result.toolkitFailure = true;
      return result;
    }
    const double found[2] = {last[0], last[1]};
    result.found[0] = found[0];
    result.found[1] = found[1];
    result.iterations = static_cast<int>(optimizer->GetCurrentIteration());
    result.bestValue = static_cast<float>(optimizer->GetValue());
    result.correlation = correlationAt(fixedPixels, movingPixels, found);
    // Where the overlaps do not correlate, the optimizer stopped in a minimum
    // that is not the match: the pair keeps its stage offset.
    if (!(result.correlation >= kLeastMatchCorrelation))
    {
      std::ostringstream why;
      why << "no match in the overlap: at the translation found (" << number(found[0] / fixedPixels.sx)
          << ", " << number(found[1] / fixedPixels.sy) << ") pixels the overlaps correlate by "
          << number(result.correlation) << ", a match by " << kLeastMatchCorrelation << " or more";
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
