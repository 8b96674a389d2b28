// The whole road on a generated experiment: vln-import, Seamweld, Swivelfit and
// Panoprint run as a user runs them, checked against the generator's truth (tile
// positions, slice angles, exported images); then Seamweld and Swivelfit runs are
// killed part-way, resumed from their restart files and compared with the
// uninterrupted road.
#include "EndToEndExperiment.h"

#include "Support/Experiment/SampleExperiment.h"
#include "Support/Swivelfit/SwivelfitReference.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <cctype>
#include <set>
#include <sstream>
#include <thread>

using namespace E2E;
using VLNTestExperiment::ExperimentPlan;

namespace
{

const int kFirst = 1;
const int kLast = 4;

// Volume of interest, in mosaic pixels of the generated slices. Its size and
// origin make the exporter's padded origin fall on the pixel grid.
const int kVoiX = 56, kVoiY = 32, kVoiW = 560, kVoiH = 280;

struct Road : ImportedExperiment
{
  TempDir dir;
  ExperimentPlan plan;
  std::string imported;        // the archive as the import left it
  std::string archive;         // after Seamweld and Swivelfit
  std::string tileRestart;
  std::string sliceRestart;
  std::string exportPrefix;
  RunResult seamweldRun, swivelfitRun, panoprintRun;
};

Road* g_road = nullptr;

std::vector<std::string> seamweldArgs(const std::string& archive, const std::string& restart, int threads)
{
  return alignCommand("Seamweld", archive, kFirst, kLast, restart, threads);
}

std::vector<std::string> swivelfitArgs(const std::string& archive, const std::string& restart, int threads)
{
  return alignCommand("Swivelfit", archive, kFirst, kLast, restart, threads);
}

class RoadTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    g_road = new Road;
    Road& r = *g_road;
    ExperimentPlan& p = r.plan;
    p.folder = r.dir / "experiment";
    p.slices = {1, 2, 3, 4};
    p.tilesX = 3;
    p.tilesY = 2;
    p.tileWidth = 256;
    p.tileHeight = 192;
    p.overlapX = 48;   // 18.75 %
    p.overlapY = 40;   // 20.8 %
    p.scaleX = p.scaleY = 0.5f;
    p.stageErrorMicrons = 1.5f;  // up to 3 pixels per axis
    p.seed = 11;
    // Relative angles +0.25, -0.2 and +0.3 degrees, below the worker's 1 degree limit.
    p.rotationDegrees = {{2, 0.25}, {3, 0.05}, {4, 0.35}};
    r.imported = r.dir / "imported.h5";
    r.archive = r.dir / "road.h5";
    r.tileRestart = r.dir / "road_Seamweld.dat";
    r.sliceRestart = r.dir / "road_Swivelfit.dat";
    r.exportPrefix = r.dir / "export/slice";

    if (!generateAndImport(p, r.imported, 0, r)) { return; }
    copyFile(r.imported, r.archive);
    r.seamweldRun = run(seamweldArgs(r.archive, r.tileRestart, 2));
    r.swivelfitRun = run(swivelfitArgs(r.archive, r.sliceRestart, 2));
    ::mkdir((r.dir / "export").c_str(), 0755);
    const double x0 = p.originX + kVoiX * p.scaleX, y0 = p.originY + kVoiY * p.scaleY;
    r.panoprintRun =
        run(exportCommand(r.archive, kFirst, kLast, r.exportPrefix, x0, y0, kVoiW * p.scaleX, kVoiH * p.scaleY));
  }

  static void TearDownTestSuite()
  {
    delete g_road;
    g_road = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(g_road->failure.empty()) << g_road->failure; }
};

