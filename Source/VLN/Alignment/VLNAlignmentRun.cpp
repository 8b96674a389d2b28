// The run of both alignment engines: checks, job loop, ending.
#include "VLN/Alignment/VLNAlignmentRun.h"

#include <algorithm>
#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/SliceModel/VLNSliceRange.h"
#include "VLN/SliceModel/VLNThreadGroup.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/VLNVersion.h"


namespace
{

// Every registration allocates its buffers anew (the toolkit's metric a
// sample list of the whole overlap, several MiB on camera tiles) and frees
// them when it ends. By default the C library hands such blocks back to the
// system on every free (mapped on their own, or trimmed off a worker's
// heap), so each pair faults its pages in again; the page faults and the
// unmapping, which stops every core the process runs on, took half the CPU
// time of a run on 1388 x 1040 tiles and grew with the workers. Kept in the
// heaps and reused instead, they cost nothing after the first pairs.
//
// Every thread that allocates would otherwise be given a heap of its own (up
// to eight per core): the levelling's threads, the toolkit's pool and the
// workers each left their freed blocks in their own heap, where the next
// slice's threads, landing in other heaps, could not reuse them. The peak
// resident size then grew with the stack: 4 x 4 tiles of 1388 x 1040 at -t 1
// took 276 MiB for one slice, 523-557 for eight and 604 for twenty (at -t 4
// 280, 390-401 and 451). In one heap shared by all threads it stays at
// 276-301 MiB for eight slices and 282 for twenty (at -t 4 278-295 and 300;
// at -t 15 389 against 574), with no change of the run's time: the blocks are
// few and large, so the threads seldom wait for the heap's lock.
void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
  static const bool once = [] {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
  }();
  (void)once;
#endif
}

} // namespace

VLNAlignmentRunCore::VLNAlignmentRunCore(const VLNAlignmentRunTexts& texts_, const std::string& inputFile_,
                                         const std::string& recordName_, const std::string& logFile_,
                                         int numThreads_, int sliceStart_, int sliceEnd_)
: texts(texts_)
, inputFile(inputFile_)
, recordName(recordName_)
, logFile(logFile_)
, sliceStart(sliceStart_)
, sliceEnd(sliceEnd_)
, outcome(std::make_shared<VLNRunOutcome>(texts_.pairsName, texts_.workName))
{
  threadGroup = VLNThreadGroup::New(numThreads_);
  numThreads = threadGroup->getMaxThreads();
  logger = DVXLogger::instance();
}

std::vector<DVXRunFile> VLNAlignmentRunCore::runFiles()
{
  std::vector<DVXRunFile> files = {{"the archive", inputFile}};
  const std::string kept = keptRestartFile();
  if (!kept.empty())
  {
    files.push_back({"the restart file", kept});
    // A log there would be renamed into the restart file by its first save.
    files.push_back({"the restart file's save file", VLNRestartSaveFile(kept)});
  }
  return files;
}

VLNAlignmentRunCore::~VLNAlignmentRunCore()
{
  if (logger) { logger->close(); }
}

VLNThreadShares VLNAlignmentRunCore::threadShares() const
{
  return sharesFixed ? runShares : VLNThreadShares(numThreads, toolkitDefaultThreads());
}

void VLNAlignmentRunCore::setSliceBoundaries(int start, int end)
{
  sliceStart = start;
  sliceEnd = end;
}

void VLNAlignmentRunCore::logMessage(const std::string& text)
{
  logger->writeLine(logTime() + text);
}

void VLNAlignmentRunCore::debugLog(const std::string& text)
{
  if (debug) { logMessage(text); }
}

void VLNAlignmentRunCore::statusMessage(const std::string& text)
{
  sinkMessage(text);
  debugLog(text);
}

void VLNAlignmentRunCore::debugOutput(const std::string& name, const std::string& message)
{
  std::lock_guard<std::mutex> lock(mutex);
  const std::string text = "{" + name + "} " + message;
  if (hasSink()) { sinkMessage(text); }
  else { debugLog(text); }
}

