/* What an alignment run came to, for its owner to read once run() has
 * returned: the command lines turn it into their last lines and exit status,
 * the window into its status bar. The tile alignment and the rotation
 * registration fill the same record; they differ only in what they count
 * ("tile pairs", "slice pairs") and what they call their work. Also the end of
 * a run's writes into its archive, which both engines make in one order. */
#ifndef VLN_ALIGNMENT_VLNRUNOUTCOME_H
#define VLN_ALIGNMENT_VLNRUNOUTCOME_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class IDataFile;

struct VLNRunOutcome
{
  enum class End
  {
    NotRun,     // run() has not ended yet
    NotStarted, // the archive or the pair table could not be had, or the restart file was refused
    Finished,   // every slice of the range was visited, or the run stopped at a write that failed
    Cancelled   // the progress sink asked the run to stop
  };

  // pairsName: what the run counts ("tile pairs"); workName: what it does
  // ("alignment"), for the line of a cancelled run.
  VLNRunOutcome(const std::string& pairsName, const std::string& workName);

  std::string pairsName;
  std::string workName;
  End end = End::NotRun;
  std::string reason;         // NotStarted: why, as the log says it
  // NotStarted: the file the run was refused for, so that a window can tie the
  // reason to the field that names it.
  enum class RefusedFile
  {
    None,
    Archive,
    RestartFile,
    LogFile
  };
  RefusedFile refusedFile = RefusedFile::None;
  int64_t pairs = 0;          // pairs of the run's slices
  int64_t notAligned = 0;     // of them, not registered, without a match or not written into the archive when the run ended
  int64_t alignedNow = 0;     // pairs registered by this run; the others were done by an earlier one
  int64_t slices = 0;         // slices of the run's range that the archive's model names (counted by the tile alignment)
  int64_t slicesLeftOut = 0;  // of them, missing from the archive or refused for their values
  std::map<int, std::string> leftOutSlices; // those slices, each with why, as the log says it
  int64_t firstSlice = 0;     // the slices the run ran: the range within the archive's slices
  int64_t lastSlice = -1;
  std::string outsideArchive; // "; slices 4 to 1000 are not in the archive", or ""
  std::string restartFile;    // the restart file the run kept, or "" for none
  // Slices whose results this run wrote into the archive from the restart
  // file's done records (the archive did not hold them yet).
  int64_t slicesWrittenFromRestart = 0;
  // Slices whose written result lies shifted against the slice before by a
  // pixel or more (counted by the rotation registration), which the export does
  // not move.
  int64_t shiftedSlices = 0;
  // The lines that said a write failed: the archive's (a write-back, the last
  // flush or the close), and the last save of the restart file. Empty when it did not.
  std::string archiveFailure;
  std::string restartFailure;
  // The line that said the archive could not be closed after every write of
  // the run was stored and flushed (the archive holds every result), or "".
  // Not a write failure: it changes neither the counts nor the status.
  std::string closeNote;

  // Ends a run that did not start, with the line that says why.
  void notStarted(const std::string& why, RefusedFile file = RefusedFile::None);
  // Ends a run that ran (the pairs counted): cancelled or finished, with the
  // pairs it registered itself, the restart file it kept, the archive's
  // failure line and why the restart file's last save failed ("" for none).
  // The lines the log ends the run with (loggedEnding()).
  std::vector<std::string> ended(bool cancelled, int64_t registeredNow, const std::string& keptRestartFile,
                                 const std::string& archiveFailureLine, const std::string& restartSaveFailure);

  // The lines that end a run which left work undone ("N of M tile pairs were
  // not aligned", "K of S slices were left out"); none when every pair of the
  // range was aligned. With seeLog each ends " (see the log)": for the lines
  // shown elsewhere than in the log, when there is a log file to see.
  std::vector<std::string> workLeftUndone(bool seeLog = false) const;
  // True when every pair of the run was done before it (by an earlier run
  // with the same restart file): the run registered nothing, and must not read
  // as the run that did the work.
  bool doneInEarlierRun() const;
  // The line that ends a finished run which left nothing undone ("N of N tile
  // pairs of slices A to B were aligned", A to B the slices run; "... were
  // aligned in an earlier run (restart file R); nothing was written" when
  // doneInEarlierRun(), or "...; the results of K slices were written from it"
  // when the run wrote some into the archive; then what of the range lies
  // outside the archive); empty otherwise.
  std::string allDone() const;
  // "K slices lie shifted against the slice before by more than a pixel; the
  // export does not move them" (seeLog as for workLeftUndone), or "" when none
  // does.
  std::string shiftedLine(bool seeLog = false) const;
  // The write failures, archive first; none when every write was stored.
  std::vector<std::string> writeFailures() const;
  // What the log ends an ended run with: that it was cancelled, what it left
  // undone or that all was done, and the restart file's failed save (the
  // archive's failure is logged when it happens).
  std::vector<std::string> loggedEnding() const;
  // The lines an owner shows last: why the run did not start; or what it left
  // undone (seeLog as for workLeftUndone), that all was done, the write
  // failures and the close note.
  std::vector<std::string> closingLines(bool seeLog) const;
  // The command line's exit status: 1 for a run that did not start, 4 for one
  // that could not write the archive or its restart file, 3 for one that left
  // work undone, else 0.
  int exitStatus() const;
};

// The line that says the restart file could not be saved at the end of a run
// (its save replaces the file whole, so it keeps the one before).
std::string VLNRestartFileNotSaved(const std::string& path, const std::string& why);

// The end of a run's writes into its archive, in the order that keeps the
// restart file truthful: what the library holds goes to the disk, then save()
// stores the restart table, then the archive is closed. A flush the archive
// refuses (a full disk) is the run's failure as a write-back's is: unless
// failure already holds one, it gets "Error: the archive 'P' could not be
// written (why); <lost>", which goes to log() as it happens; so does a close
// refused after such a failure ("... could not be closed (why); <lost>"). A
// close refused when every write of the run was taken and the flush was too
// loses no result (the file stays as that flush left it): closeNote gets "The
// archive 'P' could not be closed (why) after every result of the run was
// written and flushed; it holds them all, as its last flush left it", to log()
// as well, and failure stays empty.
void VLNEndArchiveWrites(IDataFile& file, const std::string& path, const std::string& lost,
                         const std::function<void()>& save, const std::function<void(const std::string&)>& log,
                         std::string& failure, std::string& closeNote);

#endif
