// The overlaps of one refinement: regions, brightness, smoothing, resampling, noise.
#include "VLN/Seamweld/SeamweldOverlaps.h"

#include "VLN/Alignment/VLNOnThreads.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace SeamweldRegistration
{

Regions regionsAt(const Pixels& fixedTile, const Pixels& movingTile, const long u[2], const long (*taken)[2],
                  int half, int splitAxis)
{
  Regions r;
  for (int a = 0; a < 2; ++a)
  {
    const long tileF = a == 0 ? fixedTile.nx : fixedTile.ny, tileM = a == 0 ? movingTile.nx : movingTile.ny;
    long fixedStart = 0, movingStart = 0, size = 0;
    if (!taken)
    {
      fixedStart = std::max<long>(0, u[a]);
      size = std::min<long>(tileF, u[a] + tileM) - fixedStart;
      movingStart = fixedStart - u[a];
    }
    else
    {
      fixedStart = taken[0][a];
      movingStart = taken[1][a];
      size = taken[2][a];
    }
    r.fixedCore[a] = fixedStart;
    r.movingCore[a] = movingStart;
    r.coreSize[a] = size;
    // The overlap's edge rows are left out (kEdgePixels); the moving crop
    // keeps them, and kMarginPixels more where its tile has them.
    const long edge = std::min<long>(kEdgePixels, std::max<long>(0, (size - kLeastCropPixels) / 2));
    fixedStart += edge;
    movingStart += edge;
    size -= 2 * edge;
    if (half >= 0 && a == splitAxis)
    {
      const long first = size / 2;
      if (half == 1)
      {
        fixedStart += first;
        movingStart += first;
        size -= first;
      }
      else
      {
        size = first;
      }
    }
    const long margin = edge + kMarginPixels;
    r.fixedStart[a] = fixedStart;
    r.size[a] = size;
    r.marginStart[a] = std::max<long>(0, movingStart - margin);
    r.marginSize[a] = std::min<long>(tileM, movingStart + size + margin) - r.marginStart[a];
  }
  return r;
}

namespace
{

// A plane over a tile's core and `reach` pixels beyond it (within the tile).
void placePlane(const Pixels& t, const long c[2], const long coreSize[2], long reach, Plane& p)
{
  p.x0 = std::max<long>(0, c[0] - reach);
  p.y0 = std::max<long>(0, c[1] - reach);
  p.nx = std::min<long>(t.nx, c[0] + coreSize[0] + reach) - p.x0;
  p.ny = std::min<long>(t.ny, c[1] + coreSize[1] + reach) - p.y0;
  p.ox = t.ox;
  p.oy = t.oy;
  p.sx = t.sx;
  p.sy = t.sy;
  p.v.resize(static_cast<size_t>(p.nx * p.ny));
}

// Both tiles' planes, over each core and `reach` pixels beyond it: pixel
// (x, y) of tile k is value(k, grey, i), i the index of the nearest core
// pixel (within the core, its own), whose figures a pixel outside takes.
template <typename Value>
void placePlanes(const Pixels* const tiles[2], const long* const cores[2], const long coreSize[2], long reach,
                 Plane* const outs[2], Value value)
{
  const long w = coreSize[0], h = coreSize[1];
  for (int k = 0; k < 2; ++k)
  {
    const Pixels& t = *tiles[k];
    const long* c = cores[k];
    Plane& p = *outs[k];
    placePlane(t, c, coreSize, reach, p);
    for (long y = p.y0; y < p.y0 + p.ny; ++y)
    {
      const long cy = h > 0 ? std::clamp<long>(y - c[1], 0, h - 1) : 0;
      for (long x = p.x0; x < p.x0 + p.nx; ++x)
      {
        const long cx = w > 0 ? std::clamp<long>(x - c[0], 0, w - 1) : 0;
        const size_t i = static_cast<size_t>(cy * w + cx);
        p.v[static_cast<size_t>((y - p.y0) * p.nx + x - p.x0)] = static_cast<float>(value(k, t.at(x, y), i));
      }
    }
  }
}

// The local mean of value(x, y) over a w x h core, over boxes of
// kBrightnessBoxPixels about each pixel, narrowed alike on both sides where
// the core ends.
template <typename Value>
std::vector<float> localMeans(long w, long h, const Value& value)
{
  const long R = kBrightnessBoxPixels;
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
}

// Core pixel (x, y) of tile t, its core starting at c.
auto readAsItIs(const Pixels& t, const long* c)
{
  return [&t, c](long x, long y) { return static_cast<double>(t.at(c[0] + x, c[1] + y)); };
}

// The same read linearly `toward` times half the remainder farther.
auto readBetween(const Pixels& t, const long* c, double toward, const double remainder[2])
{
  return [&t, c, toward, remainder](long x, long y) {
    const double px = static_cast<double>(c[0] + x) + toward * 0.5 * remainder[0];
    const double py = static_cast<double>(c[1] + y) + toward * 0.5 * remainder[1];
    const long x0 = std::clamp<long>(static_cast<long>(std::floor(px)), 0, t.nx - 1);
    const long y0 = std::clamp<long>(static_cast<long>(std::floor(py)), 0, t.ny - 1);
    const long x1 = std::min<long>(x0 + 1, t.nx - 1), y1 = std::min<long>(y0 + 1, t.ny - 1);
    const double ax = std::clamp(px - static_cast<double>(x0), 0.0, 1.0);
    const double ay = std::clamp(py - static_cast<double>(y0), 0.0, 1.0);
    return (1.0 - ay) * ((1.0 - ax) * t.at(x0, y0) + ax * t.at(x1, y0)) +
           ay * ((1.0 - ax) * t.at(x0, y1) + ax * t.at(x1, y1));
  };
}

// The terms of the quadratic a(x, y) over a w x h core: 1, u, v, u^2, u v
// and v^2, u and v running from -1 to 1 across it.
struct Quadratic
{
  double hx, hy;
  Quadratic(long w, long h)
    : hx(0.5 * static_cast<double>(std::max<long>(1, w - 1))), hy(0.5 * static_cast<double>(std::max<long>(1, h - 1)))
  {
  }
  void terms(long x, long y, double q[6]) const
  {
    const double u = static_cast<double>(x) / hx - 1.0, v = static_cast<double>(y) / hy - 1.0;
    q[0] = 1.0;
    q[1] = u;
    q[2] = v;
    q[3] = u * u;
    q[4] = u * v;
    q[5] = v * v;
  }
};

// The fit of tiles of one brightness: a = 1, b = 0.
constexpr double kOneBrightness[7] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// fixed = a(x, y) moving + b fitted to the local means over the core (least
// squares, held lightly to kOneBrightness so that a flat core gives it
// still): a's six terms and b, and the products of the normal equations
// without that hold, which weigh the fit's departure.
struct BrightnessFit
{
  double terms[7] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double products[7][7];
};

// Solves the 7 x 7 system A x = A[.][7] by elimination with partial
// pivoting; x stays as it was where A is singular.
void solve(double A[7][8], double x[7])
{
  for (int i = 0; i < 7; ++i)
  {
    int pivot = i;
    for (int r = i + 1; r < 7; ++r)
    {
      if (std::fabs(A[r][i]) > std::fabs(A[pivot][i])) { pivot = r; }
    }
    if (!(std::fabs(A[pivot][i]) > 0.0)) { return; }
    std::swap(A[i], A[pivot]);
    for (int r = 0; r < 7; ++r)
    {
      if (r == i) { continue; }
      const double f = A[r][i] / A[i][i];
      for (int k = i; k < 8; ++k) { A[r][k] -= f * A[i][k]; }
    }
  }
  for (int i = 0; i < 7; ++i) { x[i] = A[i][7] / A[i][i]; }
}

BrightnessFit fitBrightness(const std::vector<float>& fixedFit, const std::vector<float>& movingFit, long w, long h,
                            const Quadratic& quadratic)
{
  double A[7][8] = {};
  for (long y = 0; y < h; ++y)
  {
    for (long x = 0; x < w; ++x)
    {
      double q[6];
      quadratic.terms(x, y, q);
      const size_t i = static_cast<size_t>(y * w + x);
      double z[7];
      const double mv = movingFit[i], fv = fixedFit[i];
      for (int k = 0; k < 6; ++k) { z[k] = q[k] * mv; }
      z[6] = 1.0;
      for (int r = 0; r < 7; ++r)
      {
        for (int c = 0; c < 7; ++c) { A[r][c] += z[r] * z[c]; }
        A[r][7] += z[r] * fv;
      }
    }
  }
  BrightnessFit out;
  for (int r = 0; r < 7; ++r)
  {
    for (int c = 0; c < 7; ++c) { out.products[r][c] = A[r][c]; }
  }
  for (int r = 0; r < 7; ++r)
  {
    const double lambda = 1e-4 * A[r][r] + 1e-9;
    A[r][r] += lambda;
    A[r][7] += lambda * kOneBrightness[r];
  }
  solve(A, out.terms);
  return out;
}

// Tiles of one brightness are compared as they are: the fit's gain stays
// within kMostGainDifference of 1 and its offset within that share of the
// fixed tile's mean over the whole core, or the tiles' noise explains the
// fit. It does where the fitted correction (a - 1) m + b, squared and summed
// over the core against the variance of a pixel's difference, stays within
// kMostBrightnessChiSquare: the local means are smooth at the boxes' scale,
// so the fit has the standard errors a fit to the pixels would have, and
// tiles of one brightness give a chi-square of seven degrees of freedom.
bool oneBrightness(const BrightnessFit& fit, const Quadratic& quadratic, const std::vector<float>& fixedMeans, long w,
                   long h, double noise)
{
  double most = 0.0, mean = 0.0;
  for (long y = 0; y < h; ++y)
  {
    for (long x = 0; x < w; ++x)
    {
      double q[6];
      quadratic.terms(x, y, q);
      double g = 0.0;
      for (int k = 0; k < 6; ++k) { g += fit.terms[k] * q[k]; }
      most = std::max(most, std::fabs(g - 1.0));
      mean += fixedMeans[static_cast<size_t>(y * w + x)];
    }
  }
  mean /= static_cast<double>(std::max<long>(1, w * h));
  double departure[7];
  for (int k = 0; k < 7; ++k) { departure[k] = fit.terms[k] - kOneBrightness[k]; }
  double explained = 0.0;
  for (int r = 0; r < 7; ++r)
  {
    for (int c = 0; c < 7; ++c) { explained += departure[r] * fit.products[r][c] * departure[c]; }
  }
  const double chiSquare = explained / std::max(noise * noise, kLeastDifferenceVariance);
  return (most <= kMostGainDifference && std::fabs(fit.terms[6]) <= kMostGainDifference * mean) ||
         chiSquare <= kMostBrightnessChiSquare;
}

// The moving tile brought to the fixed one's brightness by the ratio of
// their local means (a grey level added to both, so that dark parts keep a
// ratio of about 1), then both planes less their local means, which no fit
// of few terms can mimic a shift by. Returns the ratio's mean over the core.
double flattenPlanes(const Pixels* const tiles[2], const long* const cores[2], const long coreSize[2], long reach,
                     const std::vector<float>& fixedMeans, const std::vector<float>& movingMeans, Plane* const outs[2])
{
  const long w = coreSize[0], h = coreSize[1];
  std::vector<float> scale(static_cast<size_t>(w * h));
  double sum = 0.0;
  for (size_t i = 0; i < scale.size(); ++i)
  {
    scale[i] = (fixedMeans[i] + 1.0f) / (movingMeans[i] + 1.0f);
    sum += scale[i];
  }
  const auto moving = readAsItIs(*tiles[1], cores[1]);
  const auto scaled = [&](long x, long y) { return moving(x, y) * scale[static_cast<size_t>(y * w + x)]; };
  const std::vector<float> movingScaledMeans = localMeans(w, h, scaled);
  // What each core pixel loses: its local mean, after the moving one's scale.
  const std::vector<float>* means[2] = {&fixedMeans, &movingScaledMeans};
  placePlanes(tiles, cores, coreSize, reach, outs, [&](int k, unsigned char grey, size_t i) {
    return static_cast<double>(grey) * (k == 1 ? scale[i] : 1.0f) - (*means[k])[i];
  });
  return w * h > 0 ? sum / static_cast<double>(w * h) : 1.0;
}

} // namespace

bool flattenedPlanes(const Pixels& fixedTile, const Pixels& movingTile, const long fixedCore[2],
                     const long movingCore[2], const long coreSize[2], long reach, Brightness brightness,
                     double noise, Plane& fixedOut, Plane& movingOut, double& gain, const double remainder[2])
{
  const long w = coreSize[0], h = coreSize[1];
  const Pixels* const tiles[2] = {&fixedTile, &movingTile};
  const long* const cores[2] = {fixedCore, movingCore};
  Plane* const outs[2] = {&fixedOut, &movingOut};
  if (brightness != Brightness::raw)
  {
    const std::vector<float> fixedMeans = localMeans(w, h, readAsItIs(fixedTile, fixedCore));
    const std::vector<float> movingMeans = localMeans(w, h, readAsItIs(movingTile, movingCore));
    bool alike = false;
    if (brightness == Brightness::fitted)
    {
      // Where the match lies between the whole pixels of the cores, each tile
      // is read linearly half the part of a pixel that remains toward the
      // other, so that both are read at the same places and blurred alike:
      // at the whole-pixel shift, the part left of a tile's detail reads as a
      // difference of brightness.
      const bool between = remainder && (remainder[0] != 0.0 || remainder[1] != 0.0);
      const Quadratic quadratic(w, h);
      const BrightnessFit fit =
        between ? fitBrightness(localMeans(w, h, readBetween(fixedTile, fixedCore, 1.0, remainder)),
                                localMeans(w, h, readBetween(movingTile, movingCore, -1.0, remainder)), w, h, quadratic)
                : fitBrightness(fixedMeans, movingMeans, w, h, quadratic);
      alike = oneBrightness(fit, quadratic, fixedMeans, w, h, noise);
    }
    if (!alike)
    {
      gain = flattenPlanes(tiles, cores, coreSize, reach, fixedMeans, movingMeans, outs);
      return true;
    }
  }
  gain = 1.0;
  placePlanes(tiles, cores, coreSize, reach, outs, [](int, unsigned char grey, size_t) { return double(grey); });
  return false;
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

Noise noiseOf(const Pixels& t, unsigned threads)
{
  Noise out;
  if (t.nx < 3 || t.ny < 3) { return out; }
  // The mask's weights come to 16 in absolute value: a response of 8-bit
  // pixels lies within 16 x 255. Counted in bands of rows, each on its own,
  // and added up: whole numbers, the same on any count of bands.
  constexpr size_t kResponses = 16 * 255 + 1;
  const long rows = (t.ny - 1) / 2;  // the rows y = 1, 3, ... below ny - 1
  const size_t bands = static_cast<size_t>(std::max<long>(1, std::min<long>(rows, long(std::max(1u, threads)))));
  std::vector<std::vector<long>> counts(bands, std::vector<long>(kResponses, 0));
  std::vector<long> sums(bands, 0);
  VLNOnThreads(bands, threads, [&](std::size_t k) {
    const long first = rows * long(k) / long(bands), last = rows * long(k + 1) / long(bands);
    std::vector<long>& c = counts[k];
    long sum = 0;
    for (long row = first; row < last; ++row)
    {
      const long y = 1 + 2 * row;
      const unsigned char* a = t.p + (y - 1) * t.nx;
      const unsigned char* b = t.p + y * t.nx;
      const unsigned char* d = t.p + (y + 1) * t.nx;
      for (long x = 1; x + 1 < t.nx; ++x)
      {
        const int v = std::abs(a[x - 1] - 2 * a[x] + a[x + 1] - 2 * (b[x - 1] - 2 * b[x] + b[x + 1]) + d[x - 1] -
                               2 * d[x] + d[x + 1]);
        sum += v;
        ++c[static_cast<size_t>(v)];
      }
    }
    sums[k] = sum;
  });
  std::vector<long> all(kResponses, 0);
  long total = 0;
  for (size_t k = 0; k < bands; ++k)
  {
    total += sums[k];
    for (size_t v = 0; v < kResponses; ++v) { all[v] += counts[k][v]; }
  }
  const long count = rows * (t.nx - 2);
  const double sum = static_cast<double>(total);
  // The mask's weights square to 36: Gaussian noise of deviation s gives a
  // response of deviation 6 s, whose absolute value has mean 6 s sqrt(2 / pi)
  // and median 6 s 0.6745.
  out.mean = std::sqrt(0.5 * 3.14159265358979323846) * sum / (6.0 * static_cast<double>(count));
  long seen = 0;
  for (size_t v = 0; v < all.size(); ++v)
  {
    seen += all[v];
    if (2 * seen >= count)
    {
      out.median = static_cast<double>(v) / (6.0 * 0.6745);
      break;
    }
  }
  return out;
}

} // namespace SeamweldRegistration
