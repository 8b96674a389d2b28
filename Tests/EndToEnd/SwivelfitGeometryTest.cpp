// The real Swivelfit where pixels and microns meet: archives at pixel sizes
// that floats do not hold exactly, with frame origins of arbitrary decimals,
// register every pair with the same angles as at 0.5 um per pixel; and one
// experiment imported plain, resized and cropped, aligned by the real
// Seamweld and Swivelfit, gives the same angles in every archive, because the
// registration keeps to where both slices' tiles hold pixels.
#include "EndToEndSupport.h"

#include "Support/Archives/SyntheticArchive.h"
#include "Support/Experiment/SampleExperiment.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

using namespace E2E;

namespace
{

const char* kRecord = "Zeiss Image";
const int kTimeLimitSeconds = 600;

std::vector<std::string> swivelfitArgs(const std::string& archive, const std::string& restart, int first,
                                       int last)
{
  return {program("Swivelfit"), "-i", archive, "-r", kRecord, "-s", std::to_string(first), "-e",
          std::to_string(last), "-t", "2", "-R", restart};
}

// Four slices of 2 x 2 tiles, each turned against the one before about a
// centre of its own, at `scale` microns per pixel from a frame origin that no
// float holds exactly. The texture is in pixels, so every pixel size shows the
// same images.
VLNTest::SyntheticArchiveSpec turnedSlices(float scale)
{
  VLNTest::SyntheticArchiveSpec spec;
  spec.slices = 4;
  spec.firstSlice = 1;
  spec.nx = 2;
  spec.ny = 2;
  spec.tileWidth = 160;
  spec.tileHeight = 120;
  spec.scale = scale;
  spec.originX = 1234.567;
  spec.originY = 876.321;
  const double angles[3] = {0.006, -0.009, 0.004};
  const double centres[3][2] = {{60.0, 70.0}, {230.0, 40.0}, {130.0, 180.0}};  // pixels
  spec.rotations.resize(3);
  for (int k = 0; k < 3; ++k)
  {
    spec.rotations[k].angleRadians = angles[k];
    spec.rotations[k].centreX = spec.originX + centres[k][0] * scale;
    spec.rotations[k].centreY = spec.originY + centres[k][1] * scale;
  }
  return spec;
}

struct PixelSizeRun
{
  float scale = 0.0f;
  RunResult run;
  std::vector<SlicePairRecord> pairs;
  bool pairsRead = false;
  std::vector<float> angles;  // slices 2..4
  std::vector<double> truth;
};

PixelSizeRun registerAt(const TempDir& dir, float scale)
{
  PixelSizeRun r;
  r.scale = scale;
  std::ostringstream name;
  name << "scale" << scale;
  const std::string archive = dir / (name.str() + ".h5");
  const std::string restart = dir / (name.str() + "_Swivelfit.dat");
  const VLNTest::SyntheticArchiveTruth truth = VLNTest::writeSyntheticArchive(archive, turnedSlices(scale));
  r.run = run(swivelfitArgs(archive, restart, 1, 4), kTimeLimitSeconds);
  r.pairsRead = readSlicePairs(restart, r.pairs);
  for (int slice = 2; slice <= 4; ++slice)
  {
    float angle = NAN, cx = 0.0f, cy = 0.0f;
    readSliceRotation(archive, slice, angle, cx, cy);
    r.angles.push_back(angle);
    r.truth.push_back(truth.slice(slice).angleRadians);
  }
  return r;
}

} // namespace

// Every pair registers at each pixel size, within half a milliradian of the
// planted angle and within a tenth of a milliradian of what 0.5 um per pixel,
// where every value is exact in a float, gives.
TEST(SwivelfitPixelSizes, EveryPairRegistersWithTheAnglesOfHalfAMicron)
{
  TempDir dir;
  const PixelSizeRun exact = registerAt(dir, 0.5f);
  ASSERT_EQ(exact.run.exitCode, 0) << exact.run.output;
  for (float scale : {0.1234f, 0.3f, 0.37f, 1.0f, 0.5f})
  {
    const PixelSizeRun r = scale == 0.5f ? exact : registerAt(dir, scale);
    EXPECT_EQ(r.run.exitCode, 0) << scale << " um/px\n" << r.run.output;
    EXPECT_EQ(countLines(r.run.output, "could not be assembled"), 0) << scale << " um/px\n" << r.run.output;
    ASSERT_TRUE(r.pairsRead) << scale;
    ASSERT_EQ(r.pairs.size(), 3u) << scale;
    int registered = 0;
    for (const SlicePairRecord& p : r.pairs) { registered += p.complete == 1 ? 1 : 0; }
    EXPECT_EQ(registered, 3) << scale << " um/px";
    std::ostringstream figures;
    figures << std::setprecision(6) << "[ figure ] " << scale << " um/px: " << registered << " of 3 pairs registered;";
    for (size_t k = 0; k < r.angles.size(); ++k)
    {
      figures << " slice " << k + 2 << " " << r.angles[k] << " rad (planted " << r.truth[k] << ")";
      EXPECT_NEAR(r.angles[k], r.truth[k], 0.0005) << scale << " um/px, slice " << k + 2;
      EXPECT_NEAR(r.angles[k], exact.angles[k], 0.0001) << scale << " um/px, slice " << k + 2;
    }
    std::cout << figures.str() << std::endl;
  }
}

