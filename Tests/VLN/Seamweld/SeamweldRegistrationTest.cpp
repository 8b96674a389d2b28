// Overlap geometry of a tile pair and recovery of a planted stage error by
// the pair registration.
#include "VLN/Seamweld/SeamweldOverlaps.h"
#include "VLN/Seamweld/SeamweldLevels.h"
#include "VLN/Seamweld/SeamweldRegistration.h"

#include "Support/Archives/Texture.h"

#include <gtest/gtest.h>

#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using SeamweldRegistration::ImageType;

// The suite's smooth test texture, so that the mean-squares surface is smooth
// over a few pixels of shift.
VLNTest::Texture makeTexture(uint32_t seed)
{
  VLNTest::TextureSpec spec;
  spec.seed = seed;
  return VLNTest::Texture(spec);
}

// A tile of the texture cut at an integer pixel position, placed in the
// toolkit at its position as taken (origin in microns).
ImageType::Pointer cutTile(const VLNTest::Texture& tex, double x0, double y0, int w, int h,
                           double originX, double originY, double spacingX, double spacingY)
{
  using Import = itk::ImportImageFilter<unsigned char, 2>;
  const std::vector<uint8_t> pixels = tex.render(w, h, x0, y0);
  auto* buf = new unsigned char[pixels.size()];
  std::copy(pixels.begin(), pixels.end(), buf);
  Import::Pointer f = Import::New();
  Import::RegionType region;
  region.SetIndex({{0, 0}});
  region.SetSize({{static_cast<itk::SizeValueType>(w), static_cast<itk::SizeValueType>(h)}});
  f->SetRegion(region);
  const double origin[2] = {originX, originY};
  const double sp[2] = {spacingX, spacingY};
  f->SetOrigin(origin);
  f->SetSpacing(sp);
  f->SetImportPointer(buf, static_cast<itk::SizeValueType>(w) * h, true);
  f->Update();
  ImageType::Pointer img = f->GetOutput();
  img->DisconnectPipeline();
  return img;
}

ImageType::Pointer cutTile(const VLNTest::Texture& tex, double x0, double y0, int w, int h,
                           double originX, double originY, double spacing)
{
  return cutTile(tex, x0, y0, w, h, originX, originY, spacing, spacing);
}

// A pair of 160 x 120 tiles of pixels 0.37 x 0.41 um, registered: the fixed
// tile cut at pixel `at` of the texture and taken at (1234.567, 2345.891) um,
// the moving one cut `offset` pixels from it and taken `err` pixels farther
// still. `change`, when given, alters each tile's pixels first (the fixed
// tile's, then the moving one's).
const int kPairWidth = 160, kPairHeight = 120;
const double kPairSpacing[2] = {0.37, 0.41};

SeamweldRegistration::Result registerCutPair(const VLNTest::Texture& tex, const double at[2], const double offset[2],
                                             const double err[2],
                                             const std::function<void(unsigned char*, size_t)>& change = {})
{
  const double P = 1234.567, Q = 2345.891, sx = kPairSpacing[0], sy = kPairSpacing[1];
  const double R = P + (offset[0] + err[0]) * sx, S = Q + (offset[1] + err[1]) * sy;
  auto fixed = cutTile(tex, at[0], at[1], kPairWidth, kPairHeight, P, Q, sx, sy);
  auto moving = cutTile(tex, at[0] + offset[0], at[1] + offset[1], kPairWidth, kPairHeight, R, S, sx, sy);
  if (change)
  {
    change(fixed->GetBufferPointer(), static_cast<size_t>(kPairWidth) * kPairHeight);
    change(moving->GetBufferPointer(), static_cast<size_t>(kPairWidth) * kPairHeight);
  }
  auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, sx, sy, kPairWidth, kPairHeight);
  return SeamweldRegistration::registerOverlap(fixed, moving, o);
}

// The overlap against a case's overlaps flag and regions: the fixed and moving
// tiles' starts (fs0, fs1, ms0, ms1) and their size (sz0, sz1), pixels.
template <typename Case>
void expectRegions(const SeamweldRegistration::Overlap& o, const Case& c)
{
  EXPECT_EQ(o.overlaps, c.overlaps);
  EXPECT_EQ(o.fixedStart[0], c.fs0);
  EXPECT_EQ(o.fixedStart[1], c.fs1);
  EXPECT_EQ(o.movingStart[0], c.ms0);
  EXPECT_EQ(o.movingStart[1], c.ms1);
  EXPECT_EQ(o.size[0], c.sz0);
  EXPECT_EQ(o.size[1], c.sz1);
}

} // namespace

TEST(SeamweldOverlap, KnownPairGivesRegionsOfInterest)
{
  // 1000 x 800 tiles at one micron per pixel, fixed at (1000, 500), moving at (1900, 500).
  auto o = SeamweldRegistration::computeOverlap(1000, 500, 1900, 500, 1.0, 1000, 800);
  ASSERT_TRUE(o.overlaps);
  EXPECT_DOUBLE_EQ(o.x0, 1900);
  EXPECT_DOUBLE_EQ(o.x1, 2000);
  EXPECT_DOUBLE_EQ(o.y0, 500);
  EXPECT_DOUBLE_EQ(o.y1, 1300);
  EXPECT_EQ(o.fixedStart[0], 900);
  EXPECT_EQ(o.fixedStart[1], 0);
  EXPECT_EQ(o.size[0], 100);
  EXPECT_EQ(o.size[1], 800);
  EXPECT_EQ(o.movingStart[0], 0);
  EXPECT_EQ(o.movingStart[1], 0);
}

