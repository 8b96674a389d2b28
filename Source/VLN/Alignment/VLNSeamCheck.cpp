// Whether the tiles of a slice meet where the archive places them.
#include "VLN/Alignment/VLNSeamCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDVXArray.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

namespace VLNSeamCheck
{

namespace
{

// Marks a shift that was not compared; the std::isfinite tests below rely on it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums of a tile's grey values and of their squares over rectangles, exact in integers.
struct Integral
{
  long nx = 0, ny = 0;
  std::vector<std::int64_t> s, s2;  // (nx + 1) x (ny + 1)
  explicit Integral(const VLNSeamSearch::Grey& t) : nx(t.nx), ny(t.ny)
  {
    // Row 0 and column 0 stay zero, so a rectangle touching the tile's edge needs no special case.
    s.assign(static_cast<size_t>((nx + 1) * (ny + 1)), 0);
    s2 = s;
    for (long y = 0; y < ny; ++y)
    {
      std::int64_t row = 0, row2 = 0;
      for (long x = 0; x < nx; ++x)
      {
        const std::int64_t g = t.p[y * nx + x];
        row += g;
        row2 += g * g;
        const size_t k = static_cast<size_t>((y + 1) * (nx + 1) + x + 1);
        // The entry above plus this row so far: for the rows 1 2 and 3 4 the last entry is 3 + 7 =
        // 10.
        s[k] = s[k - static_cast<size_t>(nx + 1)] + row;
        s2[k] = s2[k - static_cast<size_t>(nx + 1)] + row2;
      }
    }
  }
  // Over [x0, x1) x [y0, y1).
  double sum(const std::vector<std::int64_t>& t, long x0, long y0, long x1, long y1) const
  {
    const auto at = [&](long x, long y) { return t[static_cast<size_t>(y * (nx + 1) + x)]; };
    // The corner taken off twice is added back. For the rows 1 2 and 3 4, the last pixel alone is
    // 10 - 4 - 3 + 1 = 4.
    return double(at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0));
  }
};

// The vertex of the parabola through three values at -1, 0, 1 (0 where it is none).
double vertex(double a, double b, double c)
{
  const double d = a - 2.0 * b + c;
  // A NaN middle value makes d NaN and fails the second test, so it gives 0 as well.
  if (!(std::isfinite(a) && std::isfinite(c)) || !(d < 0.0)) { return 0.0; }
  // Leans towards the higher neighbour: 0.6, 0.9, 0.8 give d = -0.4 and a vertex at 0.25.
  return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

} // namespace

// The larger of the two axis distances, not the diagonal. An axis whose hill is wider than
// kMostHillShifts is ignored, as a long ridge does not fix a position along itself; with both
// ignored the result is 0.
double Evidence::distance() const
{
  double d = 0.0;
  for (int a = 0; a < 2; ++a)
  {
    if (hill[a] <= kMostHillShifts) { d = std::max(d, std::fabs(apart[a])); }
  }
  return d;
}

double Evidence::fall() const
{
  // The share of the peak's height above the median that is missing at the stored offset: peak
  // 0.9, median 0.1 and 0.5 at the stored offset give 0.5. The test also keeps the divisor
  // positive.
  return peak > median ? (peak - atStored) / (peak - median) : 0.0;
}

// Correlates the two tiles at every whole-pixel shift within kRadiusPixels of the rounded stored
// offset, has readSurface() pick the peak, then refines it below a pixel. stored is the origin of
// m relative to that of f. An early return hands back the evidence as constructed.
Evidence measurePair(const VLNSeamSearch::Grey& f, const VLNSeamSearch::Grey& m, const double stored[2])
{
  Evidence e;
  const long R = kRadiusPixels;
  const long c[2] = {std::lround(stored[0]), std::lround(stored[1])};
  // The overlap at the stored offset, in pixels of the fixed tile, cut to
  // its middle part along its length when longer than the check reads.
  long lo[2] = {std::max<long>(0, c[0]), std::max<long>(0, c[1])};
  long hi[2] = {std::min<long>(f.nx, c[0] + m.nx), std::min<long>(f.ny, c[1] + m.ny)};
  if (hi[0] - lo[0] < 2 || hi[1] - lo[1] < 2) { return e; }
  const int along = hi[0] - lo[0] >= hi[1] - lo[1] ? 0 : 1;
  const long across = hi[1 - along] - lo[1 - along];
  // across is at least 2 after the check above, so the division is defined.
  const long most = std::max<long>(2, kMostPixels / across);
  if (hi[along] - lo[along] > most)
  {
    // An overlap from 0 to 1000 with most = 400 is cut to 300 to 700.
    const long start = lo[along] + (hi[along] - lo[along] - most) / 2;
    lo[along] = start;
    hi[along] = start + most;
  }
  // Taken from the cut overlap: a shift that keeps less than this along either axis is not
  // compared, as few pixels can correlate well by chance.
  const long least[2] = {static_cast<long>(std::ceil(kLeastOverlapShare * double(hi[0] - lo[0]))),
                         static_cast<long>(std::ceil(kLeastOverlapShare * double(hi[1] - lo[1])))};

  // Built once per pair, so that sums and squares cost four lookups each per shift; only the
  // products are summed pixel by pixel.
  const Integral fi(f), mi(m);
  const long g = 2 * R + 1;
  // Indexed j * g + i, with the rounded stored offset at the centre (R, R). Skipped shifts keep
  // NaN and an area of 0.
  std::vector<double> surface(static_cast<size_t>(g * g), kNaN), area(static_cast<size_t>(g * g), 0.0);
  for (long j = 0; j < g; ++j)
  {
    const long uy = c[1] - R + j;
    const long y0 = std::max(lo[1], uy), y1 = std::min(hi[1], uy + m.ny);
    if (y1 - y0 < std::max<long>(1, least[1])) { continue; }
    for (long i = 0; i < g; ++i)
    {
      const long ux = c[0] - R + i;
      const long x0 = std::max(lo[0], ux), x1 = std::min(hi[0], ux + m.nx);
      if (x1 - x0 < std::max<long>(2, least[0])) { continue; }
      const double n = double((x1 - x0) * (y1 - y0));
      const double sf = fi.sum(fi.s, x0, y0, x1, y1), sff = fi.sum(fi.s2, x0, y0, x1, y1);
      // The same rectangle in the moving tile's own pixels: with ux = 900, column 905 of the fixed
      // tile is its column 5.
      const double sm = mi.sum(mi.s, x0 - ux, y0 - uy, x1 - ux, y1 - uy);
      const double smm = mi.sum(mi.s2, x0 - ux, y0 - uy, x1 - ux, y1 - uy);
      // These are n times the variances, which is why the threshold below is scaled by n; passing
      // it also keeps the square root above zero.
      const double vf = sff - sf * sf / n, vm = smm - sm * sm / n;
      // Flat or nearly flat overlaps have no correlation worth a name.
      if (!(vf > 1e-3 * n && vm > 1e-3 * n)) { continue; }
      std::int64_t sfm = 0;
      for (long y = y0; y < y1; ++y)
      {
        const std::uint8_t* fr = f.p + y * f.nx;
        // Offset by ux so that one x indexes both rows.
        const std::uint8_t* mr = m.p + (y - uy) * m.nx - ux;
        std::uint32_t row = 0;  // at most 2^16 pixels of 255 x 255 a row: no overflow
        for (long x = x0; x < x1; ++x) { row += std::uint32_t(fr[x]) * std::uint32_t(mr[x]); }
        sfm += row;
      }
      surface[static_cast<size_t>(j * g + i)] = (double(sfm) - sf * sm / n) / std::sqrt(vf * vm);
      area[static_cast<size_t>(j * g + i)] = n;
    }
  }
  const VLNSeamSearch::SurfaceReading r = VLNSeamSearch::readSurface(surface, area, g, g, kLeastOverlapShare);
  if (!r.found) { return e; }
  e.measured = true;
  e.onEdge = r.onEdge;
  e.awayMeasured = r.awayMeasured;
  e.peak = r.peak;
  e.median = r.median;
  e.second = r.second;
  e.standOut = r.standOut;
  // Both ends belong to the hill: shifts 19 to 23 make 5.
  e.hill[0] = r.hill[0][1] - r.hill[0][0] + 1;
  e.hill[1] = r.hill[1][1] - r.hill[1][0] + 1;
  // NaN outside the grid makes vertex() return 0 for a peak on the border, along the axis that
  // lacks a neighbour.
  const auto value = [&](long i, long j) {
    if (i < 0 || j < 0 || i >= g || j >= g) { return kNaN; }
    return surface[static_cast<size_t>(j * g + i)];
  };
  // Undoes j * g + i: with g = 41, best = 870 is column 9 of row 21.
  const long pi = r.best % g, pj = r.best / g;
  const double subpixel[2] = {vertex(value(pi - 1, pj), r.peak, value(pi + 1, pj)),
                              vertex(value(pi, pj - 1), r.peak, value(pi, pj + 1))};
  // Measured minus stored offset. The stored fraction lost in rounding comes back here: stored
  // 900.3, a peak two shifts on and a vertex of 0.25 give 902.25 - 900.3 = 1.95.
  e.apart[0] = double(c[0] - R + pi) + subpixel[0] - stored[0];
  e.apart[1] = double(c[1] - R + pj) + subpixel[1] - stored[1];
  // The correlation at the stored offset, between the four shifts around it;
  // where one of them was not compared, that of the nearest.
  const double sx = stored[0] - double(c[0] - R), sy = stored[1] - double(c[1] - R);
  // Rounding up puts the stored offset left of the centre: 900.6 rounds to 901, so sx is R - 0.4,
  // i0 is R - 1 and tx is 0.6.
  const long i0 = long(std::floor(sx)), j0 = long(std::floor(sy));
  const double tx = sx - double(i0), ty = sy - double(j0);
  const double q[4] = {value(i0, j0), value(i0 + 1, j0), value(i0, j0 + 1), value(i0 + 1, j0 + 1)};
  if (std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]))
  {
    e.atStored = (1 - ty) * ((1 - tx) * q[0] + tx * q[1]) + ty * ((1 - tx) * q[2] + tx * q[3]);
  }
  else
  {
    e.atStored = value(R, R);
    // Not compared at the stored offset itself: no fall to tell.
    if (!std::isfinite(e.atStored)) { e.atStored = e.peak; }
  }
  return e;
}

