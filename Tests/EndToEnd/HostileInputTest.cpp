// Hostile archives, TIFFs and metadata given to the real programs: a tiny archive
// written with the archive library is given one hostile value with plain HDF5 and
// each program must end by itself, in bounded time and memory, with no crash or
// sanitizer report, the message and exit status it owes, and the archive left as
// it was where the program fails before writing.
#include "EndToEndSupport.h"

#include "Support/ArchiveHolder.h"
#include "Support/Archives/ArchiveSurgery.h"
#include "Support/Archives/SyntheticArchive.h"
#include "Support/Experiment/SampleExperiment.h"
#include "Support/TinyTiff.h"

#include <gtest/gtest.h>

#include <cctype>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

using namespace E2E;

namespace
{

// Every hostile case ends in a second or two; the limit only catches a hang.
const int kTimeLimitSeconds = 120;
// The faults took gigabytes; the programs take tens of megabytes here (more
// under the sanitizers).
const long kPeakLimitKiB = 1024L * 1024L;

const std::string kRecord = "Zeiss Image";

// The program ended by itself, without a signal, a sanitizer report or a
// runaway allocation.
void expectContained(const RunResult& r, const std::string& what)
{
  EXPECT_FALSE(r.timedOut) << what << " did not end within " << kTimeLimitSeconds << " s\n" << r.output;
  EXPECT_GE(r.exitCode, 0) << what << "\n" << r.output;
  EXPECT_EQ(r.signal, 0) << what << " was killed by signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << what << "\n" << r.output;
  EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << what << "\n" << r.output;
  EXPECT_LT(r.peakKiB, kPeakLimitKiB) << what << " peaked at " << r.peakKiB << " KiB";
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string slicePath(int slice) { return "/Data/" + std::to_string(slice); }

class HostileArchive : public ::testing::Test
{
protected:
  // A fresh archive in an emptied folder: every case of a table starts alike.
  void SetUp() override
  {
    for (const std::string& name : listFolder(dir.path())) { std::remove((dir / name).c_str()); }
    VLNTest::SyntheticArchiveSpec spec;
    spec.slices = 3;
    spec.nx = 3;
    spec.ny = 2;
    spec.tileWidth = 64;
    spec.tileHeight = 48;
    truth = VLNTest::writeSyntheticArchive(archive, spec);
  }

  // Opens the archive with plain HDF5 for the hostile change; closed at the end of scope.
  std::unique_ptr<VLNTest::ArchiveSurgery> surgery()
  {
    auto s = std::make_unique<VLNTest::ArchiveSurgery>(archive);
    EXPECT_TRUE(s->ok());
    return s;
  }

  std::vector<std::string> alignArgs(const std::string& program, int first, int last)
  {
    return {E2E::program(program), "-i", archive, "-r", kRecord, "-s", std::to_string(first), "-e",
            std::to_string(last), "-R", dir / (program + ".restart")};
  }
  // Runs Seamweld over the slices, expects a run that ends with the status and
  // the message, and gives the pairs of its restart file.
  std::vector<TilePairRecord> alignExpecting(int first, int last, const std::string& what, const std::string& message,
                                             int status)
  {
    const RunResult r = run(alignArgs("Seamweld", first, last), kTimeLimitSeconds);
    expectContained(r, what);
    EXPECT_EQ(r.exitCode, status) << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, message)) << what << "\n" << r.output;
    std::vector<TilePairRecord> pairs;
    EXPECT_TRUE(readTilePairs(dir / "Seamweld.restart", pairs)) << what;
    return pairs;
  }
  std::vector<std::string> exportArgs(int first, int last)
  {
    return {program("Panoprint"), "-i", archive, "-r", kRecord, "-s", std::to_string(first), "-e",
            std::to_string(last), "-o", dir / "s"};
  }

  TempDir dir;
  std::string archive = dir / "a.h5";
  VLNTest::SyntheticArchiveTruth truth;
};

struct ProgramCase
{
  const char* name;
  const char* program;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class RecordCycle : public HostileArchive, public ::testing::WithParamInterface<ProgramCase>
{
};

} // namespace

