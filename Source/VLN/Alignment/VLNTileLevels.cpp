#include "VLN/Alignment/VLNTileLevels.h"

#include "VLN/Alignment/VLNOnThreads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
const double kLeastShading = 0.05;
// Tukey's biweight constant (95 % efficiency at Gaussian departures), in robust spreads.
const double kBiweight = 4.685;
// The ridge on every unknown, relative to the mean diagonal of the normal equations: it
// only fixes what no pair determines (the gains' overall level, terms of the field one
// direction of pairs cannot see, tiles no pair links).
const double kRidge = 1e-6;
const double kLeastSpread = 1e-4;
// Normal departures' standard deviation over their median absolute departure.
const double kSpreadPerMedian = 1.4826;
// The boxes of an overlap step by half their side, so that each pixel lies in four of
// them: their ratios' noise is shared, and the fit's standard errors are taken twice
// as wide as independent boxes would give.
const double kBoxOverlap = 2.0;

// Sums over rectangles of a part of a tile, [x0, x0 + w) × [y0, y0 + h): its grey
// values and its pixels at 0 or 255. Only the overlap a pair compares is summed;
// the sums are of whole numbers, so they are exact whatever part they start at.
struct TileSums
{
  int x0 = 0, y0 = 0, width = 0;
  std::vector<double> grey;
  std::vector<int> saturated;

  TileSums(int tileWidth, const std::uint8_t* pixels, int left, int top, int w, int h)
      : x0(left), y0(top), width(w), grey((w + 1) * std::size_t(h + 1), 0.0), saturated(grey.size(), 0)
  {
    for (int y = 0; y < h; ++y)
    {
      double row = 0.0;
      int rowSaturated = 0;
      const std::uint8_t* line = pixels + std::size_t(y + top) * tileWidth + left;
      for (int x = 0; x < w; ++x)
      {
        const std::uint8_t v = line[x];
        row += v;
        rowSaturated += (v == 0 || v == 255) ? 1 : 0;
        grey[index(x + 1, y + 1)] = grey[index(x + 1, y)] + row;
        saturated[index(x + 1, y + 1)] = saturated[index(x + 1, y)] + rowSaturated;
      }
    }
  }
  std::size_t index(int x, int y) const { return std::size_t(y) * (width + 1) + x; }
  // The sums' index of the tile's pixel corner (x, y).
  std::size_t at(int x, int y) const { return index(x - x0, y - y0); }
  template <typename T> static T box(const std::vector<T>& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d)
  {
    return s[d] - s[b] - s[c] + s[a];
  }
  // Mean and saturated share of [x, x + side) × [y, y + side), in the tile's coordinates.
  void boxMean(int x, int y, int side, double& mean, double& saturatedShare) const
  {
    const std::size_t a = at(x, y), b = at(x + side, y), c = at(x, y + side), d = at(x + side, y + side);
    const double n = double(side) * side;
    mean = box(grey, a, b, c, d) / n;
    saturatedShare = box(saturated, a, b, c, d) / n;
  }
};

// One compared box: the tiles, the box centres in each tile's coordinates, the observed
// log-ratio and its weight for the brightness of the two means.
struct Box
{
  std::size_t pair;
  std::size_t first, second;
  double x1, y1, x2, y2;
  double logRatio;
  double weight;
  // How much wider than a flat box's this box's ratio may spread (its slope
  // under the offsets' uncertainty): departures are judged in these units.
  double spreadScale;
};

double median(std::vector<double> values)
{
  if (values.empty())
    return 0.0;
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  return values[mid];
}

// Factors the symmetric positive definite a (n × n, row by row) in place by Cholesky's
// method; false where it is not positive definite.
bool factor(std::vector<double>& a, std::size_t n)
{
  for (std::size_t j = 0; j < n; ++j)
  {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k)
      d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0.0))
      return false;
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (std::size_t i = j + 1; i < n; ++i)
    {
      double s = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k)
        s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / d;
    }
  }
  return true;
}

// Solves l · lᵀ · x = b in place, l the factor above.
void substitute(const std::vector<double>& l, std::vector<double>& b, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
  {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k)
      s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;)
  {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k)
      s -= l[k * n + i] * b[k];
    b[i] = s / l[i * n + i];
  }
}

