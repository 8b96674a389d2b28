// The correlation and the expected error of a refinement's translation.
#include "VLN/Seamweld/SeamweldPlacement.h"

#include "VLN/Seamweld/SeamweldOverlaps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace SeamweldRegistration
{

namespace
{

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

} // namespace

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
// those of f, smoothed by smoothingKernel(narrow)), less what the noise adds to
// its gradients; fine: the moving crop was resampled finely for linear
// interpolation, whose pull on its noise counts. Infinite where the detail
// does not fix both axes.
double uncertaintyAt(const Grid<float>& f, const Grid<float>& m, const FloatImageType* smooth, bool narrow, bool fine, const double t[2],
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
  if (n < kLeastPlacedPixels) { return std::numeric_limits<double>::infinity(); }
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
  const double noiseGain = narrow ? narrowGain : wideGain;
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

} // namespace SeamweldRegistration
