/*
 * Turns the counts and failure texts of a run into its closing lines and exit status. The run
 * fills the public counts first, then either notStarted() or ended() fixes how it came out. The
 * const queries keep nothing: loggedEnding(), closingLines() and exitStatus() build on
 * workLeftUndone(), allDone() and writeFailures(), which read the fields afresh, so a count
 * changed later changes the answer. VLNEndArchiveWrites() stands apart: it flushes, saves and
 * closes in a fixed order and hands back a failure text and a close note.
 */
#include "VLN/Alignment/VLNRunOutcome.h"

#include <sstream>

#include "DVX/IDataFile.h"

VLNRunOutcome::VLNRunOutcome(const std::string& pairsName_, const std::string& workName_)
: pairsName(pairsName_)
, workName(workName_)
{
}

void VLNRunOutcome::notStarted(const std::string& why, RefusedFile file)
{
  end = End::NotStarted;
  reason = why;
  refusedFile = file;
}

std::vector<std::string> VLNRunOutcome::ended(bool cancelled, int64_t registeredNow, const std::string& keptRestartFile,
                                              const std::string& archiveFailureLine,
                                              const std::string& restartSaveFailure)
{
  end = cancelled ? End::Cancelled : End::Finished;
  alignedNow = registeredNow;
  restartFile = keptRestartFile;
  archiveFailure = archiveFailureLine;
  // Wrapped only when there is a reason, because an empty restartFailure is how the queries
  // recognise a save that succeeded.
  restartFailure = restartSaveFailure.empty() ? std::string() : VLNRestartFileNotSaved(keptRestartFile, restartSaveFailure);
  // Must come last: the lines are built from the fields set above.
  return loggedEnding();
}

std::vector<std::string> VLNRunOutcome::workLeftUndone(bool seeLog) const
{
  // The log itself never says to see the log.
  const std::string see = seeLog ? " (see the log)" : "";
  std::vector<std::string> lines;
  if (notAligned > 0)
  {
    std::ostringstream s;
    s << notAligned << " of " << pairs << " " << pairsName << " were not aligned" << see;
    lines.push_back(s.str());
  }
  if (slicesLeftOut > 0)
  {
    std::ostringstream s;
    s << slicesLeftOut << " of " << slices << " slices were left out" << see;
    lines.push_back(s.str());
  }
  return lines;
}

bool VLNRunOutcome::doneInEarlierRun() const
{
  // pairs > 0 keeps a run without pairs from reading as done earlier, and without a restart file
  // there is no earlier result to point to.
  return alignedNow == 0 && pairs > 0 && !restartFile.empty();
}

std::string VLNRunOutcome::allDone() const
{
  // A failed save of the restart file does not suppress this line: the results are still in the
  // archive, and exitStatus() reports the save.
  if (end != End::Finished || !workLeftUndone().empty() || !archiveFailure.empty())
  {
    return std::string();
  }
  std::ostringstream s;
  // Both numbers are pairs, since notAligned is not above zero here: "120 of 120 tile pairs of
  // slices 4 to 9 were aligned".
  s << pairs << " of " << pairs << " " << pairsName << " of slices " << firstSlice << " to " << lastSlice
    << " were aligned";
  if (doneInEarlierRun())
  {
    s << " in an earlier run (restart file " << restartFile << "); ";
    if (slicesWrittenFromRestart == 0) { s << "nothing was written"; }
    else
    {
      s << "the results of " << slicesWrittenFromRestart << (slicesWrittenFromRestart == 1 ? " slice were" : " slices were")
        << " written from it";
    }
  }
  // Brings its own leading "; " or is empty, so no separator is added.
  s << outsideArchive;
  return s.str();
}

std::string VLNRunOutcome::shiftedLine(bool seeLog) const
{
  if (shiftedSlices <= 0) { return std::string(); }
  std::ostringstream s;
  const bool one = shiftedSlices == 1;
  s << shiftedSlices << (one ? " slice lies" : " slices lie")
    << " shifted against the slice before by more than a pixel; the export does not move " << (one ? "it" : "them")
    << (seeLog ? " (see the log)" : "");
  return s.str();
}