// Solves the symmetric positive definite system a · x = b in place (a is n × n, row by
// row); false where it is not positive definite.
bool solve(std::vector<double>& a, std::vector<double>& b, std::size_t n)
{
  if (!factor(a, n))
    return false;
  substitute(a, b, n);
  return true;
}
} // namespace

VLNTileLevels::VLNTileLevels() = default;

VLNTileLevels::VLNTileLevels(int width, int height, std::size_t tileCount)
    : m_gains(tileCount, 1.0), m_levelled(tileCount, false),
      m_gainErrors(tileCount, std::numeric_limits<double>::infinity())
{
  setSize(width, height);
}

VLNTileLevels::VLNTileLevels(int width, int height, const std::vector<double>& gains, const Field& field)
    : m_gains(gains), m_levelled(gains.size(), true),
      m_gainErrors(gains.size(), std::numeric_limits<double>::infinity()), m_field(field)
{
  setSize(width, height);
}

void VLNTileLevels::setSize(int width, int height)
{
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  m_means = {0.0, 0.0, 0.0};
  if (m_width == 0 || m_height == 0)
    return;
  // Over the pixel grid u and v are symmetric, so ⟨u v⟩ is 0 and ⟨u²⟩ a mean over a row.
  double uu = 0.0, vv = 0.0;
  Field phi;
  for (int x = 0; x < m_width; ++x)
  {
    terms(x, 0.0, phi);
    uu += phi[0];
  }
  for (int y = 0; y < m_height; ++y)
  {
    terms(0.0, y, phi);
    vv += phi[2];
  }
  m_means = {uu / m_width, 0.0, vv / m_height};
}

// The field's basis at (x, y), centred so that each averages 0 over the tile.
void VLNTileLevels::terms(double x, double y, Field& phi) const
{
  const double halfW = 0.5 * std::max(m_width - 1, 1);
  const double halfH = 0.5 * std::max(m_height - 1, 1);
  const double u = (x - halfW) / halfW;
  const double v = (y - halfH) / halfH;
  phi = {u * u - m_means[0], u * v - m_means[1], v * v - m_means[2]};
}

double VLNTileLevels::gain(std::size_t tile) const { return tile < m_gains.size() ? m_gains[tile] : 1.0; }

bool VLNTileLevels::levelled(std::size_t tile) const { return tile < m_levelled.size() && m_levelled[tile]; }

double VLNTileLevels::gainError(std::size_t tile) const
{
  return tile < m_gainErrors.size() ? m_gainErrors[tile] : std::numeric_limits<double>::infinity();
}

VLNTileLevels VLNTileLevels::significant(double gainErrors, double fieldChiSquare) const
{
  VLNTileLevels out = *this;
  for (std::size_t t = 0; t < out.m_gains.size(); ++t)
    if (out.m_levelled[t] && !(std::fabs(std::log(out.m_gains[t])) > gainErrors * out.m_gainErrors[t]))
    {
      out.m_gains[t] = 1.0;
      out.m_levelled[t] = false;
    }
  if (out.m_fieldFitted && !(out.m_fieldChiSquare > fieldChiSquare))
  {
    out.m_field = {0.0, 0.0, 0.0};
    out.m_fieldFitted = false;
  }
  return out;
}

double VLNTileLevels::shading(double x, double y) const
{
  Field phi;
  terms(x, y, phi);
  const double s = 1.0 + m_field[0] * phi[0] + m_field[1] * phi[1] + m_field[2] * phi[2];
  return std::max(s, kLeastShading);
}

void VLNTileLevels::shadingRow(int y, double* out) const
{
  // terms() and shading() step by step, v's terms once for the row.
  const double halfW = 0.5 * std::max(m_width - 1, 1);
  const double halfH = 0.5 * std::max(m_height - 1, 1);
  const double v = (double(y) - halfH) / halfH;
  const double vv = v * v - m_means[2];
  for (int x = 0; x < m_width; ++x)
  {
    const double u = (double(x) - halfW) / halfW;
    const double s = 1.0 + m_field[0] * (u * u - m_means[0]) + m_field[1] * (u * v - m_means[1]) + m_field[2] * vv;
    out[x] = std::max(s, kLeastShading);
  }
}

double VLNTileLevels::level(std::size_t tile, double x, double y) const { return gain(tile) * shading(x, y); }

