// The real alignment programs on a disk that fills. A restart file whose save
// fails part-way is said, naming the file, the run ends with 4, the file keeps
// its last good save whole and the archive keeps the results; a write-back the
// archive's disk refuses stops the run with 4, names the archive, leaves the
// slice to do and nothing reported as stored, and a later run completes it; a
// close whose writes fit is taken whole however little room the disk has
// left, and marks the archive closed; a run refused on a full disk leaves the
// archive as it was; a resume with nothing left to do saves nothing, and a
// full disk does not fail it.
// The disk is the test shim preloaded into the programs: one folder lies on a
// disk with so much room; where the machine allows it, also a small tmpfs.
#include "AlignmentRunSupport.h"

#include "Support/FullDisk/FullDisk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace E2E;

namespace
{

const int kSlices = 3;
const int kTiles = 6;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The program over all the slices.
std::vector<std::string> alignAll(const std::string& program, const std::string& archive, const std::string& restart)
{
  return alignArgs(program, archive, 1, kSlices, restart);
}

std::vector<float> alignedState(const std::string& archive) { return E2E::alignedState(archive, 1, kSlices, kTiles); }

// The program ended by itself, without a sanitizer report or a library stack.
void expectClean(const RunResult& r, const std::string& what)
{
  EXPECT_FALSE(r.timedOut) << what << "\n" << r.output;
  EXPECT_EQ(r.signal, 0) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "Sanitizer")) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "HDF5-DIAG")) << what << "\n" << r.output;
  EXPECT_FALSE(contains(r.output, "infinite loop closing library")) << what << "\n" << r.output;
}

// Names in the folder that a save leaves beside a file it did not finish.
int leftBeside(const std::string& folder)
{
  int n = 0;
  for (const std::string& name : listFolder(folder)) { n += name.find(".saving") != std::string::npos ? 1 : 0; }
  return n;
}

class FullDisk : public ::testing::TestWithParam<std::string>
{
protected:
  void SetUp() override
  {
    VLNTest::writeSyntheticArchive(archive, threeTurnedSlices(GetParam()));
    ASSERT_TRUE(copyFile(archive, reference));
    const RunResult whole = run(alignAll(GetParam(), reference, dir / "reference.restart"), kAlignTimeLimitSeconds);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    expected = alignedState(reference);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(alignedState(archive), expected) << "the run must change the archive";
  }

  // The restart file's bytes as a new table saves them before the first pair:
  // every record, none of them done.
  size_t firstSaveBytes() const { return GetParam() == "Seamweld" ? 4 + 15 * 92 : 4 + 2 * 108; }

  // The archive copied into the folder "disk", which the tests put on the disk that fills.
  std::string archiveOnTheDisk()
  {
    EXPECT_EQ(run({"/bin/mkdir", disk}).exitCode, 0);
    const std::string full = disk + "/archive.h5";
    EXPECT_TRUE(copyFile(archive, full));
    return full;
  }

  TempDir dir;
  const std::string disk = dir / "disk";
  const std::string archive = dir / "archive.h5";
  const std::string reference = dir / "reference.h5";
  std::vector<float> expected;
};

std::string programName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

} // namespace

