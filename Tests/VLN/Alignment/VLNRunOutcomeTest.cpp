/* What an alignment run came to, in the words and exit status both alignment
 * programs end with, and the end of a run's writes into its archive: a flush
 * or a close the archive refuses is the run's failure. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DVX/IDataFile.h"
#include "VLN/Alignment/VLNRunOutcome.h"

namespace
{
VLNRunOutcome tileRun()
{
  VLNRunOutcome o("tile pairs", "alignment");
  o.pairs = 10;
  o.firstSlice = 1;
  o.lastSlice = 3;
  return o;
}
} // namespace

// One table of endings for both engines' words: the lines the log ends with,
// the lines shown last (with a log to see) and the exit status.
TEST(VLNRunOutcome, EndsEveryRunSayingWhatWasDone)
{
  struct Case
  {
    const char* what;
    std::string pairsName, workName;
    bool cancelled;
    int64_t notAligned, registeredNow, slicesLeftOut;
    std::string restartFile, archiveFailure, restartSaveFailure;
    std::vector<std::string> logged, closing;
    int status;
  } cases[] = {
      {"all aligned now", "tile pairs", "alignment", false, 0, 10, 0, "r.bin", "", "",
       {"10 of 10 tile pairs of slices 1 to 3 were aligned"},
       {"10 of 10 tile pairs of slices 1 to 3 were aligned"}, 0},
      {"all done before", "slice pairs", "registration", false, 0, 0, 0, "r.dat", "", "",
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); nothing was "
        "written"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); nothing was "
        "written"},
       0},
      {"all aligned now without a restart file", "tile pairs", "alignment", false, 0, 0, 0, "", "", "",
       {"10 of 10 tile pairs of slices 1 to 3 were aligned"},
       {"10 of 10 tile pairs of slices 1 to 3 were aligned"}, 0},
      {"pairs left", "slice pairs", "registration", false, 2, 8, 0, "r.dat", "", "",
       {"2 of 10 slice pairs were not aligned"}, {"2 of 10 slice pairs were not aligned (see the log)"}, 3},
      {"slices left out", "tile pairs", "alignment", false, 4, 6, 1, "r.bin", "", "",
       {"4 of 10 tile pairs were not aligned", "1 of 3 slices were left out"},
       {"4 of 10 tile pairs were not aligned (see the log)", "1 of 3 slices were left out (see the log)"}, 3},
      {"cancelled", "slice pairs", "registration", true, 7, 3, 0, "r.dat", "", "",
       {"The registration was cancelled: the slice pairs not started are left to do",
        "7 of 10 slice pairs were not aligned"},
       {"7 of 10 slice pairs were not aligned (see the log)"}, 3},
      {"cancelled with nothing left", "tile pairs", "alignment", true, 0, 10, 0, "r.bin", "", "",
       {"The alignment was cancelled: the tile pairs not started are left to do"}, {}, 0},
      {"archive not closed", "tile pairs", "alignment", false, 0, 10, 0, "r.bin", "Error: closed", "", {},
       {"Error: closed"}, 4},
      {"restart file not saved", "slice pairs", "registration", false, 0, 10, 0, "r.dat", "", "No space left on device",
       {"10 of 10 slice pairs of slices 1 to 3 were aligned",
        "Error: the restart file 'r.dat' could not be saved (No space left on device); it holds the table of its "
        "last save that could be written"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned",
        "Error: the restart file 'r.dat' could not be saved (No space left on device); it holds the table of its "
        "last save that could be written"},
       4},
      {"both writes failed and pairs left", "tile pairs", "alignment", false, 5, 5, 0, "r.bin", "Error: written",
       "Disk quota exceeded",
       {"5 of 10 tile pairs were not aligned",
        "Error: the restart file 'r.bin' could not be saved (Disk quota exceeded); it holds the table of its last "
        "save that could be written"},
       {"5 of 10 tile pairs were not aligned (see the log)", "Error: written",
        "Error: the restart file 'r.bin' could not be saved (Disk quota exceeded); it holds the table of its last "
        "save that could be written"},
       4},
  };
  for (const Case& c : cases)
  {
    VLNRunOutcome o(c.pairsName, c.workName);
    o.pairs = 10;
    o.notAligned = c.notAligned;
    o.slices = 3;
    o.slicesLeftOut = c.slicesLeftOut;
    o.firstSlice = 1;
    o.lastSlice = 3;
    EXPECT_EQ(o.ended(c.cancelled, c.registeredNow, c.restartFile, c.archiveFailure, c.restartSaveFailure), c.logged)
        << c.what;
    EXPECT_EQ(o.closingLines(true), c.closing) << c.what;
    EXPECT_EQ(o.exitStatus(), c.status) << c.what;
  }
}

TEST(VLNRunOutcome, ARunThatDidNotStartFailsWithItsReason)
{
  VLNRunOutcome o = tileRun();
  EXPECT_TRUE(o.closingLines(true).empty());
  o.notStarted("Error Opening DVX Data File: 'a.h5' (The file does not exist: a.h5)");
  EXPECT_EQ(o.closingLines(false), std::vector<std::string>{"Error Opening DVX Data File: 'a.h5' (The file does not exist: a.h5)"});
  EXPECT_EQ(o.exitStatus(), 1);
  EXPECT_EQ(o.allDone(), "");
}

// A run over pairs all done before names the restart file it resumed from;
// one that registered a pair, had no restart file or no pair does not.
TEST(VLNRunOutcome, OnlyARunWhosePairsWereAllDoneBeforeIsAnEarlierRun)
{
  struct Case
  {
    int64_t pairs, alignedNow;
    std::string restartFile;
    bool earlier;
  } cases[] = {{10, 0, "r.bin", true}, {10, 1, "r.bin", false}, {10, 0, "", false}, {0, 0, "r.bin", false}};
  for (const Case& c : cases)
  {
    VLNRunOutcome o = tileRun();
    o.pairs = c.pairs;
    o.alignedNow = c.alignedNow;
    o.restartFile = c.restartFile;
    EXPECT_EQ(o.doneInEarlierRun(), c.earlier) << c.pairs << " " << c.alignedNow << " '" << c.restartFile << "'";
  }
  VLNRunOutcome o = tileRun();
  o.outsideArchive = "; slices 4 to 1000 are not in the archive";
  o.ended(false, 10, "r.bin", "", "");
  EXPECT_EQ(o.allDone(), "10 of 10 tile pairs of slices 1 to 3 were aligned; slices 4 to 1000 are not in the archive");
}

// A run whose pairs were all done before, on an archive that did not hold
// their results yet, wrote them: it must not say that nothing was written. A
// registration that found slices a pixel or more off says how many, as the
// last of its counts, without changing the status.
TEST(VLNRunOutcome, SaysWhatItWroteFromTheRestartFileAndWhichSlicesLieShifted)
{
  struct Case
  {
    const char* what;
    int64_t registeredNow, notAligned, written, shifted;
    std::vector<std::string> logged, closing;
    int status;
  } cases[] = {
      {"nothing written", 0, 0, 0, 0,
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); nothing was written"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); nothing was written"},
       0},
      {"one slice written", 0, 0, 1, 0,
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); the results of 1 "
        "slice were written from it"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); the results of 1 "
        "slice were written from it"},
       0},
      {"three slices written", 0, 0, 3, 0,
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); the results of 3 "
        "slices were written from it"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned in an earlier run (restart file r.dat); the results of 3 "
        "slices were written from it"},
       0},
      {"shifted slices", 10, 0, 0, 3,
       {"10 of 10 slice pairs of slices 1 to 3 were aligned",
        "3 slices lie shifted against the slice before by more than a pixel; the export does not move them"},
       {"10 of 10 slice pairs of slices 1 to 3 were aligned",
        "3 slices lie shifted against the slice before by more than a pixel; the export does not move them (see the "
        "log)"},
       0},
      {"one shifted slice and a pair left", 9, 1, 0, 1,
       {"1 of 10 slice pairs were not aligned",
        "1 slice lies shifted against the slice before by more than a pixel; the export does not move it"},
       {"1 of 10 slice pairs were not aligned (see the log)",
        "1 slice lies shifted against the slice before by more than a pixel; the export does not move it (see the "
        "log)"},
       3},
  };
  for (const Case& c : cases)
  {
    VLNRunOutcome o("slice pairs", "registration");
    o.pairs = 10;
    o.firstSlice = 1;
    o.lastSlice = 3;
    o.notAligned = c.notAligned;
    o.slicesWrittenFromRestart = c.written;
    o.shiftedSlices = c.shifted;
    EXPECT_EQ(o.ended(false, c.registeredNow, "r.dat", "", ""), c.logged) << c.what;
    EXPECT_EQ(o.closingLines(true), c.closing) << c.what;
    EXPECT_EQ(o.exitStatus(), c.status) << c.what;
  }
}

namespace
{
// An archive whose flush and close fail as told, and that notes the order of
// what is done to it.
class ScriptedArchive : public IDataFile
{
public:
  bool flushFails = false;
  bool closeFails = false;
  std::string failure; // what writeFailure() tells
  std::vector<std::string>* steps = nullptr;

  std::string getFilename() const override { return "a.h5"; }
  IDataModelPtr getDataModel() const override { return IDataModelPtr(); }
  hid_t getFileId() const override { return open ? 1 : -1; }
  bool isFileOpen() const override { return open; }
  bool isReadOnly() const override { return false; }
  int32_t writeDataModel() override { return 0; }
  int32_t readDataModel() override { return 0; }
  int32_t closeFile(bool saveModel) override
  {
    steps->push_back(saveModel ? "close saving the model" : "close");
    open = false;
    return closeFails ? -1 : 0;
  }
  int32_t flushFile() override
  {
    steps->push_back("flush");
    return flushFails ? -1 : 0;
  }
  int32_t flushFileLeavingRoom(uint64_t) override { return flushFile(); }
  std::string writeFailure() const override { return failure; }
  int32_t discardFile() override { return 0; }

private:
  bool open = true;
};
} // namespace

// The restart table is saved between the flush and the close. A flush the
// archive refuses is the run's failure, logged once as it happens, and a
// failure told before stays the one told; a close refused after it too. A
// close refused when the flush was taken and no write failed loses nothing:
// said as such, in its own line, and no failure.
TEST(VLNEndArchiveWrites, AFlushTheArchiveRefusesIsTheRunsFailureAndACloseAloneIsSaid)
{
  const std::string lost = "the slices aligned last may not be stored in it";
  const std::string kept = " after every result of the run was written and flushed; it holds them all, as its last "
                           "flush left it";
  struct Case
  {
    const char* what;
    bool flushFails, closeFails;
    std::string told, before;
    std::string failure;
    std::string note;
  } cases[] = {
      {"both work", false, false, "", "", "", ""},
      {"the close is refused", false, true, "No space left on device", "", "",
       "The archive 'a.h5' could not be closed (No space left on device)" + kept},
      {"the close fails without a refused write", false, true, "", "", "",
       "The archive 'a.h5' could not be closed (the library refused to close it)" + kept},
      {"the flush is refused", true, true, "Input/output error", "",
       "Error: the archive 'a.h5' could not be written (Input/output error); " + lost, ""},
      {"the flush fails without a refused write", true, false, "", "",
       "Error: the archive 'a.h5' could not be written (the archive could not be flushed); " + lost, ""},
      {"a write-back was refused before", true, true, "No space left on device", "Error: slice 2", "Error: slice 2",
       ""},
      {"a write-back was refused before a close that is refused", false, true, "No space left on device",
       "Error: slice 2", "Error: slice 2", ""},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> steps;
    std::vector<std::string> logged;
    ScriptedArchive archive;
    archive.flushFails = c.flushFails;
    archive.closeFails = c.closeFails;
    archive.failure = c.told;
    archive.steps = &steps;
    std::string failure = c.before;
    std::string note = "left from before";
    VLNEndArchiveWrites(archive, "a.h5", lost, [&] { steps.push_back("save"); },
                        [&](const std::string& line) { logged.push_back(line); }, failure, note);
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "save", "close"})) << c.what;
    EXPECT_EQ(failure, c.failure) << c.what;
    EXPECT_EQ(note, c.note) << c.what;
    std::vector<std::string> once;
    if (!c.failure.empty() && c.failure != c.before) { once.push_back(c.failure); }
    if (!c.note.empty()) { once.push_back(c.note); }
    EXPECT_EQ(logged, once) << c.what;
  }
}