TEST(SeamweldOverlap, TableOfPlacements)
{
  struct Case
  {
    double P, Q, R, S, s;
    int w, h;
    bool overlaps;
    long fs0, fs1, ms0, ms1, sz0, sz1;
  };
  const Case cases[] = {
    // moving below and to the left, half-micron pixels
    {0, 0, -20, 80, 0.5, 100, 200, true, 0, 160, 40, 0, 60, 40},
    // edges touch: overlapping, with an empty region
    {0, 0, 100, 0, 1.0, 100, 50, true, 100, 0, 0, 0, 0, 50},
    // apart in x
    {0, 0, 100.5, 0, 1.0, 100, 50, false, 0, 0, 0, 0, 0, 0},
    // apart in y, moving above
    {0, 0, 0, -60, 1.0, 100, 50, false, 0, 0, 0, 0, 0, 0},
    // fractional offsets are truncated toward zero
    {0, 0, 10.7, 3.2, 1.0, 100, 50, true, 10, 3, 0, 0, 89, 46},
  };
  for (const Case& c : cases)
  {
    auto o = SeamweldRegistration::computeOverlap(c.P, c.Q, c.R, c.S, c.s, c.w, c.h);
    SCOPED_TRACE(::testing::Message() << "R=" << c.R << " S=" << c.S);
    expectRegions(o, c);
    if (!c.overlaps)
    {
      EXPECT_EQ(o.x0, 0.0);
      EXPECT_EQ(o.x1, 0.0);
      EXPECT_EQ(o.y0, 0.0);
      EXPECT_EQ(o.y1, 0.0);
    }
  }
}

// Pixels that are not square: each axis's extent and regions in its own pixel size.
// Taken in the width's size, the first pair's regions would be 6 and 43 pixels high,
// the second pair would not overlap and the third would.
TEST(SeamweldOverlap, EachAxisInItsOwnPixelSize)
{
  struct Case
  {
    const char* what;
    double P, Q, R, S, sx, sy;
    int w, h;
    bool overlaps;
    long fs0, fs1, ms0, ms1, sz0, sz1;
  };
  const Case cases[] = {
    {"right neighbour, 10 pixels lower", 0, 0, 60, 5, 0.75, 0.5, 100, 50, true, 80, 10, 0, 0, 20, 40},
    {"lower neighbour, 4 pixels left", 0, 0, -2, 24, 0.5, 0.75, 100, 40, true, 0, 32, 4, 0, 96, 8},
    {"apart in y by its own size", 0, 0, 0, 30, 1.0, 0.5, 100, 50, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const auto o = SeamweldRegistration::computeOverlap(c.P, c.Q, c.R, c.S, c.sx, c.sy, c.w, c.h);
    expectRegions(o, c);
  }
  // Square pixels give what the one-size form gives.
  const auto a = SeamweldRegistration::computeOverlap(0, 0, 10.7, 3.2, 0.37, 0.37, 100, 50);
  const auto b = SeamweldRegistration::computeOverlap(0, 0, 10.7, 3.2, 0.37, 100, 50);
  EXPECT_EQ(a.fixedStart[0], b.fixedStart[0]);
  EXPECT_EQ(a.fixedStart[1], b.fixedStart[1]);
  EXPECT_EQ(a.size[0], b.size[0]);
  EXPECT_EQ(a.size[1], b.size[1]);
  EXPECT_EQ(a.y1, b.y1);
}

// A pair of tiles of 0.37 x 0.5 um pixels (and the other way round) side by side and
// one above the other: the translation found is the stage error to a hundredth of a
// pixel of each axis.
TEST(SeamweldRegistration, RecoversPlantedStageErrorsAtPixelsThatAreNotSquare)
{
  const int w = 256, h = 192;
  const VLNTest::Texture tex = makeTexture(11);
  struct Case
  {
    double sx, sy;
    int dx, dy;  // moving tile's true offset from the fixed one, pixels
    double errF[2], errM[2];  // stage errors, microns
  };
  const Case cases[] = {
    {0.37, 0.5, 210, 0, {0.3, -0.2}, {-0.8, 0.9}},
    {0.37, 0.5, 3, 150, {0.0, 0.0}, {1.1, -1.2}},
    {0.5, 0.37, 210, -2, {-0.4, 0.1}, {0.7, 0.6}},
    {0.5, 0.37, -1, 150, {0.2, 0.3}, {-1.3, -0.9}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.sx << " x " << c.sy << " um, offset " << c.dx << ", " << c.dy);
    const int fx = 10, fy = 20, mx = fx + c.dx, my = fy + c.dy;
    const double P = fx * c.sx + c.errF[0], Q = fy * c.sy + c.errF[1];
    const double R = mx * c.sx + c.errM[0], S = my * c.sy + c.errM[1];
    auto fixed = cutTile(tex, fx, fy, w, h, P, Q, c.sx, c.sy);
    auto moving = cutTile(tex, mx, my, w, h, R, S, c.sx, c.sy);
    auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, c.sx, c.sy, w, h);
    auto r = SeamweldRegistration::registerOverlap(fixed, moving, o, 1);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_NEAR(r.translation[0] / c.sx, (c.errM[0] - c.errF[0]) / c.sx, 0.01);
    EXPECT_NEAR(r.translation[1] / c.sy, (c.errM[1] - c.errF[1]) / c.sy, 0.01);
  }
}

