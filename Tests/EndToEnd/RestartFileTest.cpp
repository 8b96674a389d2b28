// Restart files given to the real alignment programs: one made on another
// archive (other stage positions, other pixel size) is refused before anything
// is registered or written, leaving the archive and the file as they were; the
// same archive's file, from a run stopped part-way and then cut inside a
// record, is said to be cut, naming what it held whole, and resumes to what an
// uninterrupted run leaves. A file whose pairs are all done, given with the
// same experiment imported again, writes its results into the new archive; an
// archive that holds them (its slice moved whole since) keeps its bytes, and
// one that holds another run's results keeps them and is named.
#include "AlignmentRunSupport.h"
#include "EndToEndExperiment.h"

#include "Support/Archives/ArchiveSurgery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace E2E;

namespace
{

const int kFirst = 1;
const int kLast = 3;
const int kTiles = 9;

// Three slices of 3 x 3 tiles cut from one texture, with stage errors for the
// tile alignment to correct. The rotation registration gets its slices as the
// tile alignment leaves them, tiles where they belong: with the stage errors
// the two mosaics of a pair disagree at every seam, and an angle found from
// them is refused.
VLNTest::SyntheticArchiveSpec photograph(const std::string& program)
{
  VLNTest::SyntheticArchiveSpec layout;
  layout.slices = 3;
  layout.firstSlice = kFirst;
  layout.nx = 3;
  layout.ny = 3;
  layout.tileWidth = 64;
  layout.tileHeight = 48;
  layout.stageErrorPixels = program == "Seamweld" ? 2 : 0;
  layout.errorSeed = 7;
  // Slices turned against each other, so that the rotation registration has
  // angles to find and write.
  layout.rotations.resize(2);
  layout.rotations[0].angleRadians = -0.003;
  layout.rotations[1].angleRadians = 0.004;
  return layout;
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<float> alignedState(const std::string& archive) { return E2E::alignedState(archive, kFirst, kLast, kTiles); }

struct RestartCase
{
  const char* name;
  const char* program;
  // The archive whose restart file is given: another one (changed from the
  // photograph by `other`), or the same one.
  std::function<void(VLNTest::SyntheticArchiveSpec&)> other;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class RestartFile : public ::testing::TestWithParam<RestartCase>
{
protected:
  TempDir dir;
};

} // namespace

// Another archive's restart file: refused with a message naming the file and a
// pair, a failing status, and neither the archive nor the file changed.
TEST_P(RestartFile, OfAnotherArchiveIsRefusedAndNothingChanges)
{
  const RestartCase& c = GetParam();
  VLNTest::SyntheticArchiveSpec otherLayout = photograph(c.program);
  c.other(otherLayout);
  const std::string other = dir / "other.h5";
  const std::string archive = dir / "archive.h5";
  const std::string restart = dir / "other.restart";
  VLNTest::writeSyntheticArchive(other, otherLayout);
  VLNTest::writeSyntheticArchive(archive, photograph(c.program));

  const RunResult made = run(alignArgs(c.program, other, kFirst, kLast, restart), kAlignTimeLimitSeconds);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string restartBefore = readFile(restart);
  const std::string archiveBefore = readFile(archive);

  const RunResult r = run(alignArgs(c.program, archive, kFirst, kLast, restart), kAlignTimeLimitSeconds);
  EXPECT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "Error: the restart file '" + restart +
                                     "' was made for another archive or other positions (its record of "))
      << r.output;
  EXPECT_TRUE(contains(r.output, "remove or rename it to start afresh")) << r.output;
  EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
  EXPECT_TRUE(readFile(restart) == restartBefore) << "the restart file was changed";
  EXPECT_TRUE(readFile(archive) == archiveBefore) << "the archive was changed";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, RestartFile,
    ::testing::Values(
        RestartCase{"SeamweldOtherStagePositions", "Seamweld",
                    [](VLNTest::SyntheticArchiveSpec& s) {
                      s.errorSeed = 99;
                      s.textureOffsetX = 300.0;
                    }},
        RestartCase{"SeamweldOtherPixelSize", "Seamweld", [](VLNTest::SyntheticArchiveSpec& s) { s.scale = 0.25f; }},
        RestartCase{"SwivelfitOtherStagePositions", "Swivelfit",
                    [](VLNTest::SyntheticArchiveSpec& s) {
                      s.originX = 1500.0;
                      s.textureOffsetX = 300.0;
                    }},
        RestartCase{"SwivelfitOtherPixelSize", "Swivelfit",
                    [](VLNTest::SyntheticArchiveSpec& s) { s.scale = 0.25f; }}),
    [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

namespace
{

struct ResumeCase
{
  const char* name;
  const char* program;
  int stopAfter;    // the last slice of the run that was stopped
  size_t recordSize;
  // Bytes of the stopped run's file that are kept, and how many bytes of the
  // uninterrupted run's next record follow them: a save cut inside a record.
  std::function<size_t(size_t fileSize)> keep;
  size_t cutRecordBytes;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class ResumedRestartFile : public ::testing::TestWithParam<ResumeCase>
{
protected:
  TempDir dir;
};

} // namespace

// The same archive's file, from a run stopped after its first slices and cut
// inside a record: the resumed run says so and ends as the uninterrupted one.
TEST_P(ResumedRestartFile, OfTheSameArchiveResumesToTheUninterruptedResult)
{
  const ResumeCase& c = GetParam();
  const std::string reference = dir / "reference.h5";
  const std::string referenceRestart = dir / "reference.restart";
  VLNTest::writeSyntheticArchive(reference, photograph(c.program));
  const RunResult whole = run(alignArgs(c.program, reference, kFirst, kLast, referenceRestart), kAlignTimeLimitSeconds);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  const std::vector<float> expected = alignedState(reference);
  ASSERT_FALSE(expected.empty());

  const std::string archive = dir / "resumed.h5";
  const std::string restart = dir / "resumed.restart";
  VLNTest::writeSyntheticArchive(archive, photograph(c.program));
  const std::vector<float> imported = alignedState(archive);
  ASSERT_NE(imported, expected) << "the run must change the archive";
  const RunResult stopped = run(alignArgs(c.program, archive, kFirst, c.stopAfter, restart), kAlignTimeLimitSeconds);
  ASSERT_EQ(stopped.exitCode, 0) << stopped.output;
  ASSERT_NE(alignedState(archive), expected) << "the stopped run must leave work to do";

  std::string bytes = readFile(restart);
  const size_t kept = c.keep(bytes.size());
  ASSERT_LE(kept, bytes.size());
  const std::string next = readFile(referenceRestart).substr(kept, c.cutRecordBytes);
  bytes = bytes.substr(0, kept) + next;
  ASSERT_NE((bytes.size() - 4) % c.recordSize, 0u) << "the file must end inside a record";
  ASSERT_TRUE(writeFile(restart, bytes));

  const RunResult resumed = run(alignArgs(c.program, archive, kFirst, kLast, restart), kAlignTimeLimitSeconds);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  // Said once, with what the file held whole.
  const size_t wholeRecords = (bytes.size() - 4) / c.recordSize;
  EXPECT_EQ(countLines(resumed.output, "The restart file '" + restart + "' is cut short (" +
                                           std::to_string(bytes.size()) + " bytes): it holds " +
                                           std::to_string(wholeRecords) + (wholeRecords == 1 ? " whole record" : " whole records") +
                                           "; the pairs it does not hold whole are aligned again"),
            1)
      << resumed.output;
  EXPECT_EQ(alignedState(archive), expected);
  EXPECT_TRUE(readFile(restart) == readFile(referenceRestart)) << "the resumed table differs";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ResumedRestartFile,
    ::testing::Values(
        // Stopped after slice 1: its file lists the pairs of all three slices,
        // slice 1's done; cut inside the third pair of slice 2.
        ResumeCase{"Seamweld", "Seamweld", kFirst, 92, [](size_t) { return size_t(4 + (8 + 2) * 92); }, 40},
        // Stopped after pair 1/2: its file holds that pair; cut inside pair 2/3.
        ResumeCase{"Swivelfit", "Swivelfit", kFirst + 1, 108, [](size_t size) { return size; }, 50}),
    [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

namespace
{

const int kRoadTiles = 6;

// One experiment imported twice, as a script that imports again under its
// fixed restart paths does: the first archive aligned by Seamweld and then
// Swivelfit with their restart files, the second as the import left it.
struct ImportedTwice
{
  TempDir dir;
  ImportedExperiment experiment;
  std::string first = dir / "f1.h5";
  std::string second = dir / "f2.h5";
  std::string tilePairs = dir / "r.bin";
  std::string slicePairs = dir / "r.dat";
  std::vector<float> aligned; // what the first archive holds after both runs
  std::string failure;
};
ImportedTwice* g_twice = nullptr;


// What the archive holds for one slice: its tiles' aligned centres and its rotation.
std::vector<float> sliceState(const std::string& archive, int slice)
{
  return E2E::alignedState(archive, slice, slice, kRoadTiles);
}

class ImportedAgain : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    g_twice = new ImportedTwice;
    ImportedTwice& t = *g_twice;
    VLNTestExperiment::ExperimentPlan p;
    p.folder = t.dir / "experiment";
    p.slices = {1, 2, 3};
    p.tilesX = 3;
    p.tilesY = 2;
    p.tileWidth = 256;
    p.tileHeight = 192;
    p.overlapX = 48;
    p.overlapY = 40;
    p.scaleX = p.scaleY = 0.5f;
    p.stageErrorMicrons = 1.5f;  // up to 3 pixels per axis
    p.seed = 11;
    p.rotationDegrees = {{2, 0.25}, {3, 0.05}};
    if (!generateAndImport(p, t.first, kAlignTimeLimitSeconds, t.experiment))
    {
      t.failure = t.experiment.failure;
      return;
    }
    const RunResult again = run({program("vln-import"), "-f", p.folder + "/" + p.vlrName, "-o", t.second},
                                kAlignTimeLimitSeconds);
    const RunResult stitched = run(alignArgs("Seamweld", t.first, 1, 3, t.tilePairs), kAlignTimeLimitSeconds);
    const RunResult turned = run(alignArgs("Swivelfit", t.first, 1, 3, t.slicePairs), kAlignTimeLimitSeconds);
    if (again.exitCode != 0 || stitched.exitCode != 0 || turned.exitCode != 0)
    {
      t.failure = "the second import or the first alignment failed:\n" + again.output + stitched.output + turned.output;
      return;
    }
    t.aligned = E2E::alignedState(t.first, 1, 3, kRoadTiles);
    if (t.aligned.empty() || t.aligned == E2E::alignedState(t.second, 1, 3, kRoadTiles))
    {
      t.failure = "the alignment did not change the first archive";
    }
  }

  static void TearDownTestSuite()
  {
    delete g_twice;
    g_twice = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(g_twice->failure.empty()) << g_twice->failure; }

  // A copy of one of the two archives, for this test alone.
  std::string copyOf(const std::string& archive, const std::string& name)
  {
    const std::string copy = dir / name;
    EXPECT_TRUE(copyFile(archive, copy));
    return copy;
  }

  TempDir dir;
};

} // namespace

// The second import given the first one's done restart files: Seamweld writes
// every slice's aligned positions from its file, Swivelfit every turn and
// centre from its own, each says so per slice and in its ending, neither
// registers a pair, and the archive ends as the first one did. It used to end
// "nothing was written" with every tile at its stage position.
TEST_F(ImportedAgain, TheFreshCopyTakesTheResultsOfTheDoneRestartFiles)
{
  const ImportedTwice& t = *g_twice;
  const std::string archive = copyOf(t.second, "fresh.h5");
  const std::string tilePairsBefore = readFile(t.tilePairs);
  const std::string slicePairsBefore = readFile(t.slicePairs);

  const RunResult stitched = run(alignArgs("Seamweld", archive, 1, 3, t.tilePairs), kAlignTimeLimitSeconds);
  EXPECT_EQ(stitched.exitCode, 0) << stitched.output;
  for (int slice = 1; slice <= 3; ++slice)
  {
    EXPECT_EQ(countLines(stitched.output,
                         "Slice " + std::to_string(slice) + ": the aligned positions of the restart file were written"),
              1)
        << stitched.output;
  }
  EXPECT_EQ(E2E::lastLine(stitched.output), "15 of 15 tile pairs of slices 1 to 3 were aligned in an earlier run "
                                         "(restart file " + t.tilePairs + "); the results of 3 slices were written from it");
  EXPECT_EQ(countLines(stitched.output, "Starting..."), 0) << stitched.output;

  const RunResult turned = run(alignArgs("Swivelfit", archive, 1, 3, t.slicePairs), kAlignTimeLimitSeconds);
  EXPECT_EQ(turned.exitCode, 0) << turned.output;
  for (int slice = 2; slice <= 3; ++slice)
  {
    EXPECT_EQ(countLines(turned.output, "Slice " + std::to_string(slice) +
                                            ": the rotation angle and centre of the restart file were written"),
              1)
        << turned.output;
  }
  EXPECT_EQ(E2E::lastLine(turned.output), "2 of 2 slice pairs of slices 1 to 3 were aligned in an earlier run "
                                       "(restart file " + t.slicePairs + "); the results of 2 slices were written from it");
  EXPECT_EQ(countLines(turned.output, "Starting..."), 0) << turned.output;

  EXPECT_EQ(E2E::alignedState(archive, 1, 3, kRoadTiles), t.aligned);
  // Nothing in either table changed, so neither file was saved again.
  EXPECT_TRUE(readFile(t.tilePairs) == tilePairsBefore) << "the tile pairs' restart file was changed";
  EXPECT_TRUE(readFile(t.slicePairs) == slicePairsBefore) << "the slice pairs' restart file was changed";
}

// What the archive holds decides, never the record: a slice whose tiles hold
// the records' offsets from one another (moved whole since, as Layerdesk
// moves it) keeps its place, and the run writes nothing; tiles or a turn that
// are neither the import's nor the records' were placed by another run and
// are left as they are, the slice named with why, and the run ends 3 with
// that slice counted; the other slices take the records'.
TEST_F(ImportedAgain, WhatTheArchiveHoldsIsNeverUndone)
{
  const ImportedTwice& t = *g_twice;
  const std::string slice2 = "/Data/2";
  auto eachTile = [](int slice, const std::function<bool(const std::string&)>& change) {
    bool ok = true;
    for (int tile = 0; tile < kRoadTiles; ++tile)
    {
      ok = change("/Data/" + std::to_string(slice) + "/" + std::to_string(tile) + "/Zeiss Image") && ok;
    }
    return ok;
  };
  auto readFloat = [](VLNTest::ArchiveSurgery& a, const std::string& object, const std::string& name) {
    float v = NAN;
    H5Lite::readScalarAttribute(a.id(), object, name, v);
    return v;
  };
  struct Case
  {
    const char* name;
    const char* program;
    bool fromFirst;       // a copy of the aligned archive, else of the fresh import
    bool stitchFirst;     // Seamweld with its restart file first (Swivelfit's mosaics need the tiles in place)
    int changedSlice;
    std::function<bool(VLNTest::ArchiveSurgery&)> change;
    int exitCode;
    std::string line;     // said once ("" for none)
    std::string ending;   // the last line, or a line the run ends with
  } cases[] = {
      {"a slice moved whole since", "Seamweld", true, false, 2,
       [&](VLNTest::ArchiveSurgery& a) {
         auto move = [&](const std::string& object) {
           return a.setFloat(object, "ImageCoordinateU", readFloat(a, object, "ImageCoordinateU") + 4.25f) &&
                  a.setFloat(object, "ImageCoordinateV", readFloat(a, object, "ImageCoordinateV") - 2.5f);
         };
         return move(slice2) && eachTile(2, move);
       },
       0, "", "15 of 15 tile pairs of slices 1 to 3 were aligned in an earlier run (restart file " + t.tilePairs +
                  "); nothing was written"},
      {"tiles another run placed", "Seamweld", false, false, 2,
       [&](VLNTest::ArchiveSurgery& a) {
         const std::string tile = slice2 + "/4/Zeiss Image";
         return a.setFloat(tile, "ImageCoordinateU", readFloat(a, tile, "ImageCoordinateU") + 2.0f);
       },
       3,
       "Slice 2 is left as it is: its tiles hold neither their positions as taken nor the offsets of the restart "
       "file '" + t.tilePairs + "' (tile ",
       "1 of 3 slices were left out"},
      {"a turn another run stored", "Swivelfit", false, true, 3,
       [&](VLNTest::ArchiveSurgery& a) { return a.setFloat("/Data/3", "RotationAngleRadians", 0.002f); }, 3,
       "Slice 3 is left as it is (slice pair 2/3): it holds a turn of 0.00200000009 rad about (0, 0), neither the "
       "import's 0 nor the restart file '" + t.slicePairs + "''s ",
       "1 of 2 slice pairs were not aligned"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string archive = copyOf(c.fromFirst ? t.first : t.second, std::string(c.name) + ".h5");
    if (c.stitchFirst) { ASSERT_EQ(run(alignArgs("Seamweld", archive, 1, 3, t.tilePairs)).exitCode, 0); }
    {
      VLNTest::ArchiveSurgery a(archive);
      ASSERT_TRUE(a.ok());
      ASSERT_TRUE(c.change(a));
    }
    const std::vector<float> changed = sliceState(archive, c.changedSlice);
    const std::string before = readFile(archive);
    const std::string restart = std::string(c.program) == "Seamweld" ? t.tilePairs : t.slicePairs;
    const std::string restartBefore = readFile(restart);

    const RunResult r = run(alignArgs(c.program, archive, 1, 3, restart), kAlignTimeLimitSeconds);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
    if (!c.line.empty()) { EXPECT_EQ(countLines(r.output, c.line), 1) << r.output; }
    EXPECT_TRUE(contains(r.output, c.ending)) << r.output;
    if (c.exitCode == 0)
    {
      EXPECT_EQ(E2E::lastLine(r.output), c.ending);
      EXPECT_TRUE(readFile(archive) == before) << "the archive was changed";
    }
    EXPECT_EQ(sliceState(archive, c.changedSlice), changed) << "the slice another run left was changed";
    // The other slices hold the first archive's results: its tile positions,
    // and after Swivelfit its turns as well.
    for (int slice = 1; slice <= 3; ++slice)
    {
      if (slice == c.changedSlice) { continue; }
      std::vector<float> now = sliceState(archive, slice);
      std::vector<float> first = E2E::alignedState(t.first, slice, slice, kRoadTiles);
      ASSERT_EQ(now.size(), first.size());
      if (std::string(c.program) == "Seamweld")
      {
        now.resize(2 * kRoadTiles);
        first.resize(2 * kRoadTiles);
      }
      EXPECT_EQ(now, first) << "slice " << slice;
    }
    EXPECT_TRUE(readFile(restart) == restartBefore) << "the restart file was changed";
  }
}
