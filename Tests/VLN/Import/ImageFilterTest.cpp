// Grey-image filters: crop and resize geometry, histogram matching, and the
// refusal of parameters that would make the toolkit read or write out of bounds.
#include "VLN/Import/VLNCropGrayScaleImage.h"
#include "VLN/Import/VLNHistogramMatchedImage.h"
#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/VLNResizeGrayScaleImage.h"

#include "VLN/SliceModel/VLNMosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace
{

// A mosaic whose pixel (x, y) is (x * 7 + y * 13) mod 251, with given geometry.
VLNMosaic::Pointer patterned(int w, int h, float ox = 0, float oy = 0, float sx = 1, float sy = 1)
{
  // The modulus keeps every value in 0 to 250 and pixel (0, 0) is always 0. Neighbours differ by 7
  // across and mostly by 13 down, so a result shifted by one pixel or with swapped axes shows up
  // as a wrong grey level.
  auto m = std::make_shared<VLNMosaic>();
  uint8_t* b = m->allocateImageBuffer(w, h, true, false);
  for (int y = 0; y < h; ++y)
  {
    for (int x = 0; x < w; ++x) { b[y * w + x] = uint8_t((x * 7 + y * 13) % 251); }
  }
  m->origin[0] = ox;
  m->origin[1] = oy;
  m->scaling[0] = sx;
  m->scaling[1] = sy;
  // The physical size must agree with pixel count times scaling, because the crop and resize tests
  // compare the filters' micron sizes against it: 100 pixels at 0.5 give 50.
  m->imageMicronSize[0] = w * sx;
  m->imageMicronSize[1] = h * sy;
  return m;
}

uint8_t at(const VLNMosaic::Pointer& m, int x, int y)
{
  // The row stride is the mosaic's own width, so the same helper reads inputs and the smaller or
  // larger outputs. Nothing checks x and y; callers must stay inside the image.
  return m->getImageBuffer()[y * m->imagePixelSize[0] + x];
}

} // namespace

TEST(CropFilter, GeometryAndPixels)
{
  auto in = patterned(100, 80, 10.0f, 20.0f, 0.5f, 0.5f);
  // The order is left, right, top, bottom. The width becomes 100 - 5 - 3 = 92 and the height 80 -
  // 2 - 4 = 74. Only the left and top insets move the origin, scaled to microns: 10 + 5 * 0.5 =
  // 12.5 and 20 + 2 * 0.5 = 21.
  const int32_t insets[4] = {5, 3, 2, 4};
  VLNCropGrayScaleImage crop(in, insets);
  // There is no output until run() has succeeded.
  EXPECT_FALSE(crop.getOutputImage());
  ASSERT_EQ(crop.run(), 0);
  auto out = crop.getOutputImage();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->imagePixelSize[0], 92);
  EXPECT_EQ(out->imagePixelSize[1], 74);
  EXPECT_FLOAT_EQ(out->origin[0], 12.5f);
  EXPECT_FLOAT_EQ(out->origin[1], 21.0f);
  EXPECT_FLOAT_EQ(out->imageMicronSize[0], 46.0f);
  EXPECT_FLOAT_EQ(out->imageMicronSize[1], 37.0f);
  EXPECT_FLOAT_EQ(out->scaling[0], 0.5f);
  EXPECT_TRUE(out->manageMemory);
  // The crop has to own a separate pixel buffer, so that either image can change or go away
  // without affecting the other.
  EXPECT_NE(out->getImageBuffer(), in->getImageBuffer());
  // Output pixel (0, 0) is input pixel (left, top). The far corner (91, 73) maps to (91 + 5, 73 +
  // 2) = (96, 75), which catches a wrong row stride that the first pixel alone would not.
  EXPECT_EQ(at(out, 0, 0), at(in, 5, 2));
  EXPECT_EQ(at(out, 91, 73), at(in, 96, 75));
  // The input is untouched.
  EXPECT_EQ(in->imagePixelSize[0], 100);
  EXPECT_EQ(at(in, 0, 0), 0);
}

