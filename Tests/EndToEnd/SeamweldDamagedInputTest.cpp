// Damaged values given to the real Seamweld: restart results that are no
// translation, slice attributes out of range, a restart path that cannot be
// written, a registration the toolkit fails on and a slice missing from an
// imported archive. A run refused leaves the archive and its restart file byte
// for byte; a run that goes on leaves the damaged slice out, names it, aligns
// the others and ends with 3 and the counts; every pair not aligned has its line.
#include "EndToEndSupport.h"

#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Experiment/SampleExperiment.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sys/stat.h>

using namespace E2E;

namespace
{

const int kTimeLimitSeconds = 120;
const std::string kRecord = "Zeiss Image";
const size_t kRecordBytes = 92;
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string slicePath(int slice) { return "/Data/" + std::to_string(slice); }

// The program ended by itself, with no sanitizer report and no library stack.
void expectClean(const RunResult& r, const std::string& what)
{
  EXPECT_FALSE(r.timedOut) << what << "\n" << r.output;
  EXPECT_EQ(r.signal, 0) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "Sanitizer")) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "runtime error:")) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "HDF5-DIAG")) << what << "\n" << r.output;
}

// The synthetic archive's three slices of 3 x 2 tiles of 64 x 48 pixels at 0.5 um
// per pixel, with stage errors.
class SeamweldDamaged : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VLNTest::SyntheticArchiveSpec spec;
    spec.stageErrorPixels = 2;
    truth = VLNTest::writeSyntheticArchive(archive, spec);
  }

  std::vector<std::string> args(int first, int last, const std::string& restartPath)
  {
    return {program("Seamweld"), "-i", archive, "-r", kRecord, "-s", std::to_string(first), "-e",
            std::to_string(last), "-R", restartPath};
  }

  // The aligned centre (u, v) of every tile of the three slices, slice after
  // slice; a tile the archive lacks gives (0, 0).
  std::vector<float> centres()
  {
    std::vector<float> all;
    const hid_t id = H5Fopen(archive.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(id, 0);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    for (int slice = 1; slice <= 3; ++slice)
    {
      for (int t = 0; t < 6; ++t)
      {
        const std::string tile = slicePath(slice) + "/" + std::to_string(t) + "/" + kRecord;
        float u = 0.0f, v = 0.0f;
        H5Lite::readScalarAttribute(id, tile, "ImageCoordinateU", u);
        H5Lite::readScalarAttribute(id, tile, "ImageCoordinateV", v);
        all.insert(all.end(), {u, v});
      }
    }
    H5Fclose(id);
    return all;
  }

  TempDir dir;
  std::string archive = dir / "a.h5";
  std::string restart = dir / "a.restart";
  VLNTest::SyntheticArchiveTruth truth;
};

struct DamagedSlice
{
  const char* what;
  std::function<void(VLNTest::ArchiveSurgery&)> damage; // applied to slice 2
  const char* message;
};

void PrintTo(const DamagedSlice& c, std::ostream* os) { *os << c.what; }

class SeamweldDamagedSlice : public SeamweldDamaged, public ::testing::WithParamInterface<DamagedSlice>
{
};

const DamagedSlice kDamagedSlices[] = {
    {"AngleOfInf", [](VLNTest::ArchiveSurgery& s) { s.setFloat(slicePath(2), "RotationAngleRadians", kInf); },
     "Slice 2 cannot be used: its \"RotationAngleRadians\" is inf (not a finite number)"},
    {"ScaleOfNaN", [](VLNTest::ArchiveSurgery& s) { s.setFloat(slicePath(2), "ScaleFactorForWidth", kNaN); },
     "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is nan (not a finite number)"},
    {"HeightScaleOfZero", [](VLNTest::ArchiveSurgery& s) { s.setFloat(slicePath(2), "ScaleFactorForHeight", 0.0f); },
     "Slice 2 cannot be used: its \"ScaleFactorForHeight\" is 0 (it must be above 0)"},
    {"CentreOfNaN", [](VLNTest::ArchiveSurgery& s) { s.setFloat(slicePath(2), "ImageCoordinateU", kNaN); },
     "Slice 2 cannot be used: its \"ImageCoordinateU\" is nan"},
    {"SliceWidthOf5e7", [](VLNTest::ArchiveSurgery& s) { s.setFloat(slicePath(2), "ScaleWidth", 5e7f); },
     "Slice 2 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 64 pixels"},
    {"GridOf2x2Over3x2Tiles",
     [](VLNTest::ArchiveSurgery& s) {
       s.setInt(slicePath(2), "ImageCountU", 2);
       s.setInt(slicePath(2), "ImageCountV", 2);
     },
     "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid \"ImageCountU\" x \"ImageCountV\" is 2 x 2"},
    {"GridOf1e5x1e5",
     [](VLNTest::ArchiveSurgery& s) {
       s.setInt(slicePath(2), "ImageCountU", 100000);
       s.setInt(slicePath(2), "ImageCountV", 100000);
     },
     "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid"},
    {"TileCountOf2e9", [](VLNTest::ArchiveSurgery& s) { s.setInt(slicePath(2), "ImageCountRaw", 2000000000); },
     "Slice 2 cannot be used: its \"ImageCountRaw\" is 2000000000"},
    {"MissingTile", [](VLNTest::ArchiveSurgery& s) { s.removeLink(slicePath(2) + "/3"); },
     "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (the slice holds 5 of them)"},
};

} // namespace