namespace
{

struct Variant
{
  const char* name;
  std::vector<std::string> importOptions;
  bool cropped;
};

const Variant kVariants[] = {
  {"plain", {}, false},
  {"resized50", {"-z", "0.5"}, false},
  {"cropped", {"-c", "10", "20", "5", "5"}, true},
  {"cropped15", {"-c", "15", "15", "15", "15"}, true},
};
const int kVariantCount = 4;

// Relative angles planted between slices 1/2 and 2/3.
const double kPlanted[2] = {0.005236, -0.0035};

struct Aligned
{
  std::string archive, restart;
  RunResult importRun, seamweldRun, swivelfitRun;
  float angles[2] = {NAN, NAN};
  SwivelfitTable::Pointer pairs;
};

struct Experiment
{
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
  Aligned aligned[kVariantCount];
  std::string setupError;
};

Experiment* g_experiment = nullptr;

// The overlap of two slices' frames, as the archive gives it: origin in
// microns and size in pixels of the fixed slice.
bool frameOverlap(const std::string& archive, int fixedSlice, int movingSlice, float origin[2], int64_t pixels[2])
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file) { return false; }
  VLNSliceInfo::Pointer info[2] = {VLNSliceInfo::New(), VLNSliceInfo::New()};
  const int slices[2] = {fixedSlice, movingSlice};
  for (int k = 0; k < 2; ++k)
  {
    info[k]->sliceNumber = slices[k];
    const std::string path = "/" + file->getDataModel()->getDataRoot() + std::to_string(slices[k]);
    if (VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), path, info[k]) < 0) { return false; }
  }
  VLNFrame::Pointer overlap = info[0]->getVLNFrame()->getIntersection(info[1]->getVLNFrame());
  if (!overlap) { return false; }
  float size[2] = {0.0f, 0.0f}, scale[2] = {0.0f, 0.0f};
  overlap->getOrigin(origin);
  overlap->getSize(size);
  info[0]->getScaleFactor(scale);
  return VLNPixelGrid::pixelCount(size[0], scale[0], pixels[0]) && VLNPixelGrid::pixelCount(size[1], scale[1], pixels[1]);
}

class SwivelfitCroppedArchive : public ::testing::TestWithParam<int>
{
protected:
  static void SetUpTestSuite()
  {
    g_experiment = new Experiment;
    Experiment& e = *g_experiment;
    VLNTestExperiment::ExperimentPlan& p = e.plan;
    p.folder = e.dir / "experiment";
    p.slices = {1, 2, 3};
    p.tilesX = 3;
    p.tilesY = 2;
    p.tileWidth = 256;
    p.tileHeight = 192;
    p.overlapX = 56;
    p.overlapY = 40;
    p.scaleX = p.scaleY = 0.5f;
    p.stageErrorMicrons = 1.5f;
    p.seed = 23;
    // Absolute angles about a centre away from the mosaic's middle.
    const double degrees = 180.0 / 3.141592653589793;
    p.rotationDegrees = {{2, kPlanted[0] * degrees}, {3, (kPlanted[0] + kPlanted[1]) * degrees}};
    p.rotationCentreX = 230.0;
    p.rotationCentreY = 150.0;
    if (VLNTestExperiment::makeExperiment(p) != 0)
    {
      e.setupError = "the generator failed";
      return;
    }
    for (int k = 0; k < kVariantCount; ++k)
    {
      Aligned& a = e.aligned[k];
      a.archive = e.dir / (std::string(kVariants[k].name) + ".h5");
      a.restart = e.dir / (std::string(kVariants[k].name) + "_Swivelfit.dat");
      std::vector<std::string> args = {program("vln-import"), "-f", p.folder + "/" + p.vlrName, "-o", a.archive};
      args.insert(args.end(), kVariants[k].importOptions.begin(), kVariants[k].importOptions.end());
      a.importRun = run(args, kTimeLimitSeconds);
      if (a.importRun.exitCode != 0)
      {
        e.setupError = std::string("vln-import ") + kVariants[k].name + " failed:\n" + a.importRun.output;
        return;
      }
      a.seamweldRun = run({program("Seamweld"), "-i", a.archive, "-r", kRecord, "-s", "1", "-e", "3", "-t", "2", "-R",
                           e.dir / (std::string(kVariants[k].name) + "_Seamweld.dat")},
                          kTimeLimitSeconds);
      a.swivelfitRun = run(swivelfitArgs(a.archive, a.restart, 1, 3), kTimeLimitSeconds);
      for (int slice = 2; slice <= 3; ++slice)
      {
        float cx = 0.0f, cy = 0.0f;
        readSliceRotation(a.archive, slice, a.angles[slice - 2], cx, cy);
      }
      a.pairs = SwivelfitTable::ReadFromFile(a.restart);
      std::cout << "[ figure ] " << kVariants[k].name << std::setprecision(9) << ": slice 2 " << a.angles[0]
                << " rad, slice 3 " << a.angles[1] << " rad (planted " << kPlanted[0] << ", " << kPlanted[1]
                << ")" << std::endl;
    }
  }