TEST(SeamweldRegistration, RecoversPlantedStageErrorWithinQuarterPixel)
{
  const int w = 256, h = 192;
  const VLNTest::Texture tex = makeTexture(7);
  struct Case { double spacing; double errF[2]; double errM[2]; unsigned workUnits; };
  const Case cases[] = {
    {1.0, {0.0, 0.0}, {2.6, -1.4}, 1},
    {0.5, {0.4, 0.3}, {-0.9, 1.1}, 1},
    {1.0, {1.0, -2.0}, {-1.5, 1.2}, 4},
  };
  for (const Case& c : cases)
  {
    // True positions: fixed at pixel (10, 40), moving 210 pixels right (about 18 % overlap).
    const int fx = 10, fy = 40, mx = 220, my = 40;
    const double P = fx * c.spacing + c.errF[0], Q = fy * c.spacing + c.errF[1];
    const double R = mx * c.spacing + c.errM[0], S = my * c.spacing + c.errM[1];
    auto fixed = cutTile(tex, fx, fy, w, h, P, Q, c.spacing);
    auto moving = cutTile(tex, mx, my, w, h, R, S, c.spacing);
    auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, c.spacing, w, h);
    auto r = SeamweldRegistration::registerOverlap(fixed, moving, o, c.workUnits);
    ASSERT_TRUE(r.ok) << r.failure;
    const double tol = 0.25 * c.spacing;
    EXPECT_NEAR(r.translation[0], c.errM[0] - c.errF[0], tol) << "spacing " << c.spacing;
    EXPECT_NEAR(r.translation[1], c.errM[1] - c.errF[1], tol) << "spacing " << c.spacing;
    EXPECT_GT(r.iterations, 0);
  }
}

TEST(SeamweldRegistration, IdenticalOverlapGivesZeroTranslation)
{
  const VLNTest::Texture tex = makeTexture(3);
  auto fixed = cutTile(tex, 0, 0, 256, 192, 0, 0, 1.0);
  auto moving = cutTile(tex, 200, 0, 256, 192, 200, 0, 1.0);
  auto o = SeamweldRegistration::computeOverlap(0, 0, 200, 0, 1.0, 256, 192);
  auto r = SeamweldRegistration::registerOverlap(fixed, moving, o);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.translation[0], 0.0, 0.05);
  EXPECT_NEAR(r.translation[1], 0.0, 0.05);
}

TEST(SeamweldRegistration, FailuresGiveZeroTranslationAndAReason)
{
  const VLNTest::Texture tex = makeTexture(5);
  auto fixed = cutTile(tex, 0, 0, 100, 50, 0, 0, 1.0);
  auto moving = cutTile(tex, 200, 0, 100, 50, 200, 0, 1.0);
  // Apart: no overlap.
  auto apart = SeamweldRegistration::computeOverlap(0, 0, 200, 0, 1.0, 100, 50);
  auto r1 = SeamweldRegistration::registerOverlap(fixed, moving, apart);
  EXPECT_FALSE(r1.ok);
  EXPECT_FALSE(r1.failure.empty());
  EXPECT_EQ(r1.translation[0], 0.0);
  EXPECT_EQ(r1.translation[1], 0.0);
  // Touching: an empty region of interest.
  auto touching = SeamweldRegistration::computeOverlap(0, 0, 100, 0, 1.0, 100, 50);
  auto r2 = SeamweldRegistration::registerOverlap(fixed, moving, touching);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r2.translation[0], 0.0);
  // A region past the image: refused before any pixel of it is read.
  SeamweldRegistration::Overlap bad;
  bad.overlaps = true;
  bad.fixedStart[0] = 90;
  bad.size[0] = 50;
  bad.size[1] = 10;
  auto r3 = SeamweldRegistration::registerOverlap(fixed, moving, bad);
  EXPECT_FALSE(r3.ok);
  // Named in the suite's words, not by the toolkit's failure to crop it.
  EXPECT_NE(r3.failure.find("the overlap as taken lies outside the tiles' pixels"), std::string::npos) << r3.failure;
  EXPECT_EQ(r3.translation[0], 0.0);
  EXPECT_EQ(r3.translation[1], 0.0);
}

TEST(SeamweldRegistration, WorkUnitsPerRegistration)
{
  // A lone worker uses the toolkit's default; several workers share it.
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(1),
            std::max(1u, static_cast<unsigned>(
                           itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads())));
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(0), SeamweldRegistration::workUnitsFor(1));
  const auto cores = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(12);
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(1), 12u);
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(2), 6u);
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(5), 2u);
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(12), 1u);
  EXPECT_EQ(SeamweldRegistration::workUnitsFor(16), 1u);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(cores);
}