// A record group that links back to itself, to its parent or twice to one child
// would make the record reader recurse without end: every program refuses the file.
TEST_P(RecordCycle, IsRefusedAndTheArchiveKept)
{
  const std::string records = "/Data Model/Data Records";
  const struct
  {
    const char* what;
    bool soft;
    std::string target, link;
  } links[] = {
      {"a record linking to itself", false, records + "/0", records + "/0/0"},
      {"a soft link back to the record", true, records + "/0", records + "/0/1"},
  };
  const std::string program = GetParam().program;
  for (const auto& l : links)
  {
    SetUp();
    {
      auto s = surgery();
      ASSERT_TRUE(l.soft ? s->softLink(l.target, l.link) : s->hardLink(l.target, l.link)) << l.what;
    }
    const std::string before = readFile(archive);
    const RunResult r =
        run(program == "Panoprint" ? exportArgs(1, 3) : alignArgs(program, 1, 3), kTimeLimitSeconds);
    expectContained(r, program + " on " + l.what);
    EXPECT_NE(r.exitCode, 0) << l.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, archive)) << "the message does not name the archive:\n" << r.output;
    EXPECT_TRUE(readFile(archive) == before) << program << " changed the archive with " << l.what;
    EXPECT_FALSE(fileExists(dir / "s1.tif"));
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RecordCycle,
                         ::testing::Values(ProgramCase{"Seamweld", "Seamweld"}, ProgramCase{"Swivelfit", "Swivelfit"},
                                           ProgramCase{"Panoprint", "Panoprint"}),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

// A scale factor that is no pixel size (also one the toolkit would take, 1e30 um
// per pixel, which it maps outside every buffer) leaves its slice out before any
// toolkit call; no pair of the slice completes, so nothing is written back.
TEST_F(HostileArchive, SeamweldRefusesAScaleThatIsNoPixelSize)
{
  const struct
  {
    const char* attribute;
    float scale;
  } cases[] = {{"ScaleFactorForWidth", 0.0f},
               {"ScaleFactorForWidth", -0.5f},
               {"ScaleFactorForWidth", std::numeric_limits<float>::infinity()},
               {"ScaleFactorForWidth", std::numeric_limits<float>::quiet_NaN()},
               {"ScaleFactorForWidth", 1.0e30f},
               {"ScaleFactorForHeight", 1.0e30f},
               {"ScaleFactorForWidth", 1.0e-6f}};
  for (const auto& c : cases)
  {
    SetUp();
    surgery()->setFloat(slicePath(2), c.attribute, c.scale);
    const std::string before = readFile(archive);
    const RunResult r = run(alignArgs("Seamweld", 2, 2), kTimeLimitSeconds);
    const std::string what = std::string("Seamweld with ") + c.attribute + " " + std::to_string(c.scale);
    expectContained(r, what);
    // Pairs left unregistered fail the run with 3.
    EXPECT_EQ(r.exitCode, 3) << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Slice 2 cannot be used: its \"" + std::string(c.attribute) + "\" is "))
        << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "5 of 5 tile pairs were not aligned\n")) << what << "\n" << r.output;
    EXPECT_FALSE(contains(r.output, "Too many samples map outside moving image buffer")) << what << "\n" << r.output;
    EXPECT_TRUE(readFile(archive) == before) << what << ": the archive was changed";
  }
}

namespace
{
// How a program ends a run over a slice it refuses.
struct Refusal
{
  const char* program;
  int first, last;     // the range run
  int status;
  const char* count;   // the count line of the run's ending
};
const Refusal kSeamweld = {"Seamweld", 2, 2, 3, "5 of 5 tile pairs were not aligned\n"};
const Refusal kSwivelfit = {"Swivelfit", 1, 3, 3, "2 of 2 slice pairs were not aligned\n"};
const Refusal kPanoprint = {"Panoprint", 1, 3, 1, "1 of 3 slices were not exported"};
} // namespace

