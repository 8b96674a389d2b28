// The road at pixels that are not square: an experiment at 0.37 x 0.5 um per pixel,
// four slices of 3 x 3 tiles turned against each other, through vln-import, Seamweld,
// Swivelfit and Panoprint as a user runs them, checked against the planted truth (tile
// positions, the slices' sizes in pixels, the angles, the exported stack); and Swivelfit
// alone on archives whose tiles lie at their true places, so that only its own handling
// of the two pixel sizes shows. Each axis has its own pixel size everywhere: a size of
// one axis used for the other puts tiles pixels off and turns slices by milliradians.
#include "EndToEndExperiment.h"

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Experiment/SampleExperiment.h"

#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;

namespace
{

const int kTimeLimitSeconds = 600;
const int kFirst = 1;
const int kLast = 4;
// Absolute turns of the four slices' content, radians: relative turns of 0.008,
// -0.014 and 0.016 between neighbours, all below the registration's one degree.
const double kTurns[4] = {0.0, 0.008, -0.006, 0.01};
// Volume of interest in mosaic pixels, clear of the corners the turns bring in.
const int kVoiX = 56, kVoiY = 40, kVoiW = 560, kVoiH = 400;

// One experiment through the whole road.
struct Road : ImportedExperiment
{
  TempDir dir;
  ExperimentPlan plan;
  std::string archive, exportPrefix;
  RunResult seamweldRun, swivelfitRun, panoprintRun;
};

// Four slices of 3 x 3 tiles of 256 x 192 pixels (about 20 % overlap) at the given
// pixel sizes, from stage origins that no float holds exactly; every tile but tile 0
// is taken up to stageErrorPixels pixels of x (microns alike on both axes) off its
// true place.
void makeRoad(Road& r, float scaleX, float scaleY, double stageErrorPixels, uint32_t seed)
{
  ExperimentPlan& p = r.plan;
  p.folder = r.dir / "experiment";
  p.slices = {1, 2, 3, 4};
  p.tilesX = 3;
  p.tilesY = 3;
  p.tileWidth = 256;
  p.tileHeight = 192;
  p.overlapX = 48;
  p.overlapY = 40;
  p.scaleX = scaleX;
  p.scaleY = scaleY;
  p.originX = 1234.567f;
  p.originY = 876.321f;
  p.stageErrorMicrons = float(stageErrorPixels * scaleX);
  p.seed = seed;
  const double degrees = 180.0 / 3.141592653589793;
  for (int k = 1; k < 4; ++k) { p.rotationDegrees[k + 1] = kTurns[k] * degrees; }
  r.archive = r.dir / "road.h5";
  r.exportPrefix = r.dir / "export/slice";
  if (!generateAndImport(p, r.archive, kTimeLimitSeconds, r)) { return; }
  r.seamweldRun = run(alignCommand("Seamweld", r.archive, kFirst, kLast, r.dir / "road_Seamweld.dat", 2), kTimeLimitSeconds);
  r.swivelfitRun =
      run(alignCommand("Swivelfit", r.archive, kFirst, kLast, r.dir / "road_Swivelfit.dat", 2), kTimeLimitSeconds);
  ::mkdir((r.dir / "export").c_str(), 0755);
  r.panoprintRun = run(exportCommand(r.archive, kFirst, kLast, r.exportPrefix, p.originX + kVoiX * double(p.scaleX),
                                     p.originY + kVoiY * double(p.scaleY), kVoiW * double(p.scaleX),
                                     kVoiH * double(p.scaleY)),
                       kTimeLimitSeconds);
}

// The shift (dx, dy) in pixels at which `got` best matches `ideal` (both kVoiW x
// kVoiH): the whole-pixel shift within 6 with the least sum of squared differences
// over the inner part, refined on each axis by the parabola through it and its two
// neighbours. got at (x, y) shows what ideal shows at (x + dx, y + dy).
void drift(const std::vector<uint8_t>& got, const std::vector<uint8_t>& ideal, double& dx, double& dy)
{
  const int reach = 6, margin = 8;
  auto ssd = [&](int sx, int sy) {
    double sum = 0.0;
    for (int y = margin; y < kVoiH - margin; ++y)
    {
      for (int x = margin; x < kVoiW - margin; ++x)
      {
        const double d = double(got[size_t(y) * kVoiW + x]) - double(ideal[size_t(y + sy) * kVoiW + x + sx]);
        sum += d * d;
      }
    }
    return sum;
  };
  int bx = 0, by = 0;
  double best = ssd(0, 0);
  for (int sy = -reach; sy <= reach; ++sy)
  {
    for (int sx = -reach; sx <= reach; ++sx)
    {
      const double v = ssd(sx, sy);
      if (v < best)
      {
        best = v;
        bx = sx;
        by = sy;
      }
    }
  }
  auto vertex = [](double before, double at, double after) {
    const double curve = before - 2.0 * at + after;
    return curve > 0.0 ? 0.5 * (before - after) / curve : 0.0;
  };
  dx = bx + (std::abs(bx) < reach ? vertex(ssd(bx - 1, by), best, ssd(bx + 1, by)) : 0.0);
  dy = by + (std::abs(by) < reach ? vertex(ssd(bx, by - 1), best, ssd(bx, by + 1)) : 0.0);
}

// Relative angle stored in each of slices 2..4 less the planted one, radians.
std::vector<double> angleErrors(const Road& r, std::string& detail)
{
  std::vector<double> errors;
  std::ostringstream s;
  s << std::setprecision(3);
  for (int slice = kFirst + 1; slice <= kLast; ++slice)
  {
    float angle = NAN, cx = 0.0f, cy = 0.0f;
    readSliceRotation(r.archive, slice, angle, cx, cy);
    const double want = r.truth.slice(slice)->relativeAngleRadians;
    errors.push_back(double(angle) - want);
    s << " slice " << slice << ": " << double(angle) - want << " rad (centre " << cx - r.truth.slice(slice)->centreU
      << ", " << cy - r.truth.slice(slice)->centreV << " um off)";
  }
  detail = s.str();
  return errors;
}

Road* g_road = nullptr;

class NonSquarePixelRoad : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    g_road = new Road;
    makeRoad(*g_road, 0.37f, 0.5f, 3.0, 7);
  }
  static void TearDownTestSuite()
  {
    delete g_road;
    g_road = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(g_road->failure.empty()) << g_road->failure; }
};

} // namespace