TEST(CropFilter, ZeroInsetsCopyTheImage)
{
  auto in = patterned(20, 10, 1.0f, 2.0f, 0.25f, 0.5f);
  const int32_t insets[4] = {0, 0, 0, 0};
  VLNCropGrayScaleImage crop(in, insets);
  ASSERT_EQ(crop.run(), 0);
  auto out = crop.getOutputImage();
  EXPECT_EQ(out->imagePixelSize[0], 20);
  EXPECT_EQ(out->imagePixelSize[1], 10);
  EXPECT_FLOAT_EQ(out->origin[0], 1.0f);
  // 200 is the whole image, 20 * 10 pixels of one byte each.
  EXPECT_EQ(0, std::memcmp(out->getImageBuffer(), in->getImageBuffer(), 200));
}

TEST(CropFilter, InsetsThatLeaveNoPixelAreRefused)
{
  // The first two sets use up exactly the full width (50 + 50) and one row more than the height
  // (40 + 41). In the last set, a 32-bit sum of the two insets would wrap to -2 and make the width
  // look like 102, so the check has to hold up against overflow.
  const int32_t bad[][4] = {{50, 50, 0, 0}, {0, 0, 40, 41}, {-1, 0, 0, 0}, {0, 0, 0, -5},
                            {100, 0, 0, 0}, {2147483647, 2147483647, 0, 0}};
  for (const auto& insets : bad)
  {
    VLNCropGrayScaleImage crop(patterned(100, 80), insets);
    // The refusal may print to stderr; capturing keeps the test log quiet. Each capture must be
    // ended by GetCapturedStderr before the next one starts, as googletest allows only one at a
    // time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(crop.run(), -1) << insets[0] << " " << insets[1] << " " << insets[2] << " " << insets[3];
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(crop.getOutputImage());
  }
  // The smallest crop that must still pass: 100 - 99 = 1 column and 80 - 79 = 1 row.
  const int32_t onePixel[4] = {99, 0, 79, 0};
  VLNCropGrayScaleImage crop(patterned(100, 80), onePixel);
  EXPECT_EQ(crop.run(), 0);
}

TEST(ResizeFilter, SizesScalingAndSampledValues)
{
  struct Case
  {
    int w, h;
    float factor;
    int ow, oh;
  };
  // Fractions are cut off, not rounded: 101 * 0.5 = 50.5 gives 50 and 51 * 0.5 = 25.5 gives 25.
  // The 0.7 case depends on single precision: 0.7f is slightly below 0.7, so a double product of
  // 1000 and 0.7f would truncate to 699, while the float product rounds to 700.
  for (const Case& c : {Case{101, 51, 0.5f, 50, 25}, Case{100, 80, 2.0f, 200, 160}, Case{100, 80, 1.0f, 100, 80},
                        Case{1000, 100, 0.7f, 700, 70}})
  {
    auto in = patterned(c.w, c.h, 3.0f, 4.0f, 1.0f, 1.0f);
    VLNResizeGrayScaleImage resize(in, c.factor);
    ASSERT_EQ(resize.run(), 0);
    auto out = resize.getOutputImage();
    EXPECT_EQ(out->imagePixelSize[0], c.ow) << c.w << " x " << c.factor;
    EXPECT_EQ(out->imagePixelSize[1], c.oh) << c.h << " x " << c.factor;
    EXPECT_FLOAT_EQ(out->scaling[0], 1.0f / c.factor);
    EXPECT_FLOAT_EQ(out->origin[0], 3.0f);
    // The physical extent stays that of the input even when pixels were cut off: 101 wide at 0.5
    // gives 50 pixels of scaling 2, which span 100, yet 101 is expected.
    EXPECT_FLOAT_EQ(out->imageMicronSize[0], float(c.w));
    EXPECT_FLOAT_EQ(out->imageMicronSize[1], float(c.h));
    // Nearest neighbour: only the input's grey levels appear.
    std::set<uint8_t> levels(in->getImageBuffer(), in->getImageBuffer() + c.w * c.h);
    levels.insert(0);
    for (int i = 0; i < c.ow * c.oh; ++i) { ASSERT_EQ(levels.count(out->getImageBuffer()[i]), 1u); }
    EXPECT_EQ(at(out, 0, 0), at(in, 0, 0));
  }
  // Factor 1 keeps every pixel; factor 2 repeats each input pixel twice.
  auto in = patterned(30, 20);
  VLNResizeGrayScaleImage same(in, 1.0f);
  ASSERT_EQ(same.run(), 0);
  EXPECT_EQ(0, std::memcmp(same.getOutputImage()->getImageBuffer(), in->getImageBuffer(), 600));
  VLNResizeGrayScaleImage twice(in, 2.0f);
  ASSERT_EQ(twice.run(), 0);
  // At factor 2, output (8, 6) comes from input (8 / 2, 6 / 2) = (4, 3). The next check lies near
  // the far corner of the 60 x 40 output and must reach the last input pixel, (29, 19).
  EXPECT_EQ(at(twice.getOutputImage(), 8, 6), at(in, 4, 3));
  EXPECT_EQ(at(twice.getOutputImage(), 58, 38), at(in, 29, 19));
}

