// The real Seamweld across the pixel sizes of real instruments: generated
// experiments at 0.05 to 1 um per pixel, with stage origins of arbitrary
// decimals and stage errors of a few pixels, imported by vln-import and aligned;
// every tile must come within a quarter pixel of its planted position, and the
// slice size stored in pixels must be the mosaic's.
#include "EndToEndExperiment.h"

#include "Support/Experiment/SampleExperiment.h"

#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;

namespace
{

const int kTimeLimitSeconds = 300;

// The failure, when there is one, says why the road did not reach the alignment.
struct Aligned : ImportedExperiment
{
  std::string archive;
  RunResult seamweldRun;
};

// Generates the experiment, imports it and aligns its slices with the real programs.
Aligned importAndAlign(const TempDir& dir, ExperimentPlan plan)
{
  Aligned a;
  plan.folder = dir / "experiment";
  a.archive = dir / "aligned.h5";
  if (!generateAndImport(plan, a.archive, kTimeLimitSeconds, a)) { return a; }
  a.seamweldRun = run(
      alignCommand("Seamweld", a.archive, plan.slices.front(), plan.slices.back(), dir / "aligned.restart"),
      kTimeLimitSeconds);
  return a;
}

// Two slice attributes of one type, as the archive stores them.
template <typename T>
bool slicePair(const std::string& archive, int slice, const char* first, const char* second, T values[2])
{
  const hid_t id = H5Fopen(archive.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (id < 0) { return false; }
  const std::string group = "/Data/" + std::to_string(slice);
  const bool ok = H5Lite::readScalarAttribute(id, group, first, values[0]) >= 0 &&
                  H5Lite::readScalarAttribute(id, group, second, values[1]) >= 0;
  H5Fclose(id);
  return ok;
}

// Two slices of 3 x 2 tiles of the given size and overlap in pixels.
ExperimentPlan twoSlices(int tileWidth, int tileHeight, int overlapX, int overlapY, float scale)
{
  ExperimentPlan plan;
  plan.slices = {1, 2};
  plan.tileWidth = tileWidth;
  plan.tileHeight = tileHeight;
  plan.overlapX = overlapX;
  plan.overlapY = overlapY;
  plan.scaleX = plan.scaleY = scale;
  return plan;
}

// Seeds per pixel size: a few by default; VLN_SWEEP_SEEDS sets more for a measurement by hand.
int sweepSeeds()
{
  const char* n = std::getenv("VLN_SWEEP_SEEDS");
  const int seeds = n ? std::atoi(n) : 0;
  return seeds > 0 ? seeds : 3;
}

class SeamweldPixelSize : public ::testing::TestWithParam<double>
{
};

} // namespace

// At every pixel size the optimizer must stay in the overlap's basin: at 0.05 um
// per pixel a step of a micron is twenty pixels.
TEST_P(SeamweldPixelSize, EveryTileWithinAQuarterPixelOfTheTruth)
{
  const double scale = GetParam();
  const int seeds = sweepSeeds();
  for (int seed = 1; seed <= seeds; ++seed)
  {
    TempDir dir;
    ExperimentPlan plan = twoSlices(192, 144, 48, 36, float(scale));
    // Detail as fine as a photograph's: a step of a few pixels leaves its basin.
    plan.texturePeriod = 8.0;
    // Stage origins with arbitrary decimals, another for every seed.
    plan.originX = float(1234.567 + 101.13 * seed);
    plan.originY = float(876.321 - 37.77 * seed);
    plan.stageErrorMicrons = float(2.5 * scale);
    plan.seed = uint32_t(seed);
    const Aligned a = importAndAlign(dir, plan);
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    EXPECT_EQ(a.seamweldRun.exitCode, 0) << a.seamweldRun.output;
    std::ostringstream what;
    what << scale << " um/px seed " << seed << " ";
    ASSERT_NO_FATAL_FAILURE(
        expectTilesPlacedWithin(a.archive, a.truth, plan.slices.front(), plan.slices.back(), 0.25, what.str()));
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SeamweldPixelSize, ::testing::Values(0.05, 0.08, 0.1, 0.37, 0.5, 1.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                           std::ostringstream s;
                           s << i.param;
                           std::string name = s.str();
                           for (char& c : name) { c = c == '.' ? '_' : c; }
                           return name + "umPerPixel";
                         });

// 419 x 0.37 um is 155.03 um in floats: the aligned extent comes a few thousandths
// of a pixel short of the mosaic, and a truncated quotient stored 831 for 832.
TEST(SeamweldSliceSize, StoredPixelSizeIsTheMosaicsAtAPixelSizeThatIsNotAPowerOfTwo)
{
  TempDir dir;
  ExperimentPlan plan = twoSlices(320, 240, 64, 48, 0.37f);
  plan.originX = 1234.567f;
  plan.originY = 876.321f;
  plan.stageErrorMicrons = 0.37f * 2.0f;
  plan.seed = 5;
  const Aligned a = importAndAlign(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  ASSERT_EQ(a.seamweldRun.exitCode, 0) << a.seamweldRun.output;
  ASSERT_EQ(a.truth.mosaicWidth, 832);
  ASSERT_EQ(a.truth.mosaicHeight, 432);
  for (int slice : plan.slices)
  {
    int32_t pixels[2] = {0, 0};
    float microns[2] = {0.0f, 0.0f}, scale[2] = {0.0f, 0.0f};
    ASSERT_TRUE(slicePair(a.archive, slice, "ImageWidth", "ImageHeight", pixels));
    ASSERT_TRUE(slicePair(a.archive, slice, "ScaleWidth", "ScaleHeight", microns));
    ASSERT_TRUE(slicePair(a.archive, slice, "ScaleFactorForWidth", "ScaleFactorForHeight", scale));
    std::cout << "[ figure ] slice " << slice << " stored " << pixels[0] << " x " << pixels[1] << " px, "
              << microns[0] << " x " << microns[1] << " um" << std::endl;
    EXPECT_EQ(pixels[0], 832) << "slice " << slice;
    EXPECT_EQ(pixels[1], 432) << "slice " << slice;
    // The size in microns says the same by the one rule.
    int64_t w = 0, h = 0;
    ASSERT_TRUE(VLNPixelGrid::pixelCount(microns[0], scale[0], w));
    ASSERT_TRUE(VLNPixelGrid::pixelCount(microns[1], scale[1], h));
    EXPECT_EQ(w, pixels[0]) << "slice " << slice;
    EXPECT_EQ(h, pixels[1]) << "slice " << slice;
  }
}