bool VLNAlignmentRunCore::archiveSlices(int& first, int& last) const
{
  std::shared_ptr<IDataModel> model = dataFile ? dataFile->getDataModel() : nullptr;
  std::shared_ptr<IDataDimension> dim = model ? model->getDataDimension(0) : nullptr;
  if (!dim) { return false; }
  first = static_cast<int>(dim->getStartValue());
  last = static_cast<int>(dim->getEndValue());
  return true;
}

bool VLNAlignmentRunCore::heldRunSlices(int64_t& first, int64_t& last) const
{
  int archiveFirst = 0, archiveLast = -1;
  if (!archiveSlices(archiveFirst, archiveLast)) { return false; }
  first = std::max<int64_t>(sliceStart, archiveFirst);
  last = std::min<int64_t>(sliceEnd, archiveLast);
  return true;
}

int64_t VLNAlignmentRunCore::lastKey() const
{
  return static_cast<int64_t>(sliceEnd) - (texts.pairsOfSlices ? 1 : 0);
}

void VLNAlignmentRunCore::completeJob(const VLNJobCompletion& job)
{
  std::lock_guard<std::mutex> lock(mutex);
  const VLNHdf5ErrorsKept cleared;
  statusMessage(job.line);
  const bool cancelled = !job.writtenWhenCancelled && sinkCancelled();
  if (job.endsWrite && !job.endsWrite()) { return; }
  const std::string notAligned = job.notAligned ? job.notAligned() : std::string();
  if (!notAligned.empty()) { logMessage(notAligned); }
  else if (cancelled || !archiveFailure.empty())
  {
    job.leaveToDo();
    if (!job.savedWhenLeftToDo) { return; }
  }
  else { job.writeBack(); }
  if (restartFile.empty()) { return; }
  if (!job.savingLine.empty()) { debugLog(job.savingLine + " '" + restartFile + "'"); }
  if (!saveTable()) { logMessage("Error Writing " + job.tableName + " to temp file '" + restartFile + "'"); }
}

void VLNAlignmentRunCore::endNotStarted(int status, const std::string& why, bool log)
{
  runStatus = status;
  dropTable();
  if (dataFile)
  {
    // Open for reading only: its close writes nothing.
    dataFile->closeFile(false);
    dataFile.reset();
  }
  const VLNRunOutcome::RefusedFile file = status == LogFileRefused       ? VLNRunOutcome::RefusedFile::LogFile
                                          : status == RestartFileRefused ? VLNRunOutcome::RefusedFile::RestartFile
                                          : status == ArchiveNotOpened   ? VLNRunOutcome::RefusedFile::Archive
                                                                         : VLNRunOutcome::RefusedFile::None;
  outcome->notStarted(why, file);
  if (log) { logMessage(why); }
  sinkMessage(why);
  sinkFinished();
}