// A slice whose values cannot be used is named once with its attribute and value,
// none of its pairs is registered and nothing of it is written; the other slices
// are aligned, and the run ends with 3 and the counts.
TEST_P(SeamweldDamagedSlice, IsLeftOutAndTheOthersAligned)
{
  const DamagedSlice& c = GetParam();
  {
    VLNTest::ArchiveSurgery s(archive);
    ASSERT_TRUE(s.ok());
    c.damage(s);
  }
  const std::vector<float> before = centres();
  const RunResult r = run(args(1, 3, restart), kTimeLimitSeconds);
  expectClean(r, c.what);
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_EQ(countLines(r.output, c.message), 1) << r.output;
  EXPECT_TRUE(contains(r.output, "1 of 3 slices were left out\n")) << r.output;
  EXPECT_EQ(countLines(r.output, "Slice-Tile 2-"), 0) << "a pair of the slice left out was started\n" << r.output;

  std::vector<TilePairRecord> pairs;
  ASSERT_TRUE(readTilePairs(restart, pairs));
  int ofSlice2 = 0;
  for (const TilePairRecord& p : pairs)
  {
    EXPECT_EQ(p.complete, p.slice == 2 ? 0 : 1) << "slice " << p.slice << " tile " << p.movingTile;
    ofSlice2 += p.slice == 2 ? 1 : 0;
  }
  EXPECT_EQ(pairs.size() - size_t(ofSlice2), 10u);
  EXPECT_TRUE(contains(r.output, std::to_string(ofSlice2) + " of " + std::to_string(pairs.size()) +
                                     " tile pairs were not aligned\n"))
      << r.output;

  const std::vector<float> after = centres();
  ASSERT_EQ(after.size(), before.size());
  for (size_t k = 0; k < after.size(); ++k)
  {
    EXPECT_TRUE(std::isfinite(after[k])) << k;
    // Slice 2's twelve values follow slice 1's.
    if (k >= 12 && k < 24) { EXPECT_EQ(after[k], before[k]) << "slice 2 was written, value " << k; }
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SeamweldDamagedSlice, ::testing::ValuesIn(kDamagedSlices),
                         [](const ::testing::TestParamInfo<DamagedSlice>& i) { return std::string(i.param.what); });

// A done record whose result is no translation of its pair (not a number, or
// past the tile's own extent) would be written into the archive as it stands:
// the restart file is refused before anything is registered or written.
TEST_F(SeamweldDamaged, RestartResultsThatAreNoTranslationAreRefused)
{
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char* what;
    size_t offset; // of the value in the record
    double value;
    const char* message;
  } cases[] = {
      {"x of NaN", 20, std::numeric_limits<double>::quiet_NaN(), "translation x: nan in the restart file"},
      {"x of Inf", 20, inf, "translation x: inf in the restart file"},
      {"y of -Inf", 28, -inf, "translation y: -inf in the restart file"},
      {"x of 1e300", 20, 1e300, "translation x: 1e+300 in the restart file, where the tile is 32 microns wide"},
      {"y past the tile", 28, 24.5, "translation y: 24.5 in the restart file, where the tile is 24 microns high"},
      // The digits that show why: the next double after 32 is past the tile.
      {"x just past the tile", 20, std::nextafter(32.0, 33.0),
       "translation x: 32.00000000000001 in the restart file, where the tile is 32 microns wide"},
  };
  RunResult r = run(args(1, 1, restart), kTimeLimitSeconds);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string done = readFile(restart);
  const std::string archiveBefore = readFile(archive);
  for (const auto& c : cases)
  {
    // The first pair is to do, so a run would register it and write the slice
    // back with the last pair's result as the restart file holds it.
    std::string bytes = done;
    const int32_t notDone = 0;
    bytes.replace(4 + 88, 4, reinterpret_cast<const char*>(&notDone), 4);
    bytes.replace(4 + 4 * kRecordBytes + c.offset, 8, reinterpret_cast<const char*>(&c.value), 8);
    ASSERT_TRUE(writeFile(restart, bytes));
    r = run(args(1, 1, restart), kTimeLimitSeconds);
    expectClean(r, c.what);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the restart file '" + restart +
                                       "' was made for another archive or other positions (its record of tile "
                                       "pair 4-5 of slice 1 differs, " +
                                       c.message))
        << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
    EXPECT_TRUE(readFile(restart) == bytes) << c.what << ": the restart file was changed";
    EXPECT_TRUE(readFile(archive) == archiveBefore) << c.what << ": the archive was changed";
  }
}