// A lone worker's pair takes every work unit for its own steps too (the
// search's block images and full-detail shifts, the tiles' noise, the
// smoothing): what it finds must not depend on how many it was given. Tiles
// large enough that the search runs on blocks, with noise of their own.
TEST(SeamweldRegistration, APairsFiguresAreTheSameOnAnyCountOfWorkUnits)
{
  const VLNTest::Texture tex = makeTexture(11);
  const int w = 520, h = 390;
  std::mt19937 random(5);
  std::normal_distribution<double> grain(0.0, 3.0);
  const auto noisy = [&](ImageType::Pointer img) {
    unsigned char* p = img->GetBufferPointer();
    for (size_t k = 0; k < size_t(w) * h; ++k) { p[k] = static_cast<unsigned char>(std::clamp(std::lround(p[k] + grain(random)), 0L, 255L)); }
    return img;
  };
  const double sx = 0.37, sy = 0.43;
  const double P = 1234.567, Q = 2345.891;
  // The moving tile 440 px to the right of the fixed one, taken 2.6 and -1.7 px off.
  const double R = P + (440 + 2.6) * sx, S = Q - 1.7 * sy;
  auto fixed = noisy(cutTile(tex, 30, 50, w, h, P, Q, sx, sy));
  auto moving = noisy(cutTile(tex, 470, 50, w, h, R, S, sx, sy));
  const auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, sx, sy, w, h);
  const auto one = SeamweldRegistration::registerOverlap(fixed, moving, o, 1);
  ASSERT_TRUE(one.ok) << one.failure;
  ASSERT_GT(one.trace.block, 1);
  EXPECT_NEAR(one.translation[0] / sx, 2.6, 0.25);
  EXPECT_NEAR(one.translation[1] / sy, -1.7, 0.25);
  for (unsigned units : {2u, 5u})
  {
    const auto r = SeamweldRegistration::registerOverlap(fixed, moving, o, units);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.evidence.peakAt[0], one.evidence.peakAt[0]) << units;
    EXPECT_EQ(r.evidence.peakAt[1], one.evidence.peakAt[1]) << units;
    EXPECT_EQ(r.evidence.peak, one.evidence.peak) << units;
    EXPECT_NEAR(r.translation[0], one.translation[0], 1e-9) << units;
    EXPECT_NEAR(r.translation[1], one.translation[1], 1e-9) << units;
    EXPECT_NEAR(r.evidence.uncertainty, one.evidence.uncertainty, 1e-9) << units;
  }
  // The noise alone, counted in bands of rows.
  SeamweldRegistration::Pixels t;
  t.p = fixed->GetBufferPointer();
  t.nx = w;
  t.ny = h;
  const auto n1 = SeamweldRegistration::noiseOf(t, 1);
  for (unsigned threads : {2u, 7u, 1000u})
  {
    const auto n = SeamweldRegistration::noiseOf(t, threads);
    EXPECT_EQ(n.mean, n1.mean) << threads;
    EXPECT_EQ(n.median, n1.median) << threads;
  }
  EXPECT_NEAR(n1.median, 3.0, 1.0);
}

// A position as taken that is no number compares false with every bound: it must
// give no overlap and no pixel index, never a conversion of NaN to an integer.
TEST(SeamweldOverlap, PositionsThatAreNoNumberGiveNoPixelGrid)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[][5] = {
    {nan, 0, 50, 0, 1.0}, {0, nan, 50, 0, 1.0}, {0, 0, nan, 0, 1.0}, {0, 0, 50, nan, 1.0},
    {inf, 0, 50, 0, 1.0}, {0, 0, 50, -inf, 1.0}, {0, 0, 50, 0, nan}, {0, 0, 50, 0, 0.0},
  };
  for (const auto& c : cases)
  {
    auto o = SeamweldRegistration::computeOverlap(c[0], c[1], c[2], c[3], c[4], 100, 50);
    EXPECT_FALSE(o.overlaps);
    EXPECT_FALSE(o.grid);
    EXPECT_EQ(o.size[0], 0);
    EXPECT_EQ(o.fixedStart[0], 0);
    const VLNTest::Texture tex = makeTexture(5);
    auto fixed = cutTile(tex, 0, 0, 100, 50, 0, 0, 1.0);
    auto r = SeamweldRegistration::registerOverlap(fixed, fixed, o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find("no pixel grid"), std::string::npos) << r.failure;
  }
}

namespace
{

// The engine's stages with the first refinement on the overlap as taken,
// started at the positions as taken instead of the correlation peak, and
// neither started again nor brought to one brightness: the optimizer's own
// reach, judged by the same rules.
SeamweldRegistration::Result registeredFromTheOverlapAsTaken(const ImageType* fixed, const ImageType* moving,
                                                             const SeamweldRegistration::Overlap& o)
{
  using namespace SeamweldRegistration;
  return guardedRun([&](Result& result) {
    const Checked checked = checkOverlap(fixed, moving, o, 1);
    if (!noteChecks(checked, result)) { return; }
    const Searched searched = search(checked.pair, o);
    if (!noteSearch(searched, result)) { return; }
    const PairRefinement refinements(checked.pair, PairRefinement::engineSetup(checked.pair, 1));
    const TilePair& p = refinements.pair();
    const long taken[3][2] = {{o.fixedStart[0], o.fixedStart[1]}, {o.movingStart[0], o.movingStart[1]}, {o.size[0], o.size[1]}};
    const double asTaken[2] = {0.0, 0.0};
    Course course;
    course.taken = refinements.run(regionsAt(p.fixedTile, p.movingTile, searched.peak.u, taken, -1, 0), asTaken,
                                   Brightness::raw);
    if (course.taken.run.ok) { course.walk = p.apart(course.taken.run.found, searched.seed); }
    else { course.stopped = course.taken.run.stopped; }
    if (!noteCourse(course, result)) { return; }
    const Placement placed = refineFiner(refinements, place(refinements, course));
    judgeMatch(refinements, searched, placed, checkHalves(refinements, placed), result);
  });
}

} // namespace