// The disk holding the restart file has room for one page: the first save
// takes it, and the later saves find the disk full. The run says so naming
// the file, ends with 4, and the file is the whole first save, not a cut one;
// the archive holds the results.
TEST_P(FullDisk, ARestartSaveThatFailsLeavesTheLastGoodFileWhole)
{
  const std::string program = GetParam();
  ASSERT_TRUE(run({"/bin/mkdir", disk}).exitCode == 0);
  const std::string restart = disk + "/r.bin";
  ASSERT_LE(firstSaveBytes(), 4096u);
  const RunResult r = run(VLNTest::onAFullDisk(disk, 4096, alignAll(program, archive, restart)), kAlignTimeLimitSeconds);
  expectClean(r, program);
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_TRUE(contains(r.output, "Error: the restart file '" + restart +
                                     "' could not be saved (No space left on device); it holds the table of its "
                                     "last save that could be written"))
      << r.output;
  EXPECT_EQ(fileSize(restart), static_cast<int64_t>(firstSaveBytes()));
  if (program == "Seamweld")
  {
    std::vector<TilePairRecord> pairs;
    ASSERT_TRUE(readTilePairs(restart, pairs));
    for (const TilePairRecord& p : pairs) { EXPECT_EQ(p.complete, 0) << p.slice << "-" << p.movingTile; }
  }
  else
  {
    std::vector<SlicePairRecord> pairs;
    ASSERT_TRUE(readSlicePairs(restart, pairs));
    for (const SlicePairRecord& p : pairs) { EXPECT_EQ(p.complete, 0) << p.fixedSlice << "/" << p.movingSlice; }
  }
  EXPECT_EQ(leftBeside(disk), 0);
  // The results went into the archive all the same, as an uninterrupted run's.
  EXPECT_EQ(alignedState(archive), expected);
  // A later run on the same file finds its pairs to do and does them again.
  const RunResult again = run(alignAll(program, archive, restart), kAlignTimeLimitSeconds);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(alignedState(archive), expected);
}

// The archive's disk is full, and it copies every page it writes (a
// copy-on-write file system), so that even a value written over in place
// needs room: the first write-back is refused. (A disk that rewrites in place
// takes such a write-back when full; see the tmpfs case.) The run says
// so naming the archive and the reason, starts no further pair, ends with 4
// and counts the pairs not stored as not aligned; the archive keeps its bytes,
// and the restart file has no pair done whose result the archive lacks. A
// later run with space completes the work.
TEST_P(FullDisk, AWriteBackTheArchiveRefusesStopsTheRunWithNothingReportedAsStored)
{
  const std::string program = GetParam();
  const std::string full = archiveOnTheDisk();
  ASSERT_FALSE(HasFailure());
  const std::string before = readFile(full);
  const std::string restart = dir / "r.bin";
  const RunResult r = run(
      VLNTest::onAFullDisk(disk, 0, alignAll(program, full, restart), VLNTest::DiskCounting::CopyOnWrite),
      kAlignTimeLimitSeconds);
  expectClean(r, program);
  EXPECT_EQ(r.exitCode, 4) << r.output;
  const std::string what = program == "Seamweld" ? "the aligned tile positions of slice 1" : "the rotation of slice 2";
  EXPECT_TRUE(contains(r.output, "Error: " + what + " could not be written into the archive '" + full +
                                     "' (No space left on device); the run stops"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "were aligned")) << r.output;
  EXPECT_TRUE(readFile(full) == before) << "the archive was changed";
  if (program == "Seamweld")
  {
    // No slice is written, so no slice has all its pairs done.
    std::vector<TilePairRecord> pairs;
    ASSERT_TRUE(readTilePairs(restart, pairs));
    int done[kSlices + 1] = {0};
    for (const TilePairRecord& p : pairs) { done[p.slice] += p.complete; }
    for (int s = 1; s <= kSlices; ++s) { EXPECT_LT(done[s], 5) << "slice " << s << " is saved as done"; }
    EXPECT_EQ(done[1], 0);
    EXPECT_EQ(done[3], 0);
  }
  else
  {
    std::vector<SlicePairRecord> pairs;
    ASSERT_TRUE(readSlicePairs(restart, pairs));
    for (const SlicePairRecord& p : pairs) { EXPECT_EQ(p.complete, 0) << p.fixedSlice << "/" << p.movingSlice; }
    EXPECT_EQ(countLines(r.output, "Rotation Values"), 1) << "a second pair was started\n" << r.output;
  }
  // With space again the same restart file completes the run.
  const RunResult again = run(alignAll(program, full, restart), kAlignTimeLimitSeconds);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(alignedState(full), expected);
}

