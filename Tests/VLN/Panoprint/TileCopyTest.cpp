// Row copies of one tile's overlap: every copy stays inside its mosaic row, its tile
// row and both heights, so no byte lands in the next row or past a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "VLN/Panoprint/PanoprintTileCopy.h"

using PanoprintTileCopy::Plan;
using PanoprintTileCopy::Rect;

namespace
{
Rect overlapOf(const Rect& a, const Rect& b)
{
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Pastes a tile of value `value` (tw x th pixels, scale 1) whose frame is `tile` into
// a W x H mosaic at (0, 0) and returns the mosaic.
std::vector<uint8_t> paste(const Rect& tile, int tw, int th, int W, int H, uint8_t value, Plan& plan,
                           bool& planned)
{
  const Rect mosaic{0, 0, float(W), float(H)};
  std::vector<uint8_t> out(size_t(W) * H, 0);
  std::vector<uint8_t> pixels(size_t(tw) * th, value);
  planned = PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), mosaic, tile, 1.0f, 1.0f, tw, th, W,
                                        H, plan);
  if (planned)
  {
    PanoprintTileCopy::copyRows(plan, pixels.data(), pixels.size(), tw, out.data(), W);
  }
  return out;
}
} // namespace

TEST(TileCopy, RightEdgeTileLeavesFirstColumnOfNextRowAlone)
{
  Plan plan;
  bool planned = false;
  // Tile 8..12 over a mosaic 0..10: the overlap is 2 wide; "+1" would write column 0
  // of the next mosaic row.
  const auto m = paste(Rect{8, 0, 12, 4}, 4, 4, 10, 4, 200, plan, planned);
  ASSERT_TRUE(planned);
  EXPECT_EQ(plan.length, 2);
  EXPECT_EQ(plan.rows, 4);
  for (int y = 0; y < 4; ++y)
  {
    EXPECT_EQ(m[y * 10 + 0], 0) << "row " << y;
    EXPECT_EQ(m[y * 10 + 8], 200);
    EXPECT_EQ(m[y * 10 + 9], 200);
    for (int x = 1; x < 8; ++x)
    {
      EXPECT_EQ(m[y * 10 + x], 0);
    }
  }
}

TEST(TileCopy, BottomEdgeTileStaysInsideTheBuffer)
{
  Plan plan;
  bool planned = false;
  const auto m = paste(Rect{2, 2, 6, 6}, 4, 4, 10, 4, 77, plan, planned);
  ASSERT_TRUE(planned);
  EXPECT_EQ(plan.rows, 2); // rows 2 and 3 only
  EXPECT_EQ(plan.length, 4);
  size_t covered = 0;
  for (uint8_t v : m)
  {
    covered += (v == 77);
  }
  EXPECT_EQ(covered, 8u);
}

TEST(TileCopy, InsideTileCopiesItsFullRowsOnly)
{
  Plan plan;
  bool planned = false;
  // Tile rows hold their row number so a copy that ran on into the next tile row shows.
  const Rect mosaic{0, 0, 10, 10};
  const Rect tile{3, 3, 7, 7};
  std::vector<uint8_t> pixels(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      pixels[r * 4 + c] = uint8_t(10 * (r + 1) + c);
  std::vector<uint8_t> out(100, 0);
  planned = PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), mosaic, tile, 1, 1, 4, 4, 10, 10, plan);
  ASSERT_TRUE(planned);
  EXPECT_EQ(plan.length, 4);
  EXPECT_EQ(plan.rows, 4);
  EXPECT_EQ(PanoprintTileCopy::copyRows(plan, pixels.data(), pixels.size(), 4, out.data(), 10), 16u);
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      EXPECT_EQ(out[(r + 3) * 10 + c + 3], 10 * (r + 1) + c);
    }
    EXPECT_EQ(out[(r + 3) * 10 + 7], 0) << "copy ran past the tile row";
  }
}

TEST(TileCopy, TouchingFramesCopyNothingThatDoesNotExist)
{
  Plan plan;
  bool planned = true;
  // Left edge of the tile on the mosaic's right edge, and right edge on the left edge.
  auto right = paste(Rect{10, 0, 14, 4}, 4, 4, 10, 4, 9, plan, planned);
  EXPECT_FALSE(planned);
  auto left = paste(Rect{-4, 0, 0, 4}, 4, 4, 10, 4, 9, plan, planned);
  EXPECT_FALSE(planned);
  for (size_t i = 0; i < right.size(); ++i)
  {
    EXPECT_EQ(right[i], 0);
    EXPECT_EQ(left[i], 0);
  }
}