// Fine detail (a period of 8 pixels, as photographs have) gives mean squares a
// basin of a few pixels: a stage error of 15 to 27 pixels leaves an optimizer
// started at the positions as taken in a neighbouring minimum, while the coarse
// search finds the match and the optimizer ends within 0.01 px of it. The
// optimizer started at the positions as taken ends away from the correlation
// peak: that miss is named, not taken as a match.
TEST(SeamweldRegistration, ReachesStageErrorsPastTheOptimizersBasin)
{
  VLNTest::TextureSpec spec;
  spec.seed = 11;
  spec.basePeriod = 8.0;
  const VLNTest::Texture tex(spec);
  const int w = 320, h = 240;
  struct Case { double spacing; double err[2]; };
  const Case cases[] = {{0.37, {21.3, -4.4}}, {0.05, {-15.6, 7.2}}, {2.5, {9.4, 25.8}}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.spacing << " um/px");
    // Fixed at pixel (0, 0) exact, moving 256 px right (64 px overlap) off by err pixels.
    const double P = 1234.5, Q = 876.25;
    const double R = P + (256 + c.err[0]) * c.spacing, S = Q + c.err[1] * c.spacing;
    auto fixed = cutTile(tex, 0, 0, w, h, P, Q, c.spacing);
    auto moving = cutTile(tex, 256, 0, w, h, R, S, c.spacing);
    auto o = SeamweldRegistration::computeOverlap(P, Q, R, S, c.spacing, w, h);
    auto r = SeamweldRegistration::registerOverlap(fixed, moving, o);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_NEAR(r.translation[0] / c.spacing, c.err[0], 0.01);
    EXPECT_NEAR(r.translation[1] / c.spacing, c.err[1], 0.01);
    EXPECT_GE(r.evidence.correlation, 0.99);

    const auto miss = registeredFromTheOverlapAsTaken(fixed, moving, o);
    const double off = std::max(std::fabs(miss.trace.found[0] / c.spacing - c.err[0]),
                                std::fabs(miss.trace.found[1] / c.spacing - c.err[1]));
    EXPECT_GT(off, 1.0) << "the fixture must show the optimizer's own reach";
    EXPECT_FALSE(miss.ok) << "a miss " << off << " px off taken as a match, correlation " << miss.evidence.correlation;
    EXPECT_EQ(miss.translation[0], 0.0);
    EXPECT_EQ(miss.translation[1], 0.0);
  }
}

// A run the toolkit stopped makes the pair a miss: every later refinement
// stage passes the stopped course on as it is (the same course, not stopped,
// makes each of them act), and the stop is the pair's reason.
TEST(SeamweldRegistration, AStoppedCourseIsPassedOnByEveryLaterStage)
{
  using namespace SeamweldRegistration;
  const VLNTest::Texture tex = makeTexture(11);
  const int w = 256, h = 192;
  const double P = 100.0, Q = 50.0, s = 0.5, R = P + (200 + 2.4) * s, S = Q - 1.3 * s;
  auto fixed = cutTile(tex, 0, 0, w, h, P, Q, s);
  auto moving = cutTile(tex, 200, 0, w, h, R, S, s);
  const Overlap o = computeOverlap(P, Q, R, S, s, w, h);
  const Checked checked = checkOverlap(fixed, moving, o, 1);
  ASSERT_TRUE(checked.ok) << checked.failure;
  const Searched searched = search(checked.pair, o);
  ASSERT_TRUE(searched.peak.found);
  const PairRefinement refinements(checked.pair, PairRefinement::engineSetup(checked.pair, 1));
  Course course = refineAtPeak(refinements, searched);
  ASSERT_TRUE(course.stopped.empty()) << course.stopped;
  // A course each stage would act on: out of its iterations, on overlaps that
  // lost their local means at another shift than where it ended.
  course.walk = 2.0;
  course.taken.run.outOfIterations = true;
  course.taken.flattened = true;
  course.taken.regions.fixedCore[0] += 3;
  const int iterations = course.taken.run.iterations;
  EXPECT_TRUE(startAgain(refinements, searched, course).startedAgain);
  EXPECT_FALSE(std::isnan(levelBrightness(refinements, searched, course).rawFound[0]));
  EXPECT_GT(settle(refinements, course).taken.run.iterations, iterations);

  course.stopped = "the registration walked the overlap out of the moving tile";
  const Course passed[] = {startAgain(refinements, searched, course), levelBrightness(refinements, searched, course),
                           settle(refinements, course)};
  for (const Course& c : passed)
  {
    EXPECT_EQ(c.stopped, course.stopped);
    EXPECT_FALSE(c.startedAgain);
    EXPECT_EQ(c.walk, 2.0);
    EXPECT_TRUE(std::isnan(c.rawFound[0]));
    EXPECT_EQ(c.taken.run.iterations, iterations);
  }
  Result result;
  EXPECT_FALSE(noteCourse(course, result));
  EXPECT_EQ(result.failure, "no match: " + course.stopped);
}

// Camera tiles lie at fractional offsets of each other. Fine detail near the
// ends of a thin overlap must not hold the registration to the whole-pixel
// shift where both tiles' overlaps end together: every pair, cut at a
// fractional offset with a stage error of its own, is found where it lies.
TEST(SeamweldRegistration, FractionalOffsetsAreFoundWhereTheyLie)
{
  VLNTest::TextureSpec spec;
  spec.seed = 7;
  spec.basePeriod = 8.0;
  spec.contrast = 2.5;
  const VLNTest::Texture tex(spec);
  const double sx = kPairSpacing[0], sy = kPairSpacing[1];
  const double fractions[] = {0.0, 0.25, 0.5, 0.8};
  const double errors[][2] = {{2.3, -1.7}, {-3.6, 0.9}};
  double worst = 0.0;
  for (double fx : fractions)
  {
    for (double fy : fractions)
    {
      for (const auto& e : errors)
      {
        SCOPED_TRACE(::testing::Message() << "fraction (" << fx << ", " << fy << "), stage error (" << e[0] << ", "
                                          << e[1] << ") px");
        // The moving tile 136 px right (a 24 px overlap) and 3 px down, plus the fraction.
        const double at[2] = {0.0, 0.0}, offset[2] = {136.0 + fx, 3.0 + fy};
        auto r = registerCutPair(tex, at, offset, e);
        ASSERT_TRUE(r.ok) << r.failure;
        const double off = std::max(std::fabs(r.translation[0] / sx - e[0]), std::fabs(r.translation[1] / sy - e[1]));
        worst = std::max(worst, off);
        EXPECT_LT(off, 0.05);
      }
    }
  }
  RecordProperty("worstErrorPixels", std::to_string(worst));
}

