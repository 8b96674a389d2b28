/* The run both alignment engines make: one order of checks before the archive
 * is opened for writing, one job loop with its lock, cancel and stop tests,
 * one ending. An engine adds only what is its own: its pair table, its slice
 * checks, its jobs and their workers, its texts.
 *
 * Order of a run: the log file (refused when it is one of the run's files or
 * cannot be written, before anything is opened), the range, the restart path,
 * the archive's lock (a run refused because another program holds it makes
 * no restart file), the archive opened for reading,
 * its data record, the pair table (read, or made and saved at once), the
 * slices that hold nothing to do, the restart records against the archive;
 * only then is the archive opened for writing. A run refused on the way
 * leaves the archive's bytes as they were (a full disk refuses the first save
 * of a new table, and a close on a full disk would leave a file opened for
 * writing changed). Then the jobs, the join, the archive's end (flush, restart
 * file, close), the counts and the ending. */
#ifndef VLN_ALIGNMENT_VLNALIGNMENTRUN_H
#define VLN_ALIGNMENT_VLNALIGNMENTRUN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <hdf5.h>

#include "DVX/H5Utilities.h"
#include "VLN/Alignment/VLNRunOutcome.h"
#include "VLN/SliceModel/VLNThreadShares.h"

class IDataFile;
class DVXLogger;
struct DVXRunFile;
class VLNThreadGroup;

// HDF5 keeps an error stack per thread and does not empty it when the thread
// ends; the errors left on it hold the library's error identifiers open, and
// the library then cannot close at exit. What reads the archive for a run
// leaves the thread's stack empty, on every road, and keeps the library's
// printing of its stacks off: the engines say in their own lines what could
// not be read.
class VLNHdf5ErrorsKept
{
public:
  VLNHdf5ErrorsKept() = default;
  VLNHdf5ErrorsKept(const VLNHdf5ErrorsKept&) = delete;
  VLNHdf5ErrorsKept& operator=(const VLNHdf5ErrorsKept&) = delete;
  ~VLNHdf5ErrorsKept() { H5Eclear2(H5E_DEFAULT); }

private:
  H5Utilities::ErrorPrintingOff quiet;
};

// The texts in which one engine says the common steps.
struct VLNAlignmentRunTexts
{
  std::string program;      // "Seamweld": the banner "<program> Version <v> Starting "
  std::string threaded;     // "Seamwelding": "Starting Threaded <threaded> with N Threads."
  std::string rangeLine;    // "Stitching Slices ": then "<start> to <end>"
  std::string ending;       // "Stitching": "Ending Threaded Velorin <ending> with N Threads."
  std::string tableFailure; // "Could not initialize stitcher Table."
  std::string lostAtEnd;    // "the slices aligned last may not be stored in it"
  std::string pairsName;    // "tile pairs", for the counts
  std::string workName;     // "alignment", for the line of a cancelled run
  bool pairsOfSlices;       // the jobs pair a slice with the next (a range of one slice holds none)
};

// What an engine gives VLNAlignmentRunCore::completeJob for a job a worker has
// ended: the steps that are its own. Each function is called under the mutex.
struct VLNJobCompletion
{
  // The status text: "<the job> Complete.".
  std::string line;
  // Whether the archive is written now, the job being the last of what is
  // written together (the pairs of a slice); until then nothing is written
  // or saved. Empty: every job is written as it ends.
  std::function<bool()> endsWrite;
  // The log line of a job without a result to write (its registration
  // refused), "" when it has one; such a job leaves the archive as it was.
  std::function<std::string()> notAligned;
  // Writes the results into the archive; a result that cannot be written is
  // left to do by the engine.
  std::function<void()> writeBack;
  // Leaves the results to do, not written: the archive takes no more writes.
  std::function<void()> leaveToDo;
  // Whether results are still written once the run is cancelled (not: the
  // next run registers them again).
  bool writtenWhenCancelled = true;
  // Whether the table is saved when the results were left to do.
  bool savedWhenLeftToDo = true;
  // The table in the log line of a save that failed ("Stitch Table").
  std::string tableName;
  // The debug line before the save, followed by " '<restart file>'"; "" for none.
  std::string savingLine;
};

class VLNAlignmentRunCore
{
public:
  // Why a run did not start, as the rotation registration's status says it.
  enum NotStartedStatus
  {
    ArchiveNotOpened = -1,
    NoTable = -2,
    RestartFileRefused = -3,
    NothingToDo = -4,
    LogFileRefused = -5
  };