  static void TearDownTestSuite()
  {
    delete g_experiment;
    g_experiment = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(g_experiment->setupError.empty()) << g_experiment->setupError; }
};

} // namespace

TEST_P(SwivelfitCroppedArchive, AnglesAreThePlainArchives)
{
  const Variant& variant = kVariants[GetParam()];
  const Aligned& a = g_experiment->aligned[GetParam()];
  const Aligned& plain = g_experiment->aligned[0];
  ASSERT_EQ(a.seamweldRun.exitCode, 0) << a.seamweldRun.output;
  ASSERT_EQ(a.swivelfitRun.exitCode, 0) << a.swivelfitRun.output;
  for (int k = 0; k < 2; ++k)
  {
    EXPECT_NEAR(a.angles[k], plain.angles[k], 0.0001) << variant.name << " slice " << k + 2;
    EXPECT_NEAR(a.angles[k], kPlanted[k], 0.0005) << variant.name << " slice " << k + 2;
  }
}

// Where the tiles cover their slices' frames, the pair is registered over the
// frames' whole overlap, as it always was, and so gives the same angles to the
// last bit; only the crop's bands are left out.
TEST_P(SwivelfitCroppedArchive, OnlyTheCropsBandsAreLeftOut)
{
  const Variant& variant = kVariants[GetParam()];
  const Aligned& a = g_experiment->aligned[GetParam()];
  ASSERT_TRUE(a.pairs) << a.restart;
  for (int fixed = 1; fixed <= 2; ++fixed)
  {
    const SwivelfitData::Pointer p = a.pairs->findSwivelfitData(fixed);
    ASSERT_TRUE(p) << fixed;
    float origin[2] = {0.0f, 0.0f};
    int64_t pixels[2] = {0, 0};
    ASSERT_TRUE(frameOverlap(a.archive, fixed, fixed + 1, origin, pixels));
    if (!variant.cropped)
    {
      EXPECT_EQ(float(p->fixedOrigin[0]), origin[0]) << variant.name << " pair " << fixed;
      EXPECT_EQ(float(p->fixedOrigin[1]), origin[1]) << variant.name << " pair " << fixed;
      EXPECT_EQ(p->intersectedImageWidth, pixels[0]) << variant.name << " pair " << fixed;
      EXPECT_EQ(p->intersectedImageHeight, pixels[1]) << variant.name << " pair " << fixed;
    }
    else
    {
      // A band of at least 5 pixels (10 microscope pixels cut on the left) on each side.
      EXPECT_GE(p->fixedOrigin[0] - origin[0], 5 * p->scaling) << variant.name << " pair " << fixed;
      EXPECT_GE(p->fixedOrigin[1] - origin[1], 2 * p->scaling) << variant.name << " pair " << fixed;
      EXPECT_LE(p->intersectedImageWidth, pixels[0] - 10) << variant.name << " pair " << fixed;
      EXPECT_LE(p->intersectedImageHeight, pixels[1] - 4) << variant.name << " pair " << fixed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SwivelfitCroppedArchive, ::testing::Range(0, kVariantCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kVariants[info.param].name);
                         });
