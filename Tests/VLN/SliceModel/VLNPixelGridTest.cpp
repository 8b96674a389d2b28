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