TEST_F(NonSquarePixelRoad, SeamweldPlacesEveryTileWithinAHundredthOfAPixel)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.seamweldRun.exitCode, 0) << r.seamweldRun.output;
  expectTilesPlacedWithin(r.archive, r.truth, kFirst, kLast, 0.01, "0.37 x 0.5 um/px ");
}

// The size in pixels written back is the mosaic's on both axes: a height measured in
// pixels of the width would be a third too tall.
TEST_F(NonSquarePixelRoad, SeamweldStoresTheMosaicsSizeInPixels)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.seamweldRun.exitCode, 0) << r.seamweldRun.output;
  const hid_t id = H5Fopen(r.archive.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(id, 0);
  for (int slice = kFirst; slice <= kLast; ++slice)
  {
    const std::string group = "/Data/" + std::to_string(slice);
    int32_t w = 0, h = 0;
    EXPECT_GE(H5Lite::readScalarAttribute(id, group, "ImageWidth", w), 0);
    EXPECT_GE(H5Lite::readScalarAttribute(id, group, "ImageHeight", h), 0);
    EXPECT_EQ(w, r.truth.mosaicWidth) << "slice " << slice;
    EXPECT_EQ(h, r.truth.mosaicHeight) << "slice " << slice;
  }
  H5Fclose(id);
}