std::vector<float> VLNTileLevels::levelledCopy(std::size_t tile, const std::uint8_t* pixels) const
{
  std::vector<float> out(std::size_t(m_width) * m_height);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = pixels[i];
  levelInPlace(tile, out.data());
  return out;
}

void VLNTileLevels::levelInPlace(std::size_t tile, float* pixels) const
{
  const double g = gain(tile);
  std::vector<double> row(static_cast<std::size_t>(m_width));
  for (int y = 0; y < m_height; ++y)
  {
    shadingRow(y, row.data());
    for (int x = 0; x < m_width; ++x)
    {
      float& p = pixels[std::size_t(y) * m_width + x];
      p = float(p / (g * row[std::size_t(x)]));
    }
  }
}

VLNTileLevels::PairUse VLNTileLevels::pairUse(std::size_t pair) const
{
  return pair < m_pairUse.size() ? m_pairUse[pair] : PairUse::TooFew;
}

std::size_t VLNTileLevels::pairBoxes(std::size_t pair) const { return pair < m_pairBoxes.size() ? m_pairBoxes[pair] : 0; }

std::size_t VLNTileLevels::pairsUsed() const
{
  return std::size_t(std::count(m_pairUse.begin(), m_pairUse.end(), PairUse::Used));
}

VLNTileLevels VLNTileLevels::fit(int width, int height, const std::vector<const std::uint8_t*>& tiles,
                                 const std::vector<Pair>& pairs)
{
  return fit(width, height, tiles, pairs, Options());
}

