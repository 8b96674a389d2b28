// The real Seamweld on stage errors of real stages and on pairs that hold no
// match: every pair is placed within a pixel of its truth or named as not
// aligned (then it keeps its stage offset, its slice is still written back and
// the run ends with 3); a tile position as taken that is no number leaves its
// slice out by name; tiles that do not overlap and a tile without structure are
// placed by the stage, and a rerun does not call their slice aligned.
#include "EndToEndExperiment.h"

#include "Support/Experiment/SampleExperiment.h"

#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;
using VLNTestExperiment::ExperimentTruth;

namespace
{

const int kTimeLimitSeconds = 600;

std::string pairName(int slice, int fixed, int moving)
{
  std::ostringstream s;
  s << "Tile pair " << fixed << "-" << moving << " of slice " << slice << " was not aligned: ";
  return s.str();
}

struct Aligned : ImportedExperiment
{
  std::string archive, restart;
};

// Generates and imports the experiment (with the import options given); the
// archive is left for the caller to change before aligning.
Aligned importOnly(const TempDir& dir, ExperimentPlan plan, const std::vector<std::string>& importOptions = {})
{
  Aligned a;
  plan.folder = dir / "experiment";
  a.archive = dir / "aligned.h5";
  a.restart = dir / "aligned.restart";
  generateAndImport(plan, a.archive, kTimeLimitSeconds, a, importOptions);
  return a;
}

RunResult seamweld(const Aligned& a, int first, int last)
{
  return run(alignCommand("Seamweld", a.archive, first, last, a.restart, 2), kTimeLimitSeconds);
}

// Per pair (t - 1, t) of a slice: how far, in stored pixels, the aligned offset of
// tile t from tile t - 1 lies from the true offset (largest axis), and the same
// for the offset as taken. factor: stored pixels per microscope pixel. along:
// the aligned offset's error along the axis the pair was taken apart, negative
// where the tiles were pulled together.
bool pairErrors(const Aligned& a, int slice, double factor, std::vector<double>& aligned, std::vector<double>& taken,
                std::string& detail, std::vector<double>* along = nullptr)
{
  const ExperimentTruth& truth = a.truth;
  const int count = truth.tilesX * truth.tilesY;
  std::vector<float> u, v;
  if (!readAlignedCentres(a.archive, slice, count, u, v, &detail)) { return false; }
  aligned.assign(size_t(count), 0.0);
  taken.assign(size_t(count), 0.0);
  if (along) { along->assign(size_t(count), 0.0); }
  for (int t = 1; t < count; ++t)
  {
    const VLNTestExperiment::TileTruth* p = truth.tile(slice, t - 1);
    const VLNTestExperiment::TileTruth* q = truth.tile(slice, t);
    const double sx = truth.scaleX / factor, sy = truth.scaleY / factor;
    const double tx = (q->pixelX + q->fractionX - p->pixelX - p->fractionX) * factor;
    const double ty = (q->pixelY + q->fractionY - p->pixelY - p->fractionY) * factor;
    aligned[size_t(t)] = std::max(std::fabs((double(u[size_t(t)]) - u[size_t(t - 1)]) / sx - tx),
                                  std::fabs((double(v[size_t(t)]) - v[size_t(t - 1)]) / sy - ty));
    taken[size_t(t)] = std::max(std::fabs((double(q->takenU) - p->takenU) / sx - tx),
                                std::fabs((double(q->takenV) - p->takenV) / sy - ty));
    if (along)
    {
      const bool acrossX = std::fabs(tx) >= std::fabs(ty);
      const double got = acrossX ? (double(u[size_t(t)]) - u[size_t(t - 1)]) / sx : (double(v[size_t(t)]) - v[size_t(t - 1)]) / sy;
      const double want = acrossX ? tx : ty;
      (*along)[size_t(t)] = (got - want) * (want >= 0.0 ? 1.0 : -1.0);
    }
  }
  return true;
}

// Stage errors as real stages make them: Gaussian, sigma pixels per axis, not clipped.
ExperimentPlan stagePlan(uint32_t seed, float sigma, float scale)
{
  ExperimentPlan plan;
  plan.slices = {1, 2, 3};
  plan.tilesX = 3;
  plan.tilesY = 2;
  plan.tileWidth = 320;
  plan.tileHeight = 240;
  plan.overlapX = 64;  // 20 %
  plan.overlapY = 48;
  plan.scaleX = plan.scaleY = scale;
  plan.originX = float(1234.567 + 101.13 * seed);
  plan.originY = float(876.321 - 37.77 * seed);
  // Detail as fine as a photograph's: the optimizer alone finds such pairs only
  // within a few pixels.
  plan.texturePeriod = 8.0;
  plan.stageErrorSigmaPixels = sigma;
  plan.errorOnTile0 = true;
  plan.seed = seed;
  const char* source = std::getenv("VLN_REACH_SOURCE");
  if (source && *source) { plan.sourceImage = source; }
  return plan;
}

int envInt(const char* name, int fallback)
{
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// Adds up the signed errors along their axis of the pairs the run accepted
// (those it did not name), to tell whether the accepted pairs are pulled.
void sumAlongAccepted(const Aligned& a, const RunResult& r, double& sum, int& accepted)
{
  for (const VLNTestExperiment::SliceTruth& s : a.truth.slices)
  {
    std::vector<double> aligned, taken, along;
    std::string detail;
    ASSERT_TRUE(pairErrors(a, s.slice, 1.0, aligned, taken, detail, &along)) << detail;
    for (size_t t = 1; t < aligned.size(); ++t)
    {
      if (r.output.find(pairName(s.slice, int(t) - 1, int(t))) != std::string::npos) { continue; }
      sum += along[t];
      ++accepted;
    }
  }
}

// Every pair of every slice within a pixel of the truth or named as not aligned;
// a named pair keeps its offset as taken; the exit status says whether all were
// aligned. Prints one figure line per slice.
void checkEveryPairPlacedOrNamed(const Aligned& a, const RunResult& r, double factor, const std::string& what)
{
  int named = 0;
  for (const VLNTestExperiment::SliceTruth& s : a.truth.slices)
  {
    std::vector<double> aligned, taken;
    std::string detail;
    ASSERT_TRUE(pairErrors(a, s.slice, factor, aligned, taken, detail)) << detail;
    std::ostringstream figures;
    figures.precision(3);
    for (size_t t = 1; t < aligned.size(); ++t)
    {
      const bool isNamed = r.output.find(pairName(s.slice, int(t) - 1, int(t))) != std::string::npos;
      named += isNamed ? 1 : 0;
      figures << " " << t - 1 << "-" << t << ":" << aligned[t] << "/" << taken[t] << (isNamed ? "(named)" : "");
      if (isNamed)
      {
        EXPECT_NEAR(aligned[t], taken[t], 0.05) << what << " slice " << s.slice << " pair " << t - 1 << "-" << t
                                                << ": a pair not aligned keeps its stage offset";
      }
      else
      {
        EXPECT_LE(aligned[t], 1.0) << what << " slice " << s.slice << " pair " << t - 1 << "-" << t
                                   << " is off and not named\n" << r.output;
      }
    }
    std::cout << "[ figure ] " << what << " slice " << s.slice << " pair error aligned/as taken (px):" << figures.str()
              << std::endl;
  }
  EXPECT_EQ(r.exitCode, named > 0 ? 3 : 0) << what << "\n" << r.output;
}

} // namespace

// Gaussian stage errors of sigma 3 pixels (pairs start up to some 15 px off) on
// fine detail: every pair within a pixel of the truth or named.
TEST(SeamweldStageErrors, EveryPairWithinAPixelOrNamedAtSigma3)
{
  const int seeds = envInt("VLN_REACH_SEEDS", 3);
  for (int seed = 1; seed <= seeds; ++seed)
  {
    TempDir dir;
    const Aligned a = importOnly(dir, stagePlan(uint32_t(seed), 3.0f, 0.37f));
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    const RunResult r = seamweld(a, 1, 3);
    checkEveryPairPlacedOrNamed(a, r, 1.0, "seed " + std::to_string(seed));
  }
}

// The long measurement by hand (VLN_REACH_SWEEP=1, VLN_REACH_SEEDS, VLN_REACH_SOURCE):
// sigma 2, 3 and 5 at pixel sizes 0.05 to 2.5 um, plain, resized and cropped archives.
TEST(SeamweldStageErrors, SweepBySigmaPixelSizeAndImport)
{
  if (!std::getenv("VLN_REACH_SWEEP")) { GTEST_SKIP() << "a measurement: set VLN_REACH_SWEEP=1 to run it"; }
  const int seeds = envInt("VLN_REACH_SEEDS", 4);
  struct Import { const char* name; std::vector<std::string> options; double factor; };
  const Import imports[] = {{"plain", {}, 1.0}, {"resized 0.5", {"-z", "0.5"}, 0.5}, {"cropped", {"-c", "10", "20", "5", "5"}, 1.0}};
  for (float sigma : {2.0f, 3.0f, 5.0f})
  {
    for (float scale : {0.05f, 0.37f, 1.0f, 2.5f})
    {
      for (const Import& im : imports)
      {
        for (int seed = 1; seed <= seeds; ++seed)
        {
          TempDir dir;
          const Aligned a = importOnly(dir, stagePlan(uint32_t(seed), sigma, scale), im.options);
          ASSERT_TRUE(a.failure.empty()) << a.failure;
          const RunResult r = seamweld(a, 1, 3);
          std::ostringstream what;
          what << "sigma " << sigma << " " << scale << " um/px " << im.name << " seed " << seed;
          // A crop moves each tile's content, not its stored position: the truth
          // of a cropped archive is the plain one's.
          checkEveryPairPlacedOrNamed(a, r, im.factor, what.str());
        }
      }
    }
  }
}

// Camera noise of 5 grey levels on every tile of a low-contrast specimen (the
// texture at a seventh of its gain): the overlaps of a right pair correlate far
// below 0.8, yet every pair is a match, placed within a pixel, and the run ends
// with 0.
TEST(SeamweldNoise, NoRightPairIsRefusedWhereTheNoiseIsAsLargeAsTheContrast)
{
  TempDir dir;
  ExperimentPlan plan = stagePlan(7, 3.0f, 0.37f);
  plan.textureContrast = 0.2;
  plan.tileNoiseGrey = 5.0f;
  const Aligned a = importOnly(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  const RunResult r = seamweld(a, 1, 3);
  EXPECT_EQ(r.output.find("was not aligned"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("15 of 15 tile pairs"), std::string::npos) << r.output;
  checkEveryPairPlacedOrNamed(a, r, 1.0, "noise 5 on contrast 6");
}

// A camera gives its tiles exposures that differ by some per cent, and an
// objective darkens each tile toward its corners (here by 30 %): on a smooth
// specimen under noise, mean squares on the raw grey values walked pairs off
// their match to where the brightness differed least, and pulled the rest
// together along their axis. Every pair is now within a pixel of the truth or
// named, and the accepted pairs are not pulled.
TEST(SeamweldExposure, TilesOfDifferentBrightnessAndShadedAreRightOrNamedAndNotPulled)
{
  TempDir dir;
  ExperimentPlan plan = stagePlan(3, 3.0f, 0.37f);
  plan.slices = {1, 2, 3, 4};
  plan.tileWidth = 160;
  plan.tileHeight = 120;
  plan.overlapX = 32;
  plan.overlapY = 24;
  plan.texturePeriod = 48.0;
  plan.tileNoiseGrey = 2.0f;
  plan.exposureSigma = 0.1;
  plan.shading = 0.3;
  const Aligned a = importOnly(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  const RunResult r = seamweld(a, 1, 4);
  checkEveryPairPlacedOrNamed(a, r, 1.0, "exposure 0.1, shading 0.3");
  double sum = 0.0;
  int accepted = 0;
  sumAlongAccepted(a, r, sum, accepted);
  ASSERT_GE(accepted, 12) << r.output;
  std::cout << "[ figure ] exposure and shading: " << accepted << " pairs accepted, mean error along their axis "
            << sum / accepted << " px" << std::endl;
  EXPECT_LE(std::fabs(sum / accepted), 0.05) << "accepted pairs are pulled along their axis";
}

// Strong exposure differences (gains from N(1, 0.15)) and an objective that
// darkens the corners by 40 %, on specimens of low and of full contrast under
// camera noise: on the raw tiles the correlation of low-contrast overlaps fell at
// the match and wrong shifts correlated best. Each slice's tiles are brought to
// one brightness from all its pairs first: every pair is aligned, within a
// pixel of the truth, and the accepted pairs are not pulled along their axis.
TEST(SeamweldExposure, StronglyShadedTilesOfUnlikeExposureAreAllAligned)
{
  const struct
  {
    uint32_t seed;
    double contrast, period;
    float noise;
  } cases[] = {{4, 0.3, 24.0, 2.0f}, {7, 1.4, 12.0, 5.0f}};
  for (const auto& c : cases)
  {
    TempDir dir;
    ExperimentPlan plan = stagePlan(c.seed, 5.0f, 0.37f);
    plan.tileWidth = 160;
    plan.tileHeight = 120;
    plan.overlapX = 24;
    plan.overlapY = 18;
    plan.texturePeriod = c.period;
    plan.textureContrast = c.contrast;
    plan.tileNoiseGrey = c.noise;
    plan.exposureSigma = 0.15;
    plan.shading = 0.4;
    const std::string what = "contrast " + std::to_string(c.contrast) + ", seed " + std::to_string(c.seed);
    const Aligned a = importOnly(dir, plan);
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    const RunResult r = seamweld(a, 1, 3);
    EXPECT_EQ(r.output.find("was not aligned"), std::string::npos) << what << "\n" << r.output;
    EXPECT_NE(r.output.find("15 of 15 tile pairs"), std::string::npos) << what << "\n" << r.output;
    EXPECT_NE(r.output.find("tiles brought to one brightness"), std::string::npos) << what << "\n" << r.output;
    checkEveryPairPlacedOrNamed(a, r, 1.0, what);
    double sum = 0.0;
    int accepted = 0;
    sumAlongAccepted(a, r, sum, accepted);
    ASSERT_GT(accepted, 0) << what;
    std::cout << "[ figure ] " << what << ": mean error along the pairs' axis " << sum / accepted << " px" << std::endl;
    EXPECT_LE(std::fabs(sum / accepted), 0.05) << what << ": the pairs are pulled along their axis";
  }
}

// A camera's tiles lie at fractional offsets of each other: 4 slices of 3 x 3
// tiles of 160 x 120 with thin overlaps (24 x 18 pixels), each tile cut at a
// fraction of a pixel of its own, pixels of 0.37 x 0.41 um, stage errors of
// sigma 4 pixels and camera noise of 3 grey levels. Every pair is a match and
// lies within 0.1 px of its fractional offset.
TEST(SeamweldStageErrors, TilesAtFractionalOffsetsArePlacedWhereTheyLie)
{
  TempDir dir;
  ExperimentPlan plan = stagePlan(5, 4.0f, 0.37f);
  plan.scaleY = 0.41f;
  plan.slices = {1, 2, 3, 4};
  plan.tilesX = 3;
  plan.tilesY = 3;
  plan.tileWidth = 160;
  plan.tileHeight = 120;
  plan.overlapX = 24;
  plan.overlapY = 18;
  plan.tileNoiseGrey = 3.0f;
  plan.fractionalTiles = true;
  const Aligned a = importOnly(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  const RunResult r = seamweld(a, 1, 4);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("32 of 32 tile pairs"), std::string::npos) << r.output;
  double worst = 0.0;
  int betweenPixels = 0;
  for (const VLNTestExperiment::SliceTruth& s : a.truth.slices)
  {
    std::vector<double> aligned, taken;
    std::string detail;
    ASSERT_TRUE(pairErrors(a, s.slice, 1.0, aligned, taken, detail)) << detail;
    for (size_t t = 1; t < aligned.size(); ++t)
    {
      EXPECT_LE(aligned[t], 0.1) << "slice " << s.slice << " pair " << t - 1 << "-" << t;
      worst = std::max(worst, aligned[t]);
      const VLNTestExperiment::TileTruth* p = a.truth.tile(s.slice, int(t) - 1);
      const VLNTestExperiment::TileTruth* q = a.truth.tile(s.slice, int(t));
      const double fx = std::fabs(q->fractionX - p->fractionX), fy = std::fabs(q->fractionY - p->fractionY);
      betweenPixels += std::min(fx, 1.0 - fx) > 0.2 || std::min(fy, 1.0 - fy) > 0.2 ? 1 : 0;
    }
  }
  std::cout << "[ figure ] tiles at fractional offsets: worst pair " << worst << " px" << std::endl;
  EXPECT_GE(betweenPixels, 16) << "the fixture must hold pairs far from whole-pixel offsets";
}

// Thin overlaps (32 x 24 pixels of 160 x 120 tiles) and stage errors of sigma 8
// pixels, and in ten slices tile 2 taken 60 to 87 pixels right of where it lies:
// farther than any stage error the search takes, so that the best shift searched
// for pair 1-2 is not the match (pair 2-3 no longer overlaps as taken). Every
// pair is placed within a pixel or named (then it keeps its stage offset); the
// pairs of the moved tiles are named.
TEST(SeamweldStageErrors, ThinOverlapsPlaceEveryPairOrNameIt)
{
  TempDir dir;
  ExperimentPlan plan = stagePlan(11, 8.0f, 0.37f);
  plan.slices.clear();
  for (int s = 1; s <= 40; ++s) { plan.slices.push_back(s); }
  plan.tilesX = 2;
  plan.tilesY = 2;
  plan.tileWidth = 160;
  plan.tileHeight = 120;
  plan.overlapX = 32;
  plan.overlapY = 24;
  Aligned a = importOnly(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  {
    const hid_t id = H5Fopen(a.archive.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(id, 0);
    for (int slice = 1; slice <= 10; ++slice)
    {
      const std::string tile = "/Data/" + std::to_string(slice) + "/2/Zeiss Image";
      const float moved = float(57 + 3 * slice) * plan.scaleX;
      float u = 0.0f;
      ASSERT_GE(H5Lite::readScalarAttribute(id, tile, "ImageOrgCoordinateU", u), 0);
      EXPECT_GE(H5Lite::writeScalarAttribute(id, tile, "ImageOrgCoordinateU", u + moved), 0);
      for (VLNTestExperiment::TileTruth& t : a.truth.tiles)
      {
        if (t.slice == slice && t.index == 2) { t.takenU += moved; }
      }
    }
    H5Fclose(id);
  }
  const RunResult r = seamweld(a, 1, 40);
  checkEveryPairPlacedOrNamed(a, r, 1.0, "thin overlaps");
  // Pair 1-2 taken farther off than a third of the tile (53 px) and a few
  // pixels more is past the search, however the stage error falls.
  int pastTheSearch = 0;
  for (int slice = 1; slice <= 10; ++slice)
  {
    std::vector<double> aligned, taken;
    std::string detail;
    ASSERT_TRUE(pairErrors(a, slice, 1.0, aligned, taken, detail)) << detail;
    if (taken[2] > 56.0)
    {
      ++pastTheSearch;
      EXPECT_NE(r.output.find(pairName(slice, 1, 2) + "no match"), std::string::npos)
        << "slice " << slice << "\n" << r.output;
    }
    EXPECT_NE(r.output.find(pairName(slice, 2, 3) + "the tiles do not overlap"), std::string::npos)
      << "slice " << slice;
  }
  EXPECT_GE(pastTheSearch, 5) << "the fixture must hold pairs past the search";
}

// A position as taken that is no number: the slice is left out and named with the
// tile, the attribute and the value; the other slices are aligned; exit 3; no
// conversion of NaN to an integer anywhere (the sanitizer build stops on one).
TEST(SeamweldStageErrors, APositionAsTakenThatIsNoNumberLeavesItsSliceOut)
{
  TempDir dir;
  ExperimentPlan plan = stagePlan(4, 1.0f, 0.5f);
  Aligned a = importOnly(dir, plan);
  ASSERT_TRUE(a.failure.empty()) << a.failure;
  {
    const hid_t id = H5Fopen(a.archive.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(id, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_GE(H5Lite::writeScalarAttribute(id, "/Data/2/1/Zeiss Image", "ImageOrgCoordinateU", nan), 0);
    H5Fclose(id);
  }
  const RunResult r = seamweld(a, 1, 3);
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_NE(r.output.find("Slice 2 cannot be used: its tile 1's \"ImageOrgCoordinateU\" is nan (not a finite number)"),
            std::string::npos)
    << r.output;
  EXPECT_NE(r.output.find("1 of 3 slices were left out"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
  for (int slice : {1, 3})
  {
    std::vector<double> aligned, taken;
    std::string detail;
    ASSERT_TRUE(pairErrors(a, slice, 1.0, aligned, taken, detail)) << detail;
    for (size_t t = 1; t < aligned.size(); ++t) { EXPECT_LE(aligned[t], 0.25) << "slice " << slice << " pair " << t; }
  }
}

// Tiles that do not overlap, and a tile without structure (all black, over the
// mount beside the specimen): their pairs are named and keep the stage offset,
// the slice's other pairs are aligned and written back, the run ends with 3, and
// a rerun with the same restart file names them again instead of calling the
// slice aligned.
TEST(SeamweldStageErrors, PairsWithoutAMatchArePlacedByTheStageAndNamed)
{
  struct Case
  {
    const char* what;
    int uniformTile;     // -1: none
    float movedMicrons;  // tile 2's position as taken moved down by this much
    std::vector<std::pair<int, int>> named;
    const char* reason;
  };
  const Case cases[] = {
    {"apart", -1, 1000.0f, {{1, 2}, {2, 3}}, "the tiles do not overlap"},
    {"uniform", 3, 0.0f, {{2, 3}, {3, 4}}, "tile 3 has no structure where the tiles overlap"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ExperimentPlan plan = stagePlan(6, 1.5f, 0.37f);
    plan.slices = {1, 2};
    if (c.uniformTile >= 0) { plan.uniformTiles.insert({1, c.uniformTile}); }
    Aligned a = importOnly(dir, plan);
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    if (c.movedMicrons != 0.0f)
    {
      const hid_t id = H5Fopen(a.archive.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
      ASSERT_GE(id, 0);
      float v = 0.0f;
      ASSERT_GE(H5Lite::readScalarAttribute(id, "/Data/1/2/Zeiss Image", "ImageOrgCoordinateV", v), 0);
      EXPECT_GE(H5Lite::writeScalarAttribute(id, "/Data/1/2/Zeiss Image", "ImageOrgCoordinateV", v + c.movedMicrons), 0);
      H5Fclose(id);
      // The truth follows the stage: tile 2's position as taken is off by that much.
      for (VLNTestExperiment::TileTruth& t : a.truth.tiles)
      {
        if (t.slice == 1 && t.index == 2) { t.takenV += c.movedMicrons; }
      }
    }
    for (int round = 0; round < 2; ++round)
    {
      const RunResult r = seamweld(a, 1, 2);
      EXPECT_EQ(r.exitCode, 3) << r.output;
      for (const auto& p : c.named)
      {
        EXPECT_NE(r.output.find(pairName(1, p.first, p.second) + c.reason), std::string::npos) << r.output;
      }
      EXPECT_NE(r.output.find("2 of 10 tile pairs were not aligned"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("were aligned"), std::string::npos) << r.output;
      checkEveryPairPlacedOrNamed(a, r, 1.0, std::string(c.what) + (round ? " rerun" : ""));
      std::vector<TilePairRecord> records;
      ASSERT_TRUE(readTilePairs(a.restart, records));
      for (const TilePairRecord& rec : records)
      {
        bool isNamed = false;
        for (const auto& p : c.named) { isNamed = isNamed || (rec.slice == 1 && rec.movingTile == p.second); }
        EXPECT_EQ(rec.complete, isNamed ? 0 : 1) << "slice " << rec.slice << " pair " << rec.movingTile;
      }
    }
  }
}
