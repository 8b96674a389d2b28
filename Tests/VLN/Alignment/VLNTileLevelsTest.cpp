/* Tile brightness levels: planted gains and a planted shading recovered from a
 * textured scene cut into a grid, a wrong pair offset left out, dark and saturated tiles
 * reported, a field held from elsewhere. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "VLN/Alignment/VLNTileLevels.h"

namespace
{
const int kW = 64;
const int kH = 48;

// A scene with detail at several scales, grey 40..210.
double scene(double x, double y)
{
  return 125 + 35 * std::sin(x / 7.0) * std::cos(y / 11.0) + 25 * std::sin((x + 2 * y) / 5.3) +
         20 * std::cos((3 * x - y) / 17.0);
}

// The objective's shading as the experiments plant it: 1 − F (r / r_corner)².
double planted(double f, double x, double y)
{
  const double cx = 0.5 * (kW - 1), cy = 0.5 * (kH - 1);
  const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  return 1.0 - f * r2 / (cx * cx + cy * cy);
}

// Tiles of a cols × rows grid cut from the scene at whole pixels, each with a gain, the
// shading and Gaussian noise, rounded to 8 bits; the right/down neighbours as pairs.
struct Grid
{
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<double> gains;
  std::vector<int> x, y;
  std::vector<VLNTileLevels::Pair> pairs;

  Grid(int cols, int rows, double gainSpread, double shading, double noise, unsigned seed,
       double (*content)(double, double) = scene)
  {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> jitter(-3, 3);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        x.push_back(c * 46 + jitter(random));
        y.push_back(r * 34 + jitter(random));
        gains.push_back(1.0 + gainSpread * normal(random));
        std::vector<std::uint8_t> tile(kW * kH);
        for (int j = 0; j < kH; ++j)
          for (int i = 0; i < kW; ++i)
          {
            const double v = content(x.back() + i, y.back() + j) * gains.back() * planted(shading, i, j) +
                             noise * normal(random);
            tile[j * kW + i] = std::uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
          }
        pixels.push_back(tile);
      }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        const std::size_t t = r * cols + c;
        if (c + 1 < cols)
          pairs.push_back({t, t + 1, double(x[t + 1] - x[t]), double(y[t + 1] - y[t])});
        if (r + 1 < rows)
          pairs.push_back({t, t + cols, double(x[t + cols] - x[t]), double(y[t + cols] - y[t])});
      }
  }
  std::vector<const std::uint8_t*> tiles() const
  {
    std::vector<const std::uint8_t*> t;
    for (const auto& p : pixels)
      t.push_back(p.data());
    return t;
  }
};

// The largest relative departure of the fitted level from the planted one over the
// levelled tiles, after the one factor the overlaps cannot fix (the overall brightness).
double worstLevelError(const VLNTileLevels& levels, const Grid& grid, double shading)
{
  std::vector<double> ratios;
  for (std::size_t t = 0; t < grid.gains.size(); ++t)
    if (levels.levelled(t))
      for (int j = 0; j < kH; j += 6)
        for (int i = 0; i < kW; i += 6)
          ratios.push_back(levels.level(t, i, j) / (grid.gains[t] * planted(shading, i, j)));
  double mean = 0.0;
  for (double r : ratios)
    mean += std::log(r);
  mean = std::exp(mean / ratios.size());
  double worst = 0.0;
  for (double r : ratios)
    worst = std::max(worst, std::fabs(r / mean - 1.0));
  return worst;
}
} // namespace

TEST(VLNTileLevels, PlantedGainsAndShadingAreRecovered)
{
  const struct
  {
    double gainSpread, shading, noise;
    double tolerance;
  } cases[] = {
      {0.0, 0.0, 0.0, 0.005},  {0.15, 0.0, 0.0, 0.005}, {0.0, 0.4, 0.0, 0.01},
      {0.15, 0.4, 0.0, 0.01},  {0.15, 0.2, 3.0, 0.02},  {0.05, 0.4, 5.0, 0.03},
  };
  for (const auto& c : cases)
  {
    const Grid grid(4, 3, c.gainSpread, c.shading, c.noise, 7);
    const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
    SCOPED_TRACE(testing::Message() << "S " << c.gainSpread << " F " << c.shading << " noise " << c.noise);
    EXPECT_EQ(levels.pairsUsed(), grid.pairs.size());
    EXPECT_TRUE(levels.fieldFitted());
    for (std::size_t t = 0; t < grid.gains.size(); ++t)
      EXPECT_TRUE(levels.levelled(t)) << t;
    EXPECT_LT(worstLevelError(levels, grid, c.shading), c.tolerance);
    // The gains of the linked tiles keep the overall brightness: geometric mean 1.
    double logSum = 0.0;
    for (std::size_t t = 0; t < grid.gains.size(); ++t)
      logSum += std::log(levels.gain(t));
    EXPECT_NEAR(logSum, 0.0, 1e-9);
    // And the field averages 1 over the tile.
    double mean = 0.0;
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i)
        mean += levels.shading(i, j);
    EXPECT_NEAR(mean / (kW * kH), 1.0, 1e-9);
  }
}

// Offsets known only to within a pixel still give the levels.
TEST(VLNTileLevels, OffsetsAPixelOffStillLevel)
{
  Grid grid(4, 3, 0.1, 0.3, 2.0, 11);
  const double errors[][2] = {{1.0, -0.5}, {-1.0, 0.5}, {0.5, 1.0}};
  for (std::size_t k = 0; k < grid.pairs.size(); ++k)
  {
    grid.pairs[k].dx += errors[k % 3][0];
    grid.pairs[k].dy += errors[k % 3][1];
  }
  const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
  EXPECT_EQ(levels.pairsUsed(), grid.pairs.size());
  EXPECT_LT(worstLevelError(levels, grid, 0.3), 0.04); // detail of 20 % at a 33 px period
}

// A pair given a wrong offset is left out and named; the others still give the levels.
TEST(VLNTileLevels, AWrongOffsetIsLeftOutAndNamed)
{
  const struct
  {
    std::size_t pair;
    double ddx, ddy;
  } cases[] = {{0, -9.0, 0.0}, {3, 0.0, -12.0}, {8, -7.0, 6.0}};
  for (const auto& c : cases)
  {
    Grid grid(4, 3, 0.1, 0.4, 1.0, 5);
    grid.pairs[c.pair].dx += c.ddx;
    grid.pairs[c.pair].dy += c.ddy;
    const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
    SCOPED_TRACE(testing::Message() << "pair " << c.pair);
    for (std::size_t k = 0; k < grid.pairs.size(); ++k)
      EXPECT_EQ(levels.pairUse(k), k == c.pair ? VLNTileLevels::PairUse::Disagrees : VLNTileLevels::PairUse::Used)
          << k;
    EXPECT_LT(worstLevelError(levels, grid, 0.4), 0.015);
  }
}

// A scene smooth on the left and detailed on the right: its overlaps'
// boxes spread unlike.
double unevenScene(double x, double y)
{
  const double detail = x > 120.0 ? 1.0 : 0.0;
  return 120 + 15 * std::cos((x + y) / 40.0) + detail * (45 * std::sin(x / 2.3) * std::cos(y / 3.1));
}

// Overlaps of smooth and of detailed content, with offsets a pixel off, are all
// used: each is judged against the median pair, not against the calmest ones.
TEST(VLNTileLevels, OverlapsOfUnlikeContentAreAllUsed)
{
  Grid grid(4, 3, 0.1, 0.3, 2.0, 13, unevenScene);
  for (std::size_t k = 0; k < grid.pairs.size(); ++k)
    grid.pairs[k].dx += (k % 2 == 0) ? 1.0 : -1.0;
  const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
  EXPECT_EQ(levels.pairsUsed(), grid.pairs.size());
  EXPECT_LT(worstLevelError(levels, grid, 0.3), 0.04);
}

// One pair shows little of the shading (none along its overlap's length where
// its tiles lie exactly side by side), and under heavy noise less: the field is
// not kept (a guess divided out of every tile would leave them a pattern in
// common), and the gains are still fitted.
TEST(VLNTileLevels, AFieldThePairsDoNotDetermineIsNotKept)
{
  const struct
  {
    int cols, rows;
    double noise;
  } cases[] = {{1, 2, 2.0}, {2, 1, 8.0}, {1, 2, 8.0}};
  for (const auto& c : cases)
  {
    const Grid grid(c.cols, c.rows, 0.1, 0.0, c.noise, 17);
    const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
    SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << ", noise " << c.noise);
    EXPECT_FALSE(levels.fieldFitted());
    EXPECT_GT(levels.fieldError(), 0.03);
    EXPECT_EQ(levels.field(), (VLNTileLevels::Field{0.0, 0.0, 0.0}));
    EXPECT_EQ(levels.pairsUsed(), grid.pairs.size());
    EXPECT_LT(worstLevelError(levels, grid, 0.0), 0.01 + 0.005 * c.noise);
  }
}

// A dark or saturated tile has no box to compare: its pairs are reported, it keeps gain
// 1 and is not levelled, and the rest are levelled as before.
TEST(VLNTileLevels, BlankTilesAreReportedNotLevelled)
{
  for (std::uint8_t blank : {std::uint8_t(0), std::uint8_t(2), std::uint8_t(255)})
  {
    Grid grid(4, 3, 0.1, 0.3, 1.0, 3);
    const std::size_t dark = 5; // an inner tile: the grid stays linked without it
    std::fill(grid.pixels[dark].begin(), grid.pixels[dark].end(), blank);
    const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
    SCOPED_TRACE(testing::Message() << "blank grey " << int(blank));
    EXPECT_FALSE(levels.levelled(dark));
    EXPECT_EQ(levels.gain(dark), 1.0);
    for (std::size_t k = 0; k < grid.pairs.size(); ++k)
    {
      const bool touches = grid.pairs[k].first == dark || grid.pairs[k].second == dark;
      EXPECT_EQ(levels.pairUse(k), touches ? VLNTileLevels::PairUse::TooFew : VLNTileLevels::PairUse::Used) << k;
      EXPECT_EQ(levels.pairBoxes(k) == 0, touches) << k;
    }
    Grid reference(4, 3, 0.1, 0.3, 1.0, 3);
    EXPECT_LT(worstLevelError(levels, reference, 0.3), 0.015);
  }
}

// Pairs that name no valid tile, or overlaps too narrow for a box, are reported and
// change nothing; without any pair the levels are neutral.
TEST(VLNTileLevels, PairsWithoutBoxesLeaveNeutralLevels)
{
  const Grid grid(2, 1, 0.2, 0.3, 0.0, 1);
  const std::vector<VLNTileLevels::Pair> pairs = {
      {0, 0, 0.0, 0.0}, {0, 7, 50.0, 0.0}, {0, 1, double(kW - 3), 0.0}, {0, 1, 300.0, 0.0}, {0, 1, NAN, 0.0}};
  const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), pairs);
  for (std::size_t k = 0; k < pairs.size(); ++k)
    EXPECT_EQ(levels.pairUse(k), VLNTileLevels::PairUse::TooFew) << k;
  for (std::size_t t = 0; t < 2; ++t)
  {
    EXPECT_FALSE(levels.levelled(t));
    EXPECT_EQ(levels.gain(t), 1.0);
  }
  EXPECT_EQ(levels.shading(0, 0), 1.0);
  EXPECT_EQ(levels.shading(kW / 2, kH / 3), 1.0);
}

// A field estimated apart and held: only the gains are fitted, and the levelled copies
// of two neighbours agree over their overlap.
TEST(VLNTileLevels, AHeldFieldLevelsThePairAlone)
{
  const Grid all(4, 3, 0.1, 0.4, 0.0, 9);
  const VLNTileLevels slice = VLNTileLevels::fit(kW, kH, all.tiles(), all.pairs);

  const Grid grid(2, 1, 0.15, 0.4, 0.0, 21);
  VLNTileLevels::Options held;
  held.fitField = false;
  held.heldField = slice.field();
  const VLNTileLevels levels = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs, held);
  EXPECT_EQ(levels.field(), slice.field());
  EXPECT_LT(worstLevelError(levels, grid, 0.4), 0.01);

  const std::vector<float> a = levels.levelledCopy(0, grid.pixels[0].data());
  std::vector<float> b(grid.pixels[1].begin(), grid.pixels[1].end());
  levels.levelInPlace(1, b.data());
  const int dx = grid.x[1] - grid.x[0], dy = grid.y[1] - grid.y[0];
  double worst = 0.0;
  for (int j = std::max(0, dy); j < std::min(kH, kH + dy); ++j)
    for (int i = std::max(0, dx); i < kW; ++i)
      worst = std::max(worst, double(std::fabs(a[j * kW + i] - b[(j - dy) * kW + i - dx])));
  EXPECT_LT(worst, 2.0); // grey; the two roundings to 8 bits, scaled by the levels
}

// Levels are kept where they stand out of the fit's own noise and taken as 1 where
// they do not: planted gains and shading survive the decision, noise alone does not.
TEST(VLNTileLevels, OnlyLevelsOutOfTheNoiseAreSignificant)
{
  const double gainErrors = 3.29, fieldChiSquare = 16.27; // 0.1 % false alarms each
  const struct
  {
    double gainSpread, shading, noise;
    bool gainsKept, fieldKept;
  } cases[] = {
      {0.0, 0.0, 2.0, false, false}, {0.0, 0.0, 5.0, false, false}, {0.1, 0.0, 2.0, true, false},
      {0.0, 0.4, 2.0, false, true},  {0.1, 0.4, 5.0, true, true},   {0.03, 0.2, 2.0, true, true},
  };
  for (const auto& c : cases)
  {
    const Grid grid(4, 3, c.gainSpread, c.shading, c.noise, 23);
    const VLNTileLevels fitted = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
    const VLNTileLevels levels = fitted.significant(gainErrors, fieldChiSquare);
    SCOPED_TRACE(testing::Message() << "S " << c.gainSpread << " F " << c.shading << " noise " << c.noise);
    EXPECT_EQ(levels.pairsUsed(), grid.pairs.size());
    // Planted gains against their geometric mean: those 2 % or more off must be kept
    // (a drawn gain nearer the mean may go either way), none where none was planted.
    double meanLog = 0.0;
    for (double g : grid.gains)
      meanLog += std::log(g) / double(grid.gains.size());
    std::size_t kept = 0;
    for (std::size_t t = 0; t < grid.gains.size(); ++t)
    {
      EXPECT_TRUE(std::isfinite(fitted.gainError(t))) << t;
      const bool plantedOff = std::fabs(std::log(grid.gains[t]) - meanLog) > 0.02;
      if (!c.gainsKept || plantedOff)
      {
        EXPECT_EQ(levels.levelled(t), c.gainsKept) << t << " planted " << grid.gains[t];
      }
      EXPECT_EQ(levels.gain(t), levels.levelled(t) ? fitted.gain(t) : 1.0) << t;
      kept += levels.levelled(t) ? 1 : 0;
    }
    if (c.gainsKept)
    {
      EXPECT_GE(kept, grid.gains.size() / 2);
    }
    EXPECT_EQ(levels.fieldFitted(), c.fieldKept);
    EXPECT_EQ(levels.field(), c.fieldKept ? fitted.field() : VLNTileLevels::Field({0.0, 0.0, 0.0}));
    if (c.gainsKept && c.fieldKept)
    {
      EXPECT_LT(worstLevelError(levels, grid, c.shading), 0.03);
    }
  }
}

// The standard errors are the fit's real noise: over tiles of one brightness under
// noise, the gains and fields that pass the decision are as rare as its false-alarm
// rate allows (0.1 % each; a few in a hundred would mean errors taken too narrow).
TEST(VLNTileLevels, NoiseAloneRarelyPassesTheDecision)
{
  int gainAlarms = 0, fieldAlarms = 0, gains = 0, fields = 0;
  for (unsigned seed = 1; seed <= 10; ++seed)
    for (double noise : {1.0, 3.0})
    {
      const Grid grid(4, 3, 0.0, 0.0, noise, seed);
      const VLNTileLevels fitted = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs);
      const VLNTileLevels levels = fitted.significant(3.29, 16.27);
      for (std::size_t t = 0; t < grid.gains.size(); ++t, ++gains)
        gainAlarms += levels.levelled(t) ? 1 : 0;
      fieldAlarms += levels.fieldFitted() ? 1 : 0;
      fields += fitted.fieldFitted() ? 1 : 0;
    }
  RecordProperty("gainAlarms", gainAlarms);
  RecordProperty("fieldAlarms", fieldAlarms);
  RecordProperty("fieldsFitted", fields);
  EXPECT_EQ(gains, 240);
  EXPECT_LE(gainAlarms, 2);
  EXPECT_LE(fieldAlarms, 1) << "of " << fields << " fields fitted";
}

// The levels do not depend on how many threads gather the pairs' boxes, and the
// field taken a row at a time is the field, to the last bit: the tiles levelled
// through either are the same.
TEST(VLNTileLevels, ThreadsAndRowsGiveTheSameLevels)
{
  const Grid grid(4, 3, 0.1, 0.3, 3.0, 11);
  VLNTileLevels::Options one, four;
  four.threads = 4;
  const VLNTileLevels a = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs, one);
  const VLNTileLevels b = VLNTileLevels::fit(kW, kH, grid.tiles(), grid.pairs, four);
  ASSERT_TRUE(a.fieldFitted());
  EXPECT_EQ(a.pairsUsed(), b.pairsUsed());
  for (std::size_t t = 0; t < grid.gains.size(); ++t)
  {
    EXPECT_EQ(a.gain(t), b.gain(t)) << t;
    EXPECT_EQ(a.gainError(t), b.gainError(t)) << t;
  }
  EXPECT_EQ(a.fieldChiSquare(), b.fieldChiSquare());
  std::vector<double> row(kW);
  for (int j = 0; j < kH; ++j)
  {
    a.shadingRow(j, row.data());
    for (int i = 0; i < kW; ++i)
      ASSERT_EQ(row[i], a.shading(i, j)) << i << ", " << j;
  }
}
