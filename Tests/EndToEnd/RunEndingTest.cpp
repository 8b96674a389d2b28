// How the real alignment programs begin and end a run: a restart path that
// cannot be written is refused before anything is read or written; a range
// past the archive's last slice ends naming the slices run and those not in
// the archive; a resumed run whose pairs were all done says that nothing was
// written; an empty range is refused in one wording by both programs, before
// either looks for the archive.
#include "AlignmentRunSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace E2E;

namespace
{

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }


// Tile pairs for the tile alignment, slice pairs for the rotation registration.
std::string pairsOf(const std::string& program) { return program == "Seamweld" ? "tile pairs" : "slice pairs"; }
int pairCount(const std::string& program) { return program == "Seamweld" ? 15 : 2; }

class BothPrograms : public ::testing::TestWithParam<std::string>
{
protected:
  void SetUp() override { VLNTest::writeSyntheticArchive(archive, threeTurnedSlices(GetParam())); }
  TempDir dir;
  const std::string archive = dir / "archive.h5";
};

std::string programName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

} // namespace

// A run whose progress cannot be kept would write the archive and lose the
// record of it: a restart path that cannot be written is refused before the
// first pair, with the reason; the archive keeps its bytes and no file is made.
TEST_P(BothPrograms, RestartPathThatCannotBeWrittenIsRefusedBeforeAnyPair)
{
  const std::string program = GetParam();
  const std::string folder = dir / "folder";
  const std::string readOnly = dir / "read-only";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  const struct
  {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a file in a folder that does not exist", dir / "nodir/x.dat", "No such file or directory"},
      {"a folder", folder, "Is a directory"},
      {"a name of 256 characters", dir / std::string(256, 'r'), "File name too long"},
      {"a file in a read-only folder", readOnly + "/x.dat", "Permission denied"},
  };
  const std::string before = readFile(archive);
  for (const auto& c : cases)
  {
    // The superuser writes into a read-only folder all the same.
    if (c.path.rfind(readOnly, 0) == 0 && ::geteuid() == 0) { continue; }
    const RunResult r = run(alignArgs(program, archive, 1, 3, c.path), kAlignTimeLimitSeconds);
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output, "Error: the restart file '" + c.path + "' cannot be written (" + c.reason +
                                       "); name a file in a folder that can be written"))
        << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Starting..."), 0) << c.what << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, "Rotation Values"), 0) << c.what << "\n" << r.output;
    EXPECT_FALSE(contains(r.output, "were aligned")) << c.what << "\n" << r.output;
    EXPECT_TRUE(readFile(archive) == before) << c.what << ": the archive was changed";
  }
  EXPECT_TRUE(listFolder(folder).empty());
  EXPECT_TRUE(listFolder(readOnly).empty());
  EXPECT_FALSE(fileExists(dir / "nodir"));
}

// A range past the archive's last slice keeps a skip line for each slice the
// archive lacks, and ends with the slices that were run and the ones that are
// not in the archive, not with the range asked for.
TEST_P(BothPrograms, ARangePastTheEndEndsWithTheSlicesRun)
{
  const std::string program = GetParam();
  const RunResult r = run(alignArgs(program, archive, 1, 1000, dir / "r.dat"), kAlignTimeLimitSeconds);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string n = std::to_string(pairCount(program));
  EXPECT_EQ(E2E::lastLine(r.output),
            n + " of " + n + " " + pairsOf(program) + " of slices 1 to 3 were aligned; slices 4 to 1000 are not in the archive");
  EXPECT_EQ(countLines(r.output, " Skipping Slice "), 997) << r.output.substr(0, 2000);
  EXPECT_FALSE(contains(r.output, "slices 1 to 1000 were aligned")) << E2E::lastLine(r.output);
}