TEST_F(NonSquarePixelRoad, SwivelfitFindsThePlantedAnglesWithinATenthOfAMilliradian)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.swivelfitRun.exitCode, 0) << r.swivelfitRun.output;
  std::string detail;
  const std::vector<double> errors = angleErrors(r, detail);
  std::cout << "[ figure ] 0.37 x 0.5 um/px angle errors:" << detail << std::endl;
  for (size_t k = 0; k < errors.size(); ++k)
  {
    EXPECT_LE(std::fabs(errors[k]), 0.0001) << "slice " << k + 2 << detail;
  }
}

TEST_F(NonSquarePixelRoad, PanoprintExportsTheTurnedBackTruthWithoutDrift)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.panoprintRun.exitCode, 0) << r.panoprintRun.output;
  double accumulated = 0.0;
  for (int slice = kFirst; slice <= kLast; ++slice)
  {
    std::vector<uint8_t> got;
    ASSERT_NO_FATAL_FAILURE(readExport(r.exportPrefix, slice, kVoiW, kVoiH, r.panoprintRun.output, got));
    if (slice > kFirst) { accumulated += r.truth.slice(slice)->relativeAngleRadians; }
    const std::vector<uint8_t> ideal = idealExport(r.plan, r.truth, slice, accumulated, kVoiX, kVoiY, kVoiW, kVoiH);
    const GreyDifference e = compareGrey(got, ideal);
    double dx = 0.0, dy = 0.0;
    drift(got, ideal, dx, dy);
    std::cout << "[ figure ] 0.37 x 0.5 um/px slice " << slice << " export drift (" << dx << ", " << dy
              << ") px; against the ideal export mean |d| " << e.meanAbs << " grey, within 2 greys "
              << e.within2 * 100.0 << " %, max " << e.maxAbs << std::endl;
    EXPECT_LE(std::hypot(dx, dy), 0.1) << "slice " << slice;
    EXPECT_LE(e.meanAbs, 0.5) << "slice " << slice;
    EXPECT_GE(e.within2, 0.99) << "slice " << slice;
    // Nothing turns the first slice: its export is the true image itself.
    if (slice == kFirst) { EXPECT_EQ(e.maxAbs, 0) << "slice " << slice; }
  }
}

namespace
{

// Four slices of 3 x 3 tiles at their true places, each turned against the one
// before about a centre of its own.
VLNTest::SyntheticArchiveSpec turnedSlices(float scaleX, float scaleY)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 4;
  spec.firstSlice = 1;
  spec.nx = 3;
  spec.ny = 3;
  spec.tileWidth = 160;
  spec.tileHeight = 120;
  spec.scale = scaleX;
  spec.scaleY = scaleY;
  spec.originX = 1234.567;
  spec.originY = 876.321;
  const double angles[3] = {0.008, -0.014, 0.016};
  const double centres[3][2] = {{160.0, 170.0}, {230.0, 140.0}, {200.0, 180.0}};  // pixels
  spec.rotations.resize(3);
  for (int k = 0; k < 3; ++k)
  {
    spec.rotations[k].angleRadians = angles[k];
    spec.rotations[k].centreX = spec.originX + centres[k][0] * scaleX;
    spec.rotations[k].centreY = spec.originY + centres[k][1] * scaleY;
  }
  return spec;
}

// Swivelfit on turnedSlices: each stored angle less the planted one.
std::vector<double> swivelfitAngleErrors(const TempDir& dir, float scaleX, float scaleY, RunResult& result)
{
  std::ostringstream name;
  name << "turned" << scaleX << "x" << scaleY;
  const std::string archive = dir / (name.str() + ".h5");
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(archive, turnedSlices(scaleX, scaleY));
  result = run(alignCommand("Swivelfit", archive, 1, 4, dir / (name.str() + "_Swivelfit.dat"), 2), kTimeLimitSeconds);
  std::vector<double> errors;
  for (int slice = 2; slice <= 4; ++slice)
  {
    float angle = NAN, cx = 0.0f, cy = 0.0f;
    readSliceRotation(archive, slice, angle, cx, cy);
    errors.push_back(double(angle) - truth.slice(slice).angleRadians);
  }
  return errors;
}

} // namespace

