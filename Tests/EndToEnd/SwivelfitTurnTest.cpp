// The real import, Seamweld and Swivelfit on stacks whose slices are turned,
// shifted and cut at fractional positions by known amounts: the turns stored
// are the planted ones, a shift between slices, of a few pixels or of a
// fraction of one, does not bend them, and a pair whose turn cannot be told
// is left not aligned with the archive's value unchanged.
#include "EndToEndSupport.h"

#include "Support/Archives/Texture.h"
#include "Support/Experiment/SampleExperiment.h"
#include "Support/Swivelfit/TurnedPhotoStack.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

using namespace E2E;

namespace
{

const char* kRecord = "Zeiss Image";
const int kTimeLimitSeconds = 600;

// The band-limited texture of that seed: continuous, so every slice, turned,
// shifted and cut at fractions of a pixel, is exact.
VLNTest::TextureSpec specimen(uint32_t seed)
{
  VLNTest::TextureSpec spec;
  spec.seed = seed;
  return spec;
}

// 3 x 3 tiles of 256 x 192 at 0.37 um per pixel, cut at fractional positions:
// mosaics of 666 x 500 pixels. Smaller mosaics tell a turn less closely (a
// tenth of a pixel at the corners of 416 x 312 is 2.5e-4 rad).
VLNTestExperiment::ExperimentPlan smallPlan(const TempDir& dir, int slices, float stageSigma, uint32_t seed)
{
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = dir / ("exp" + std::to_string(seed));
  plan.slices.clear();
  for (int k = 1; k <= slices; ++k) { plan.slices.push_back(k); }
  plan.tilesX = 3;
  plan.tilesY = 3;
  plan.tileWidth = 256;
  plan.tileHeight = 192;
  plan.overlapX = 51;
  plan.overlapY = 38;
  plan.scaleX = plan.scaleY = 0.37f;
  plan.originX = 1234.5f;
  plan.originY = 876.25f;
  plan.stageErrorSigmaPixels = stageSigma;
  plan.fractionalTiles = true;
  plan.seed = seed;
  return plan;
}

struct StackRun
{
  RunResult swivelfit;
  std::vector<SlicePairRecord> pairs;
  std::vector<float> stored;  // the archive's angle of slices 2..n
};

// Imports, stitches when asked, and registers the stack.
StackRun alignStack(const TempDir& dir, const VLNTestExperiment::ExperimentTruth& truth, int slices, bool stitch,
                    const std::string& name)
{
  StackRun r;
  const std::string archive = dir / (name + ".h5");
  const RunResult imported = run({program("vln-import"), "-f", truth.vlrPath, "-o", archive}, kTimeLimitSeconds);
  EXPECT_EQ(imported.exitCode, 0) << imported.output;
  const std::string last = std::to_string(slices);
  if (stitch)
  {
    const RunResult stitched = run({program("Seamweld"), "-i", archive, "-r", kRecord, "-s", "1", "-e", last, "-t",
                                    "2", "-R", dir / (name + "_Seamweld.dat")},
                                   kTimeLimitSeconds);
    EXPECT_EQ(stitched.exitCode, 0) << stitched.output;
  }
  const std::string restart = dir / (name + "_Swivelfit.dat");
  r.swivelfit = run({program("Swivelfit"), "-i", archive, "-r", kRecord, "-s", "1", "-e", last, "-t", "2", "-R",
                     restart},
                    kTimeLimitSeconds);
  readSlicePairs(restart, r.pairs);
  for (int slice = 2; slice <= slices; ++slice)
  {
    float angle = NAN, cx = 0.0f, cy = 0.0f;
    readSliceRotation(archive, slice, angle, cx, cy);
    r.stored.push_back(angle);
  }
  return r;
}

VLNTestExperiment::ExperimentTruth makeStack(const VLNTestExperiment::ExperimentPlan& plan,
                                             const VLNTestSwivelfit::TurnedPhotoStack& stack)
{
  VLNTestExperiment::ExperimentTruth truth;
  EXPECT_EQ(VLNTestSwivelfit::makeTurnedPhotoStack(plan, stack, truth), 0);
  return truth;
}

// Every slice's stored turn within `tolerance` of the planted one, each
// printed with its shift.
void expectPlantedTurns(const StackRun& r, const VLNTestSwivelfit::TurnedPhotoStack& stack, double tolerance)
{
  ASSERT_EQ(r.stored.size() + 1, stack.turns.size());
  for (size_t k = 0; k < r.stored.size(); ++k)
  {
    std::cout << "[ figure ] slice " << k + 2 << " shifted " << stack.shifts[k + 1][0] << ", "
              << stack.shifts[k + 1][1] << " px: stored " << std::setprecision(6) << r.stored[k] << ", planted "
              << stack.turns[k + 1] << std::endl;
    EXPECT_NEAR(r.stored[k], stack.turns[k + 1], tolerance) << "slice " << k + 2;
  }
}

} // namespace