namespace
{
// The starts of boxes of the given side along [from, to), stepped by step, the last
// against the end.
std::vector<long> boxStarts(long from, long to, long side, long step)
{
  std::vector<long> s;
  for (long v = from; v + side <= to; v += step)
    s.push_back(v);
  if (s.empty() || s.back() + side < to)
    s.push_back(to - side);
  return s;
}

// The first tile's box at (bx, by) against the second's at the offset (ix, iy); false
// where either is dark or saturated.
bool compareBox(const TileSums& a, const TileSums& b, long bx, long by, long ix, long iy, long side,
                const VLNTileLevels::Options& options, Box& box)
{
  double m1, s1, m2, s2;
  a.boxMean(int(bx), int(by), int(side), m1, s1);
  b.boxMean(int(bx - ix), int(by - iy), int(side), m2, s2);
  if (m1 < options.minimumMean || m2 < options.minimumMean || s1 > options.saturatedShare ||
      s2 > options.saturatedShare)
    return false;
  // The relative error of a dark mean grows as its grey level falls (rounding), and
  // that of a box on a steep slope of the content with the offsets' uncertainty.
  const double m = std::min(m1, m2);
  double left, right, up, down, unused;
  a.boxMean(int(bx - 1), int(by), int(side), left, unused);
  a.boxMean(int(bx + 1), int(by), int(side), right, unused);
  a.boxMean(int(bx), int(by - 1), int(side), up, unused);
  a.boxMean(int(bx), int(by + 1), int(side), down, unused);
  const double slope = 0.5 * std::hypot(right - left, down - up) / m1;
  const double drift = slope * options.offsetUncertainty / std::max(options.ratioSpread, 1e-6);
  const double c = 0.5 * (side - 1);
  box.x1 = bx + c;
  box.y1 = by + c;
  box.x2 = bx - ix + c;
  box.y2 = by - iy + c;
  box.logRatio = std::log(m1 / m2);
  box.weight = m * m / (m * m + 100.0) / (1.0 + drift * drift);
  box.spreadScale = std::sqrt(1.0 + drift * drift);
  return true;
}

// The compared boxes of pair k's overlap, kept the margin inside it (at least a pixel,
// for the slope of the boxes' means). None where the pair names no two tiles or the
// overlap is narrower than the least box.
std::vector<Box> overlapBoxes(int width, int height, const std::vector<const std::uint8_t*>& tiles, std::size_t k,
                              const VLNTileLevels::Pair& p, const VLNTileLevels::Options& options)
{
  std::vector<Box> boxes;
  const std::size_t n = tiles.size();
  if (p.first >= n || p.second >= n || p.first == p.second || !tiles[p.first] || !tiles[p.second] ||
      !std::isfinite(p.dx) || !std::isfinite(p.dy))
    return boxes;
  // The overlap in the first tile's coordinates.
  const long ix = std::lround(p.dx), iy = std::lround(p.dy);
  const long margin = std::max(options.margin, 1);
  const long x0 = std::max(0L, ix) + margin, x1 = std::min(long(width), width + ix) - margin;
  const long y0 = std::max(0L, iy) + margin, y1 = std::min(long(height), height + iy) - margin;
  const long side = std::min<long>({long(options.box), x1 - x0, y1 - y0});
  if (side < std::max(options.minimumBox, 1))
    return boxes;
  const long step = std::max(side / 2, 1L);
  // The first tile's boxes and their neighbours a pixel to each side, the
  // second's at the offset.
  const TileSums a(width, tiles[p.first], int(x0 - 1), int(y0 - 1), int(x1 - x0 + 2), int(y1 - y0 + 2));
  const TileSums b(width, tiles[p.second], int(x0 - ix), int(y0 - iy), int(x1 - x0), int(y1 - y0));
  const std::vector<long> xs = boxStarts(x0, x1, side, step), ys = boxStarts(y0, y1, side, step);
  for (long by : ys)
    for (long bx : xs)
    {
      Box box{k, p.first, p.second, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      if (compareBox(a, b, bx, by, ix, iy, side, options, box))
        boxes.push_back(box);
    }
  return boxes;
}

// Every pair's boxes, gathered apart on the options' threads and joined in the pairs' order.
std::vector<Box> compareOverlaps(int width, int height, const std::vector<const std::uint8_t*>& tiles,
                                 const std::vector<VLNTileLevels::Pair>& pairs, const VLNTileLevels::Options& options)
{
  std::vector<std::vector<Box>> pairBoxes(pairs.size());
  VLNOnThreads(pairs.size(), options.threads,
               [&](std::size_t k) { pairBoxes[k] = overlapBoxes(width, height, tiles, k, pairs[k], options); });
  std::size_t total = 0;
  for (const std::vector<Box>& b : pairBoxes)
    total += b.size();
  std::vector<Box> boxes;
  boxes.reserve(total);
  for (std::vector<Box>& b : pairBoxes)
  {
    boxes.insert(boxes.end(), b.begin(), b.end());
    std::vector<Box>().swap(b);
  }
  return boxes;
}
} // namespace

// The robust least squares over the boxes. The unknowns are the tiles' log gains, then
// the field's terms (kept in levels.m_field). A pair's boxes lie together, in the pairs'
// order: each step's work is split by pair, and what is summed over the boxes is summed
// per pair and then over the pairs in their order, so that the levels are the same for
// any count of threads.
struct VLNTileLevels::Fitting
{
  VLNTileLevels& levels;
  const Options& options;
  const std::vector<Box> boxes;
  const std::size_t n;
  const std::size_t pairCount;
  const std::size_t fieldTerms;
  const std::size_t unknowns;
  std::vector<std::size_t> pairStart;
  std::vector<double> logGain;
  std::vector<double> robust;
  std::vector<double> residual;
  // The shading at both centres of every box under the field of the iteration.
  std::vector<double> shading1, shading2;
  double spread = 0.0;
  // The normal equations of the last step, for the standard errors.
  std::vector<double> lastH;
  // The groups of tiles that used pairs link (by union and find), and their sizes.
  std::vector<std::size_t> group;
  std::vector<std::size_t> groupSize;

  Fitting(VLNTileLevels& l, std::vector<Box> b, const Options& o)
      : levels(l), options(o), boxes(std::move(b)), n(l.m_gains.size()), pairCount(l.m_pairBoxes.size()),
        fieldTerms(o.fitField ? 3 : 0), unknowns(n + fieldTerms), pairStart(pairCount + 1, 0), logGain(n, 0.0),
        robust(boxes.size(), 1.0), residual(boxes.size(), 0.0), shading1(boxes.size(), 1.0),
        shading2(boxes.size(), 1.0)
  {
    for (std::size_t k = 0; k < pairCount; ++k)
      pairStart[k + 1] = pairStart[k] + levels.m_pairBoxes[k];
  }

  bool hasBoxes(std::size_t k) const { return pairStart[k] < pairStart[k + 1]; }
  bool hasLastEquations() const { return lastH.size() == unknowns * unknowns; }

