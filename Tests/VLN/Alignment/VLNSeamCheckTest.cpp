/* The seam check of a slice's tiles: the verdict on plain numbers, one table of evidence
 * each a step past a limit; and grids of tiles cut from scenes with planted truth, every
 * tile where it was cut or one moved by a planted stage error, so that only a moved tile's
 * seams are named, and smooth, flat or shaded overlaps name nothing. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VLN/Alignment/VLNSeamCheck.h"

namespace
{

using VLNSeamCheck::Evidence;

// Evidence as a pair left 4 px off gives it: every limit passed.
Evidence strong()
{
  Evidence e;
  e.measured = true;
  e.awayMeasured = true;
  e.apart[0] = 4.0;
  e.apart[1] = -0.3;
  e.peak = 0.8;
  e.atStored = 0.1;
  e.median = 0.05;
  e.second = 0.3;
  e.standOut = (0.8 - 0.3) / (0.8 - 0.05);
  e.hill[0] = 5;
  e.hill[1] = 4;
  return e;
}

TEST(VLNSeamCheck, TheVerdictNamesOnlyPlainEvidence)
{
  struct Case
  {
    const char* name;
    void (*change)(Evidence&);
    bool named;
  };
  const Case cases[] = {
      {"every limit passed", [](Evidence&) {}, true},
      {"apart along y", [](Evidence& e) { e.apart[0] = 0.2; e.apart[1] = -2.0; }, true},
      {"nothing measured", [](Evidence& e) { e.measured = false; }, false},
      {"peak on the edge of the shifts searched", [](Evidence& e) { e.onEdge = true; }, false},
      {"nothing searched away from the peak", [](Evidence& e) { e.awayMeasured = false; }, false},
      {"stands out just under the limit", [](Evidence& e) { e.standOut = VLNSeamCheck::kLeastElsewhereStandOut - 1e-9; }, false},
      {"stands out at the limit", [](Evidence& e) { e.standOut = VLNSeamCheck::kLeastElsewhereStandOut; }, true},
      {"apart by the limit only", [](Evidence& e) { e.apart[0] = VLNSeamCheck::kLeastApartPixels; }, false},
      {"apart just past the limit", [](Evidence& e) { e.apart[0] = -VLNSeamCheck::kLeastApartPixels - 1e-6; }, true},
      {"apart along a hill as wide as the shifts searched", [](Evidence& e) { e.hill[0] = 25; }, false},
      {"apart along a narrow hill, wide across",
       [](Evidence& e) { e.hill[1] = VLNSeamCheck::kMostHillShifts + 1; }, true},
      {"apart along y past a hill just too wide",
       [](Evidence& e) { e.apart[0] = 0.2; e.apart[1] = -2.0; e.hill[1] = VLNSeamCheck::kMostHillShifts + 1; }, false},
      {"stored offset near the peak's top",
       [](Evidence& e) { e.atStored = e.peak - 0.5 * VLNSeamCheck::kLeastFall * (e.peak - e.median); }, false},
      {"stored offset fallen by the limit",
       [](Evidence& e) { e.atStored = e.peak - VLNSeamCheck::kLeastFall * (e.peak - e.median) - 1e-12; }, true},
      {"peak no higher than the median", [](Evidence& e) { e.median = e.peak; e.atStored = e.peak; }, false},
  };
  for (const Case& k : cases)
  {
    Evidence e = strong();
    k.change(e);
    EXPECT_EQ(VLNSeamCheck::meetsElsewhere(e), k.named) << k.name;
  }
}

const long kW = 160, kH = 120, kStepX = 128, kStepY = 96;  // overlaps of 32 and 24 px

// A scene of blobs a few pixels across (a random field smoothed twice), grey about 40..210;
// `smooth` widens them to tens of pixels: a hill too wide to place a seam by.
struct Scene
{
  long w = 0, h = 0;
  std::vector<double> v;
  Scene(long width, long height, unsigned seed, long radius)
  : w(width), h(height), v(static_cast<size_t>(width * height))
  {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double& g : v) { g = u(random); }
    for (int pass = 0; pass < 2; ++pass)
    {
      std::vector<double> out(v.size(), 0.0);
      for (long y = 0; y < h; ++y)
      {
        for (long x = 0; x < w; ++x)
        {
          double s = 0.0;
          long n = 0;
          for (long j = std::max(0L, y - radius); j <= std::min(h - 1, y + radius); ++j)
          {
            for (long i = std::max(0L, x - radius); i <= std::min(w - 1, x + radius); ++i)
            {
              s += v[static_cast<size_t>(j * w + i)];
              ++n;
            }
          }
          out[static_cast<size_t>(y * w + x)] = s / double(n);
        }
      }
      v = out;
    }
    double lo = 1e9, hi = -1e9;
    for (double g : v) { lo = std::min(lo, g); hi = std::max(hi, g); }
    for (double& g : v) { g = 40.0 + 170.0 * (g - lo) / std::max(1e-9, hi - lo); }
  }
  double at(long x, long y) const { return v[static_cast<size_t>(y * w + x)]; }
};

struct Plan
{
  const char* name;
  long radius;          // the scene's blob size
  double noise;         // Gaussian grey noise
  bool flat;            // one grey everywhere
  double shading;       // 1 - F (r / r_corner)^2 on every tile, and a gain per tile of 1 +- 0.1
  long moved;           // the tile left off by (dx, dy), or -1
  double dx, dy;
  std::vector<std::pair<size_t, size_t>> named;  // the pairs the check names
};

// A 3 x 2 grid of tiles cut from the scene at whole pixels (tile k at column k % 3, row
// k / 3), their aligned origins where they were cut but for the tile moved.
std::vector<VLNSeamCheck::Finding> checkGrid(const Plan& p, std::vector<std::vector<std::uint8_t>>& store)
{
  const Scene scene(2 * kStepX + kW + 40, kStepY + kH + 40, 5, p.radius);
  std::mt19937 random(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<VLNSeamCheck::Tile> tiles;
  store.assign(6, std::vector<std::uint8_t>(static_cast<size_t>(kW * kH)));
  for (long k = 0; k < 6; ++k)
  {
    const long x0 = 20 + (k % 3) * kStepX, y0 = 20 + (k / 3) * kStepY;
    const double gain = p.shading > 0.0 ? 1.0 + 0.1 * (double(k % 3) - 1.0) : 1.0;
    for (long y = 0; y < kH; ++y)
    {
      for (long x = 0; x < kW; ++x)
      {
        const double cx = 0.5 * (kW - 1), cy = 0.5 * (kH - 1);
        const double field = 1.0 - p.shading * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (cx * cx + cy * cy);
        const double g = (p.flat ? 120.0 : scene.at(x0 + x, y0 + y)) * gain * field + p.noise * normal(random);
        store[size_t(k)][static_cast<size_t>(y * kW + x)] = std::uint8_t(std::lround(std::clamp(g, 0.0, 255.0)));
      }
    }
    VLNSeamCheck::Tile t;
    t.pixels.p = store[size_t(k)].data();
    t.pixels.nx = kW;
    t.pixels.ny = kH;
    t.origin[0] = double(x0) + (k == p.moved ? p.dx : 0.0);
    t.origin[1] = double(y0) + (k == p.moved ? p.dy : 0.0);
    tiles.push_back(t);
  }
  return VLNSeamCheck::misplacedPairs(tiles);
}

TEST(VLNSeamCheck, OnlyTheSeamsOfATileLeftOffAreNamed)
{
  // Tile 4 (middle of the second row) meets tiles 1 (above), 3 and 5 (beside).
  const std::vector<std::pair<size_t, size_t>> ofTile4 = {{1, 4}, {3, 4}, {4, 5}};
  const Plan plans[] = {
      {"every tile where it was cut", 2, 3.0, false, 0.0, -1, 0.0, 0.0, {}},
      {"a fraction of a pixel off", 2, 3.0, false, 0.0, 4, 0.6, -0.5, {}},
      {"left 4 px off", 2, 3.0, false, 0.0, 4, 4.0, -1.0, ofTile4},
      {"left 2.5 px off under noise 10", 2, 10.0, false, 0.0, 4, -2.5, 0.0, ofTile4},
      {"left 7 px off along y", 2, 3.0, false, 0.0, 4, 0.0, 7.0, ofTile4},
      {"shaded and of three exposures, in place", 2, 3.0, false, 0.3, -1, 0.0, 0.0, {}},
      {"shaded and of three exposures, left 4 px off", 2, 3.0, false, 0.3, 4, 4.0, 0.0, ofTile4},
      {"a flat scene left 5 px off", 2, 3.0, true, 0.0, 4, 5.0, 0.0, {}},
      {"a smooth scene under noise 10, in place", 30, 10.0, false, 0.0, -1, 0.0, 0.0, {}},
  };
  for (const Plan& p : plans)
  {
    std::vector<std::vector<std::uint8_t>> store;
    const std::vector<VLNSeamCheck::Finding> found = checkGrid(p, store);
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const VLNSeamCheck::Finding& f : found)
    {
      pairs.emplace_back(f.first, f.second);
      if (p.moved >= 0)
      {
        // The distance named is the planted error, seen from the pair's fixed tile.
        const double want = std::max(std::fabs(p.dx), std::fabs(p.dy));
        EXPECT_NEAR(f.evidence.distance(), want, 0.5) << p.name << ": tiles " << f.first << "-" << f.second;
      }
    }
    EXPECT_EQ(pairs, p.named) << p.name;
  }
}

} // namespace
