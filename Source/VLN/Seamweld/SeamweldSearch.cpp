// The correlation search of a tile pair.
#include "VLN/Seamweld/SeamweldSearch.h"

#include "VLN/Alignment/VLNOnThreads.h"
#include "VLN/Alignment/VLNSeamSearch.h"
#include "VLN/Alignment/VLNTransformPlanner.h"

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

bool onPeakHill(const Peak& p, const double u[2])
{
  return u[0] >= static_cast<double>(p.hill[0][0]) - 0.5 && u[0] <= static_cast<double>(p.hill[0][1]) + 0.5 &&
         u[1] >= static_cast<double>(p.hill[1][0]) - 0.5 && u[1] <= static_cast<double>(p.hill[1][1]) + 0.5;
}

namespace
{

// The least overlap searched along each axis: a share of the overlap as
// taken, never fewer pixels than kLeastOverlapPixels nor more than it holds.
long leastOverlap(long taken)
{
  const long least = static_cast<long>(std::ceil(kLeastOverlapFraction * static_cast<double>(taken)));
  return std::min(taken, std::max(kLeastOverlapPixels, least));
}

// The side of the blocks both tiles are averaged over, so that the
// transform stays within kSearchTransformPoints.
long blockFor(const Pixels& f, const Pixels& m)
{
  long b = 1;
  while (static_cast<double>((f.nx + m.nx) / b) * static_cast<double>((f.ny + m.ny) / b) > kSearchTransformPoints)
  {
    ++b;
  }
  return b;
}

// The shifts searched (moving origin in blocks of the fixed tile, lo to hi
// on each axis): the overlap along each axis at least the least one, and
// along the axis where the tiles were taken apart the moving tile on its
// side. That axis is the one on which they overlap by the smaller share of
// the tile, and either axis on which they overlap by half the tile or less (a
// corner): a stage error across it, however large, puts the moving tile on no
// side of the fixed one. False where no shift is left.
bool shiftsSearched(const Pixels& f, const Blocks& fb, const Blocks& mb, const double o[2], const long taken[2],
                    const long least[2], long b, long lo[2], long hi[2])
{
  const long fsize[2] = {fb.nx, fb.ny}, msize[2] = {mb.nx, mb.ny};
  const double share[2] = {static_cast<double>(taken[0]) / static_cast<double>(std::max<long>(1, f.nx)),
                           static_cast<double>(taken[1]) / static_cast<double>(std::max<long>(1, f.ny))};
  const bool apart[2] = {share[0] <= share[1] || share[0] <= 0.5, share[1] <= share[0] || share[1] <= 0.5};
  for (int a = 0; a < 2; ++a)
  {
    const long leastBlocks = std::max<long>(1, (least[a] + b - 1) / b);
    lo[a] = leastBlocks - msize[a];
    hi[a] = fsize[a] - leastBlocks;
    if (apart[a] && o[a] >= static_cast<double>(least[a])) { lo[a] = std::max<long>(lo[a], 0); }
    if (apart[a] && o[a] <= -static_cast<double>(least[a])) { hi[a] = std::min<long>(hi[a], 0); }
    const double ob = o[a] / static_cast<double>(b);
    const double reach = kReachFraction * static_cast<double>(fsize[a]);
    lo[a] = std::max<long>(lo[a], static_cast<long>(std::ceil(ob - reach)));
    hi[a] = std::min<long>(hi[a], static_cast<long>(std::floor(ob + reach)));
    // One shift more on every side, so that a match anywhere within the
    // least overlap and the reach lies inside what was searched.
    lo[a] = std::max<long>(lo[a] - 1, 1 - msize[a]);
    hi[a] = std::min<long>(hi[a] + 1, fsize[a] - 1);
    if (lo[a] > hi[a]) { return false; }
  }
  return true;
}

// The products of two block images at every shift at once: their
// correlation by transforms long enough that no shift wraps onto another.
class Products
{
public:
  Products(const Blocks& fb, const Blocks& mb)
    : nx(transformLength(fb.nx + mb.nx - 1)), ny(transformLength(fb.ny + mb.ny - 1)), cx(nx / 2 + 1)
  {
    plan();
    std::fill(fin, fin + nx * ny, 0.0f);
    std::fill(min, min + nx * ny, 0.0f);
    for (long y = 0; y < fb.ny; ++y) { std::copy_n(&fb.v[static_cast<size_t>(y * fb.nx)], fb.nx, fin + y * nx); }
    for (long y = 0; y < mb.ny; ++y) { std::copy_n(&mb.v[static_cast<size_t>(y * mb.nx)], mb.nx, min + y * nx); }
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
  }
  Products(const Products&) = delete;
  Products& operator=(const Products&) = delete;
  ~Products() { release(); }

