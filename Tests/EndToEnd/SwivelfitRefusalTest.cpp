// Damaged values given to the real Swivelfit, one at a time: a restart file
// whose done results cannot be written is refused before anything is
// registered, leaving the archive and the file as they were; a slice the
// archive lacks or cannot be used is named once, its pairs are not aligned and
// counted, the other pairs are registered and written, and the run exits 3.
#include "EndToEndSupport.h"

#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace E2E;

namespace
{

const int kTimeLimitSeconds = 300;
const long kPeakLimitKiB = 1024L * 1024L;
const std::string kRecord = "Zeiss Image";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

void expectContained(const RunResult& r, const std::string& what)
{
  EXPECT_FALSE(r.timedOut) << what << "\n" << r.output;
  EXPECT_EQ(r.signal, 0) << what << "\n" << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << what << "\n" << r.output;
  EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << what << "\n" << r.output;
  EXPECT_LT(r.peakKiB, kPeakLimitKiB) << what << " peaked at " << r.peakKiB << " KiB";
}

// The rotation a slice holds, as the three stored floats.
std::vector<float> rotationOf(const std::string& archive, int slice)
{
  float angle = NAN, cx = NAN, cy = NAN;
  if (!readSliceRotation(archive, slice, angle, cx, cy)) { return {}; }
  return {angle, cx, cy};
}

class DamagedSwivelfitInput : public ::testing::Test
{
protected:
  // Four slices of 3 x 2 tiles, each turned a little against the one before.
  void SetUp() override
  {
    for (const std::string& name : listFolder(dir.path())) { std::remove((dir / name).c_str()); }
    VLNTest::SyntheticArchiveSpec spec;
    spec.slices = 4;
    spec.firstSlice = 1;
    spec.nx = 3;
    spec.ny = 2;
    spec.tileWidth = 96;
    spec.tileHeight = 72;
    spec.rotations.resize(3);
    spec.rotations[0].angleRadians = 0.004;
    spec.rotations[1].angleRadians = -0.003;
    spec.rotations[2].angleRadians = 0.005;
    VLNTest::writeSyntheticArchive(archive, spec);
  }

  RunResult swivelfit(int first, int last)
  {
    return run({program("Swivelfit"), "-i", archive, "-r", kRecord, "-s", std::to_string(first), "-e",
                std::to_string(last), "-R", restart},
               kTimeLimitSeconds);
  }

  TempDir dir;
  std::string archive = dir / "a.h5";
  std::string restart = dir / "a_Swivelfit.dat";
};

} // namespace

// A done record whose results are no rotation the registration could have
// stored: refused with the restart file's message, naming the pair, the field
// and its value, before any pair starts; neither file changes.
TEST_F(DamagedSwivelfitInput, RestartResultsThatCannotBeWrittenAreRefused)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char* field;
    size_t offset;  // in the record
    double value;
    const char* named;
  } cases[] = {
      {"rotation", 48, nan, "rotation: nan in the restart file"},
      {"rotation", 48, inf, "rotation: inf in the restart file"},
      {"rotation", 48, 1e300, "rotation: 1e+300 in the restart file"},
      {"rotation", 48, 0.02, "rotation: 0.02 in the restart file, not a finite angle of magnitude below 0.01745 rad"},
      // The digits that show why: just past the bound, and the bound itself.
      {"rotation", 48, 0.0174500000001,
       "rotation: 0.0174500000001 in the restart file, not a finite angle of magnitude below 0.01745 rad"},
      {"rotation", 48, -0.01745, "rotation: -0.01745 in the restart file, not a finite angle of magnitude below 0.01745 rad"},
      {"rotation", 48, -0.5, "rotation: -0.5 in the restart file"},
      {"centre", 32, nan, "rotation centre x: nan in the restart file, not a finite number"},
      {"translation", 24, -inf, "translation y: -inf in the restart file, not a finite number"},
  };
  for (const auto& c : cases)
  {
    SetUp();
    const RunResult done = swivelfit(1, 4);
    ASSERT_EQ(done.exitCode, 0) << done.output;
    std::string bytes = readFile(restart);
    ASSERT_EQ(bytes.size(), 4u + 3 * 108u);
    // Pair 1/2 keeps its record marked done with the damaged value; pair 3/4 is to do.
    std::memcpy(&bytes[4 + c.offset], &c.value, sizeof(double));
    const int32_t notDone = 0;
    std::memcpy(&bytes[4 + 2 * 108 + 104], &notDone, sizeof(int32_t));
    ASSERT_TRUE(writeFile(restart, bytes));
    const std::string archiveBefore = readFile(archive);

    const RunResult r = swivelfit(1, 4);
    const std::string what = std::string(c.field) + " " + std::to_string(c.value);
    expectContained(r, what);
    EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the restart file '" + restart +
                                       "' was made for another archive or other positions (its record of slice "
                                       "pair 1/2 differs, " +
                                       c.named))
        << what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
    EXPECT_TRUE(readFile(restart) == bytes) << what << ": the restart file was changed";
    EXPECT_TRUE(readFile(archive) == archiveBefore) << what << ": the archive was changed";
  }
}

