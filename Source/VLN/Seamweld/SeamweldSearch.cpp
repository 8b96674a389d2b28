// The correlation search of a tile pair.
#include "VLN/Seamweld/SeamweldSearch.h"

#include "VLN/SliceModel/VLNOnThreads.h"
#include "VLN/SliceModel/VLNSeamSearch.h"
#include "VLN/SliceModel/VLNTransformPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fftw3.h>

namespace SeamweldRegistration
{

namespace
{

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

VLNSeamSearch::Grey grey(const Pixels& t)
{
  VLNSeamSearch::Grey g;
  g.p = t.p;
  g.nx = t.nx;
  g.ny = t.ny;
  return g;
}

Blocks blocksOf(const Pixels& t, long b)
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
        const unsigned char* row = t.p + yy * t.nx + x * b;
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

} // namespace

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
    for (long j = y - kBasinStep; j <= y + kBasinStep; ++j)
    {
      for (long i = x - kBasinStep; i <= x + kBasinStep; ++i)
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

// The normalised correlation of the whole fixed tile f and moving tile m at
// every whole-pixel shift that leaves them the least overlap, computed by
// transforms (the products of every shift at once; the sums of each overlap
// from sums over rectangles), and the peak among them. o: the moving tile's
// origin as taken in pixels of the fixed tile; taken: the overlap as taken.
Peak searchPeak(const Pixels& f, const Pixels& m, const double o[2], const long taken[2], unsigned threads)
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
  Blocks fb, mb;
  VLNOnThreads(2, threads, [&](std::size_t k) { (k == 0 ? fb : mb) = blocksOf(k == 0 ? f : m, b); });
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
    // The planner is not thread-safe: workers plan and free their transforms
    // one at a time (running them needs no lock).
    std::lock_guard<std::mutex> lock(VLNTransformPlanner::lock());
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
    std::lock_guard<std::mutex> lock(VLNTransformPlanner::lock());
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

  // The peak, how it stands out, and its hill: read as the seam check reads its surfaces.
  const VLNSeamSearch::SurfaceReading reading = VLNSeamSearch::readSurface(ncc, area, gx, gy, kLeastSecondAreaShare);
  if (!reading.found) { return r; }
  const long best = reading.best;
  const long px = best % gx, py = best / gx;
  r.found = true;
  r.surface = ncc;
  r.lo[0] = lo[0];
  r.lo[1] = lo[1];
  r.gx = gx;
  r.gy = gy;
  r.best = best;
  r.peak = reading.peak;
  r.onEdge = reading.onEdge;
  r.median = reading.median;
  r.hill[0][0] = (reading.hill[0][0] + lo[0]) * b;
  r.hill[0][1] = (reading.hill[0][1] + lo[0]) * b + b - 1;
  r.hill[1][0] = (reading.hill[1][0] + lo[1]) * b;
  r.hill[1][1] = (reading.hill[1][1] + lo[1]) * b + b - 1;
  r.second = reading.second;
  r.standOut = reading.standOut;
  r.towardPerfect = reading.towardPerfect;

  // The peak in full detail: the best shift of its block and the blocks beside.
  long ux = (px + lo[0]) * b, uy = (py + lo[1]) * b;
  if (b > 1)
  {
    // Each shift's correlation on the pair's threads, then the best of them
    // in the order of the shifts, as one thread would take it.
    const long cxs = ux, cys = uy, side = 2 * b + 1;
    std::vector<double> c(static_cast<size_t>(side * side));
    VLNOnThreads(c.size(), threads, [&](std::size_t k) {
      const long x = cxs - b + long(k) % side, y = cys - b + long(k) / side;
      c[k] = VLNSeamSearch::correlationAtShift(grey(f), grey(m), x, y);
    });
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < c.size(); ++k)
    {
      if (std::isfinite(c[k]) && c[k] > top)
      {
        top = c[k];
        ux = cxs - b + long(k) % side;
        uy = cys - b + long(k) / side;
      }
    }
  }
  r.u[0] = ux;
  r.u[1] = uy;
  return r;
}

} // namespace SeamweldRegistration