std::vector<std::string> VLNRunOutcome::writeFailures() const
{
  std::vector<std::string> lines;
  if (!archiveFailure.empty()) { lines.push_back(archiveFailure); }
  if (!restartFailure.empty()) { lines.push_back(restartFailure); }
  return lines;
}

std::vector<std::string> VLNRunOutcome::loggedEnding() const
{
  std::vector<std::string> lines;
  // allDone() is empty for a cancelled run, so this line is followed at most by what was left
  // undone, shifted slices and a failed save.
  if (end == End::Cancelled)
  {
    lines.push_back("The " + workName + " was cancelled: the " + pairsName + " not started are left to do");
  }
  for (const std::string& line : workLeftUndone()) { lines.push_back(line); }
  const std::string done = allDone();
  if (!done.empty()) { lines.push_back(done); }
  const std::string shifted = shiftedLine();
  if (!shifted.empty()) { lines.push_back(shifted); }
  if (!restartFailure.empty()) { lines.push_back(restartFailure); }
  return lines;
}

// Unlike loggedEnding(), this does not say that the run was cancelled.
std::vector<std::string> VLNRunOutcome::closingLines(bool seeLog) const
{
  if (end == End::NotStarted) { return {reason}; }
  std::vector<std::string> lines = workLeftUndone(seeLog);
  const std::string done = allDone();
  if (!done.empty()) { lines.push_back(done); }
  const std::string shifted = shiftedLine(seeLog);
  if (!shifted.empty()) { lines.push_back(shifted); }
  for (const std::string& line : writeFailures()) { lines.push_back(line); }
  if (!closeNote.empty()) { lines.push_back(closeNote); }
  return lines;
}

int VLNRunOutcome::exitStatus() const
{
  // The order sets the precedence: a run with 5 pairs not aligned and a failed save returns 4, not
  // 3. A cancelled run that left nothing undone returns 0.
  if (end == End::NotStarted) { return 1; }
  if (!writeFailures().empty()) { return 4; }
  return workLeftUndone().empty() ? 0 : 3;
}

std::string VLNRestartFileNotSaved(const std::string& path, const std::string& why)
{
  return "Error: the restart file '" + path + "' could not be saved (" + why +
         "); it holds the table of its last save that could be written";
}

void VLNEndArchiveWrites(IDataFile& file, const std::string& path, const std::string& lost,
                         const std::function<void()>& save, const std::function<void(const std::string&)>& log,
                         std::string& failure, std::string& closeNote)
{
  closeNote.clear();
  // Keeps the first failure only; a later one is neither stored nor logged.
  auto fail = [&](const std::string& done, const std::string& why) {
    if (!failure.empty()) { return; }
    failure = "Error: the archive '" + path + "' could not be " + done + " (" + why + "); " + lost;
    log(failure);
  };
  // The restart file says which results are stored: they go to the disk first.
  bool flushed = false;
  // For a file that is not open, flushed stays false, so a refused close then counts as a failure
  // rather than a note.
  if (file.isFileOpen())
  {
    const std::string left = file.flushSayingWhyNot();
    if (!left.empty()) { fail("written", left); }
    flushed = left.empty();
  }
  save();
  // The close writes out what the library still holds; refused, the file on
  // disk stays as its last flush left it.
  if (file.closeFile(false) < 0)
  {
    const std::string told = file.writeFailure();
    const std::string why = told.empty() ? std::string("the library refused to close it") : told;
    // The flush alone is not enough: an earlier failed write may have lost a result, and then the
    // note's claim that all are held would be false.
    if (flushed && failure.empty())
    {
      closeNote = "The archive '" + path + "' could not be closed (" + why +
                  ") after every result of the run was written and flushed; it holds them all, as its last flush "
                  "left it";
      log(closeNote);
      return;
    }
    fail("closed", why);
  }
}