// One value of slice 2 set past what a specimen on a stage can mean, or a tile stored
// at another size than the others: every program that uses the value refuses the slice
// before anything is written, in one line that names the slice, the attribute and the
// value, and ends with the status of a refused slice. The archive is left as it was; the
// export writes the other slices, and the one after a refused turn is named as exported
// without it.
TEST_F(HostileArchive, EveryProgramRefusesAValueOffAnyStageBeforeWriting)
{
  using Damage = std::function<bool(VLNTest::ArchiveSurgery&)>;
  const std::string tile0 = slicePath(2) + "/0/" + kRecord;
  const std::string tile1 = slicePath(2) + "/1/" + kRecord;
  const std::string tile3 = slicePath(2) + "/3/" + kRecord;
  const std::vector<uint8_t> speck(4, 200);
  const struct
  {
    const char* what;
    Damage damage;
    std::string line;
    std::vector<Refusal> programs;
    bool turn;  // the slice's rotation is the value: slice 3 is exported without it
  } cases[] = {
      {"a pixel size of 1e30 um",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "ScaleFactorForWidth", 1.0e30f); },
       "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 1.00000002e+30 (outside 1e-05 to 10000 um per pixel)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
      {"a pixel height of 1e30 um",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "ScaleFactorForHeight", 1.0e30f); },
       "Slice 2 cannot be used: its \"ScaleFactorForHeight\" is 1.00000002e+30 (outside 1e-05 to 10000 um per pixel)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
      {"a slice centre of 1e30 um",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "ImageCoordinateU", 1.0e30f); },
       "Slice 2 cannot be used: its \"ImageCoordinateU\" is 1.00000002e+30 (outside -10000000 to 10000000 um)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
      {"a slice centre of -1e30 um",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "ImageCoordinateU", -1.0e30f); },
       "Slice 2 cannot be used: its \"ImageCoordinateU\" is -1.00000002e+30 (outside -10000000 to 10000000 um)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
      {"a turn of 1e30 radians",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "RotationAngleRadians", 1.0e30f); },
       "Slice 2 cannot be used: its \"RotationAngleRadians\" is 1.00000002e+30 (outside -3.14159265 to 3.14159265 "
       "radians)",
       {kSeamweld, kSwivelfit, kPanoprint}, true},
      {"a centre of rotation at 1e30 um",
       [](VLNTest::ArchiveSurgery& s) { return s.setFloat(slicePath(2), "CenterOfRotationX", 1.0e30f); },
       "Slice 2 cannot be used: its \"CenterOfRotationX\" is 1.00000002e+30 (outside -10000000 to 10000000 um)",
       {kSeamweld, kSwivelfit, kPanoprint}, true},
      {"tile 1 taken at 1e30 um",
       [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(tile1, "ImageOrgCoordinateU", 1.0e30f); },
       "Slice 2 cannot be used: its tile 1's \"ImageOrgCoordinateU\" is 1.00000002e+30 (outside -10000000 to "
       "10000000 um)",
       {kSeamweld}, false},
      {"tile 0 aligned at 1e30 um",
       [&](VLNTest::ArchiveSurgery& s) { return s.setFloat(tile0, "ImageCoordinateU", 1.0e30f); },
       "Slice 2 cannot be used: its tile 0's \"ImageCoordinateU\" is 1.00000002e+30 (outside -10000000 to "
       "10000000 um)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
      {"tile 3 stored at 2 x 2 pixels",
       [&](VLNTest::ArchiveSurgery& s) { return s.replaceImage(tile3, 2, 2, 1, speck.data()); },
       "Slice 2 cannot be used: the tile sizes differ (tile 0 is 64x48, tile 3 is 2x2 pixels)",
       {kSeamweld, kSwivelfit, kPanoprint}, false},
  };
  for (const auto& c : cases)
  {
    for (const Refusal& p : c.programs)
    {
      SetUp();
      ASSERT_TRUE(c.damage(*surgery())) << c.what;
      const std::string before = readFile(archive);
      const std::string program = p.program;
      const RunResult r =
          run(program == "Panoprint" ? exportArgs(p.first, p.last) : alignArgs(program, p.first, p.last),
              kTimeLimitSeconds);
      const std::string what = program + " with " + c.what;
      expectContained(r, what);
      EXPECT_EQ(r.exitCode, p.status) << what << "\n" << r.output;
      EXPECT_TRUE(contains(r.output, c.line + "\n")) << what << "\n" << r.output;
      EXPECT_TRUE(contains(r.output, p.count)) << what << "\n" << r.output;
      EXPECT_FALSE(contains(r.output, "Too many samples map outside moving image buffer")) << what << "\n" << r.output;
      EXPECT_TRUE(readFile(archive) == before) << what << ": the archive was changed";
      if (program == "Panoprint")
      {
        EXPECT_TRUE(fileExists(dir / "s1.tif")) << what;
        EXPECT_FALSE(fileExists(dir / "s2.tif")) << what;
        EXPECT_TRUE(fileExists(dir / "s3.tif")) << what;
        EXPECT_EQ(contains(r.output, "Slice 3 exported without the turn of slice 2 (its rotation cannot be used)"),
                  c.turn)
            << what << "\n" << r.output;
      }
    }
  }
}