// The archive's disk is full but rewrites in place, so every write-back and
// flush of the run is taken, and so is the close: it only rewrites pages the
// archive holds (its superblock marked closed among them). No write was
// refused, so nothing is said of one: the run ends 0 with every pair aligned,
// and the archive is marked closed and holds every result.
TEST_P(FullDisk, ACloseWhoseWritesFitIsTakenWholeOnAFullDisk)
{
  const std::string program = GetParam();
  const std::string full = archiveOnTheDisk();
  ASSERT_FALSE(HasFailure());
  const RunResult r =
      run(VLNTest::onAFullDisk(disk, 0, alignAll(program, full, dir / "r.bin")), kAlignTimeLimitSeconds);
  expectClean(r, program);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(contains(r.output, "could not be closed")) << r.output;
  EXPECT_FALSE(contains(r.output, "No space left on device")) << r.output;
  EXPECT_FALSE(contains(r.output, "may not be stored")) << r.output;
  EXPECT_TRUE(contains(r.output, "were aligned")) << r.output;
  EXPECT_TRUE(VLNTest::markedClosed(readFile(full))) << "the archive is still marked open for writing";
  EXPECT_EQ(alignedState(full), expected);
}

// The archive and the restart file on a disk with no room: the new table's
// first save is refused, so the run is refused before its first pair, naming
// the restart file. Every check that can refuse a run is made before the
// archive is opened for writing, so the archive keeps every byte (an archive
// opened for writing is marked so, and the close that would unmark it finds
// no room).
TEST_P(FullDisk, ARunRefusedOnAFullDiskLeavesTheArchiveAsItWas)
{
  const std::string program = GetParam();
  const std::string full = archiveOnTheDisk();
  ASSERT_FALSE(HasFailure());
  const std::string before = readFile(full);
  const std::string restart = disk + "/r.bin";
  const RunResult r = run(VLNTest::onAFullDisk(disk, 0, alignAll(program, full, restart)), kAlignTimeLimitSeconds);
  expectClean(r, program);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "Error: the restart file '" + restart + "' cannot be written (No space left on device)"))
      << r.output;
  EXPECT_EQ(countLines(r.output, "Starting..."), 0) << r.output;
  EXPECT_TRUE(readFile(full) == before) << "the archive was changed";
  EXPECT_FALSE(fileExists(restart));
  EXPECT_EQ(leftBeside(disk), 0);
}

// A resume whose pairs were all done, its restart file on a disk with no
// room: the run has nothing new to save, so it does not save, and ends 0
// saying nothing was written; the file and the archive keep their bytes. It
// used to end 4, "could not be saved".
TEST_P(FullDisk, AResumeWithNothingToDoOnAFullDiskEndsWithoutASave)
{
  const std::string program = GetParam();
  ASSERT_EQ(run({"/bin/mkdir", disk}).exitCode, 0);
  const std::string restart = disk + "/r.bin";
  const RunResult first = run(alignAll(program, archive, restart), kAlignTimeLimitSeconds);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string restartBefore = readFile(restart);
  const std::string archiveBefore = readFile(archive);
  const RunResult r = run(VLNTest::onAFullDisk(disk, 0, alignAll(program, archive, restart)), kAlignTimeLimitSeconds);
  expectClean(r, program);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "were aligned in an earlier run (restart file " + restart + "); nothing was written"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "could not be saved")) << r.output;
  EXPECT_TRUE(readFile(restart) == restartBefore) << "the restart file was changed";
  EXPECT_TRUE(readFile(archive) == archiveBefore) << "the archive was changed";
  EXPECT_EQ(leftBeside(disk), 0);
}