// Tiles cut at fractional positions with a stage error of 2 px and camera
// noise, stitched by the real Seamweld: every stored turn is the planted one,
// and the seam check names no slice of it.
// Assembled at whole pixels, tiles a tenth of a pixel either side of one land
// a pixel apart, and the shear between them read as turns of a milliradian;
// a mosaic edge left black by a tile's fraction held the turn near zero.
TEST(SwivelfitTurns, AStackStitchedUnderNoiseKeepsItsTurns)
{
  TempDir dir;
  VLNTestSwivelfit::TurnedPhotoStack stack;
  stack.texture = specimen(3);
  stack.turns = {0.0, 0.006, -0.008};
  stack.shifts.assign(3, {0.0, 0.0});
  stack.noise = 5.0;
  const VLNTestExperiment::ExperimentTruth truth = makeStack(smallPlan(dir, 3, 2.0f, 3), stack);
  const StackRun r = alignStack(dir, truth, 3, true, "noisy");
  ASSERT_EQ(r.swivelfit.exitCode, 0) << r.swivelfit.output;
  // No restart file of Seamweld's beside the archive: the seams were checked,
  // and the tiles Seamweld placed meet.
  EXPECT_EQ(r.swivelfit.output.find("cannot be registered"), std::string::npos) << r.swivelfit.output;
  expectPlantedTurns(r, stack, 2e-4);
  // Slices not shifted are not said to be.
  EXPECT_EQ(countLines(r.swivelfit.output, "   Shift: "), 0) << r.swivelfit.output;
  EXPECT_EQ(countLines(r.swivelfit.output, "shifted against the slice before"), 0) << r.swivelfit.output;
}

// Each slice moved against the one before, by a few pixels and by up to 20,
// tile and slice positions alike, as a hand correction or a stage offset
// leaves them: the turn does not move with the shift. The registration used
// to take every pixel of shift for most of a milliradian of turn.
TEST(SwivelfitTurns, ASliceShiftedByPixelsKeepsItsTurn)
{
  TempDir dir;
  VLNTestSwivelfit::TurnedPhotoStack stack;
  stack.texture = specimen(5);
  stack.turns = {0.0, 0.004, -0.005, 0.006};
  stack.shifts = {{{0.0, 0.0}}, {{3.0, -2.0}}, {{10.0, -1.0}}, {{-6.0, -20.0}}};
  stack.noise = 2.0;
  const VLNTestExperiment::ExperimentTruth truth = makeStack(smallPlan(dir, 4, 0.0f, 5), stack);
  const StackRun r = alignStack(dir, truth, 4, false, "shifted");
  ASSERT_EQ(r.swivelfit.exitCode, 0) << r.swivelfit.output;
  expectPlantedTurns(r, stack, 3e-4);
  // The shift is kept as the pair's translation in the restart table.
  ASSERT_EQ(r.pairs.size(), 3u);
  EXPECT_NEAR(r.pairs[1].translation[0], 10.0 * 0.37, 0.2 * 0.37);
  EXPECT_NEAR(r.pairs[2].translation[1], -20.0 * 0.37, 0.2 * 0.37);
  // The export does not apply the shift: each slice's result says it, in
  // pixels and microns, after its two rotation lines, and the ending counts them.
  for (int slice = 2; slice <= 4; ++slice)
  {
    const std::string head = "Slice " + std::to_string(slice) + " Rotation Values;";
    const size_t at = r.swivelfit.output.find(head);
    ASSERT_NE(at, std::string::npos) << r.swivelfit.output;
    const size_t line = r.swivelfit.output.find("   Shift: ", at);
    ASSERT_NE(line, std::string::npos) << r.swivelfit.output;
    double px[2] = {0.0, 0.0}, um[2] = {0.0, 0.0};
    int against = 0;
    ASSERT_EQ(std::sscanf(r.swivelfit.output.c_str() + line, "   Shift: %lf, %lf px (%lf, %lf microns) against slice %d",
                          &px[0], &px[1], &um[0], &um[1], &against),
              5)
        << r.swivelfit.output.substr(line, 200);
    EXPECT_EQ(against, slice - 1);
    for (int k = 0; k < 2; ++k)
    {
      EXPECT_NEAR(px[k], stack.shifts[size_t(slice - 1)][k], 0.2) << "slice " << slice;
      EXPECT_NEAR(um[k], px[k] * 0.37, 0.01) << "slice " << slice;
    }
  }
  EXPECT_EQ(countLines(r.swivelfit.output, "; the export does not move the slice"), 3) << r.swivelfit.output;
  EXPECT_EQ(countLines(r.swivelfit.output,
                       "3 slices lie shifted against the slice before by more than a pixel; the export does not move them"),
            1)
      << r.swivelfit.output;
}

