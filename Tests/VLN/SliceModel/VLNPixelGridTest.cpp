/* Whole pixels from microns: the snap for float error, double-precision quotients and
 * differences, and the values that make no pixel. */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VLN/SliceModel/VLNPixelGrid.h"

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(VLNPixelGrid, PositionsSnapToTheNextPixelOnlyWithinTheSnap)
{
  const struct
  {
    double position;
    int64_t index;
  } cases[] = {
      {0.0, 0},      {263.998, 264}, {263.951, 264}, {263.949, 263}, {263.5, 263},
      {-0.5, -1},    {-0.04, 0},     {-1.06, -2},    {31.25, 31},    {42.7, 42},
  };
  for (const auto& c : cases)
  {
    int64_t index = -99;
    ASSERT_TRUE(VLNPixelGrid::pixelIndex(c.position, index)) << c.position;
    EXPECT_EQ(index, c.index) << c.position;
  }
}

// Sizes that are whole pixels at scales which are not powers of two keep every pixel,
// whatever float error the stored micron size carries.
TEST(VLNPixelGrid, WholePixelSizesAtAnyScaleKeepTheirLastPixel)
{
  for (float scale : {0.05f, 0.08f, 0.1f, 0.1234f, 0.3f, 0.37f, 0.4321f, 0.5f, 1.0f, 2.5f})
  {
    for (int pixels : {1, 7, 419, 431, 432, 831, 832, 1096, 4999})
    {
      const float stored = static_cast<float>(pixels) * scale; // as the archive keeps it
      int64_t count = -1;
      ASSERT_TRUE(VLNPixelGrid::pixelCount(stored, scale, count)) << pixels << " at " << scale;
      EXPECT_EQ(count, pixels) << pixels << " px at " << scale << " um/px";
    }
  }
}

TEST(VLNPixelGrid, ValuesThatMakeNoCountAreRefused)
{
  int64_t count = 7;
  EXPECT_FALSE(VLNPixelGrid::pixelCount(kNaN, 0.5, count));
  EXPECT_FALSE(VLNPixelGrid::pixelCount(kInf, 0.5, count));
  EXPECT_FALSE(VLNPixelGrid::pixelCount(10.0, 0.0, count));
  EXPECT_FALSE(VLNPixelGrid::pixelCount(10.0, -0.5, count));
  EXPECT_FALSE(VLNPixelGrid::pixelCount(10.0, kNaN, count));
  EXPECT_FALSE(VLNPixelGrid::pixelCount(1e30, 1e-10, count));
  EXPECT_FALSE(VLNPixelGrid::pixelIndex(kNaN, count));
  EXPECT_EQ(count, 7) << "a refused value leaves the output alone";
}

// Near a stage coordinate of 1e5 um a float difference loses the place of a pixel of
// 0.1 um; the offset is taken in double precision from the stored floats.
TEST(VLNPixelGrid, OffsetsAtLargeStageCoordinatesKeepTheirPixel)
{
  const float origin = 98765.4321f;
  for (int k = 0; k < 400; ++k)
  {
    const double scale = 0.1;
    const double position = static_cast<double>(origin) + k * scale;
    int64_t index = -1;
    ASSERT_TRUE(VLNPixelGrid::pixelOffset(position, origin, scale, index));
    EXPECT_EQ(index, k) << k;
  }
}