TEST(TileCopy, TouchingInsideTheOtherImageKeepsTheInclusivePixel)
{
  // Overlap of zero width at x = 4 inside both: one pixel per row (tile column 0 at
  // mosaic column 4) still exists in both images and is copied.
  const Rect mosaic{0, 0, 4, 4};
  const Rect tile{4, 0, 8, 4};
  const Rect bigMosaic{0, 0, 10, 4};
  Plan plan;
  // The overlap comes from the small mosaic's frame, the copy goes to a wider buffer.
  ASSERT_TRUE(PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), bigMosaic, tile, 1, 1, 4, 4, 10, 4,
                                          plan));
  EXPECT_EQ(plan.length, 1);
  EXPECT_EQ(plan.destColumn, 4);
  EXPECT_EQ(plan.sourceColumn, 0);
}

TEST(TileCopy, PerAxisScalesAndFractionalPlacement)
{
  // Scale 0.5 um/px across and 2 um/px down.
  const Rect mosaic{0, 0, 10, 40};   // 20 x 20 pixels
  const Rect tile{4, 8, 8, 16};      // 8 x 4 pixels
  Plan plan;
  ASSERT_TRUE(PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), mosaic, tile, 0.5f, 2.0f, 8, 4, 20,
                                          20, plan));
  EXPECT_EQ(plan.destColumn, 8);
  EXPECT_EQ(plan.destRow, 4);
  EXPECT_EQ(plan.length, 8);
  EXPECT_EQ(plan.rows, 4);
}

TEST(TileCopy, ShortSourceArrayCutsTheRows)
{
  const Rect mosaic{0, 0, 10, 10};
  const Rect tile{0, 0, 4, 4};
  Plan plan;
  ASSERT_TRUE(PanoprintTileCopy::planCopy(tile, mosaic, tile, 1, 1, 4, 4, 10, 10, plan));
  std::vector<uint8_t> pixels(10, 5); // two and a half rows of a 4 x 4 tile
  std::vector<uint8_t> out(100, 0);
  EXPECT_EQ(PanoprintTileCopy::copyRows(plan, pixels.data(), pixels.size(), 4, out.data(), 10), 10u);
  EXPECT_EQ(out[20], 5);
  EXPECT_EQ(out[21], 5);
  EXPECT_EQ(out[22], 0);
  EXPECT_EQ(out[30], 0);
}

TEST(TileCopy, NonFiniteOrNonPositiveInputsPlanNothing)
{
  const Rect mosaic{0, 0, 10, 10};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Rect bad{nan, 0, 4, 4};
  Plan plan;
  EXPECT_FALSE(PanoprintTileCopy::planCopy(bad, mosaic, bad, 1, 1, 4, 4, 10, 10, plan));
  const Rect tile{0, 0, 4, 4};
  EXPECT_FALSE(PanoprintTileCopy::planCopy(tile, mosaic, tile, 0, 1, 4, 4, 10, 10, plan));
  EXPECT_FALSE(PanoprintTileCopy::planCopy(tile, mosaic, tile, 1, 1, 0, 4, 10, 10, plan));
  EXPECT_EQ(plan.rows, 0);
}

TEST(TileCopy, PlansBeyondTwoGigapixelsWithoutOverflow)
{
  // A 70000 x 40000 mosaic (2.8e9 pixels) at 1 um/px with a tile in its last corner.
  const int64_t W = 70000, H = 40000;
  const Rect mosaic{0, 0, float(W), float(H)};
  const Rect tile{float(W - 100), float(H - 50), float(W + 28), float(H + 14)};
  Plan plan;
  ASSERT_TRUE(PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), mosaic, tile, 1, 1, 128, 64, W, H, plan));
  EXPECT_EQ(plan.destColumn, W - 100);
  EXPECT_EQ(plan.destRow, H - 50);
  EXPECT_EQ(plan.length, 100);
  EXPECT_EQ(plan.rows, 50);
  const uint64_t lastByte = uint64_t(plan.destRow + plan.rows - 1) * uint64_t(W) + uint64_t(plan.destColumn + plan.length - 1);
  EXPECT_EQ(lastByte, uint64_t(W) * uint64_t(H) - 1);
}

TEST(TileCopy, PixelIndexTruncatesAfterAToleranceForFloatError)
{
  struct Case
  {
    float position;
    int64_t index;
  } cases[] = {{263.998f, 264}, {263.9f, 263}, {264.0f, 264}, {264.004f, 264}, {2.7f, 2},
               {0.0f, 0},       {-0.002f, 0},  {-0.3f, -1},   {-2.3f, -3},     {-2.998f, -3}};
  for (const Case& c : cases)
  {
    int64_t index = 99;
    ASSERT_TRUE(PanoprintTileCopy::pixelIndex(c.position, index)) << c.position;
    EXPECT_EQ(index, c.index) << c.position;
  }
  int64_t index = 0;
  EXPECT_FALSE(PanoprintTileCopy::pixelIndex(std::numeric_limits<float>::quiet_NaN(), index));
  EXPECT_FALSE(PanoprintTileCopy::pixelIndex(std::numeric_limits<float>::infinity(), index));
  EXPECT_FALSE(PanoprintTileCopy::pixelIndex(1.0e20f, index));
}