// Whole slices moved by fractions of a pixel, without stage errors or noise:
// the turn stays as exact as without a shift. A tenth of a pixel used to act
// as a whole one and bend the turn by most of a milliradian.
TEST(SwivelfitTurns, AFractionalShiftDoesNotBendTheTurn)
{
  TempDir dir;
  VLNTestSwivelfit::TurnedPhotoStack stack;
  stack.texture = specimen(7);
  stack.turns = {0.0, 0.004, -0.003, 0.005};
  stack.shifts = {{{0.0, 0.0}}, {{-0.1, 0.0}}, {{0.5, -0.2}}, {{-0.8, 0.6}}};
  const VLNTestExperiment::ExperimentTruth truth = makeStack(smallPlan(dir, 4, 0.0f, 7), stack);
  const StackRun r = alignStack(dir, truth, 4, false, "fractional");
  ASSERT_EQ(r.swivelfit.exitCode, 0) << r.swivelfit.output;
  expectPlantedTurns(r, stack, 5e-5);
}

// A slice with a featureless tile, which Seamweld leaves at its stage offset
// (its exit 3): the slice's mosaic is sheared by the stage's error there and
// used to give turns several milliradians off, stored with exit 0. Swivelfit
// reads Seamweld's restart file (named, or Seamdesk's default beside the
// archive), names the slice and its tile pairs, leaves both pairs of that
// slice not aligned with the archive's values unchanged, and registers the
// rest. Without any such file the slice's own seams show it: the tiles after
// the featureless one do not meet their neighbours where the archive places
// them, and the slice is named by those tiles. A named restart file that
// cannot be read refuses the run.
TEST(SwivelfitTurns, ASliceWithTilesLeftAtTheStageOffsetIsNotRegistered)
{
  struct Case
  {
    const char* name;
    bool named;       // -p given; else Seamweld's file is Seamdesk's default beside the archive
    bool readable;    // the file -p names exists
    bool beside;      // Seamweld's file is Seamdesk's default beside the archive
    int exitCode;
    float stageSigma;  // px; the tiles after the featureless one lie off by 10.4 px at 5 and seed 10
    uint32_t seed;
  };
  const Case cases[] = {
      {"named", true, true, false, 3, 3.0f, 9},
      {"beside", false, true, true, 3, 3.0f, 9},
      {"missing", true, false, false, 1, 3.0f, 9},
      {"no file", false, true, false, 3, 5.0f, 10},
  };
  for (const Case& k : cases)
  {
    TempDir dir;
    VLNTestExperiment::ExperimentPlan plan = smallPlan(dir, 4, k.stageSigma, k.seed);
    plan.fractionalTiles = false;
    plan.rotationDegrees = {{2, 0.2}, {3, 0.45}, {4, 0.3}};
    plan.uniformTiles = {{3, 4}};
    VLNTestExperiment::ExperimentTruth truth;
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0);
    const std::string archive = dir / "exp.h5";
    ASSERT_EQ(run({program("vln-import"), "-f", truth.vlrPath, "-o", archive}, kTimeLimitSeconds).exitCode, 0);
    const std::string tilePairs = k.beside ? dir / "exp_SeamweldData.bin" : dir / "seamweld.dat";
    const RunResult stitched = run(
        {program("Seamweld"), "-i", archive, "-r", kRecord, "-s", "1", "-e", "4", "-t", "2", "-R", tilePairs},
        kTimeLimitSeconds);
    ASSERT_EQ(stitched.exitCode, 3) << stitched.output;
    std::vector<std::array<float, 3>> before;
    for (int slice = 2; slice <= 4; ++slice)
    {
      std::array<float, 3> r = {NAN, NAN, NAN};
      ASSERT_TRUE(readSliceRotation(archive, slice, r[0], r[1], r[2]));
      before.push_back(r);
    }
    std::vector<std::string> args = {program("Swivelfit"), "-i", archive, "-r", kRecord, "-s", "1", "-e", "4", "-t",
                                      "2", "-R", dir / "sv.dat"};
    const std::string given = k.readable ? tilePairs : dir / "none.dat";
    if (k.named) { args.insert(args.end(), {"-p", given}); }
    const RunResult r = run(args, kTimeLimitSeconds);
    ASSERT_EQ(r.exitCode, k.exitCode) << k.name << "\n" << r.output;
    if (!k.readable)
    {
      EXPECT_NE(r.output.find("the tile alignment's restart file '" + given + "' cannot be read"), std::string::npos)
          << r.output;
      continue;
    }
    if (k.named || k.beside)
    {
      EXPECT_NE(r.output.find("Slice 3 cannot be registered: the tile alignment left its tile pair"),
                std::string::npos)
          << k.name << "\n" << r.output;
      EXPECT_NE(r.output.find("(restart file '" + tilePairs + "')"), std::string::npos) << k.name << "\n" << r.output;
    }
    else
    {
      // Tiles 5 to 8 came after the featureless tile 4 and moved with it: they
      // meet tiles 0 and 3 10.4 px from where the archive places them.
      EXPECT_NE(r.output.find("Slice 3 cannot be registered: its tiles 0 and 5 do not meet at their aligned positions "
                              "(their overlap matches 10.4 px away), nor do its tiles 3 and 8 (10.4 px away); its "
                              "mosaic is sheared there and would give a wrong turn. Align those tiles first"),
                std::string::npos)
          << r.output;
      EXPECT_EQ(r.output.find("restart file '" + tilePairs), std::string::npos) << r.output;
    }
    // Only the slice with the tile left off is named, and both of its pairs are.
    for (const char* other : {"Slice 2 cannot be registered", "Slice 4 cannot be registered"})
    {
      EXPECT_EQ(r.output.find(other), std::string::npos) << k.name << "\n" << r.output;
    }
    for (const char* pair : {"Slice pair 2/3 was not aligned: slice 3 cannot be registered",
                             "Slice pair 3/4 was not aligned: slice 3 cannot be registered"})
    {
      EXPECT_EQ(countLines(r.output, pair), 1) << k.name << "\n" << r.output;
    }
    EXPECT_EQ(countLines(r.output, "Slice pair 1/2 was not aligned"), 0) << k.name << "\n" << r.output;
    EXPECT_NE(r.output.find("2 of 3 slice pairs were not aligned"), std::string::npos) << k.name << "\n" << r.output;
    std::vector<SlicePairRecord> pairs;
    ASSERT_TRUE(readSlicePairs(dir / "sv.dat", pairs));
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].complete, 1) << k.name;
    EXPECT_NEAR(pairs[0].rotation, 0.2 * M_PI / 180.0, 2e-4) << k.name;
    EXPECT_NE(pairs[1].complete, 1) << k.name;
    EXPECT_NE(pairs[2].complete, 1) << k.name;
    for (int slice = 3; slice <= 4; ++slice)
    {
      std::array<float, 3> now = {NAN, NAN, NAN};
      ASSERT_TRUE(readSliceRotation(archive, slice, now[0], now[1], now[2]));
      EXPECT_EQ(now, before[size_t(slice - 2)]) << k.name << " slice " << slice;
    }
  }
}