// The whole-pixel shift (dx, dy) in -4..4 for which the export best matches the
// truth; a diagnostic for an export that sits off the pixel grid.
std::string bestShift(const std::vector<uint8_t>& got, int w, int h, const std::vector<uint8_t>& truth, int W,
                      int x0, int y0)
{
  double best = 1e30;
  int bx = 0, by = 0;
  for (int dy = -4; dy <= 4; ++dy)
  {
    for (int dx = -4; dx <= 4; ++dx)
    {
      double sum = 0.0;
      for (int y = 8; y < h - 8; y += 2)
      {
        for (int x = 8; x < w - 8; x += 2)
        {
          sum += std::abs(int(got[size_t(y) * w + x]) - int(truth[size_t(y0 + y + dy) * W + x0 + x + dx]));
        }
      }
      if (sum < best)
      {
        best = sum;
        bx = dx;
        by = dy;
      }
    }
  }
  return "(" + std::to_string(bx) + ", " + std::to_string(by) + ")";
}

} // namespace

TEST_F(RoadTest, SeamweldRecoversTilePositionsWithinAQuarterPixel)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.seamweldRun.exitCode, 0) << r.seamweldRun.output;
  ASSERT_NO_FATAL_FAILURE(expectTilesPlacedWithin(r.archive, r.truth, kFirst, kLast, 0.25, ""));
  // The stage errors were large enough that the import's positions fail the same test.
  std::string detail;
  EXPECT_GT(worstTileError(r.imported, r.truth, 2, detail), 0.5) << detail;
}

TEST_F(RoadTest, SwivelfitRecoversRelativeSliceAnglesWithinHalfAMilliradian)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.swivelfitRun.exitCode, 0) << r.swivelfitRun.output;
  std::vector<SlicePairRecord> pairs;
  ASSERT_TRUE(readSlicePairs(r.sliceRestart, pairs)) << r.sliceRestart;
  EXPECT_EQ(pairs.size(), size_t(kLast - kFirst));
  for (int slice = kFirst + 1; slice <= kLast; ++slice)
  {
    float angle = 99.0f, cx = 0.0f, cy = 0.0f;
    ASSERT_TRUE(readSliceRotation(r.archive, slice, angle, cx, cy)) << slice;
    // The stored angle turns slice n into slice n-1's frame, the truth's relative angle.
    const double want = r.truth.slice(slice)->relativeAngleRadians;
    std::cout << "[ figure ] slice " << slice << " angle " << angle << " rad, truth " << want << ", error "
              << angle - want << " rad; centre (" << cx << ", " << cy << ") truth ("
              << r.truth.slice(slice)->centreU << ", " << r.truth.slice(slice)->centreV << ")" << std::endl;
    EXPECT_NEAR(angle, want, 0.0005) << "slice " << slice << "\n" << r.swivelfitRun.output;
  }
  for (const SlicePairRecord& p : pairs)
  {
    EXPECT_EQ(p.complete, 1) << "pair " << p.fixedSlice << "/" << p.movingSlice;
    EXPECT_EQ(p.movingSlice, p.fixedSlice + 1);
  }
}