// A pair taken apart along one axis whose stage error along the other is
// larger than the least overlap searched: only along the axis the tiles were
// taken apart does the moving tile keep its side of the fixed one, so that a
// match just across the fixed tile's other edge is still searched and found.
TEST(SeamweldRegistration, AStageErrorAcrossThePairKeepsTheMatchInTheSearch)
{
  VLNTest::TextureSpec spec;
  spec.seed = 3;
  spec.basePeriod = 8.0;
  const VLNTest::Texture tex(spec);
  const double sx = kPairSpacing[0], sy = kPairSpacing[1];
  struct Case { const char* what; double offset[2]; double err[2]; };
  const Case cases[] = {
    {"right, 3 px up, taken 30 px down", {136.0, -3.0}, {0.6, 30.0}},
    {"right, 3 px down, taken 31 px up", {136.0, 3.0}, {-1.2, -31.0}},
    {"below, 4 px left, taken 38 px right", {-4.0, 100.0}, {38.0, 1.3}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const double at[2] = {0.0, 0.0};
    auto r = registerCutPair(tex, at, c.offset, c.err);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_NEAR(r.translation[0] / sx, c.err[0], 0.05);
    EXPECT_NEAR(r.translation[1] / sy, c.err[1], 0.05);
  }
}

// Pair k of a smooth, low-contrast specimen under a camera's noise (4 grey
// levels on a spread of a few): tiles of 160 x 120 with a 24 px overlap,
// pixels of 0.37 x 0.41 um, a stage error of sigma 3 px (err, pixels).
namespace
{

struct NoisyPair
{
  SeamweldRegistration::Result result;
  double err[2] = {0.0, 0.0};
};

// Pair k of a specimen under a camera's noise of `noise` grey levels.
NoisyPair noisyPair(const VLNTest::TextureSpec& spec, double noise, int k)
{
  const VLNTest::Texture tex(spec);
  std::mt19937 random(static_cast<uint32_t>(k) * 7919u + 3u);
  std::normal_distribution<double> grain(0.0, noise), stage(0.0, 3.0);
  NoisyPair out;
  out.err[0] = stage(random);
  out.err[1] = stage(random);
  const double at[2] = {11.0 * k, 0.0}, offset[2] = {136.0, 2.0};
  out.result = registerCutPair(tex, at, offset, out.err, [&](unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
    {
      p[i] = static_cast<unsigned char>(std::clamp(std::lround(p[i] + grain(random)), 0L, 255L));
    }
  });
  return out;
}

// Whether a roughly placed pair's halves agree as its translation requires:
// within kMostHalvesApartPixels, or a fine translation placed within
// kMostFineUncertaintyPixels within kMostFineHalvesApartPixels.
bool halvesAgree(const SeamweldRegistration::Result& r)
{
  return r.evidence.halvesApart <= SeamweldRegistration::kMostHalvesApartPixels ||
         (r.evidence.fine && r.evidence.uncertainty <= SeamweldRegistration::kMostFineUncertaintyPixels &&
          r.evidence.halvesApart <= SeamweldRegistration::kMostFineHalvesApartPixels);
}

// A smooth low-contrast specimen: a grey spread of a few levels.
VLNTest::TextureSpec smoothSpec()
{
  VLNTest::TextureSpec spec;
  spec.seed = 21;
  spec.basePeriod = 40.0;
  spec.contrast = 0.2;
  return spec;
}

NoisyPair noisySmoothPair(int k)
{
  return noisyPair(smoothSpec(), 4.0, k);
}

} // namespace

// Such pairs are placed only roughly. A pair is a match when its expected
// error is small enough, or, a little larger, when the two halves of its
// overlap, registered each on its own, agree; every pair taken as a match
// lies within a pixel of its truth.
TEST(SeamweldRegistration, RoughlyPlacedPairsAreCheckedByTheHalvesOfTheirOverlap)
{
  const double sx = kPairSpacing[0], sy = kPairSpacing[1];
  int checked = 0, agreed = 0, accepted = 0;
  double worst = 0.0;
  for (int k = 0; k < 40; ++k)
  {
    SCOPED_TRACE(::testing::Message() << "pair " << k);
    const NoisyPair pair = noisySmoothPair(k);
    const SeamweldRegistration::Result& r = pair.result;
    const double* e = pair.err;
    const bool rough = r.evidence.uncertainty > SeamweldRegistration::kMostUncertaintyPixels &&
                       r.evidence.uncertainty <= SeamweldRegistration::kMostCheckedUncertaintyPixels;
    if (rough)
    {
      ++checked;
      ASSERT_TRUE(std::isfinite(r.evidence.halvesApart)) << r.failure;
      const bool agree = halvesAgree(r);
      agreed += agree ? 1 : 0;
      // Pairs named by the search's own rules are no matter of their halves.
      if (r.failure.find("the best correlation (") == std::string::npos) { EXPECT_EQ(r.ok, agree) << r.failure; }
    }
    else if (!r.evidence.flattened)
    {
      EXPECT_TRUE(std::isnan(r.evidence.halvesApart));
    }
    if (r.ok)
    {
      ++accepted;
      const double off = std::max(std::fabs(r.translation[0] / sx - e[0]), std::fabs(r.translation[1] / sy - e[1]));
      worst = std::max(worst, off);
      EXPECT_LE(off, 1.0) << "uncertainty " << r.evidence.uncertainty << ", halves " << r.evidence.halvesApart;
    }
  }
  std::cout << "[ figure ] " << accepted << " of 40 accepted, worst " << worst << " px; " << checked
            << " checked by their halves, " << agreed << " of them agreeing" << std::endl;
  // The noise leaves these tiles' local means a little unlike at the
  // correlation peak; within what it explains their overlaps keep their
  // local means and the coarse detail this specimen is placed by: 25 of 40
  // are matches (8-9 when every departure of the fit beyond 0.2 % took the
  // local means away).
  EXPECT_GE(accepted, 22) << "fine translations whose halves agree are matches";
  EXPECT_GE(checked - agreed, 1) << "the fixture must hold rough pairs whose halves disagree";
  EXPECT_GE(agreed, 1) << "the fixture must hold rough pairs whose halves agree";
}

// The two parts of a 24 x 120 overlap of 160 x 120 tiles of a smooth
// low-contrast specimen, the moving tile under a gain and both under an
// objective's shading 1 - F (r / r_corner)^2, each under its own camera noise
// (and some with the moving part a fraction of a pixel off, as where a
// registration ends): how many of 20 such overlaps are brought to one
// brightness. Tiles of one brightness keep their detail
// whatever their noise (levelled under noise, such pairs lost most of their
// matches); a gain of 1 % or a shading of 10 % is levelled even under noise.
TEST(SeamweldRegistration, OverlapsAreLevelledOnlyWhereTheirBrightnessDiffersBeyondTheirNoise)
{
  const VLNTest::Texture tex(smoothSpec());
  struct Case
  {
    double gain, shading, noise, shift;
    int leastLevelled, mostLevelled;
  };
  const Case cases[] = {
    {1.0, 0.0, 0.0, 0.0, 0, 0},    {1.0, 0.0, 2.0, 0.0, 0, 1},    {1.0, 0.0, 4.0, 0.0, 0, 1},
    {1.0, 0.0, 10.0, 0.0, 0, 1},   {1.01, 0.0, 0.0, 0.0, 20, 20}, {1.01, 0.0, 2.0, 0.4, 20, 20},
    {0.99, 0.0, 4.0, 0.4, 20, 20}, {1.0, 0.1, 0.0, 0.0, 20, 20},  {1.0, 0.1, 4.0, 0.4, 20, 20},
    // One brightness, the match a fraction of a pixel past the whole-pixel
    // shift: the part of a pixel left is no difference of brightness (20, 17
    // and 5 of 20 were levelled when the local means were compared at the
    // whole-pixel shift; read linearly halfway, a few of the smoothest remain).
    {1.0, 0.0, 0.0, 0.4, 0, 4},    {1.0, 0.0, 0.0, -0.3, 0, 1},   {1.0, 0.0, 2.0, 0.4, 0, 1},
  };
  const long w = 24, h = 120, tileW = 160, tileH = 120;
  const double corner = 0.25 * static_cast<double>(tileW * tileW + tileH * tileH);
  for (const Case& c : cases)
  {
    int levelled = 0;
    for (int k = 0; k < 20; ++k)
    {
      std::mt19937 random(static_cast<uint32_t>(k) * 104729u + 17u);
      std::normal_distribution<double> grain(0.0, c.noise);
      std::vector<unsigned char> parts[2];
      for (int t = 0; t < 2; ++t)
      {
        // The overlap is the fixed tile's last 24 columns and the moving tile's first.
        const long tileX0 = t == 0 ? tileW - w : 0;
        parts[t].resize(static_cast<size_t>(w * h));
        for (long y = 0; y < h; ++y)
        {
          for (long x = 0; x < w; ++x)
          {
            const double dx = static_cast<double>(tileX0 + x) - 0.5 * (tileW - 1);
            const double dy = static_cast<double>(y) - 0.5 * (tileH - 1);
            const double light = (t == 1 ? c.gain : 1.0) * (1.0 - c.shading * (dx * dx + dy * dy) / corner);
            const double at = t == 1 ? c.shift : 0.0;
            const double v =
              tex.grey(static_cast<double>(x + w * k) + at, static_cast<double>(y) + at) * light + grain(random);
            parts[t][static_cast<size_t>(y * w + x)] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
          }
        }
      }
      SeamweldRegistration::Pixels fixedPart, movingPart;
      fixedPart.p = parts[0].data();
      movingPart.p = parts[1].data();
      fixedPart.nx = movingPart.nx = w;
      fixedPart.ny = movingPart.ny = h;
      const long core[2] = {0, 0}, size[2] = {w, h};
      const double noise = std::hypot(SeamweldRegistration::noiseOf(fixedPart).median,
                                      SeamweldRegistration::noiseOf(movingPart).median);
      SeamweldRegistration::Plane fixedPlane, movingPlane;
      double gain = 1.0;
      // The moving tile's origin lies c.shift past the cores' whole-pixel shift along both axes.
      const double remainder[2] = {c.shift, c.shift};
      levelled += SeamweldRegistration::flattenedPlanes(fixedPart, movingPart, core, core, size, 0,
                                                        SeamweldRegistration::Brightness::fitted, noise, fixedPlane,
                                                        movingPlane, gain, remainder)
                    ? 1
                    : 0;
    }
    SCOPED_TRACE(::testing::Message() << "gain " << c.gain << ", shading " << c.shading << ", noise " << c.noise
                                      << ", " << c.shift << " px off");
    EXPECT_GE(levelled, c.leastLevelled);
    EXPECT_LE(levelled, c.mostLevelled);
  }
}

// Under such noise a thin overlap at the edge of the shifts searched
// correlates highly by chance. The peak of a right pair is measured against
// the shifts whose overlap holds at least half of its pixels: none of these
// pairs is named for not standing out (4 of the 40 were, measured against
// every shift).
TEST(SeamweldRegistration, ThinOverlapsByChanceDoNotHideAMatch)
{
  for (int k = 0; k < 40; ++k)
  {
    const NoisyPair pair = noisySmoothPair(k);
    EXPECT_EQ(pair.result.failure.find("does not stand out"), std::string::npos) << "pair " << k << ": "
                                                                                   << pair.result.failure;
  }
}

// A specimen of fine, low-contrast detail under a camera's noise: the wide
// smoothing averages the detail away with the noise and places such pairs
// only roughly (10 of these 40 were matches with it alone). Registered once
// more on the finer smoothing, they are placed within the limit, and each
// lies well within a pixel of its truth.
TEST(SeamweldRegistration, FineDetailUnderNoiseIsPlacedOnTheFinerSmoothing)
{
  VLNTest::TextureSpec spec;
  spec.seed = 5;
  spec.basePeriod = 10.0;
  spec.persistence = 0.8;
  spec.contrast = 0.1;
  const double sx = kPairSpacing[0], sy = kPairSpacing[1];
  int accepted = 0, fine = 0;
  double worst = 0.0;
  for (int k = 0; k < 40; ++k)
  {
    SCOPED_TRACE(::testing::Message() << "pair " << k);
    const NoisyPair pair = noisyPair(spec, 4.0, k);
    const SeamweldRegistration::Result& r = pair.result;
    if (!r.ok) { continue; }
    ++accepted;
    if (r.evidence.fine)
    {
      ++fine;
      EXPECT_LE(r.evidence.uncertainty, SeamweldRegistration::kMostFineUncertaintyPixels);
      EXPECT_TRUE(r.evidence.uncertainty <= SeamweldRegistration::kMostUncertaintyPixels || halvesAgree(r))
        << "uncertainty " << r.evidence.uncertainty << ", halves " << r.evidence.halvesApart;
      EXPECT_LE(r.trace.fineWalk, 1.0);
    }
    const double off =
      std::max(std::fabs(r.translation[0] / sx - pair.err[0]), std::fabs(r.translation[1] / sy - pair.err[1]));
    worst = std::max(worst, off);
    EXPECT_LE(off, 0.6) << "uncertainty " << r.evidence.uncertainty << (r.evidence.fine ? ", fine" : "");
  }
  std::cout << "[ figure ] " << accepted << " of 40 accepted (" << fine << " on the finer smoothing), worst " << worst
            << " px" << std::endl;
  EXPECT_GE(accepted, 30);
  EXPECT_GE(fine, 25);
}

// A slice of 3 x 2 tiles of the texture, each with a gain, a shading of
// 1 - F (r / r_corner)^2 and Gaussian grey noise: levelled only where the
// levels stand out of their fit's noise, and to the same levels on one thread
// as on four.
TEST(SeamweldSliceLevels, LevelledOnlyOutOfTheNoiseAndAlikeOnAnyThreads)
{
  const VLNTest::Texture tex = makeTexture(31);
  const int w = 160, h = 120, stepX = 128, stepY = 96;
  const struct
  {
    double gainSpread, shading, noise;
    bool applies;
  } cases[] = {{0.0, 0.0, 0.0, false}, {0.0, 0.0, 2.0, false}, {0.0, 0.0, 5.0, false},
               {0.1, 0.0, 2.0, true},  {0.0, 0.4, 2.0, true},  {0.1, 0.4, 5.0, true}};
  for (const auto& c : cases)
  {
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<uint8_t>> images;
    std::vector<SeamweldRegistration::Pixels> tiles;
    std::vector<std::pair<size_t, size_t>> pairs;
    for (int r = 0; r < 2; ++r)
    {
      for (int col = 0; col < 3; ++col)
      {
        const double gain = 1.0 + c.gainSpread * normal(random);
        std::vector<uint8_t> px = tex.render(w, h, 40.0 + col * stepX, 30.0 + r * stepY);
        for (int y = 0; y < h; ++y)
        {
          for (int x = 0; x < w; ++x)
          {
            const double u = (x - 0.5 * (w - 1)) / (0.5 * (w - 1)), v = (y - 0.5 * (h - 1)) / (0.5 * (h - 1));
            uint8_t& g = px[size_t(y * w + x)];
            const double value = g * gain * (1.0 - c.shading * (u * u + v * v) / 2.0) + c.noise * normal(random);
            g = uint8_t(std::clamp(std::lround(value), 0L, 255L));
          }
        }
        images.push_back(px);
        SeamweldRegistration::Pixels t;
        t.nx = w;
        t.ny = h;
        t.ox = 0.5 * (40.0 + col * stepX);
        t.oy = 0.5 * (30.0 + r * stepY);
        t.sx = t.sy = 0.5;
        tiles.push_back(t);
        if (col > 0) { pairs.emplace_back(tiles.size() - 2, tiles.size() - 1); }
      }
    }
    pairs.emplace_back(1, 4);
    for (size_t t = 0; t < tiles.size(); ++t) { tiles[t].p = images[t].data(); }
    SCOPED_TRACE(testing::Message() << "S " << c.gainSpread << " F " << c.shading << " noise " << c.noise);
    const SeamweldRegistration::SliceLevels one = SeamweldRegistration::sliceLevels(tiles, pairs, 1);
    const SeamweldRegistration::SliceLevels four = SeamweldRegistration::sliceLevels(tiles, pairs, 4);
    EXPECT_EQ(one.applies, c.applies);
    EXPECT_EQ(four.applies, one.applies);
    EXPECT_EQ(four.scale, one.scale);
    EXPECT_EQ(four.levels.field(), one.levels.field());
    EXPECT_EQ(four.levels.pairsUsed(), one.levels.pairsUsed());
    for (size_t t = 0; t < tiles.size(); ++t) { EXPECT_EQ(four.levels.gain(t), one.levels.gain(t)) << t; }
    if (!c.applies)
    {
      // Left as they are: the pair registration judges what brightness remains.
      std::vector<uint8_t> copy = images[0];
      SeamweldRegistration::levelTile(one, 0, copy.data());
      EXPECT_EQ(copy, images[0]);
    }
  }
}