// Any one condition can veto: a pair with a large distance is still passed over if its peak is
// flagged onEdge or the correlation at the stored offset is nearly as good.
bool meetsElsewhere(const Evidence& e)
{
  return e.measured && !e.onEdge && e.awayMeasured && e.standOut >= kLeastElsewhereStandOut &&
         e.distance() > kLeastApartPixels && e.fall() >= kLeastFall;
}

std::vector<Finding> misplacedPairs(const std::vector<Tile>& tiles)
{
  std::vector<Finding> out;
  for (const Finding& k : neighbourSeams(tiles))
  {
    if (meetsElsewhere(k.evidence)) { out.push_back(k); }
  }
  return out;
}

// On false, out may already hold facts and some pixels, but no tiles. On true, the tiles point
// into out.pixels, which must outlive them unchanged.
bool readSliceTiles(hid_t fileId, const std::string& groupPath, const std::shared_ptr<IDataModel>& model,
                    const std::shared_ptr<IDataRecord>& record, const std::shared_ptr<VLNSliceInfo>& info,
                    SliceTiles& out)
{
  out = SliceTiles();
  if (!VLNSliceChecks::unusableSlice(fileId, groupPath, model, record, info, &out.facts).empty()) { return false; }
  float scale[2] = {0.0f, 0.0f};
  info->getScaleFactor(scale);
  // Written as a negation so that NaN is refused along with zero; both values are divisors below.
  if (!(scale[0] > 0.0f && scale[1] > 0.0f)) { return false; }
  for (const VLNSliceChecks::TileFacts& t : out.facts)
  {
    std::unique_ptr<IDVXArray> data;
    {
      H5Utilities::ErrorPrintingOff quiet;
      data.reset(H5Lite::readDVXArray(fileId, t.path));
    }
    // Empties the HDF5 error stack, so that a failed read leaves no entries for later calls.
    H5Eclear2(H5E_DEFAULT);
    // Widened before multiplying, so that the product is formed in 64 bits.
    const std::uint64_t expected = static_cast<std::uint64_t>(t.width) * static_cast<std::uint64_t>(t.height);
    // The copy below reads exactly expected bytes, so both the element size and the count must
    // match.
    if (!data || data->getTypeSize() != 1 || data->getNumberOfElements() != expected) { return false; }
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data->getVoidPointer(0));
    out.pixels.emplace_back(p, p + expected);
  }
  for (size_t k = 0; k < out.facts.size(); ++k)
  {
    const VLNSliceChecks::TileFacts& t = out.facts[k];
    Tile tile;
    tile.pixels.p = out.pixels[k].data();
    tile.pixels.nx = static_cast<long>(t.width);
    tile.pixels.ny = static_cast<long>(t.height);
    // The first pixel's corner, from the aligned centre, each axis by its own pixel size.
    tile.origin[0] = t.u / scale[0] - 0.5 * static_cast<double>(t.width);
    // A centre at 600 with a pixel size of 0.5 and a height of 1000 gives 1200 - 500 = 700.
    tile.origin[1] = t.v / scale[1] - 0.5 * static_cast<double>(t.height);
    out.tiles.push_back(tile);
  }
  return true;
}