// What Swivelfit stored for every pair is what the reference registration
// finds on the same two mosaics, and within a hair of what the toolkit's own
// mean squares metric finds: the engine's metric keeps less and interpolates
// the moving gradient where the toolkit takes the nearest pixel's.
TEST_F(RoadTest, SwivelfitStoresTheReferenceAnglesAndCentres)
{
  const Road& r = *g_road;
  ASSERT_EQ(r.swivelfitRun.exitCode, 0) << r.swivelfitRun.output;
  std::vector<SlicePairRecord> pairs;
  ASSERT_TRUE(readSlicePairs(r.sliceRestart, pairs)) << r.sliceRestart;
  ASSERT_EQ(pairs.size(), size_t(kLast - kFirst));
  for (const SlicePairRecord& p : pairs)
  {
    VLNTestSwivelfit::PairMosaics mosaics = VLNTestSwivelfit::loadPairMosaics(r.archive, p.fixedSlice, p.movingSlice);
    ASSERT_TRUE(mosaics.ok) << "pair " << p.fixedSlice << "/" << p.movingSlice;
    testing::internal::CaptureStdout();
    // The run above used two workers, so each registration had the work units of two.
    VLNTestSwivelfit::StoredRotation toolkit =
        VLNTestSwivelfit::registerAsTheWorker(mosaics.fixed, mosaics.moving, VLNTestSwivelfit::Metric::Engine,
                                              SwivelfitRegistration::workUnitsPerRegistration(2));
    VLNTestSwivelfit::StoredRotation stock =
        VLNTestSwivelfit::registerAsTheWorker(mosaics.fixed, mosaics.moving, VLNTestSwivelfit::Metric::Toolkit,
                                              SwivelfitRegistration::workUnitsPerRegistration(2));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(toolkit.complete) << "pair " << p.fixedSlice << "/" << p.movingSlice;
    EXPECT_EQ(p.complete, 1);
    std::cout << "[ figure ] pair " << p.fixedSlice << "/" << p.movingSlice << ": angle - reference "
              << p.rotation - toolkit.angle << " rad, - toolkit metric's " << p.rotation - stock.angle
              << " rad, centre - reference ("
              << (p.centre[0] - toolkit.centre[0]) / mosaics.scaling << ", "
              << (p.centre[1] - toolkit.centre[1]) / mosaics.scaling << ") px" << std::endl;
    EXPECT_NEAR(p.rotation, toolkit.angle, 1e-6);
    EXPECT_NEAR(p.rotation, stock.angle, 2e-4);
    EXPECT_NEAR(p.centre[0] / mosaics.scaling, toolkit.centre[0] / mosaics.scaling, 1e-3);
    EXPECT_NEAR(p.centre[1] / mosaics.scaling, toolkit.centre[1] / mosaics.scaling, 1e-3);
  }
}

TEST_F(RoadTest, PanoprintExportsMatchTheAlignedTruthInsideTheVolumeOfInterest)
{
  const Road& r = *g_road;
  const ExperimentPlan& p = r.plan;
  ASSERT_EQ(r.panoprintRun.exitCode, 0) << r.panoprintRun.output;
  const int W = VLNTestExperiment::mosaicWidth(p);
  const std::vector<uint8_t> first = VLNTestExperiment::sliceImage(p, kFirst);
  double accumulated = 0.0;
  for (int slice = kFirst; slice <= kLast; ++slice)
  {
    const int w = kVoiW, h = kVoiH;
    std::vector<uint8_t> got;
    ASSERT_NO_FATAL_FAILURE(readExport(r.exportPrefix, slice, w, h, r.panoprintRun.output, got));

    // What a perfect road gives, and the first slice's true image over the same pixels.
    if (slice > kFirst) { accumulated += r.truth.slice(slice)->relativeAngleRadians; }
    const std::vector<uint8_t> ideal = idealExport(p, r.truth, slice, accumulated, kVoiX, kVoiY, w, h);
    std::vector<uint8_t> plain(got.size());
    for (int y = 0; y < h; ++y)
    {
      for (int x = 0; x < w; ++x) { plain[size_t(y) * w + x] = first[size_t(kVoiY + y) * W + kVoiX + x]; }
    }
    const GreyDifference e = compareGrey(got, ideal);
    const GreyDifference g = compareGrey(got, plain);
    std::cout << "[ figure ] slice " << slice << " export vs ideal export: mean |d| " << e.meanAbs
              << " grey, within 2 greys " << e.within2 * 100.0 << " %, max " << e.maxAbs
              << "; vs slice " << kFirst << " truth: mean |d| " << g.meanAbs << ", within 2 " << g.within2 * 100.0
              << " %" << std::endl;
    // Against the ideal export only the registration's residual errors remain; against
    // the first slice's true image (what every aligned slice shows) the rotation's
    // interpolation adds a little.
    EXPECT_LE(e.meanAbs, 0.5) << "slice " << slice;
    EXPECT_GE(e.within2, 0.99) << "slice " << slice;
    EXPECT_LE(g.meanAbs, 1.0) << "slice " << slice;
    EXPECT_GE(g.within2, 0.99) << "slice " << slice;
    if (slice == kFirst)
    {
      // No rotation at all: the export is the true image itself.
      EXPECT_EQ(g.maxAbs, 0) << "slice " << slice << "; the export matches the truth best when shifted by "
                             << bestShift(got, w, h, first, W, kVoiX, kVoiY) << " pixels";
    }
  }
}

