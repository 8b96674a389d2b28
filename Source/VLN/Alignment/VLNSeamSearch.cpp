// The shared parts of the tile pairs' correlation search.
#include "VLN/Alignment/VLNSeamSearch.h"

#include "VLN/Alignment/VLNBoxSums.h"
#include "VLN/Alignment/VLNRoundedGrey.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace VLNSeamSearch
{

std::vector<std::uint8_t> flattened(const Grey& t)
{
  const long w = t.nx, h = t.ny, R = kFlatteningBoxPixels;
  const VLNBoxSums sums(w, h, [&](long x, long y) { return double(t.p[y * t.nx + x]); });
  // Narrowed alike on both sides where the tile ends, so that the box stays
  // centred on its pixel: a one-sided box at the edges left every tile the
  // same dark margin under a shading, and thin overlaps correlated best.
  const auto ratio = [&](long x, long y) {
    const long rx = std::min({R, x, w - 1 - x}), ry = std::min({R, y, h - 1 - y});
    const double mean = sums.mean(x - rx, y - ry, x + rx, y + ry);
    const double g = double(t.p[y * t.nx + x]);
    return (g + 1.0) / (mean + 1.0) - 1.0;
  };
  // Two passes over the ratios, their spread first: a tile's flattening on
  // each of the levelling's threads holds no tile-sized buffer of them.
  double sum = 0.0, sum2 = 0.0;
  for (long y = 0; y < h; ++y)
  {
    for (long x = 0; x < w; ++x)
    {
      const double r = ratio(x, y);
      sum += r;
      sum2 += r * r;
    }
  }
  const double n = double(std::max(1L, w * h));
  const double spread = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
  const double scale = spread > 0.0 ? 40.0 / spread : 0.0;
  std::vector<std::uint8_t> out(static_cast<size_t>(w * h));
  for (long y = 0; y < h; ++y)
  {
    for (long x = 0; x < w; ++x)
    {
      out[static_cast<size_t>(y * w + x)] = VLNRoundedGrey(128.0 + scale * ratio(x, y));
    }
  }
  return out;
}

double correlationAtShift(const Grey& f, const Grey& m, long ux, long uy)
{
  const long x0 = std::max<long>(0, ux), x1 = std::min<long>(f.nx, ux + m.nx);
  const long y0 = std::max<long>(0, uy), y1 = std::min<long>(f.ny, uy + m.ny);
  if (x1 - x0 < 2 || y1 - y0 < 1) { return std::numeric_limits<double>::quiet_NaN(); }
  // Every sum is of whole numbers, so it is exact in integers: pieces of a row
  // short enough for 32 bits, added up in 64.
  constexpr long kPiece = 4096;
  std::int64_t tf = 0, tm = 0, tff = 0, tmm = 0, tfm = 0;
  for (long y = y0; y < y1; ++y)
  {
    const std::uint8_t* fr = f.p + y * f.nx;
    const std::uint8_t* mr = m.p + (y - uy) * m.nx - ux;
    for (long a = x0; a < x1; a += kPiece)
    {
      const long b = std::min(x1, a + kPiece);
      std::uint32_t pf = 0, pm = 0, pff = 0, pmm = 0, pfm = 0;
      for (long x = a; x < b; ++x)
      {
        const std::uint32_t h = fr[x], g = mr[x];
        pf += h;
        pm += g;
        pff += h * h;
        pmm += g * g;
        pfm += h * g;
      }
      tf += pf;
      tm += pm;
      tff += pff;
      tmm += pmm;
      tfm += pfm;
    }
  }
  const double sf = double(tf), sm = double(tm), sff = double(tff), smm = double(tmm), sfm = double(tfm);
  const double n = static_cast<double>((x1 - x0) * (y1 - y0));
  const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
  if (!(vf > 0.0 && vm > 0.0)) { return std::numeric_limits<double>::quiet_NaN(); }
  return (sfm - sf * sm / n) / std::sqrt(vf * vm);
}

SurfaceReading readSurface(const std::vector<double>& ncc, const std::vector<double>& area, long gx, long gy,
                           double leastSecondAreaShare)
{
  SurfaceReading r;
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
  r.best = best;
  r.peak = ncc[static_cast<size_t>(py * gx + px)];
  r.onEdge = !(std::isfinite(valueAt(px - 1, py)) && std::isfinite(valueAt(px + 1, py)) &&
               std::isfinite(valueAt(px, py - 1)) && std::isfinite(valueAt(px, py + 1)));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  r.median = values[values.size() / 2];
  const double height = r.peak;

  // The hill: the shifts joined to the peak above half its height over the median.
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
  r.hill[0][0] = bx0;
  r.hill[0][1] = bx1;
  r.hill[1][0] = by0;
  r.hill[1][1] = by1;
  const long wx = std::max<long>(2, (bx1 - bx0 + 4) / 4), wy = std::max<long>(2, (by1 - by0 + 4) / 4);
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
      if (area[static_cast<size_t>(y * gx + x)] < leastSecondAreaShare * area[static_cast<size_t>(best)]) { continue; }
      const double c = ncc[static_cast<size_t>(y * gx + x)];
      if (std::isfinite(c)) { second = std::max(second, c); }
    }
  }
  // Nothing searched away from the peak: it stands out from the median alone.
  r.awayMeasured = std::isfinite(second);
  r.second = r.awayMeasured ? second : r.median;
  r.standOut = height > r.median ? (height - r.second) / (height - r.median) : 0.0;
  r.towardPerfect = r.second < 1.0 ? (r.peak - r.second) / (1.0 - r.second) : 0.0;
  return r;
}

} // namespace VLNSeamSearch