// Returns every neighbouring pair, including those that could not be measured; misplacedPairs()
// does the filtering. Findings hold indices into tiles, not pointers.
std::vector<Finding> neighbourSeams(const std::vector<Tile>& tiles)
{
  std::vector<Finding> out;
  // Sized up front and kept parallel to tiles: the views point into flat, and a skipped tile keeps
  // its index with an empty view.
  std::vector<std::vector<std::uint8_t>> flat(tiles.size());
  std::vector<VLNSeamSearch::Grey> views(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t)
  {
    if (!tiles[t].pixels.p || tiles[t].pixels.nx < 1 || tiles[t].pixels.ny < 1) { continue; }
    flat[t] = VLNSeamSearch::flattened(tiles[t].pixels);
    views[t] = tiles[t].pixels;
    views[t].p = flat[t].data();
  }
  for (std::size_t a = 0; a < tiles.size(); ++a)
  {
    for (std::size_t b = a + 1; b < tiles.size(); ++b)
    {
      const VLNSeamSearch::Grey& f = views[a];
      const VLNSeamSearch::Grey& m = views[b];
      if (!f.p || !m.p) { continue; }
      const double stored[2] = {tiles[b].origin[0] - tiles[a].origin[0], tiles[b].origin[1] - tiles[a].origin[1]};
      if (!(std::isfinite(stored[0]) && std::isfinite(stored[1]))) { continue; }
      // Side by side or one above the other, as the tile alignment pairs them:
      // overlapping by half the tile or more along one axis, less along the other.
      const double size[2] = {std::min(double(f.nx), stored[0] + double(m.nx)) - std::max(0.0, stored[0]),
                              std::min(double(f.ny), stored[1] + double(m.ny)) - std::max(0.0, stored[1])};
      if (!(size[0] >= 1.0 && size[1] >= 1.0)) { continue; }
      // For two tiles of 1000 x 1000, an offset of (900, 10) overlaps by 100 x 990 and is side by
      // side. Offsets of (900, 900), a corner, and (100, 0), almost on top, are neither and are
      // skipped.
      const bool sideBySide = size[1] * 2 >= double(f.ny) && size[0] * 2 < double(f.nx);
      const bool aboveEachOther = size[0] * 2 >= double(f.nx) && size[1] * 2 < double(f.ny);
      if (!sideBySide && !aboveEachOther) { continue; }
      Finding k;
      k.first = a;
      k.second = b;
      k.evidence = measurePair(f, m, stored);
      out.push_back(k);
    }
  }
  return out;
}

} // namespace VLNSeamCheck