// A restart path that cannot be written would let the run write the archive
// and keep no record of it: refused before the first pair, nothing written.
TEST_F(SeamweldDamaged, RestartPathThatCannotBeWrittenIsRefusedBeforeAnyPair)
{
  const std::string folder = dir / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const struct
  {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a folder", folder, "Is a directory"},
      {"a file in a folder that does not exist", dir / "none/a.restart", "No such file or directory"},
  };
  const std::string archiveBefore = readFile(archive);
  for (const auto& c : cases)
  {
    const RunResult r = run(args(1, 3, c.path), kTimeLimitSeconds);
    expectClean(r, c.what);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the restart file '" + c.path + "' cannot be written (" + c.reason + ")"))
        << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
    EXPECT_TRUE(readFile(archive) == archiveBefore) << c.what << ": the archive was changed";
  }
  EXPECT_TRUE(listFolder(folder).empty());
  EXPECT_FALSE(fileExists(dir / "none"));
}

// Tile 1 of slice 2 taken 2 pixels short of tile 0's far edge, so that the
// overlap as taken is two pixels wide: the search compares every shift up to a
// third of the tile, finds the tile where it lies and the pair is aligned like
// every other: tile 1 lands within a pixel of its true place beside tile 0, the
// run ends with 0 and no pair is named. (Registered in the overlap as taken,
// the toolkit threw on it; the worker's tests keep that road.)
TEST_F(SeamweldDamaged, PairTakenWithATwoPixelOverlapIsFoundWhereItLies)
{
  const VLNTest::SyntheticTile& t0 = truth.slice(2).tiles[0];
  const VLNTest::SyntheticTile& t1 = truth.slice(2).tiles[1];
  const float takenU = t0.storedCentreU + 62 * truth.scaleX;
  {
    VLNTest::ArchiveSurgery s(archive);
    ASSERT_TRUE(s.setFloat(t1.datasetPath, "ImageOrgCoordinateU", takenU));
  }
  const std::vector<float> before = centres();
  std::vector<std::string> a = args(1, 3, restart);
  a.insert(a.end(), {"-l", dir / "seamweld.log"});
  const RunResult r = run(a, kTimeLimitSeconds);
  expectClean(r, "a two-pixel overlap");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "15 of 15 tile pairs")) << r.output;
  EXPECT_FALSE(contains(readFile(dir / "seamweld.log"), "was not aligned")) << r.output;
  const std::vector<float> after = centres();
  EXPECT_EQ(after[12], before[12]) << "tile 0 keeps its place";
  EXPECT_NEAR((after[14] - after[12]) / truth.scaleX, (t1.trueCentreU - t0.trueCentreU) / truth.scaleX, 1.0);
  EXPECT_NEAR((after[15] - after[13]) / truth.scaleY, (t1.trueCentreV - t0.trueCentreV) / truth.scaleY, 1.0);
}

// One tile image removed: each of its two pairs has a line in the log that names
// the slice, both tiles and the reason; the library's own stacks stay off the terminal.
TEST_F(SeamweldDamaged, EveryPairNotAlignedHasItsLineInTheLog)
{
  {
    VLNTest::ArchiveSurgery s(archive);
    ASSERT_TRUE(s.removeLink(slicePath(2) + "/4/" + kRecord));
  }
  std::vector<std::string> a = args(1, 3, restart);
  a.insert(a.end(), {"-l", dir / "seamweld.log"});
  const RunResult r = run(a, kTimeLimitSeconds);
  expectClean(r, "a removed tile image");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  const std::string log = readFile(dir / "seamweld.log");
  const std::string reason = "the attributes of tile 4 cannot be read ('/Data/2/4/Zeiss Image')";
  EXPECT_EQ(countLines(log, "Tile pair 3-4 of slice 2 was not aligned: " + reason), 1) << log;
  EXPECT_EQ(countLines(log, "Tile pair 4-5 of slice 2 was not aligned: " + reason), 1) << log;
  EXPECT_EQ(countLines(log, " was not aligned: "), 2) << log;
  // The log holds the count; only the terminal is told to see the log.
  EXPECT_EQ(countLines(log, "2 of 15 tile pairs were not aligned"), 1) << log;
  EXPECT_EQ(countLines(log, "(see the log)"), 0) << log;
  EXPECT_TRUE(contains(r.output, "2 of 15 tile pairs were not aligned (see the log)\n")) << r.output;
  EXPECT_EQ(countLines(log, "Seamweld Version "), 1) << log;
}