// Tiles cut by the mosaic's edge and tiles inside it share one pixel grid: tile pixel 0
// lands on the mosaic column its start falls in (a start within float error of a whole
// pixel counts as that pixel), whichever side of the edge it starts on.
TEST(TileCopy, EveryTileStartLandsOnTheColumnItFallsIn)
{
  const int W = 40, H = 8, tw = 10, th = 8;
  for (int tenth = -35; tenth <= 300; ++tenth)
  {
    for (const float hair : {0.0f, -0.002f})
    {
      const float start = tenth / 10.0f + hair; // pixels, at 0.5 um per pixel
      const Rect mosaic{100.0f, 50.0f, 100.0f + W * 0.5f, 50.0f + H * 0.5f};
      const Rect tile{mosaic.x0 + start * 0.5f, mosaic.y0, mosaic.x0 + (start + tw) * 0.5f, mosaic.y1};
      Plan plan;
      ASSERT_TRUE(PanoprintTileCopy::planCopy(overlapOf(tile, mosaic), mosaic, tile, 0.5f, 0.5f, tw, th, W, H, plan))
          << start;
      const double whole = std::round(start);
      const int64_t expected = std::fabs(start - whole) < 0.01 ? int64_t(whole) : int64_t(std::floor(start));
      EXPECT_EQ(plan.destColumn - plan.sourceColumn, expected) << "start " << start;
      EXPECT_GE(plan.destColumn, 0);
      EXPECT_GE(plan.sourceColumn, 0);
      EXPECT_LE(plan.sourceColumn + plan.length, tw);
      EXPECT_LE(plan.destColumn + plan.length, W);
    }
  }
}

// The sub-pixel placement the rotation registration's mosaics use: a tile at a whole
// offset is copied exactly; at a fraction its content lands at that fraction (a ramp
// reads off the offset) and every mosaic pixel its area covers is written, edge ones
// included, while nothing outside the mosaic or the tile's area is touched.
TEST(TileCopy, SubPixelPlacementKeepsTheFractionAndLeavesNoCoveredPixelBlack)
{
  const int tw = 12, th = 8, W = 30, H = 20;
  std::vector<uint8_t> ramp(size_t(tw) * th);
  for (int y = 0; y < th; ++y)
  {
    for (int x = 0; x < tw; ++x) { ramp[size_t(y) * tw + x] = uint8_t(40 + 10 * x + 3 * y); }
  }
  struct Case
  {
    double ox, oy;
  };
  const Case cases[] = {{5.0, 4.0}, {5.0004, 3.9996}, {5.3, 4.0}, {7.5, 6.25}, {-3.7, -2.4}, {24.6, 15.8}};
  for (const Case& k : cases)
  {
    std::vector<uint8_t> out(size_t(W) * H, 0);
    const size_t written = PanoprintTileCopy::resampleTile(k.ox, k.oy, ramp.data(), tw, th, out.data(), W, H);
    size_t count = 0;
    for (int r = 0; r < H; ++r)
    {
      for (int c = 0; c < W; ++c)
      {
        // Tile coordinates of the mosaic pixel's centre; an offset this close to a whole
        // pixel is that pixel.
        auto snapped = [](double o) {
          return std::fabs(o - std::round(o)) < PanoprintTileCopy::kWholeOffset ? std::round(o) : o;
        };
        const double u = c - snapped(k.ox), v = r - snapped(k.oy);
        // Every pixel that shares part of the tile's area.
        const bool covered = u > -1.0 && u < tw && v > -1.0 && v < th;
        const uint8_t g = out[size_t(r) * W + c];
        if (!covered)
        {
          EXPECT_EQ(g, 0) << k.ox << ", " << k.oy << " at " << c << ", " << r;
          continue;
        }
        ++count;
        EXPECT_GT(g, 0) << k.ox << ", " << k.oy << " at " << c << ", " << r;
        // Inside, away from the edges where the edge pixel repeats, the ramp's value
        // at the fractional place, to the rounding of a grey level.
        if (u >= 2 && u <= tw - 3 && v >= 2 && v <= th - 3)
        {
          EXPECT_NEAR(g, 40 + 10 * u + 3 * v, 0.51) << k.ox << ", " << k.oy << " at " << c << ", " << r;
        }
      }
    }
    EXPECT_EQ(written, count) << k.ox << ", " << k.oy;
    if (k.ox == std::round(k.ox) || std::fabs(k.ox - std::round(k.ox)) < PanoprintTileCopy::kWholeOffset)
    {
      // Exact copy at a whole offset.
      for (int y = 0; y < th; ++y)
      {
        for (int x = 0; x < tw; ++x)
        {
          EXPECT_EQ(out[size_t(y + 4) * W + x + 5], ramp[size_t(y) * tw + x]);
        }
      }
    }
  }
}