// With every tile at its true place only the rotation registration's own pixel sizes
// count: the mosaics are made at each axis's size, and the registration must take them
// so. Turns about centres away from the mosaics' middle leave every pixel size a
// little off the planted angles; pixels that are not square must give the angles that
// square pixels of the same width give.
TEST(NonSquarePixelSwivelfit, AnglesOfSlicesWithTilesAtTheirTruePlacesAreThoseOfSquarePixels)
{
  TempDir dir;
  for (const auto& scales : {std::make_pair(0.37f, 0.5f), std::make_pair(0.5f, 0.37f)})
  {
    RunResult square, result;
    const std::vector<double> reference = swivelfitAngleErrors(dir, scales.first, scales.first, square);
    ASSERT_EQ(square.exitCode, 0) << square.output;
    const std::vector<double> errors = swivelfitAngleErrors(dir, scales.first, scales.second, result);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::ostringstream figures;
    figures << std::setprecision(3) << "[ figure ] tiles at their true places, " << scales.first << " x "
            << scales.second << " um/px angle errors:";
    for (double e : errors) { figures << " " << e; }
    figures << " rad (square pixels of " << scales.first << " um:";
    for (double e : reference) { figures << " " << e; }
    std::cout << figures.str() << ")" << std::endl;
    for (size_t k = 0; k < errors.size(); ++k)
    {
      EXPECT_LE(std::fabs(errors[k] - reference[k]), 0.0001) << scales.first << " x " << scales.second << " slice " << k + 2;
      EXPECT_LE(std::fabs(errors[k]), 0.0003) << scales.first << " x " << scales.second << " slice " << k + 2;
    }
  }
}

// The figures of the report, by hand (--gtest_also_run_disabled_tests): the road at
// square and non-square pixels, with and without stage errors.
TEST(NonSquarePixelFigures, DISABLED_RoadsAtSquareAndNonSquarePixels)
{
  struct Case
  {
    float sx, sy;
    double error;
  };
  const Case cases[] = {{0.37f, 0.37f, 3.0}, {0.5f, 0.5f, 3.0}, {0.37f, 0.5f, 3.0}, {0.5f, 0.37f, 3.0},
                        {0.37f, 0.37f, 0.0}, {0.37f, 0.5f, 0.0}};
  for (const Case& c : cases)
  {
    Road r;
    makeRoad(r, c.sx, c.sy, c.error, 7);
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    std::ostringstream line;
    line << std::setprecision(3) << "[ figure ] " << c.sx << " x " << c.sy << " um/px, stage error " << c.error
         << " px: exits " << r.seamweldRun.exitCode << "/" << r.swivelfitRun.exitCode << "/" << r.panoprintRun.exitCode
         << "; worst tile";
    for (int slice = kFirst; slice <= kLast; ++slice)
    {
      std::string detail;
      line << " " << worstTileError(r.archive, r.truth, slice, detail);
    }
    std::string detail;
    line << " px; angle errors";
    for (double e : angleErrors(r, detail)) { line << " " << e; }
    line << " rad; drift";
    double accumulated = 0.0;
    for (int slice = kFirst; slice <= kLast; ++slice)
    {
      int w = 0, h = 0;
      std::vector<uint8_t> got;
      if (!readGreyTiff(r.exportPrefix + std::to_string(slice) + ".tif", w, h, got) || w != kVoiW || h != kVoiH)
      {
        line << " (none)";
        continue;
      }
      if (slice > kFirst) { accumulated += r.truth.slice(slice)->relativeAngleRadians; }
      double dx = 0.0, dy = 0.0;
      drift(got, idealExport(r.plan, r.truth, slice, accumulated, kVoiX, kVoiY, kVoiW, kVoiH), dx, dy);
      line << " " << std::hypot(dx, dy);
    }
    std::cout << line.str() << " px" << std::endl;
  }
}