// A slice without a usable scale factor cannot be made a mosaic: its two pairs
// are not registered, and the run ends with 3 and the count.
TEST_F(HostileArchive, SwivelfitPairsLeftUnregisteredEndWithTheCount)
{
  surgery()->setFloat(slicePath(2), "ScaleFactorForWidth", 0.0f);
  const RunResult r = run(alignArgs("Swivelfit", 1, 3), kTimeLimitSeconds);
  expectContained(r, "Swivelfit with a scale factor of 0");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "Slice 2 cannot be used: its \"ScaleFactorForWidth\" is 0 (it must be above 0)"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "2 of 2 slice pairs were not aligned\n")) << r.output;
}

// A slice whose rotation cannot be made a transform fails alone, named in the words of
// every program: the others are exported, the one after it named as exported without its
// turn, the count lines are written and the run exits 1.
TEST_F(HostileArchive, PanoprintFailsASliceWithARotationThatIsNotFinite)
{
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct
  {
    const char* attribute;
    float value;
  } cases[] = {{"RotationAngleRadians", inf},
               {"RotationAngleRadians", -inf},
               {"RotationAngleRadians", nan},
               {"CenterOfRotationX", nan},
               {"CenterOfRotationY", inf}};
  for (const auto& c : cases)
  {
    SetUp();
    surgery()->setFloat(slicePath(2), c.attribute, c.value);
    const std::string before = readFile(archive);
    const RunResult r = run(exportArgs(1, 3), kTimeLimitSeconds);
    const std::string what = std::string(c.attribute) + " = " + std::to_string(c.value);
    expectContained(r, what);
    EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Slice 2 cannot be used: its \"" + std::string(c.attribute) + "\" is "))
        << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "1 of 3 slices were not exported")) << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Slice 3 exported without the turn of slice 2 (its rotation cannot be used)"))
        << what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "1 of 3 slices were exported without the turn of a slice before them"))
        << what << "\n" << r.output;
    EXPECT_TRUE(fileExists(dir / "s1.tif")) << what;
    EXPECT_FALSE(fileExists(dir / "s2.tif")) << what;
    EXPECT_TRUE(fileExists(dir / "s3.tif")) << what;
    EXPECT_TRUE(readFile(archive) == before) << what;
  }
}

// "ImageCountRaw" far past the tiles the slice holds: pairs are built only for
// the tiles it holds, the slice is left out and named, the others are aligned.
TEST_F(HostileArchive, SeamweldLeavesOutASliceCountingFarMoreTilesThanItHolds)
{
  surgery()->setInt(slicePath(2), "ImageCountRaw", 2000000000);
  const std::vector<TilePairRecord> pairs =
      alignExpecting(1, 3, "Seamweld with ImageCountRaw 2e9",
                     "Slice 2 cannot be used: its \"ImageCountRaw\" is 2000000000 (its tile grid", 3);
  EXPECT_EQ(pairs.size(), 3u * 5u);
  for (const TilePairRecord& p : pairs)
  {
    EXPECT_EQ(p.complete, p.slice == 2 ? 0 : 1) << "slice " << p.slice << " tile " << p.movingTile;
  }
}