  VLNAlignmentRunCore(const VLNAlignmentRunTexts& texts, const std::string& inputFile, const std::string& recordName,
                      const std::string& logFile, int numThreads, int sliceStart, int sliceEnd);
  // The log file is opened by run(), once it is known not to be one of the
  // run's files. The destructor closes the logger's log file, whoever opened it.
  virtual ~VLNAlignmentRunCore();
  VLNAlignmentRunCore(const VLNAlignmentRunCore&) = delete;
  VLNAlignmentRunCore& operator=(const VLNAlignmentRunCore&) = delete;

  // The whole run; call once. Ends with finished() on a set sink, also when
  // the run cannot start.
  virtual void run();
  virtual void setSliceBoundaries(int start, int end);
  // "{" name "} " message: to the sink when one is set, else to the log with debug.
  virtual void debugOutput(const std::string& name, const std::string& message);
  void setDebug(bool value) { debug = value; }
  int getNumThreads() const { return numThreads; }
  // The run's shares of the cores: fixed when the run starts, until then as
  // the toolkit's default stands.
  VLNThreadShares threadShares() const;
  // Filled by run() before it reports the end; owners keep the pointer past
  // the engine (the window lets its thread destroy the engine).
  std::shared_ptr<const VLNRunOutcome> getOutcome() const { return outcome; }
  // 0 after a run that ran, else the NotStartedStatus of the refusal.
  int getRunStatus() const { return runStatus; }
  // Whether run() opened the log file it was given (its lines went there).
  bool wroteLogFile() const { return logFileOpened; }
  // One log line (time stamp, text, end of line) through the process logger.
  void logMessage(const std::string& text);

  // The restart file the run keeps; "" for none (an engine may name one).
  std::string restartFile;

protected:
  // --- What an engine adds. The archive (dataFile) is open for reading
  // until the jobs start, for writing from then on.
  // The restart file the run will keep, checked for writing before the archive is opened.
  virtual std::string keptRestartFile() { return restartFile; }
  // The files the run reads or writes, which its log file must not be: the
  // archive, the restart file it keeps and the file its saves write first.
  virtual std::vector<DVXRunFile> runFiles();
  // Reads or makes the pair table (a new one saved at once); false without
  // one, with refusal the line that refused the restart file ("" otherwise;
  // the line is logged by the engine).
  virtual bool startTable(std::string& refusal) = 0;
  // Why the range holds nothing the archive can run, or "": also names the
  // slices it leaves out.
  virtual std::string nothingToRun() = 0;
  // The line that refuses a restart record the archive now contradicts, or "".
  virtual std::string restartRecordMismatch() = 0;
  // Once the archive is open for writing, before the first job: the results
  // that the restart file holds as done but that the archive does not (an
  // archive imported again under the same restart file), written as a job's
  // would be; results of another run that the archive holds instead are left
  // and named.
  virtual void writeEarlierResults() {}
  // Once, before the first worker, on the run's thread: the toolkit's
  // singletons and its FFTW set-up, which workers would race to make
  // (VLNFirstUse.h, VLNTransformPlanner.h).
  virtual void prepareToolkit() = 0;
  // The toolkit's process-wide default thread count (VLNAlignmentRun gives them).
  virtual unsigned toolkitDefaultThreads() const = 0;
  virtual void setToolkitDefaultThreads(unsigned count) = 0;
  // The jobs of one key of the run (a slice, or the fixed slice of a slice
  // pair): their number, NoJobs (said with the skip line) or JobsLeftOut
  // (already named). Also called while workers run: never changes the table then.
  static const int64_t NoJobs = -1;
  static const int64_t JobsLeftOut = -2;
  virtual int64_t jobsOf(int key) = 0;
  // Under the mutex: whether job k of key is done.
  virtual bool jobDone(int key, int64_t k) = 0;
  // The debug line of a job skipped as done.
  virtual std::string alreadyDoneLine(int key, int64_t k) = 0;
  // False when the job cannot run (its reason named); it is left to do.
  virtual bool jobStartable(int /*key*/, int64_t /*k*/) { return true; }
  // Hands job k of key to a worker of threadGroup; the job's "Starting..." text.
  virtual std::string startJob(int key, int64_t k) = 0;
  // Saves the pair table to restartFile; false when the save failed, with
  // why in restartSaveFailure.
  virtual bool saveTable() = 0;
  // After the run: the outcome's pairs, those not aligned and the slices left out.
  virtual void countPairs() = 0;
  // Releases the pair table of a run that did not start.
  virtual void dropTable() {}