  // The sum of f(x) m(x - u) over x, u = (ux, uy) blocks.
  double at(long ux, long uy) const
  {
    const long ix = (ux % nx + nx) % nx, iy = (uy % ny + ny) % ny;
    return static_cast<double>(fin[iy * nx + ix]) * norm;
  }

private:
  const long nx, ny, cx;
  const double norm = 1.0 / (static_cast<double>(nx) * static_cast<double>(ny));
  float* fin = nullptr;
  float* min = nullptr;
  fftwf_complex* fout = nullptr;
  fftwf_complex* mout = nullptr;
  fftwf_plan forwardF = nullptr, forwardM = nullptr, backward = nullptr;

  void plan()
  {
    {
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
    if (!(forwardF && forwardM && backward))
    {
      release();
      throw std::runtime_error("the correlation search could not plan its transforms");
    }
  }
  void release()
  {
    std::lock_guard<std::mutex> lock(VLNTransformPlanner::lock());
    for (fftwf_plan p : {forwardF, forwardM, backward})
    {
      if (p) { fftwf_destroy_plan(p); }
    }
    fftwf_free(fin);
    fftwf_free(min);
    fftwf_free(fout);
    fftwf_free(mout);
    forwardF = forwardM = backward = nullptr;
    fin = min = nullptr;
    fout = mout = nullptr;
  }
};

// The normalised correlation of the two block images at every shift from lo
// to hi (gx x gy of them, row after row; NaN where an overlap is flat), and
// each shift's overlap in blocks.
struct Surface
{
  long gx = 0, gy = 0;
  std::vector<double> ncc, area;
};

Surface surfaceOf(const Blocks& fb, const Blocks& mb, const long lo[2], const long hi[2])
{
  const Products products(fb, mb);
  const Integral fi(fb), mi(mb);
  Surface s;
  s.gx = hi[0] - lo[0] + 1;
  s.gy = hi[1] - lo[1] + 1;
  s.ncc.assign(static_cast<size_t>(s.gx * s.gy), std::numeric_limits<double>::quiet_NaN());
  s.area.assign(static_cast<size_t>(s.gx * s.gy), 0.0);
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
      const double sfm = products.at(ux, uy);
      const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
      if (!(vf > kLeastOverlapVariance * n && vm > kLeastOverlapVariance * n)) { continue; }
      const size_t k = static_cast<size_t>((uy - lo[1]) * s.gx + ux - lo[0]);
      s.ncc[k] = (sfm - sf * sm / n) / std::sqrt(vf * vm);
      s.area[k] = n;
    }
  }
  return s;
}

// The peak as the surface reading found it, and its hill in full-detail shifts.
void notePeak(const VLNSeamSearch::SurfaceReading& reading, Surface&& s, const long lo[2], long b, Peak& r)
{
  r.found = true;
  r.surface = std::move(s.ncc);
  r.lo[0] = lo[0];
  r.lo[1] = lo[1];
  r.gx = s.gx;
  r.gy = s.gy;
  r.best = reading.best;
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
}

// The peak in full detail: the best shift of its block and the blocks
// beside. Each shift's correlation on the pair's threads, then the best of
// them in the order of the shifts, as one thread would take it.
void fullDetailPeak(const Pixels& f, const Pixels& m, unsigned threads, Peak& r)
{
  const long b = r.block;
  long ux = (r.best % r.gx + r.lo[0]) * b, uy = (r.best / r.gx + r.lo[1]) * b;
  if (b > 1)
  {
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
}

} // namespace

Peak searchPeak(const Pixels& f, const Pixels& m, const double o[2], const long taken[2], unsigned threads)
{
  Peak r;
  r.least[0] = leastOverlap(taken[0]);
  r.least[1] = leastOverlap(taken[1]);
  r.block = blockFor(f, m);
  Blocks fb, mb;
  VLNOnThreads(2, threads, [&](std::size_t k) { (k == 0 ? fb : mb) = blocksOf(k == 0 ? f : m, r.block); });
  if (fb.nx < 1 || fb.ny < 1 || mb.nx < 1 || mb.ny < 1) { return r; }
  long lo[2], hi[2];
  if (!shiftsSearched(f, fb, mb, o, taken, r.least, r.block, lo, hi)) { return r; }
  Surface surface = surfaceOf(fb, mb, lo, hi);
  // The peak, how it stands out, and its hill: read as the seam check reads its surfaces.
  const VLNSeamSearch::SurfaceReading reading =
    VLNSeamSearch::readSurface(surface.ncc, surface.area, surface.gx, surface.gy, kLeastSecondAreaShare);
  if (!reading.found) { return r; }
  notePeak(reading, std::move(surface), lo, r.block, r);
  fullDetailPeak(f, m, threads, r);
  return r;
}

} // namespace SeamweldRegistration