TEST(ResizeFilter, FactorsOutsideBoundsAreRefused)
{
  // NaN compares false with everything, so a plain "factor <= 0" test would let it through. 0.001
  // leaves 100 * 0.001 = 0.1, hence no pixel, and 1e30 gives an extent no int can hold.
  const float bad[] = {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 0.001f, 1e30f};
  for (float f : bad)
  {
    VLNResizeGrayScaleImage resize(patterned(100, 80), f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resize.run(), -1) << f;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(resize.getOutputImage());
  }
  EXPECT_EQ(VLNResizeGrayScaleImage::outputExtent(1000, 0.7f), 700);
  EXPECT_EQ(VLNResizeGrayScaleImage::outputExtent(100, 0.7f), 70);
}

// The size the import options promise for a tile is the size the crop and
// resize filters make of it, and a refusal comes where a filter fails or the
// tile would pass the import's pixel limit (which the filters do not know).
TEST(StoredTileSize, IsWhatTheFiltersMake)
{
  struct Case
  {
    int w, h;
    bool crop;
    std::vector<int32_t> insets; // left, right, top, bottom
    bool resize;
    double factor;
    int64_t sw, sh; // -1: refused, -2: refused for the pixel limit only
  };
  // Cropping comes before resizing, and the order shows in the numbers: 37 - 3 = 34, times 0.37 =
  // 12.58, gives 12, whereas resizing first would give 13 - 3 = 10.
  const Case cases[] = {
    {1388, 1040, false, {10, 20, 5, 5}, false, 0.5, 1388, 1040}, // options off: the tile as it is
    {1388, 1040, true, {10, 20, 5, 5}, false, 1.0, 1358, 1030},
    {1388, 1040, true, {10, 20, 5, 5}, true, 0.5, 679, 515},
    {1000, 100, false, {0, 0, 0, 0}, true, 0.7, 700, 70},        // the single-precision product
    {37, 23, true, {3, 0, 0, 2}, true, 0.37, 12, 7},
    {37, 23, false, {0, 0, 0, 0}, true, 2.5, 92, 57},
    {30, 20, true, {29, 0, 19, 0}, false, 1.0, 1, 1},
    {30, 20, true, {30, 0, 0, 0}, false, 1.0, -1, -1},
    {30, 20, true, {0, 0, -1, 0}, false, 1.0, -1, -1},
    {30, 20, true, {10, 10, 0, 0}, true, 0.05, -1, -1},          // 10 x 20 at 0.05 leaves 0 x 1
    {30, 20, false, {0, 0, 0, 0}, true, 0.0, -1, -1},
    {100, 80, false, {0, 0, 0, 0}, true, 1000.0, -2, -2},        // more pixels than 32 bits count
    {0, 20, false, {0, 0, 0, 0}, false, 1.0, -1, -1},
  };
  for (const Case& c : cases)
  {
    VLNImageProcessingProperties options;
    options.crop = c.crop;
    options.resize = c.resize;
    options.resizeFactor = c.factor;
    for (int i = 0; i < 4; ++i) { options.insets[i] = c.insets[size_t(i)]; }
    int64_t sw = -1, sh = -1;
    std::string why;
    const bool ok = options.storedTileSize(c.w, c.h, sw, sh, &why);
    const std::string name = std::to_string(c.w) + " x " + std::to_string(c.h) + " crop " +
                             std::to_string(c.crop) + " resize " + std::to_string(c.factor);
    // Both negative markers count as a refusal, and the reason text must be filled in exactly when
    // the tile is refused.
    EXPECT_EQ(ok, c.sw >= 0) << name;
    EXPECT_EQ(ok, why.empty()) << name << ": " << why;
    if (ok)
    {
      EXPECT_EQ(sw, c.sw) << name;
      EXPECT_EQ(sh, c.sh) << name;
    }
    if (c.sw == -2)
    {
      EXPECT_NE(why.find("too large to hold"), std::string::npos) << why;
      int64_t rw = 0, rh = 0;
      // The resize geometry alone accepts this size, which proves that the refusal came from the
      // pixel limit. The loop then moves on without running the filter, since 100000 x 80000
      // pixels would need 8 billion bytes.
      EXPECT_TRUE(VLNResizeGrayScaleImage::resizedSize(c.w, c.h, options.filterResizeFactor(), rw, rh)) << name;
      continue;
    }
    // An empty tile has no image to feed the filters, so only the refusal above is checked.
    if (c.w < 1) { continue; }
    // The filters, in the delegate's order and with its single-precision factor.
    VLNMosaic::Pointer image = patterned(c.w, c.h);
    testing::internal::CaptureStderr();
    bool made = true;
    if (c.crop)
    {
      VLNCropGrayScaleImage crop(image, options.insets);
      made = crop.run() == 0;
      image = crop.getOutputImage();
    }
    // A failed crop leaves a null image, so the resize must not run on it.
    if (made && c.resize)
    {
      VLNResizeGrayScaleImage resize(image, options.filterResizeFactor());
      made = resize.run() == 0;
      image = resize.getOutputImage();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(made, ok) << name;
    if (made && ok)
    {
      EXPECT_EQ(image->imagePixelSize[0], sw) << name;
      EXPECT_EQ(image->imagePixelSize[1], sh) << name;
    }
  }
}

TEST(HistogramMatch, ThresholdAtMeanIntensityIsOff)
{
  VLNHistogramMatchedImage::MatchingFilterType::Pointer f = VLNHistogramMatchedImage::MatchingFilterType::New();
  // Asserting the default first makes the later check meaningful: it shows that
  // configureMatchingFilter switched the flag off.
  ASSERT_TRUE(f->GetThresholdAtMeanIntensity()); // the toolkit's default
  VLNHistogramMatchedImage::configureMatchingFilter(f.GetPointer());
  EXPECT_FALSE(f->GetThresholdAtMeanIntensity());
  EXPECT_EQ(f->GetNumberOfHistogramLevels(), 1024u);
  EXPECT_EQ(f->GetNumberOfMatchPoints(), 512u);
}

TEST(HistogramMatch, MapsMonotonicallyTowardTheReferenceAndKeepsGeometry)
{
  // Source: a dark, low-contrast version of the pattern; reference: full range.
  const int w = 64, h = 48;
  auto reference = patterned(w, h, 100.0f, 200.0f, 9.0f, 9.0f);
  auto source = patterned(w, h, 1.0f, 2.0f, 0.5f, 0.25f);
  // Levels 0 to 250 are squeezed into 20 to 82, for example 250 / 4 + 20 = 82. Up to four
  // reference levels share one source level, so matching can't restore the reference exactly. The
  // two geometries differ so that taking the reference's by mistake would be noticed.
  for (int i = 0; i < w * h; ++i) { source->getImageBuffer()[i] = uint8_t(20 + reference->getImageBuffer()[i] / 4); }
  auto filter = VLNHistogramMatchedImage::New(source, reference);
  EXPECT_STREQ(filter->getNameOfClass(), "VLNHistogramMatchedImage");
  EXPECT_FALSE(filter->getOutputImage());
  ASSERT_EQ(filter->run(), 0);
  auto out = filter->getOutputImage();
  EXPECT_EQ(out->imagePixelSize[0], w);
  EXPECT_EQ(out->imagePixelSize[1], h);
  EXPECT_FLOAT_EQ(out->origin[0], 1.0f);
  EXPECT_FLOAT_EQ(out->origin[1], 2.0f);
  EXPECT_FLOAT_EQ(out->scaling[1], 0.25f);
  EXPECT_FLOAT_EQ(out->imageMicronSize[0], w * 0.5f);
  // Monotonic: a brighter source pixel never comes out darker.
  std::vector<int> lo(256, 1000), hi(256, -1);
  double err = 0.0;
  for (int i = 0; i < w * h; ++i)
  {
    const int s = source->getImageBuffer()[i], o = out->getImageBuffer()[i];
    // Per source level, the lowest and highest output seen. The start values 1000 and -1 lie
    // outside the 8-bit range, so hi stays at -1 for a level that never occurs.
    lo[s] = std::min(lo[s], o);
    hi[s] = std::max(hi[s], o);
    err += std::abs(o - int(reference->getImageBuffer()[i]));
  }
  int lastHigh = -1;
  for (int s = 0; s < 256; ++s)
  {
    if (hi[s] < 0) { continue; }
    EXPECT_EQ(lo[s], hi[s]) << "one source level maps to one output level";
    // Equal neighbours are allowed, since two source levels may map to the same output; only a
    // drop fails.
    EXPECT_GE(lo[s], lastHigh);
    lastHigh = hi[s];
  }
  // The output spreads over the reference's range, also in its dark part.
  EXPECT_LT(err / (w * h), 6.0);
  // Inputs unchanged.
  EXPECT_EQ(source->getImageBuffer()[0], 20);
}

TEST(HistogramMatch, ReferenceOfAnotherSizeIsRefused)
{
  // Only the widths differ, so comparing heights alone would not be enough to refuse the pair.
  auto filter = VLNHistogramMatchedImage::New(patterned(64, 48), patterned(32, 48));
  testing::internal::CaptureStderr();
  EXPECT_EQ(filter->run(), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(filter->getOutputImage());
}

TEST(HistogramMatch, FlatSourceTakesTheReferenceLevel)
{
  // A flat histogram leaves the mapping nothing to interpolate between; the
  // result must still be a valid grey image (no NaN reaching the 8-bit cast).
  for (int size : {1, 16})
  {
    // patterned serves here just for allocation and geometry; memset then overwrites every pixel
    // with one level. Size 1 covers the smallest possible image.
    auto flat = patterned(size, size);
    auto other = patterned(size, size);
    std::memset(flat->getImageBuffer(), 77, size_t(size) * size);
    std::memset(other->getImageBuffer(), 200, size_t(size) * size);
    auto filter = VLNHistogramMatchedImage::New(flat, other);
    ASSERT_EQ(filter->run(), 0) << size;
    auto out = filter->getOutputImage();
    // The single source level 77 must land exactly on the reference's single level, 200.
    for (int i = 0; i < size * size; ++i) { ASSERT_EQ(out->getImageBuffer()[i], 200) << size; }
  }
}