  // --- The progress sink, given by VLNAlignmentRun.
  virtual bool hasSink() const = 0;
  virtual void sinkMessage(const std::string& text) = 0;
  virtual bool sinkCancelled() = 0;
  virtual void sinkProgress(float value) = 0;
  virtual void sinkFinished() = 0;

  // --- For the engines.
  // Status text: to the sink when one is set, to the log with debug.
  void statusMessage(const std::string& text);
  // A log line only with debug.
  void debugLog(const std::string& text);
  // The archive's first and last slice (its "Slice" dimension); false without one.
  bool archiveSlices(int& first, int& last) const;
  // The run's slices that the archive holds: sliceStart..sliceEnd cut to its
  // "Slice" dimension; false without one.
  bool heldRunSlices(int64_t& first, int64_t& last) const;
  // The keys of the run: sliceStart to sliceEnd, the last one less for slice pairs.
  int64_t lastKey() const;
  // What a worker's end comes to, under the mutex: the job said complete;
  // once it ends what is written together, its results written into the
  // archive, or left to do when the archive takes no more writes (or the run
  // was cancelled, where job says so); then the restart file saved, so that it
  // never records as done what the archive does not hold.
  void completeJob(const VLNJobCompletion& job);

  const VLNAlignmentRunTexts texts;
  // Serialises the engine's reads of the archive, the completions and the
  // workers' stores into their records while workers run.
  std::mutex mutex;
  std::string inputFile;
  std::string recordName;
  std::string logFile;
  std::shared_ptr<IDataFile> dataFile;
  int32_t numThreads;
  int32_t sliceStart;
  int32_t sliceEnd;
  bool debug = false;
  std::shared_ptr<VLNThreadGroup> threadGroup;
  std::shared_ptr<DVXLogger> logger;
  std::shared_ptr<VLNRunOutcome> outcome;
  // Under the mutex once workers run: the line that stopped the run at a write
  // into the archive that the disk refused, why the last save of the restart
  // file failed, and the pairs registered by this run.
  std::string archiveFailure;
  std::string restartSaveFailure;
  int64_t registeredNow = 0;
  // The restart file holds the pair table as it stands (VLNStartRestartTable's
  // asStored), set by startTable; cleared when a job starts or an engine
  // changes a record. The run's last save is left out then: there is nothing
  // new to save, and a full disk must not fail a run that had nothing to keep.
  bool tableAsStored = false;

private:
  // Ends a run that could not start: the status, the line to the log (unless
  // logged already) and the sink, the archive closed (it was open for reading
  // only), the sink's end.
  void endNotStarted(int status, const std::string& why, bool log = true);
  // The job loop; it ends early at a cancel or a write the archive refused.
  void runJobs();
  void endRun();

  // Sets the toolkit's default thread count while it lives; puts back the
  // count it found, also when the jobs end by an exception.
  class ToolkitDefaultForRun
  {
  public:
    ToolkitDefaultForRun(VLNAlignmentRunCore& run, unsigned count);
    ~ToolkitDefaultForRun();
    ToolkitDefaultForRun(const ToolkitDefaultForRun&) = delete;
    ToolkitDefaultForRun& operator=(const ToolkitDefaultForRun&) = delete;

  private:
    VLNAlignmentRunCore& run;
    unsigned before;
  };

  int runStatus = 0;
  bool logFileOpened = false;
  bool sharesFixed = false;
  VLNThreadShares runShares{1, 1};
};

// The engine's base: the core with its progress sink (an interface with
// setMessage, isCancelled, setProgress and finished), which the owner sets
// before run(), and its toolkit's threader class (static
// Get/SetGlobalDefaultNumberOfThreads).
template <class Sink, class Toolkit>
class VLNAlignmentRun : public VLNAlignmentRunCore
{
public:
  using VLNAlignmentRunCore::VLNAlignmentRunCore;

  std::shared_ptr<Sink> progress;

protected:
  unsigned toolkitDefaultThreads() const override
  {
    return static_cast<unsigned>(Toolkit::GetGlobalDefaultNumberOfThreads());
  }
  void setToolkitDefaultThreads(unsigned count) override { Toolkit::SetGlobalDefaultNumberOfThreads(count); }
  bool hasSink() const override { return progress != nullptr; }
  void sinkMessage(const std::string& text) override
  {
    if (progress) { progress->setMessage(text); }
  }
  bool sinkCancelled() override { return progress && progress->isCancelled(); }
  void sinkProgress(float value) override
  {
    if (progress) { progress->setProgress(value); }
  }
  void sinkFinished() override
  {
    if (progress) { progress->finished(); }
  }
};

#endif