// A file cut inside a record is said to be so; the cut pair is registered again.
TEST_F(DamagedSwivelfitInput, RestartFileCutInsideARecordIsSaidAndResumed)
{
  ASSERT_EQ(swivelfit(1, 4).exitCode, 0);
  const std::vector<float> expected = rotationOf(archive, 4);
  const std::string bytes = readFile(restart);
  ASSERT_TRUE(writeFile(restart, bytes.substr(0, 4 + 2 * 108 + 50)));
  const RunResult r = swivelfit(1, 4);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "The restart file '" + restart +
                                     "' is cut short (270 bytes): it holds 2 whole records; the pairs it does not "
                                     "hold whole are aligned again"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "Slice 4 Rotation Values;")) << r.output;
  EXPECT_EQ(countLines(r.output, "Rotation Values;"), 1) << r.output;
  EXPECT_EQ(rotationOf(archive, 4), expected);
  EXPECT_TRUE(readFile(restart) == bytes);
}

// Slice 3 damaged one way at a time: its two pairs are not aligned and the
// slice is named once, with the attribute and its value; pair 1/2 is
// registered and written; slices 3 and 4 keep their rotations; exit 3.
TEST_F(DamagedSwivelfitInput, ASliceThatCannotBeUsedLeavesItsPairsNotAligned)
{
  const float inf = std::numeric_limits<float>::infinity();
  const std::string slice3 = "/Data/3";
  const std::string dims = "/Data Model/Data Dimensions/0";
  const struct
  {
    const char* what;
    std::function<bool(VLNTest::ArchiveSurgery&)> damage;
    int last;
    std::vector<std::string> named;  // each exactly once
    const char* count;
  } cases[] = {
      {"an angle of inf", [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(slice3, "RotationAngleRadians", inf); },
       4, {"Slice 3 cannot be used: its \"RotationAngleRadians\" is inf (not a finite number)"},
       "2 of 3 slice pairs"},
      {"a grid of 1e5 x 1e5",
       [&](VLNTest::ArchiveSurgery& s) {
         return s.setInt(slice3, "ImageCountU", 100000) && s.setInt(slice3, "ImageCountV", 100000);
       },
       4, {"Slice 3 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid \"ImageCountU\" x \"ImageCountV\" is "
           "100000 x 100000 = 10000000000 tiles)"},
       "2 of 3 slice pairs"},
      {"a grid of 2 x 2 over 3 x 2 tiles",
       [&](VLNTest::ArchiveSurgery& s) { return s.setInt(slice3, "ImageCountU", 2); }, 4,
       {"Slice 3 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid \"ImageCountU\" x \"ImageCountV\" is 2 x 2 "
        "= 4 tiles)"},
       "2 of 3 slice pairs"},
      {"a tile count of 2e9", [&](VLNTest::ArchiveSurgery& s) { return s.setInt(slice3, "ImageCountRaw", 2000000000); },
       4, {"Slice 3 cannot be used: its \"ImageCountRaw\" is 2000000000"}, "2 of 3 slice pairs"},
      {"a slice width of 5e7 um", [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(slice3, "ScaleWidth", 5e7f); },
       4, {"Slice 3 cannot be used: its \"ScaleWidth\" is 50000000 (more than its 3 tiles of 96 pixels at 0.5 um per "
           "pixel can cover)"},
       "2 of 3 slice pairs"},
      {"a missing tile", [&](VLNTest::ArchiveSurgery& s) { return s.removeLink(slice3 + "/4"); }, 4,
       {"Slice 3 cannot be used: its \"ImageCountRaw\" is 6 (the slice holds 5 of them)"},
       "2 of 3 slice pairs"},
      {"a 3-D tile image",
       [&](VLNTest::ArchiveSurgery& s) {
         const std::vector<uint8_t> pixels(96 * 72 * 3, 128);
         return s.replaceImage(slice3 + "/1/" + kRecord, 96, 72, 3, pixels.data());
       },
       4, {"Slice 3 cannot be used: the image of its tile 1 (/Data/3/1/Zeiss Image) is 96 x 72 x 3 pixels (a tile image is one plane of at least 1 x 1 pixels)"},
       "2 of 3 slice pairs"},
      {"a tile image of no rows",
       [&](VLNTest::ArchiveSurgery& s) { return s.replaceImage(slice3 + "/2/" + kRecord, 96, 0, 1, nullptr); }, 4,
       {"Slice 3 cannot be used: the image of its tile 2 (/Data/3/2/Zeiss Image) is 96 x 0 x 1 pixels"},
       "2 of 3 slice pairs"},
      // Two pixels wide: no tile larger than the slice's mosaic is placed, which the
      // slice check says once, in the export's words, before any mosaic is asked for.
      {"a slice two pixels wide", [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(slice3, "ScaleWidth", 1.0f); }, 4,
       {"Slice 3 cannot be used: the image of its tile 0 (/Data/3/0/Zeiss Image) is 96 x 72 pixels, larger than the "
        "slice's mosaic of 2 x 130 pixels"},
       "2 of 3 slice pairs"},
      {"a missing slice", [&](VLNTest::ArchiveSurgery& s) { return s.removeLink(slice3); }, 4,
       {"Slice 3 is not in the archive"}, "2 of 3 slice pairs"},
      // Only the slices the run asks for and the archive lacks are missing.
      {"a slice dimension over the whole int range",
       [&](VLNTest::ArchiveSurgery& s) {
         return s.setInt(dims, "Start_Value", INT_MIN) && s.setInt(dims, "End_Value", INT_MAX) &&
                s.removeLink(slice3);
       },
       6, {"Slice 3 is not in the archive", "Slice 5 is not in the archive", "Slice 6 is not in the archive"},
       "4 of 5 slice pairs"},
  };
  for (const auto& c : cases)
  {
    SetUp();
    {
      VLNTest::ArchiveSurgery surgery(archive);
      ASSERT_TRUE(surgery.ok());
      ASSERT_TRUE(c.damage(surgery)) << c.what;
    }
    const std::vector<float> before2 = rotationOf(archive, 2);
    const std::vector<float> before4 = rotationOf(archive, 4);
    const std::vector<float> before3 = rotationOf(archive, 3);
    const RunResult r = swivelfit(1, c.last);
    expectContained(r, c.what);
    EXPECT_EQ(r.exitCode, 3) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, std::string(c.count) + " were not aligned\n")) << c.what << "\n" << r.output;
    for (const std::string& line : c.named) { EXPECT_EQ(countLines(r.output, line), 1) << c.what << "\n" << r.output; }
    // Pair 1/2 is registered and written; slices 3 and 4 keep what they held.
    EXPECT_TRUE(contains(r.output, "Slice 2 Rotation Values;")) << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Rotation Values;"), 1) << c.what << "\n" << r.output;
    EXPECT_NE(rotationOf(archive, 2), before2) << c.what;
    EXPECT_EQ(rotationOf(archive, 3), before3) << c.what;
    EXPECT_EQ(rotationOf(archive, 4), before4) << c.what;
    std::vector<SlicePairRecord> pairs;
    ASSERT_TRUE(readSlicePairs(restart, pairs)) << c.what;
    for (const SlicePairRecord& p : pairs) { EXPECT_EQ(p.complete, p.fixedSlice == 1 ? 1 : 0) << c.what; }
  }
}