void VLNAlignmentRunCore::run()
{
  runStatus = 0;
  archiveFailure.clear();
  restartSaveFailure.clear();
  registeredNow = 0;
  tableAsStored = false;
  // A log file that is the archive or the restart file would be truncated by
  // its own open, before any check could refuse the run; one that cannot be
  // written would lose every line the owner asked to keep.
  std::string logRefusal;
  logFileOpened = false;
  if (!logger->openForRun(logFile, runFiles(), logRefusal))
  {
    endNotStarted(LogFileRefused, logRefusal);
    return;
  }
  logFileOpened = !logFile.empty();
  runShares = VLNThreadShares(numThreads, toolkitDefaultThreads());
  sharesFixed = true;
  // The lines both owners' logs hold start here: a command line and a window
  // run the same engine.
  logMessage(texts.program + " Version " + VLN::Version::Complete + " Starting ");
  const VLNHdf5ErrorsKept quiet;
  {
    std::ostringstream s;
    s << "Starting Threaded " << texts.threaded << " with " << numThreads << " Threads.";
    debugLog(s.str());
  }

  // A range without a job would end as a run that aligned everything.
  const std::string empty = VLNSliceRange::emptyRange(sliceStart, sliceEnd, texts.pairsOfSlices);
  if (!empty.empty())
  {
    endNotStarted(NothingToDo, empty);
    return;
  }
  // A run whose progress cannot be kept would write the archive and lose the record of it.
  const std::string unwritable = VLNRestartFileUnwritable(keptRestartFile());
  if (!unwritable.empty())
  {
    endNotStarted(RestartFileRefused, unwritable);
    return;
  }

  // The archive is opened for writing only after the pair table is made and
  // saved; a program that reads it now (which a read-only open here would not
  // mind) would refuse that open, and leave a new restart file behind.
  const std::string inUse = H5DVXDataFile::inUseRefusal(inputFile);
  if (!inUse.empty())
  {
    endNotStarted(ArchiveNotOpened, "Error Opening DVX Data File: '" + inputFile + "' (" + inUse + ")");
    return;
  }
  // Every check that can refuse the run reads the archive only: a file opened
  // for writing is changed by its open and close, and a full disk can keep
  // the close from putting it back.
  std::string whyNot;
  dataFile = H5DVXDataFile::OpenFile(inputFile, true, whyNot);
  if (!dataFile)
  {
    endNotStarted(ArchiveNotOpened, "Error Opening DVX Data File: '" + inputFile + "' (" + whyNot + ")");
    return;
  }
  if (recordName.empty())
  {
    std::shared_ptr<IDataModel> model = dataFile->getDataModel();
    auto records = model ? model->getDataRecords() : std::vector<IDataRecordPtr>();
    if (!records.empty() && records[0]) { recordName = records[0]->getDataName(); }
  }
  // Without a record there is nothing to read tiles from, whatever a restart file may hold.
  if (recordName.empty())
  {
    const std::string noRecord = "Error: " + texts.program + "::run - the archive's model lists no data record";
    logMessage(noRecord);
    logMessage(texts.tableFailure);
    endNotStarted(NoTable, noRecord, false);
    return;
  }
  std::string refusal;
  if (!startTable(refusal))
  {
    logMessage(texts.tableFailure);
    endNotStarted(refusal.empty() ? NoTable : RestartFileRefused, refusal.empty() ? texts.tableFailure : refusal,
                  false);
    return;
  }
  const std::string none = nothingToRun();
  if (!none.empty())
  {
    endNotStarted(NothingToDo, none);
    return;
  }
  // Results of another archive, or of other positions, must not be taken as
  // this archive's: nothing is registered or written when a record differs.
  const std::string mismatch = restartRecordMismatch();
  if (!mismatch.empty())
  {
    endNotStarted(RestartFileRefused, mismatch);
    return;
  }
  dataFile->closeFile(false);
  dataFile = H5DVXDataFile::OpenFile(inputFile, false, whyNot);
  if (!dataFile)
  {
    endNotStarted(ArchiveNotOpened, "Error Opening DVX Data File: '" + inputFile + "' (" + whyNot + ")");
    return;
  }

  {
    std::ostringstream s;
    s << texts.rangeLine << sliceStart << " to " << sliceEnd;
    statusMessage(s.str());
  }
  writeEarlierResults();
  // Before the toolkit's threads or any worker first allocates.
  keepFreedMemoryForReuse();
  prepareToolkit();
  {
    // Each registration is given its share of the cores (threadShares), but
    // some of the toolkit's filters inside one take the toolkit's
    // process-wide default whatever it is given: the tile metric's gradient
    // image is filtered by recursive Gaussians, and the slice pairs' shift
    // search plans its Fourier transforms on that many threads. At the
    // default, N registrations at once would each queue one job per core in
    // the toolkit's one thread pool and wait behind the others'. So while the
    // pairs run the default is a registration's share, and after them it is
    // put back. prepareToolkit comes first: the toolkit's singletons, its
    // thread pool among them, are made at the full count.
    const ToolkitDefaultForRun share(*this, runShares.perRegistration);
    runJobs();
    threadGroup->join_all();
  }
  threadGroup.reset();

  // What is left in the library's cache goes to the archive before the
  // restart file is saved, and the archive is closed after; a flush or a close
  // that fails there is the run's too.
  VLNEndArchiveWrites(
      *dataFile, inputFile, texts.lostAtEnd,
      [this] {
        std::lock_guard<std::mutex> lock(mutex);
        if (!tableAsStored) { saveTable(); }
      },
      [this](const std::string& line) { logMessage(line); }, archiveFailure, outcome->closeNote);
  endRun();
}