// The tiles of a slice are numbered from 0: an archive whose tile dimension starts
// elsewhere is refused by the one slice check, alike and in the same words, by the tile
// alignment (3), the rotation registration (3) and the export (1), also where the tiles
// were renamed to follow the dimension; no tile number past the int range is made (the
// sanitizer build reports any signed overflow) and the export leaves the archive as it
// was.
TEST_F(HostileArchive, TileDimensionThatDoesNotStartAtZeroIsRefusedByEveryProgram)
{
  const struct
  {
    int64_t start;
    bool renamed;  // slice 1's tiles renamed to start..start + 5, past the int range at the end
  } cases[] = {{INT_MAX, false}, {INT_MAX - 2, true}, {1, false}};
  for (const auto& c : cases)
  {
    SetUp();
    {
      auto s = surgery();
      ASSERT_TRUE(s->setInt("/Data Model/Data Dimensions/1", "Start_Value", int32_t(c.start)));
      for (int t = 0; c.renamed && t < 6; ++t)
      {
        const std::string from = slicePath(1) + "/" + std::to_string(t);
        ASSERT_TRUE(s->hardLink(from, slicePath(1) + "/" + std::to_string(c.start + t)));
        ASSERT_TRUE(s->removeLink(from));
      }
    }
    const std::string what = "a tile dimension starting at " + std::to_string(c.start);
    const auto line = [&](int slice) {
      return "Slice " + std::to_string(slice) + " cannot be used: the archive's \"Tile Index\" dimension starts at " +
             std::to_string(c.start) + " (the tiles of a slice are numbered from 0)";
    };

    const std::string before = readFile(archive);
    const RunResult exported = run(exportArgs(1, 3), kTimeLimitSeconds);
    expectContained(exported, "Panoprint with " + what);
    EXPECT_EQ(exported.exitCode, 1) << what << "\n" << exported.output;
    for (int slice : {1, 2, 3})
    {
      EXPECT_TRUE(contains(exported.output, line(slice))) << what << "\n" << exported.output;
      EXPECT_FALSE(fileExists(dir / ("s" + std::to_string(slice) + ".tif"))) << what;
    }
    EXPECT_TRUE(readFile(archive) == before) << what << ": the export changed the archive";

    const RunResult registered = run(alignArgs("Swivelfit", 1, 3), kTimeLimitSeconds);
    expectContained(registered, "Swivelfit with " + what);
    EXPECT_EQ(registered.exitCode, 3) << what << "\n" << registered.output;
    EXPECT_TRUE(contains(registered.output, line(1))) << what << "\n" << registered.output;
    EXPECT_TRUE(contains(registered.output, "2 of 2 slice pairs were not aligned\n")) << what << "\n"
                                                                                        << registered.output;

    const std::vector<TilePairRecord> pairs = alignExpecting(1, 3, "Seamweld with " + what, line(1), 3);
    for (const TilePairRecord& p : pairs)
    {
      EXPECT_EQ(p.complete, 0) << what << ": slice " << p.slice << " tile " << p.movingTile << " was aligned";
    }
  }
}

