// One experiment imported plain, resized to 50 % and cropped by uneven insets,
// each archive aligned by the real Seamweld: every pair registers in every
// archive, and the aligned tile positions (relative to tile 0) and the slice's
// aligned size agree with the plain archive's in stored pixels. The tiles of
// the resized and cropped archives keep the microscope's "ImageWidth" and
// "ImageHeight", so this catches an aligner that sizes its reads from them.
#include "EndToEndSupport.h"

#include "Support/Experiment/SampleExperiment.h"

#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "VLN/SliceModel/VLNSliceInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;
using VLNTestExperiment::ExperimentTruth;

namespace
{

struct Variant
{
  const char* name;
  std::vector<std::string> importOptions;
  double factor;      // stored pixels per microscope pixel
  int insets[4];      // left, right, top, bottom, microscope pixels
};

const Variant kVariants[] = {
  {"plain", {}, 1.0, {0, 0, 0, 0}},
  {"resized50", {"-z", "0.5"}, 0.5, {0, 0, 0, 0}},
  {"cropped", {"-c", "10", "20", "5", "5"}, 1.0, {10, 20, 5, 5}},
};
const int kVariantCount = 3;

struct Aligned
{
  RunResult importRun, seamweldRun;
  std::string archive, restart;
  std::vector<TilePairRecord> pairs;
  bool pairsRead = false;
};

struct Experiment
{
  TempDir dir;
  ExperimentPlan plan;
  ExperimentTruth truth;
  Aligned aligned[kVariantCount];
  std::string setupError;
};

Experiment* g_experiment = nullptr;

// The slice's pixel size and scale factor as the archive holds them.
bool sliceSize(const std::string& archive, int slice, int pixels[2], float scale[2])
{
  IDataFile::Pointer file = H5DVXDataFile::OpenFile(archive, true);
  if (!file) { return false; }
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  const std::string path = "/" + file->getDataModel()->getDataRoot() + std::to_string(slice);
  if (VLNSliceInfo::ReadMinimalSliceInfo(file->getFileId(), path, info) < 0) { return false; }
  info->getImagePixelDimensions(pixels);
  info->getScaleFactor(scale);
  return true;
}

class CroppedResizedAlign : public ::testing::TestWithParam<int>
{
protected:
  static void SetUpTestSuite()
  {
    g_experiment = new Experiment;
    Experiment& e = *g_experiment;
    ExperimentPlan& p = e.plan;
    p.folder = e.dir / "experiment";
    p.slices = {1, 2};
    p.tilesX = 3;
    p.tilesY = 2;
    p.tileWidth = 256;
    p.tileHeight = 192;
    p.overlapX = 56;  // 26 left once the crop takes 30 columns off each tile
    p.overlapY = 40;
    p.scaleX = p.scaleY = 0.5f;
    p.stageErrorMicrons = 1.5f;  // up to 3 microscope pixels per axis
    p.seed = 23;
    if (VLNTestExperiment::makeExperiment(p, &e.truth) != 0)
    {
      e.setupError = "the generator failed";
      return;
    }
    for (int k = 0; k < kVariantCount; ++k)
    {
      Aligned& a = e.aligned[k];
      a.archive = e.dir / (std::string(kVariants[k].name) + ".h5");
      a.restart = e.dir / (std::string(kVariants[k].name) + "_Seamweld.dat");
      std::vector<std::string> args = {program("vln-import"), "-f", p.folder + "/" + p.vlrName, "-o",
                                       a.archive};
      args.insert(args.end(), kVariants[k].importOptions.begin(), kVariants[k].importOptions.end());
      a.importRun = run(args);
      if (a.importRun.exitCode != 0)
      {
        e.setupError = std::string("vln-import ") + kVariants[k].name + " failed:\n" + a.importRun.output;
        return;
      }
      a.seamweldRun = run({program("Seamweld"), "-i", a.archive, "-r", "Zeiss Image", "-s", "1", "-e", "2",
                           "-t", "2", "-R", a.restart});
      a.pairsRead = readTilePairs(a.restart, a.pairs);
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

TEST_P(CroppedResizedAlign, EveryPairRegisters)
{
  const Aligned& a = g_experiment->aligned[GetParam()];
  EXPECT_EQ(a.seamweldRun.exitCode, 0) << a.seamweldRun.output;
  EXPECT_EQ(countLines(a.seamweldRun.output, "Could not read image data"), 0) << a.seamweldRun.output;
  ASSERT_TRUE(a.pairsRead) << a.restart;
  const ExperimentTruth& truth = g_experiment->truth;
  const size_t expected = truth.slices.size() * size_t(truth.tilesX * truth.tilesY - 1);
  ASSERT_EQ(a.pairs.size(), expected);
  for (const TilePairRecord& r : a.pairs)
  {
    EXPECT_EQ(r.complete, 1) << "slice " << r.slice << " pair " << r.fixedTile << "-" << r.movingTile;
  }
}

TEST_P(CroppedResizedAlign, TilePositionsAgreeWithThePlainArchiveInStoredPixels)
{
  const int k = GetParam();
  const Variant& variant = kVariants[k];
  const ExperimentTruth& truth = g_experiment->truth;
  const int count = truth.tilesX * truth.tilesY;
  // Microns per stored pixel: the import divides the scale factor by the resize factor.
  const double stored = truth.scaleX / variant.factor;
  for (const VLNTestExperiment::SliceTruth& s : truth.slices)
  {
    std::vector<float> pu, pv, u, v;
    std::string error;
    ASSERT_TRUE(readAlignedCentres(g_experiment->aligned[0].archive, s.slice, count, pu, pv, &error)) << error;
    ASSERT_TRUE(readAlignedCentres(g_experiment->aligned[k].archive, s.slice, count, u, v, &error)) << error;
    // Against the plain archive, and against the truth, so that positions left
    // as taken (which all archives share) do not pass.
    const VLNTestExperiment::TileTruth* t0 = truth.tile(s.slice, 0);
    double worst = 0.0, worstTruth = 0.0;
    std::ostringstream detail;
    for (int t = 1; t < count; ++t)
    {
      const double du = double(u[t]) - u[0], dv = double(v[t]) - v[0];
      const double dx = (du - (double(pu[t]) - pu[0])) / stored;
      const double dy = (dv - (double(pv[t]) - pv[0])) / stored;
      const VLNTestExperiment::TileTruth* tt = truth.tile(s.slice, t);
      const double tx = (du - (tt->pixelX - t0->pixelX) * double(truth.scaleX)) / stored;
      const double ty = (dv - (tt->pixelY - t0->pixelY) * double(truth.scaleY)) / stored;
      detail << " tile " << t << ": (" << dx << ", " << dy << ") truth (" << tx << ", " << ty << ")";
      worst = std::max(worst, std::max(std::fabs(dx), std::fabs(dy)));
      worstTruth = std::max(worstTruth, std::max(std::fabs(tx), std::fabs(ty)));
    }
    EXPECT_LE(worst, 0.5) << variant.name << " slice " << s.slice << ", stored pixels:" << detail.str();
    EXPECT_LE(worstTruth, 0.5) << variant.name << " slice " << s.slice << ", stored pixels:" << detail.str();
    std::cout << variant.name << " slice " << s.slice << " largest difference " << worst
              << " stored pixels from the plain archive, " << worstTruth << " from the truth;"
              << detail.str() << std::endl;
  }
}

// The aligned slice size is measured from tile 0's edges in the stored image's
// pixels: the plain size times the resize factor, less the insets.
TEST_P(CroppedResizedAlign, AlignedSliceSizeIsInStoredPixels)
{
  const int k = GetParam();
  const Variant& variant = kVariants[k];
  for (const VLNTestExperiment::SliceTruth& s : g_experiment->truth.slices)
  {
    int plain[2] = {0, 0}, got[2] = {0, 0};
    float plainScale[2] = {0.0f, 0.0f}, scale[2] = {0.0f, 0.0f};
    ASSERT_TRUE(sliceSize(g_experiment->aligned[0].archive, s.slice, plain, plainScale));
    ASSERT_TRUE(sliceSize(g_experiment->aligned[k].archive, s.slice, got, scale));
    EXPECT_FLOAT_EQ(scale[0], float(plainScale[0] / variant.factor));
    const double expectedX = plain[0] * variant.factor - variant.insets[0] - variant.insets[1];
    const double expectedY = plain[1] * variant.factor - variant.insets[2] - variant.insets[3];
    // Each size is cut to whole pixels and rests on registered positions.
    EXPECT_NEAR(got[0], expectedX, 1.5) << variant.name << " slice " << s.slice;
    EXPECT_NEAR(got[1], expectedY, 1.5) << variant.name << " slice " << s.slice;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CroppedResizedAlign, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kVariants[info.param].name);
                         });