VLNAlignmentRunCore::ToolkitDefaultForRun::ToolkitDefaultForRun(VLNAlignmentRunCore& run_, unsigned count)
: run(run_)
, before(run_.toolkitDefaultThreads())
{
  run.setToolkitDefaultThreads(count);
}

VLNAlignmentRunCore::ToolkitDefaultForRun::~ToolkitDefaultForRun()
{
  run.setToolkitDefaultThreads(before);
}

void VLNAlignmentRunCore::runJobs()
{
  // 64-bit keys: a range ending at the largest int must still end. Every key
  // is looked up once here, before any worker starts, so that the lookups of
  // the loop never change the table while workers read it.
  const int64_t last = lastKey();
  float total = 0.0f;
  for (int64_t key = sliceStart; key <= last; ++key)
  {
    total += static_cast<float>(std::max<int64_t>(0, jobsOf(static_cast<int>(key))));
  }
  float started = 0.0f;
  for (int64_t key = sliceStart; key <= last; ++key)
  {
    const int s = static_cast<int>(key);
    const int64_t jobs = jobsOf(s);
    if (jobs == JobsLeftOut) { continue; }
    if (jobs == NoJobs)
    {
      std::ostringstream skip;
      skip << " Skipping Slice " << s
           << " because no slice data was found. Is there data for the slice in the input file?";
      logMessage(skip.str());
      continue;
    }
    for (int64_t k = 0; k < jobs; ++k)
    {
      // The flag is read under the mutex like every other record access while
      // workers run; once the archive could not take a write, no later result
      // could be stored either.
      bool done = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!archiveFailure.empty()) { return; }
        done = jobDone(s, k);
      }
      if (done)
      {
        debugLog(alreadyDoneLine(s, k));
        continue;
      }
      if (!jobStartable(s, k)) { continue; }
      // A worker changes its record, done or not.
      tableAsStored = false;
      const std::string starting = startJob(s, k);
      // A window that was asked to stop does not show a job as starting.
      if (!sinkCancelled()) { sinkMessage(starting); }
      debugLog(starting);
      if (hasSink())
      {
        // The test follows the start: a cancel already set still starts the first job.
        if (sinkCancelled()) { return; }
        sinkProgress(started / total);
        started += 1.0f;
      }
    }
    if (sinkCancelled()) { return; }
  }
}

void VLNAlignmentRunCore::endRun()
{
  outcome->pairs = 0;
  outcome->notAligned = 0;
  countPairs();
  // The slices run are the range's within the archive's.
  int archiveFirst = 0, archiveLast = -1;
  archiveSlices(archiveFirst, archiveLast);
  outcome->firstSlice = std::max<int64_t>(sliceStart, archiveFirst);
  outcome->lastSlice = std::min<int64_t>(sliceEnd, archiveLast);
  outcome->outsideArchive = VLNSliceRange::outsideArchive(sliceStart, sliceEnd, archiveFirst, archiveLast);
  for (const std::string& line :
       outcome->ended(sinkCancelled(), registeredNow, restartFile, archiveFailure, restartSaveFailure))
  {
    logMessage(line);
  }
  // What a window shows last, as the log ends: the counts, or the whole run
  // done, then the write failures (the archive's was logged when it happened).
  const std::vector<std::string> undone = outcome->closingLines(logger->isFileOpen());
  std::ostringstream s;
  s << "Ending Threaded Velorin " << texts.ending << " with " << numThreads << " Threads.";
  if (hasSink())
  {
    // A window shows the last message it is sent: a finished run's last word is
    // what it left undone, after the ending; a cancelled run's owner says itself
    // that the run stopped.
    const bool stopped = outcome->end == VLNRunOutcome::End::Cancelled;
    if (stopped)
    {
      for (const std::string& line : undone) { sinkMessage(line); }
    }
    sinkMessage(s.str());
    if (!stopped)
    {
      for (const std::string& line : undone) { sinkMessage(line); }
    }
    sinkProgress(1.0f);
    sinkFinished();
  }
  debugLog(s.str());
}