// A grid of 100000 x 100000 tiles (1e10 lookups) that "ImageCountRaw" does not count is
// refused before any tile is looked up, by the export and by the rotation registration
// that uses its mosaics: the slice is not exported, its two pairs are not aligned.
TEST_F(HostileArchive, HugeTileGridIsRefusedBeforeAnyTileIsLookedUp)
{
  {
    auto s = surgery();
    s->setInt(slicePath(2), "ImageCountU", 100000);
    s->setInt(slicePath(2), "ImageCountV", 100000);
  }
  const std::string message = "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid";
  const RunResult exported = run(exportArgs(1, 3), kTimeLimitSeconds);
  expectContained(exported, "Panoprint on a 1e10 tile grid");
  EXPECT_EQ(exported.exitCode, 1) << exported.output;
  EXPECT_TRUE(contains(exported.output, message)) << exported.output;
  EXPECT_TRUE(contains(exported.output, "1 of 3 slices were not exported")) << exported.output;
  EXPECT_TRUE(fileExists(dir / "s1.tif"));
  EXPECT_FALSE(fileExists(dir / "s2.tif"));
  EXPECT_TRUE(fileExists(dir / "s3.tif"));

  const RunResult registered = run(alignArgs("Swivelfit", 1, 3), kTimeLimitSeconds);
  expectContained(registered, "Swivelfit on a 1e10 tile grid");
  EXPECT_EQ(registered.exitCode, 3) << registered.output;
  EXPECT_TRUE(contains(registered.output, "Slice 2 cannot be used: its \"ImageCountRaw\" is 6 (its tile grid "
                                          "\"ImageCountU\" x \"ImageCountV\" is 100000 x 100000 = 10000000000 tiles)"))
      << registered.output;
  EXPECT_TRUE(contains(registered.output, "2 of 2 slice pairs were not aligned\n")) << registered.output;
}

// A restart record whose spacing is 0 would turn an infinite pixel size into an
// int. The archive gives another pixel size for the pair, so the record is
// refused before anything is registered or written.
TEST_F(HostileArchive, SeamweldRestartRecordWithSpacingZeroIsRefused)
{
  const std::string restart = dir / "Seamweld.restart";
  RunResult r = run(alignArgs("Seamweld", 1, 1), kTimeLimitSeconds);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<TilePairRecord> pairs;
  ASSERT_TRUE(readTilePairs(restart, pairs));
  std::vector<size_t> ofSlice1;
  for (size_t k = 0; k < pairs.size(); ++k)
  {
    if (pairs[k].slice == 1) { ofSlice1.push_back(k); }
  }
  ASSERT_EQ(ofSlice1.size(), 5u);
  // The first pair runs again; the last one keeps its restart values, spacing 0.
  std::string bytes = readFile(restart);
  const size_t record = 92;
  const int32_t notDone = 0;
  const double zero = 0.0;
  bytes.replace(4 + ofSlice1.front() * record + 88, 4, reinterpret_cast<const char*>(&notDone), 4);
  bytes.replace(4 + ofSlice1.back() * record + 68, 8, reinterpret_cast<const char*>(&zero), 8);
  ASSERT_TRUE(writeFile(restart, bytes));

  const std::string archiveBefore = readFile(archive);
  r = run(alignArgs("Seamweld", 1, 1), kTimeLimitSeconds);
  expectContained(r, "Seamweld resuming a record of spacing 0");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "pixel size: 0 in the restart file, 0.5 in the archive")) << r.output;
  EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
  EXPECT_TRUE(readFile(restart) == bytes) << "the restart file was changed";
  EXPECT_TRUE(readFile(archive) == archiveBefore) << "the archive was changed";
}

// An archive that another program holds: the two alignment programs and the export
// say why they cannot open it, and write nothing into it.
TEST_F(HostileArchive, AnArchiveHeldByAnotherProgramIsRefusedWithTheReason)
{
  VLNTest::ArchiveHolder holder(archive);
  ASSERT_TRUE(holder.holds()) << holder.said();
  const std::string before = readFile(archive);
  const std::string reason = "' (The archive is in use by another program: " + archive + ")";
  const std::vector<std::vector<std::string>> runs = {
      alignArgs("Seamweld", 1, 3), alignArgs("Swivelfit", 1, 3), exportArgs(1, 3)};
  for (const std::vector<std::string>& args : runs)
  {
    const RunResult r = run(args, kTimeLimitSeconds);
    expectContained(r, args.front());
    EXPECT_EQ(r.exitCode, 1) << args.front() << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error Opening DVX Data File: '" + archive + reason)) << r.output;
  }
  EXPECT_TRUE(readFile(archive) == before) << "the archive was changed";
}