  void iterate()
  {
    for (int iteration = 0; iteration < std::max(options.iterations, 1); ++iteration)
    {
      computeResiduals();
      if (iteration > 0)
        reweigh();
      std::vector<double> h(unknowns * unknowns, 0.0), g(unknowns, 0.0);
      normalEquations(h, g);
      holdUnknowns(h, g);
      lastH = h;
      if (!solve(h, g, unknowns))
        break;
      const double change = takeStep(g);
      // The robust weights need a few iterations to settle before the steps are judged.
      if (iteration > 2 && change < 1e-9)
        break;
    }
  }

  void computeResiduals()
  {
    VLNOnThreads(pairCount, options.threads, [&](std::size_t k) {
      for (std::size_t i = pairStart[k]; i < pairStart[k + 1]; ++i)
      {
        const Box& b = boxes[i];
        shading1[i] = levels.shading(b.x1, b.y1);
        shading2[i] = levels.shading(b.x2, b.y2);
        residual[i] = b.logRatio - (logGain[b.first] - logGain[b.second] + std::log(shading1[i]) -
                                    std::log(shading2[i]));
      }
    });
  }

  // Each box's departure in units of its own spread, the pairs that disagree left out
  // and the rest weighed by Tukey's biweight. The robust spread is taken over every box
  // compared, and a pair is judged against the median pair: judged against the pairs
  // still in use, pairs of unlike content (whose boxes spread unlike) would drop out
  // one after another.
  void reweigh()
  {
    std::vector<double> magnitudes(boxes.size());
    std::vector<double> pairMedians(pairCount, 0.0), compared;
    VLNOnThreads(pairCount, options.threads, [&](std::size_t k) {
      for (std::size_t i = pairStart[k]; i < pairStart[k + 1]; ++i)
        magnitudes[i] = std::fabs(residual[i]) / boxes[i].spreadScale;
      if (hasBoxes(k))
        pairMedians[k] = median(std::vector<double>(magnitudes.begin() + std::ptrdiff_t(pairStart[k]),
                                                    magnitudes.begin() + std::ptrdiff_t(pairStart[k + 1])));
    });
    spread = std::max(kSpreadPerMedian * median(std::move(magnitudes)), kLeastSpread);
    for (std::size_t k = 0; k < pairCount; ++k)
      if (hasBoxes(k))
        compared.push_back(pairMedians[k]);
    const double typical = median(compared);
    for (std::size_t k = 0; k < pairCount; ++k)
      if (hasBoxes(k))
        levels.m_pairUse[k] = (pairMedians[k] > options.pairRejection * typical && pairMedians[k] > options.pairFloor)
                                  ? PairUse::Disagrees
                                  : PairUse::Used;
    VLNOnThreads(pairCount, options.threads, [&](std::size_t k) {
      for (std::size_t i = pairStart[k]; i < pairStart[k + 1]; ++i)
      {
        const double t = residual[i] / (boxes[i].spreadScale * kBiweight * spread);
        robust[i] = (levels.m_pairUse[k] == PairUse::Used && std::fabs(t) < 1.0) ? (1 - t * t) * (1 - t * t) : 0.0;
      }
    });
  }

  // The Gauss-Newton normal equations of the weighted least squares: pair k's part.
  void pairEquations(std::size_t k, std::vector<double>& h, std::vector<double>& g) const
  {
    h.assign(unknowns * unknowns, 0.0);
    g.assign(unknowns, 0.0);
    for (std::size_t i = pairStart[k]; i < pairStart[k + 1]; ++i)
    {
      const Box& b = boxes[i];
      const double w = b.weight * robust[i];
      if (w <= 0.0)
        continue;
      std::size_t idx[5];
      double jac[5];
      std::size_t m = 0;
      idx[m] = b.first;
      jac[m++] = 1.0;
      idx[m] = b.second;
      jac[m++] = -1.0;
      if (fieldTerms)
      {
        Field phi1, phi2;
        levels.terms(b.x1, b.y1, phi1);
        levels.terms(b.x2, b.y2, phi2);
        for (std::size_t t = 0; t < 3; ++t)
        {
          idx[m] = n + t;
          jac[m++] = phi1[t] / shading1[i] - phi2[t] / shading2[i];
        }
      }
      for (std::size_t r = 0; r < m; ++r)
      {
        g[idx[r]] += w * jac[r] * residual[i];
        for (std::size_t c = 0; c < m; ++c)
          h[idx[r] * unknowns + idx[c]] += w * jac[r] * jac[c];
      }
    }
  }