// A run resumed from a restart file whose pairs were all done registers and
// writes nothing, and says so: on a copy of the archive it must not read as
// the run that did the work.
TEST_P(BothPrograms, AResumedRunWithEveryPairDoneSaysNothingWasWritten)
{
  const std::string program = GetParam();
  const std::string restart = dir / "r.bin";
  const RunResult first = run(alignArgs(program, archive, 1, 3, restart), kAlignTimeLimitSeconds);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string n = std::to_string(pairCount(program));
  EXPECT_EQ(E2E::lastLine(first.output), n + " of " + n + " " + pairsOf(program) + " of slices 1 to 3 were aligned");

  const std::string copy = dir / "copy.h5";
  ASSERT_TRUE(copyFile(archive, copy));
  const std::string archiveBefore = readFile(copy);
  const std::string restartBefore = readFile(restart);
  const RunResult again = run(alignArgs(program, copy, 1, 3, restart), kAlignTimeLimitSeconds);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(E2E::lastLine(again.output), n + " of " + n + " " + pairsOf(program) +
                                        " of slices 1 to 3 were aligned in an earlier run (restart file " + restart +
                                        "); nothing was written");
  EXPECT_EQ(countLines(again.output, "Starting..."), 0) << again.output;
  EXPECT_EQ(countLines(again.output, "Rotation Values"), 0) << again.output;
  EXPECT_TRUE(readFile(copy) == archiveBefore) << "the archive was changed";
  EXPECT_TRUE(readFile(restart) == restartBefore) << "the restart file was changed";

  // Past the archive's end as well: both parts are said.
  const RunResult wider = run(alignArgs(program, copy, 0, 5, restart), kAlignTimeLimitSeconds);
  EXPECT_EQ(wider.exitCode, 0) << wider.output;
  EXPECT_EQ(E2E::lastLine(wider.output), n + " of " + n + " " + pairsOf(program) +
                                        " of slices 1 to 3 were aligned in an earlier run (restart file " + restart +
                                        "); nothing was written; slices 0 and 4 to 5 are not in the archive");
}

// Both programs refuse a range that holds nothing to do with the same check
// and the same words, before the archive changes.
TEST_P(BothPrograms, AnEmptyRangeIsRefusedInOneWording)
{
  const std::string program = GetParam();
  const std::string before = readFile(archive);
  const RunResult r = run(alignArgs(program, archive, 3, 1, dir / "r.dat"), kAlignTimeLimitSeconds);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(E2E::lastLine(r.output), "The slice range is empty: the start slice 3 is after the end slice 1");
  EXPECT_TRUE(readFile(archive) == before) << "the archive was changed";
}

// The lines of the output without their time stamps, the banner (which
// names the program) left out.
std::vector<std::string> linesAfterTheBanner(const std::string& output)
{
  std::vector<std::string> lines;
  std::string rest = output;
  while (!rest.empty())
  {
    const size_t end = rest.find('\n');
    const std::string line = E2E::lastLine(rest.substr(0, end));
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    if (line.find(" Version ") == std::string::npos || line.find(" Starting") == std::string::npos)
    {
      lines.push_back(line);
    }
  }
  return lines;
}

// Both programs take the same steps in the same order: given an archive that
// does not exist and a range that holds nothing, each refuses the range, with
// the same lines, before it looks for the archive.
TEST(BothProgramsAlike, RefuseAnEmptyRangeOnAMissingArchiveInTheSameLines)
{
  TempDir dir;
  for (const std::string program : {"Seamweld", "Swivelfit"})
  {
    const RunResult r =
        run({E2E::program(program), "-i", dir / "none.h5", "-r", "X", "-s", "3", "-e", "1"}, kAlignTimeLimitSeconds);
    EXPECT_EQ(r.exitCode, 1) << program << "\n" << r.output;
    EXPECT_EQ(linesAfterTheBanner(r.output),
              std::vector<std::string>{"The slice range is empty: the start slice 3 is after the end slice 1"})
        << program << "\n" << r.output;
    EXPECT_EQ(countLines(r.output, program + " Version "), 1) << program << "\n" << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BothPrograms, ::testing::Values("Seamweld", "Swivelfit"), programName);