// A tile whose image dataset is gone: its two pairs are not registered, its
// slice is not written back, the others are; the run ends with 3 and the
// count, and closes every identifier it opened on the way.
TEST_F(HostileArchive, SeamweldWithARemovedTileImageEndsWithTheCount)
{
  ASSERT_TRUE(surgery()->removeLink(slicePath(2) + "/4/" + kRecord));
  const RunResult r = run(alignArgs("Seamweld", 1, 3), kTimeLimitSeconds);
  expectContained(r, "Seamweld with a removed tile image");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "2 of 15 tile pairs were not aligned\n")) << r.output;
  EXPECT_FALSE(contains(r.output, "infinite loop closing library")) << r.output;
  std::vector<TilePairRecord> pairs;
  ASSERT_TRUE(readTilePairs(dir / "Seamweld.restart", pairs));
  for (const TilePairRecord& p : pairs)
  {
    const bool touchesTile4 = p.slice == 2 && (p.fixedTile == 4 || p.movingTile == 4);
    EXPECT_EQ(p.complete, touchesTile4 ? 0 : 1) << "slice " << p.slice << " tile " << p.movingTile;
  }
  // The same with a log file: the count also reaches the terminal, which is
  // told to see the log; the log is not.
  std::vector<std::string> args = alignArgs("Seamweld", 1, 3);
  args.insert(args.end(), {"-l", dir / "seamweld.log"});
  const RunResult logged = run(args, kTimeLimitSeconds);
  EXPECT_EQ(logged.exitCode, 3) << logged.output;
  EXPECT_TRUE(contains(logged.output, "2 of 15 tile pairs were not aligned (see the log)")) << logged.output;
  const std::string log = readFile(dir / "seamweld.log");
  EXPECT_TRUE(contains(log, "2 of 15 tile pairs were not aligned\n")) << log;
  EXPECT_FALSE(contains(log, "(see the log)")) << log;
}

namespace
{

class HostileTiff : public ::testing::Test
{
protected:
  TempDir dir;
};

} // namespace

// A 134-byte TIFF that claims 10 x 10,682,380 pixels: refused before the raster is
// made, whether its strip runs past the end of the file or holds 12 bytes.
TEST_F(HostileTiff, SegmoraRefusesStripsThatCannotHoldTheClaimedPixels)
{
  const uint32_t width = 10, height = 10682380;
  const struct
  {
    const char* what;
    uint32_t stripBytes;
    const char* message;
  } cases[] = {
      {"a strip past the end of the file", width * height, "does not lie inside the file"},
      // libtiff itself replaces this count by one computed from the rows.
      {"a strip of 12 bytes", 12, "claims 10 x 10682380 pixels but"},
  };
  for (const auto& c : cases)
  {
    const std::string input = dir / "claim.tif";
    const std::string tiff = VLNTest::tinyGreyTiff(width, height, c.stripBytes, std::string(12, '\x40'));
    ASSERT_EQ(tiff.size(), 134u);
    ASSERT_TRUE(writeFile(input, tiff));
    const std::string out = dir / "labels.tif";
    const RunResult r =
        run({program("Segmora"), "-i", input, "-o", out, "-c", "3", "-e", "5", "-m", "3", "-b", "0.5"},
            kTimeLimitSeconds);
    expectContained(r, std::string("Segmora on ") + c.what);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, c.message)) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error reading the input tif file.")) << r.output;
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"claim.tif"}) << c.what;
  }
}