  // The whole normal equations into h and g (zeroed, unknowns wide).
  void normalEquations(std::vector<double>& h, std::vector<double>& g) const
  {
    std::vector<std::vector<double>> pairH(pairCount), pairG(pairCount);
    VLNOnThreads(pairCount, options.threads, [&](std::size_t k) {
      if (hasBoxes(k))
        pairEquations(k, pairH[k], pairG[k]);
    });
    for (std::size_t k = 0; k < pairCount; ++k)
    {
      if (pairH[k].empty())
        continue;
      for (std::size_t i = 0; i < h.size(); ++i)
        h[i] += pairH[k][i];
      for (std::size_t i = 0; i < g.size(); ++i)
        g[i] += pairG[k][i];
    }
  }

  // The ridge pulls every unknown toward 0, and the field's terms are held there as a
  // prior of fieldPrior would (in the units of the boxes' spread), so that terms the
  // pairs barely see stay small instead of taking up their noise.
  void holdUnknowns(std::vector<double>& h, std::vector<double>& g) const
  {
    double trace = 0.0;
    for (std::size_t i = 0; i < unknowns; ++i)
      trace += h[i * unknowns + i];
    const double ridge = std::max(kRidge * trace / double(unknowns), 1e-12);
    const double prior = std::pow(std::max(spread, options.ratioSpread) / std::max(options.fieldPrior, 1e-6), 2);
    for (std::size_t i = 0; i < unknowns; ++i)
    {
      const double hold = ridge + (i < n ? 0.0 : prior);
      h[i * unknowns + i] += hold;
      g[i] -= hold * (i < n ? logGain[i] : levels.m_field[i - n]);
    }
  }

  // Adds the solved step to the unknowns; the largest change of one.
  double takeStep(const std::vector<double>& g)
  {
    double change = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      logGain[i] += g[i];
      change = std::max(change, std::fabs(g[i]));
    }
    for (std::size_t t = 0; t < fieldTerms; ++t)
    {
      levels.m_field[t] += g[n + t];
      change = std::max(change, std::fabs(g[n + t]));
    }
    return change;
  }

  std::size_t root(std::size_t t)
  {
    while (group[t] != t)
      t = group[t] = group[group[t]];
    return t;
  }

  // The tiles some used pair links, and each linked group's geometric mean gain set to
  // 1 (the ridge leaves it near there; made exact so that it holds to rounding).
  void setGains(const std::vector<Pair>& pairs)
  {
    group.resize(n);
    for (std::size_t t = 0; t < n; ++t)
      group[t] = t;
    for (std::size_t k = 0; k < pairs.size(); ++k)
      if (levels.m_pairUse[k] == PairUse::Used)
      {
        levels.m_levelled[pairs[k].first] = levels.m_levelled[pairs[k].second] = true;
        group[root(pairs[k].first)] = root(pairs[k].second);
      }
    std::vector<double> sum(n, 0.0);
    groupSize.assign(n, 0);
    for (std::size_t t = 0; t < n; ++t)
      if (levels.m_levelled[t])
      {
        sum[root(t)] += logGain[t];
        ++groupSize[root(t)];
      }
    for (std::size_t t = 0; t < n; ++t)
      levels.m_gains[t] = levels.m_levelled[t] ? std::exp(logGain[t] - sum[root(t)] / groupSize[root(t)]) : 1.0;
  }

  // The used boxes' robust spread about the final levels.
  void setSpread()
  {
    computeResiduals();
    std::vector<double> used;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (levels.m_pairUse[boxes[i].pair] == PairUse::Used)
        used.push_back(std::fabs(residual[i]));
    levels.m_spread = kSpreadPerMedian * median(used);
    levels.m_fieldFitted = fieldTerms > 0;
  }