// The same on a real tmpfs that has room for one more page: the restart
// file's first save takes it, and the next save finds the disk full. Needs a
// mount namespace of its own (root, or a user namespace); skipped without.
TEST_P(FullDisk, OnASmallTmpfsTheRestartFileKeepsItsLastGoodSave)
{
  const std::string program = GetParam();
  const std::string mountPoint = dir / "tmpfs";
  const std::string out = dir / "out";
  ASSERT_EQ(run({"/bin/mkdir", mountPoint, out}).exitCode, 0);
  const int64_t pages = fileSize(archive) / 4096 + 8;
  const std::string script =
      "mount -t tmpfs -o size=" + std::to_string(pages * 4) + "k tmpfs '" + mountPoint + "' || exit 97\n" +
      "echo mounted\n"
      "cp '" + archive + "' '" + mountPoint + "/a.h5'\n"
      "dd if=/dev/zero of='" + mountPoint + "/fill' bs=4096 2>/dev/null\n"
      "truncate -s -4096 '" + mountPoint + "/fill'\n"
      "'" + E2E::program(program) + "' -i '" + mountPoint + "/a.h5' -r '" + std::string(kAlignRecord) +
      "' -s 1 -e 3 -R '" + mountPoint + "/r.bin'\n"
      "echo status=$?\n"
      "cp '" + mountPoint + "/a.h5' '" + mountPoint + "/r.bin' '" + out + "/'\n"
      "ls -a '" + mountPoint + "' > '" + out + "/listing'\n";
  const RunResult r = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, kAlignTimeLimitSeconds);
  if (!contains(r.output, "mounted")) { GTEST_SKIP() << "no tmpfs could be mounted here: " << r.output; }
  expectClean(r, program);
  EXPECT_TRUE(contains(r.output, "status=4")) << r.output;
  EXPECT_TRUE(contains(r.output, "' could not be saved (No space left on device)")) << r.output;
  EXPECT_EQ(fileSize(out + "/r.bin"), static_cast<int64_t>(firstSaveBytes()));
  EXPECT_FALSE(contains(readFile(out + "/listing"), ".saving")) << readFile(out + "/listing");
  EXPECT_EQ(alignedState(out + "/a.h5"), expected);
}

// On a real tmpfs with no room left, and with a few pages of it: the kernel
// takes every write of the run and of the close, so the run ends 0 without a
// word of a close and the archive is marked closed with every result in it.
// Skipped without a mount namespace of its own, as above.
TEST_P(FullDisk, OnATmpfsWithLittleRoomTheCloseIsTakenWhole)
{
  const std::string program = GetParam();
  const std::string mountPoint = dir / "tmpfs";
  const std::string out = dir / "out";
  ASSERT_EQ(run({"/bin/mkdir", mountPoint, out}).exitCode, 0);
  const int64_t pages = fileSize(archive) / 4096 + 48;
  for (int64_t room : {int64_t(0), int64_t(64 * 1024), int64_t(140 * 1024)})
  {
    SCOPED_TRACE(room);
    const std::string cut = room > 0 ? "truncate -s -" + std::to_string(room) + " '" + mountPoint + "/fill'\n" : "";
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(pages * 4) + "k tmpfs '" + mountPoint + "' || exit 97\n" +
        "echo mounted\n"
        "cp '" + archive + "' '" + mountPoint + "/a.h5'\n"
        "dd if=/dev/zero of='" + mountPoint + "/fill' bs=4096 2>/dev/null\n" + cut +
        "'" + E2E::program(program) + "' -i '" + mountPoint + "/a.h5' -r '" + std::string(kAlignRecord) +
        "' -s 1 -e 3 -R '" + out + "/r.bin'\n"
        "echo status=$?\n"
        "cp '" + mountPoint + "/a.h5' '" + out + "/'\n";
    const RunResult r = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, kAlignTimeLimitSeconds);
    if (!contains(r.output, "mounted")) { GTEST_SKIP() << "no tmpfs could be mounted here: " << r.output; }
    expectClean(r, program);
    EXPECT_TRUE(contains(r.output, "status=0")) << r.output;
    EXPECT_FALSE(contains(r.output, "could not be closed")) << r.output;
    EXPECT_FALSE(contains(r.output, "No space left on device")) << r.output;
    EXPECT_TRUE(VLNTest::markedClosed(readFile(out + "/a.h5"))) << "the archive is still marked open for writing";
    EXPECT_EQ(alignedState(out + "/a.h5"), expected);
    ::remove((out + "/r.bin").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FullDisk, ::testing::Values("Seamweld", "Swivelfit"), programName);