namespace
{

// One small experiment per case for the import to read.
class HostileExperiment : public ::testing::Test
{
protected:
  void SetUp() override
  {
    plan.folder = dir / "experiment";
    plan.slices = {1, 2, 3};
    plan.tilesX = 2;
    plan.tilesY = 2;
    plan.tileWidth = 32;
    plan.tileHeight = 24;
  }
  // Imports the experiment into a new "out.h5".
  RunResult import()
  {
    std::remove((dir / "out.h5").c_str());
    return run({program("vln-import"), "-f", plan.folder + "/" + plan.vlrName, "-o", dir / "out.h5"},
               kTimeLimitSeconds);
  }
  std::string metaXml(int slice) const
  {
    return plan.folder + "/Exp_" + std::to_string(slice) + "-Raw.bmp_Files/_meta.xml";
  }
  // Sets the value of tag id in a slice's "_meta.xml" (its mosaic section comes first).
  void setXmlTag(int slice, int id, const std::string& value)
  {
    const std::string path = metaXml(slice);
    // The entry "<Vk>value</Vk><Ik>id</Ik>", k any number, found by hand: std::regex
    // draws a false warning from the compiler.
    std::string text = readFile(path);
    const std::string idText = std::to_string(id);
    bool found = false;
    for (size_t at = text.find("<I"); at != std::string::npos && !found; at = text.find("<I", at + 2))
    {
      size_t end = at + 2;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) { ++end; }
      if (end == at + 2 || end >= text.size() || text[end] != '>') { continue; }
      const std::string k = text.substr(at + 2, end - at - 2);
      const std::string tail = idText + "</I" + k + ">";
      const std::string valueEnd = "</V" + k + ">";
      const std::string valueStart = "<V" + k + ">";
      if (text.compare(end + 1, tail.size(), tail) != 0 || at < valueEnd.size() ||
          text.compare(at - valueEnd.size(), valueEnd.size(), valueEnd) != 0)
      {
        continue;
      }
      const size_t start = text.rfind(valueStart, at - valueEnd.size());
      if (start == std::string::npos || text.find('<', start + valueStart.size()) != at - valueEnd.size()) { continue; }
      text.replace(start, end + 1 + tail.size() - start, valueStart + value + valueEnd + "<I" + k + ">" + tail);
      found = true;
    }
    ASSERT_TRUE(found) << "no tag " << id << " in " << path;
    ASSERT_TRUE(writeFile(path, text));
  }

  TempDir dir;
  VLNTestExperiment::ExperimentPlan plan;
};

} // namespace

// vln-import's --help promises exit 3 when tiles are left out: a missing BMP is
// one, although the delegate only prints it and goes on.
TEST_F(HostileExperiment, MissingTileBmpCountsAsLeftOut)
{
  plan.missingTiles = {{2, 1}};
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0);
  const RunResult r = import();
  expectContained(r, "vln-import with a missing BMP");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "the BMP of Slice 2 and frame 1 was not found")) << r.output;
  EXPECT_TRUE(contains(r.output, "1 slice(s) or tile(s) were not imported")) << r.output;
}

// A "_meta.xml" that is not well formed drops its slice: counted, also when it is
// the first slice and so would otherwise fall out of the range unseen, and named
// once.
TEST_F(HostileExperiment, MetaXmlThatIsNotWellFormedCountsAsLeftOut)
{
  for (int slice : {1, 2, 3})
  {
    SetUp();
    ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0);
    ASSERT_TRUE(writeFile(metaXml(slice), "<?xml version=\"1.0\"?><ROOT><p0>"));
    const RunResult r = import();
    expectContained(r, "vln-import with a broken _meta.xml");
    EXPECT_EQ(r.exitCode, 3) << "slice " << slice << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Slice Info was NOT found for slice: " + std::to_string(slice)))
        << r.output;
    // Why, once, though the import reads the file on its way more than once.
    EXPECT_EQ(countLines(r.output, "XML File is not well formed: " + metaXml(slice) + " line 1: "), 1) << r.output;
    std::vector<int> kept;
    for (int n : {1, 2, 3})
    {
      if (n != slice) { kept.push_back(n); }
    }
    EXPECT_EQ(readableSlices(dir / "out.h5", 1, 3), kept);
  }
}

// A grid of 65536 x 65536 tiles overflows a 32-bit tile count: that slice is
// refused (and counted), the others are imported.
TEST_F(HostileExperiment, TileGridPastTheIntRangeRefusesItsSlice)
{
  ASSERT_EQ(VLNTestExperiment::makeExperiment(plan), 0);
  setXmlTag(3, 2838, "65536"); // ImageCountU
  setXmlTag(3, 2839, "65536"); // ImageCountV
  const RunResult r = import();
  expectContained(r, "vln-import with a 65536 x 65536 grid");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_TRUE(contains(r.output, "the tile grid 65536 x 65536 of slice 3 is not a usable tile count")) << r.output;
  EXPECT_EQ(readableSlices(dir / "out.h5", 1, 3), (std::vector<int>{1, 2}));
}