  // The standard errors of the gains (each against its linked group's geometric mean,
  // which is what is divided out) and the field's chi-square, from the last normal
  // equations and the boxes' spread.
  void setStandardErrors()
  {
    if (!hasLastEquations())
      return;
    std::vector<double> l = lastH;
    if (!factor(l, unknowns))
      return;
    const double sigma = kBoxOverlap * std::max(spread, kLeastSpread);
    for (std::size_t t = 0; t < n; ++t)
      if (levels.m_levelled[t])
        levels.m_gainErrors[t] = sigma * std::sqrt(std::max(gainVariance(l, t), 0.0));
    if (fieldTerms > 0)
      levels.m_fieldChiSquare = fieldChiSquare(l, sigma);
  }

  // The variance of tile t's log gain less its group's mean, in units of the spread;
  // l the last equations' factor.
  double gainVariance(const std::vector<double>& l, std::size_t t)
  {
    std::vector<double> c(unknowns, 0.0);
    for (std::size_t j = 0; j < n; ++j)
      if (levels.m_levelled[j] && root(j) == root(t))
        c[j] -= 1.0 / double(groupSize[root(t)]);
    c[t] += 1.0;
    std::vector<double> x = c;
    substitute(l, x, unknowns);
    double variance = 0.0;
    for (std::size_t j = 0; j < unknowns; ++j)
      variance += c[j] * x[j];
    return variance;
  }

  double fieldChiSquare(const std::vector<double>& l, double sigma) const
  {
    std::vector<double> covariance(9, 0.0);
    for (std::size_t t = 0; t < 3; ++t)
    {
      std::vector<double> e(unknowns, 0.0);
      e[n + t] = 1.0;
      substitute(l, e, unknowns);
      for (std::size_t r = 0; r < 3; ++r)
        covariance[r * 3 + t] = sigma * sigma * e[n + r];
    }
    std::vector<double> b(levels.m_field.begin(), levels.m_field.end());
    return solve(covariance, b, 3) ? levels.m_field[0] * b[0] + levels.m_field[1] * b[1] + levels.m_field[2] * b[2]
                                   : 0.0;
  }

  // The largest standard error of the fitted field's terms, in the boxes' spread
  // (infinite where the last equations cannot be solved).
  double largestFieldError() const
  {
    double worst = 0.0;
    for (std::size_t t = 0; t < fieldTerms; ++t)
    {
      std::vector<double> a = lastH, e(unknowns, 0.0);
      e[n + t] = 1.0;
      if (!solve(a, e, unknowns))
        return std::numeric_limits<double>::infinity();
      worst = std::max(worst, std::max(spread, kLeastSpread) * std::sqrt(std::max(e[n + t], 0.0)));
    }
    return worst;
  }
};

VLNTileLevels VLNTileLevels::fit(int width, int height, const std::vector<const std::uint8_t*>& tiles,
                                 const std::vector<Pair>& pairs, const Options& options)
{
  VLNTileLevels levels(width, height, tiles.size());
  if (!options.fitField)
    levels.m_field = options.heldField;
  levels.m_pairUse.assign(pairs.size(), PairUse::TooFew);
  levels.m_pairBoxes.assign(pairs.size(), 0);
  if (tiles.empty() || levels.m_width == 0 || levels.m_height == 0)
    return levels;

  std::vector<Box> boxes = compareOverlaps(width, height, tiles, pairs, options);
  for (const Box& b : boxes)
    ++levels.m_pairBoxes[b.pair];
  for (std::size_t k = 0; k < pairs.size(); ++k)
    if (levels.m_pairBoxes[k] > 0)
      levels.m_pairUse[k] = PairUse::Used;
  if (boxes.empty())
    return levels;

  Fitting fitting(levels, std::move(boxes), options);
  fitting.iterate();
  fitting.setGains(pairs);
  fitting.setSpread();
  fitting.setStandardErrors();

  // A field the pairs do not determine (pairs of one direction only, or few boxes under
  // noise) is not divided out of every tile: the gains are fitted again without it.
  if (fitting.fieldTerms > 0 && fitting.hasLastEquations())
  {
    const double worst = fitting.largestFieldError();
    levels.m_fieldError = worst;
    if (!(worst <= options.mostFieldError))
    {
      Options gainsOnly = options;
      gainsOnly.fitField = false;
      gainsOnly.heldField = {0.0, 0.0, 0.0};
      VLNTileLevels out = fit(width, height, tiles, pairs, gainsOnly);
      out.m_fieldError = worst;
      return out;
    }
  }
  return levels;
}