// A position counts as a whole pixel within the larger of a twentieth of a pixel and
// the storage precision, in pixels, of the floats it comes from: at 0.1 um/px near
// 98765 um floats lie 0.0078125 um (0.078 px) apart, so a tile corner 265.92 px from
// its frame's corner, both taken from stored floats there, is 266; near 1234 um, or at
// 0.37 um/px, a twentieth of a pixel holds.
TEST(VLNPixelGrid, TheSnapIsTheStoragePrecisionOfTheFloatsWhereThatIsLarger)
{
  EXPECT_DOUBLE_EQ(VLNPixelGrid::floatSpacing(98765.4321), 0.0078125);
  EXPECT_DOUBLE_EQ(VLNPixelGrid::floatSpacing(-98765.4321), 0.0078125);
  EXPECT_DOUBLE_EQ(VLNPixelGrid::floatSpacing(65535.9), 0.00390625);
  EXPECT_DOUBLE_EQ(VLNPixelGrid::floatSpacing(65536.0), 0.0078125);
  EXPECT_DOUBLE_EQ(VLNPixelGrid::floatSpacing(1234.5), 0.0001220703125);
  EXPECT_TRUE(std::isinf(VLNPixelGrid::floatSpacing(kInf)));
  EXPECT_TRUE(std::isinf(VLNPixelGrid::floatSpacing(kNaN)));
  EXPECT_GT(VLNPixelGrid::floatSpacing(0.0), 0.0);

  const struct
  {
    double magnitude, other, scale, snap;
  } snaps[] = {
      {98765.4321, 0.0, 0.1, 0.078125},       {98765.4321, 98808.1, 0.1, 0.15625}, {98765.4321, 65000.0, 0.1, 0.1171875},
      {54321.0987, 54400.0, 0.1, 0.078125},  {32000.0, 0.0, 0.1, 0.05},           {98765.4321, 98808.1, 0.37, 0.05},
      {1234.567, 1300.0, 0.1, 0.05},         {98765.4321, 98808.1, 0.02, 0.5},   {98765.4321, 98808.1, 0.0, 0.05},
      {kNaN, 0.0, 0.1, 0.5},
  };
  for (const auto& c : snaps)
  {
    EXPECT_NEAR(VLNPixelGrid::snapFor(c.magnitude, c.other, c.scale), c.snap, 1e-12)
        << c.magnitude << " and " << c.other << " at " << c.scale;
  }
  EXPECT_NEAR(VLNPixelGrid::snapFor(98765.4321, 0.1), 0.078125, 1e-9);

  // Tile 1 of a slice at 0.1 um/px near (98765.4321, 54321.0987) um, 266 px after tile 0
  // on the stage: its centre as stored, and the frame's corner from a slice centre taken
  // from tile 0 in float steps, put its corner 265.92 px from the frame's.
  const float scale = 0.1f;
  const double half = 0.5 * 333 * double(scale);
  const float tile0 = float(98765.4321 + half);
  const float tile1 = float(98765.4321 + (266 + 0.5 * 333) * double(scale));
  const float corner = tile0 - float(half);
  const float width = 865 * scale;
  const float centre = corner + 0.5f * width;
  const double frame = double(centre) - 0.5 * double(width);
  const double tileCorner = double(tile1) - half;
  int64_t index = -1;
  ASSERT_TRUE(VLNPixelGrid::pixelOffset(tileCorner, frame, double(scale), index));
  EXPECT_EQ(index, 266) << (tileCorner - frame) / double(scale) << " px";
  // The same fraction of a pixel near 1234 um is a genuine offset the floats resolve.
  ASSERT_TRUE(VLNPixelGrid::pixelOffset(1234.0 + 265.92 * 0.1, 1234.0, 0.1, index));
  EXPECT_EQ(index, 265);
  // The magnitudes of the stored floats may be given when the two positions are smaller.
  ASSERT_TRUE(VLNPixelGrid::pixelOffset(26.592, 0.0, 0.1, 98808.0, 98765.0, index));
  EXPECT_EQ(index, 266);
  ASSERT_TRUE(VLNPixelGrid::pixelOffset(26.592, 0.0, 0.1, index));
  EXPECT_EQ(index, 265);
  EXPECT_FALSE(VLNPixelGrid::pixelOffset(kNaN, 0.0, 0.1, index));
  EXPECT_FALSE(VLNPixelGrid::pixelOffset(1.0, 0.0, 0.0, index));
}