namespace
{

// Polls a restart file until ready() holds, then kills the child; false when the
// child ended on its own before that.
template <typename Ready>
bool killWhen(pid_t pid, Ready ready, double timeoutSeconds)
{
  const auto start = std::chrono::steady_clock::now();
  while (childRunning(pid))
  {
    if (ready())
    {
      ::kill(pid, SIGKILL);
      return true;
    }
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeoutSeconds)
    {
      ::kill(pid, SIGKILL);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The pair names ("3-4", "1/2") of the lines holding before + name + after.
std::set<std::string> matches(const std::string& text, const std::string& before, const std::string& after)
{
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
  {
    const size_t at = line.find(before);
    if (at == std::string::npos) { continue; }
    size_t end = at + before.size();
    while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '-' ||
                                 line[end] == '/'))
    {
      ++end;
    }
    if (line.compare(end, after.size(), after) == 0) { out.insert(line.substr(at + before.size(), end - at - before.size())); }
  }
  return out;
}

} // namespace

TEST_F(RoadTest, SeamweldKilledPartWayResumesToTheUninterruptedResult)
{
  const Road& r = *g_road;
  const std::string archive = r.dir / "resume-seamweld.h5";
  const std::string restart = r.dir / "resume_Seamweld.dat";
  ASSERT_TRUE(copyFile(r.imported, archive));
  const int pairsPerSlice = r.truth.tilesX * r.truth.tilesY - 1;
  const int total = pairsPerSlice * (kLast - kFirst + 1);

  const pid_t pid = spawn(seamweldArgs(archive, restart, 1), r.dir / "seamweld-killed.log");
  ASSERT_GT(pid, 0);
  const bool killed = killWhen(
    pid,
    [&]() {
      std::vector<TilePairRecord> recs;
      if (!readTilePairs(restart, recs)) { return false; }
      int done = 0;
      for (const TilePairRecord& rec : recs) { done += rec.complete == 1 ? 1 : 0; }
      return done >= pairsPerSlice;
    },
    300.0);
  const int status = waitChild(pid);
  ASSERT_TRUE(killed) << "Seamweld ended (status " << status << ") before it could be interrupted";

  std::vector<TilePairRecord> before;
  ASSERT_TRUE(readTilePairs(restart, before)) << "restart file unreadable after the kill";
  std::set<std::string> doneBefore;
  for (const TilePairRecord& rec : before)
  {
    if (rec.complete == 1) { doneBefore.insert(std::to_string(rec.slice) + "-" + std::to_string(rec.movingTile)); }
  }
  std::cout << "[ figure ] Seamweld killed with " << doneBefore.size() << " of " << total << " pairs done"
            << std::endl;
  ASSERT_GT(int(doneBefore.size()), 0);
  ASSERT_LT(int(doneBefore.size()), total) << "the kill came after the last pair";

  std::vector<std::string> args = seamweldArgs(archive, restart, 1);
  args.push_back("-v");
  const RunResult again = run(args);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  const std::set<std::string> started = matches(again.output, " Slice-Tile ", " Starting...");
  const std::set<std::string> skipped = matches(again.output, " Skipping Slice-Tile ", " Already Complete");
  for (const std::string& pair : started) { EXPECT_EQ(doneBefore.count(pair), 0u) << "pair " << pair << " done twice"; }
  EXPECT_EQ(skipped, doneBefore);
  EXPECT_EQ(int(started.size() + doneBefore.size()), total) << again.output;

  // The same archive content and pair table as the uninterrupted run.
  std::vector<TilePairRecord> resumed, reference;
  ASSERT_TRUE(readTilePairs(restart, resumed));
  ASSERT_TRUE(readTilePairs(r.tileRestart, reference));
  ASSERT_EQ(resumed.size(), reference.size());
  for (size_t i = 0; i < resumed.size(); ++i)
  {
    EXPECT_EQ(resumed[i].complete, 1);
    EXPECT_NEAR(resumed[i].translation[0], reference[i].translation[0], 1e-9) << "record " << i;
    EXPECT_NEAR(resumed[i].translation[1], reference[i].translation[1], 1e-9) << "record " << i;
  }
  const int count = r.truth.tilesX * r.truth.tilesY;
  for (int slice = kFirst; slice <= kLast; ++slice)
  {
    std::vector<float> u1, v1, u2, v2;
    std::string err;
    ASSERT_TRUE(readAlignedCentres(archive, slice, count, u1, v1, &err)) << err;
    ASSERT_TRUE(readAlignedCentres(r.archive, slice, count, u2, v2, &err)) << err;
    for (int t = 0; t < count; ++t)
    {
      EXPECT_EQ(u1[size_t(t)], u2[size_t(t)]) << "slice " << slice << " tile " << t;
      EXPECT_EQ(v1[size_t(t)], v2[size_t(t)]) << "slice " << slice << " tile " << t;
    }
  }

  // Swivelfit on the resumed archive, killed after its first pair.
  const std::string srestart = r.dir / "resume_Swivelfit.dat";
  const pid_t spid = spawn(swivelfitArgs(archive, srestart, 1), r.dir / "swivelfit-killed.log");
  ASSERT_GT(spid, 0);
  const bool skilled = killWhen(
    spid,
    [&]() {
      std::vector<SlicePairRecord> recs;
      if (!readSlicePairs(srestart, recs)) { return false; }
      for (const SlicePairRecord& rec : recs)
      {
        if (rec.complete == 1) { return true; }
      }
      return false;
    },
    300.0);
  const int sstatus = waitChild(spid);
  ASSERT_TRUE(skilled) << "Swivelfit ended (status " << sstatus << ") before it could be interrupted";
  std::vector<SlicePairRecord> sbefore;
  ASSERT_TRUE(readSlicePairs(srestart, sbefore)) << "rotation restart file unreadable after the kill";
  std::set<std::string> sdone;
  for (const SlicePairRecord& rec : sbefore)
  {
    if (rec.complete == 1) { sdone.insert(std::to_string(rec.fixedSlice) + "/" + std::to_string(rec.movingSlice)); }
  }
  std::cout << "[ figure ] Swivelfit killed with " << sdone.size() << " of " << kLast - kFirst << " pairs done"
            << std::endl;
  ASSERT_LT(int(sdone.size()), kLast - kFirst) << "the kill came after the last pair";

  std::vector<std::string> sargs = swivelfitArgs(archive, srestart, 1);
  sargs.push_back("-v");
  const RunResult sagain = run(sargs);
  ASSERT_EQ(sagain.exitCode, 0) << sagain.output;
  const std::set<std::string> sstarted = matches(sagain.output, "} Slice ", " Starting...");
  for (const std::string& pair : sstarted) { EXPECT_EQ(sdone.count(pair), 0u) << "pair " << pair << " done twice"; }
  EXPECT_EQ(int(sstarted.size() + sdone.size()), kLast - kFirst) << sagain.output;
  for (int slice = kFirst + 1; slice <= kLast; ++slice)
  {
    float a1 = 0, x1 = 0, y1 = 0, a2 = 0, x2 = 0, y2 = 0;
    ASSERT_TRUE(readSliceRotation(archive, slice, a1, x1, y1));
    ASSERT_TRUE(readSliceRotation(r.archive, slice, a2, x2, y2));
    EXPECT_EQ(a1, a2) << "slice " << slice;
    EXPECT_EQ(x1, x2) << "slice " << slice;
    EXPECT_EQ(y1, y2) << "slice " << slice;
  }
}