// A "Slice" dimension over the whole int range claims four billion slices: the
// run visits only the slices the archive holds, and aligns them.
TEST_F(SeamweldDamaged, SliceDimensionOverTheWholeIntRangeVisitsOnlyTheSlicesHeld)
{
  {
    VLNTest::ArchiveSurgery s(archive);
    ASSERT_TRUE(s.setInt("/Data Model/Data Dimensions/0", "Start_Value", INT_MIN));
    ASSERT_TRUE(s.setInt("/Data Model/Data Dimensions/0", "End_Value", INT_MAX));
  }
  const RunResult r = run(args(1, 3, restart), kTimeLimitSeconds);
  expectClean(r, "a slice dimension over the int range");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<TilePairRecord> pairs;
  ASSERT_TRUE(readTilePairs(restart, pairs));
  EXPECT_EQ(pairs.size(), 15u);
  for (const TilePairRecord& p : pairs) { EXPECT_EQ(p.complete, 1) << "slice " << p.slice << " tile " << p.movingTile; }
}

// An experiment whose middle slice folder is missing, imported as a user would
// import it: the model still names slices 1 to 4.
TEST(SeamweldMissingSlice, IsNamedOnceAndTheOtherSlicesAligned)
{
  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
  plan.folder = dir / "experiment";
  // Four slices of the generator's 3 x 2 tiles of 64 x 48 pixels.
  plan.slices = {1, 2, 3, 4};
  plan.stageErrorMicrons = 1.0f;
  VLNTestExperiment::ExperimentTruth truth;
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan, &truth), 0);
  std::filesystem::remove_all(plan.folder + "/Exp_3-Raw.bmp_Files");
  const std::string archive = dir / "a.h5";
  const RunResult imported =
      run({program("vln-import"), "-f", plan.folder + "/" + plan.vlrName, "-o", archive}, kTimeLimitSeconds);
  ASSERT_EQ(imported.exitCode, 3) << imported.output;
  ASSERT_EQ(readableSlices(archive, 1, 4), (std::vector<int>{1, 2, 4}));

  const std::string restart = dir / "a.restart";
  const RunResult r = run({program("Seamweld"), "-i", archive, "-r", kRecord, "-s", "1", "-e", "4", "-R", restart},
                          kTimeLimitSeconds);
  expectClean(r, "an archive without slice 3");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_EQ(countLines(r.output, "Slice 3 is not in the archive"), 1) << r.output;
  EXPECT_EQ(countLines(r.output, "/Data/3"), 0) << r.output;
  EXPECT_TRUE(contains(r.output, "1 of 4 slices were left out\n")) << r.output;
  std::vector<TilePairRecord> pairs;
  ASSERT_TRUE(readTilePairs(restart, pairs));
  EXPECT_EQ(pairs.size(), 15u);
  for (const TilePairRecord& p : pairs)
  {
    EXPECT_NE(p.slice, 3);
    EXPECT_EQ(p.complete, 1) << "slice " << p.slice << " tile " << p.movingTile;
  }
  // The slices present are aligned: every tile within a quarter pixel of its place.
  for (int slice : {1, 2, 4})
  {
    std::vector<float> u, v;
    ASSERT_TRUE(readAlignedCentres(archive, slice, 6, u, v));
    const VLNTestExperiment::TileTruth* t0 = truth.tile(slice, 0);
    for (int t = 1; t < 6; ++t)
    {
      const VLNTestExperiment::TileTruth* tt = truth.tile(slice, t);
      EXPECT_NEAR((double(u[size_t(t)]) - u[0]) / truth.scaleX, tt->pixelX - t0->pixelX, 0.25) << slice << "/" << t;
      EXPECT_NEAR((double(v[size_t(t)]) - v[0]) / truth.scaleY, tt->pixelY - t0->pixelY, 0.25) << slice << "/" << t;
    }
  }
}
