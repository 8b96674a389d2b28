// Restart files given to the real alignment programs: one made on another
// archive (other stage positions, other pixel size) is refused before anything
// is registered or written, leaving the archive and the file as they were; the
// same archive's file, from a run stopped part-way and then cut inside a
// record, is said to be cut, naming what it held whole, and resumes to what an
// uninterrupted run leaves.
#include "AlignmentRunSupport.h"

#include <gtest/gtest.h>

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
