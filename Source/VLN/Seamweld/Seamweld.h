// Tile-alignment engine: registers every tile of a range of slices against
// the tile before it on worker threads, writes the aligned tile positions
// back into the archive and keeps a restart table so that an interrupted run
// resumes where it stopped.
#ifndef VLN_SEAMWELD_SEAMWELD_H
#define VLN_SEAMWELD_SEAMWELD_H

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Seamweld/SeamweldData.h"
#include "VLN/SliceModel/VLNRunOutcome.h"
#include "VLN/SliceModel/VLNSliceRange.h"

#include <hdf5.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IDataFile;
class IDataModel;
class DVXLogger;
class VLNThreadGroup;
class SeamweldThread;

// What a tile-alignment run came to (the record both alignment engines fill).
using SeamweldOutcome = VLNRunOutcome;

class Seamweld
{
public:
  typedef std::shared_ptr<Seamweld> Pointer;

  Seamweld(const std::string& inputFile, const std::string& recordName, const std::string& logFile,
           int numThreads, int sliceStart, int sliceEnd);
  virtual ~Seamweld();
  Seamweld(const Seamweld&) = delete;
  Seamweld& operator=(const Seamweld&) = delete;

  virtual void setSliceBoundaries(int start, int end);
  virtual std::shared_ptr<SeamweldTable> createNewSeamweldTable(std::shared_ptr<IDataFile> file);
  virtual void updateSeamweldTable(std::shared_ptr<IDataFile> file,
                                   std::shared_ptr<SeamweldTable> table);
  // Called by a worker after it has stored its result.
  virtual void threadIsComplete(SeamweldThread* worker, std::shared_ptr<SeamweldData> record);
  // Reads one tile of the record's pair into a new buffer that the caller
  // owns; 0 on success, -1, -4 or -5 on failure.
  virtual int readImageData(int slice, int tile, std::shared_ptr<SeamweldData> record,
                            uint8_t*& buffer);
  virtual void debugOutput(const std::string& name, const std::string& message);

  void setDebug(bool value) { debug = value; }
  void run();
  std::shared_ptr<SeamweldTable> initSeamweldTable();
  void _updateAsAlignedValues(int slice,
                              std::shared_ptr<std::vector<std::shared_ptr<SeamweldData>>> pairs);
  int getImageInfo(hid_t fileId, const std::string& datasetPath, uint64_t* width,
                   uint64_t* height, uint64_t* planes, std::string& interlace, int64_t* palettes,
                   std::string& subclass);

  // A worker's registration result: stored, complete flag last, under the
  // engine's mutex, so that the restart-file writer never sees a pair marked
  // complete without its result.
  void storeRegistrationResult(std::shared_ptr<SeamweldData> record, double tx, double ty,
                               int iterations, float bestValue);
  // A worker's pair whose registration found no match (or had no overlap or
  // no structure to register): translation (0, 0), the stage offset, under the
  // engine's mutex; the pair stays not complete and is named in the log with
  // the reason, and its slice is still written back once its other pairs are done.
  void pairPlacedByStage(std::shared_ptr<SeamweldData> record, const std::string& reason, int iterations,
                         float bestValue);
  // One log line (time stamp, text, end of line) through the process logger.
  void logMessage(const std::string& text);
  // The log line for a pair that is not aligned: its slice, its two tiles and why.
  void pairNotAligned(const SeamweldData& record, const std::string& reason);

  // "Thread-" + slice + "-" + moving tile.
  static std::string workerName(int slice, int movingTile);
  // The archive that the table builders and tile reads use; run() opens its
  // own, so only callers that build tables without a run (tests) set it.
  void setDataFile(std::shared_ptr<IDataFile> file);

  int getNumThreads() const { return numThreads; }
  // Filled by run() before it reports the end; owners keep the pointer past
  // the engine (the window lets its thread destroy the engine).
  std::shared_ptr<const SeamweldOutcome> getOutcome() const { return outcome; }
  std::shared_ptr<SeamweldTable> getTable() const { return table; }

  std::shared_ptr<IVLNProgress> progress;
  std::string restartFile;

private:
  // Status text: to the sink when one is set, to the log with debug.
  void statusMessage(const std::string& text);
  // Log line only with debug.
  void debugLog(const std::string& text);
  // Puts the write-back on disk before the restart file records the slice;
  // why it could not be, or "".
  std::string flushArchive();
  // The run's slices limited to the archive's; false without a slice dimension.
  bool clampedRange(const std::shared_ptr<IDataFile>& file, VLNSliceRange::EndRule rule, int& first,
                    int& last);
  // Fills the record's geometry from the archive for one of its tiles, as the
  // worker's tile read does: spacing, width, height, components and the
  // tile's position as taken; the dataset path in tilePath. 0, or -1, -4, -5
  // with the reason in why. The caller holds the mutex or runs before the
  // first worker.
  int readTileGeometry(int slice, int tile, SeamweldData& record, std::string& tilePath,
                       std::string& why);
  // The refusal line for the first record of the run's slices marked done whose
  // geometry is not what the archive gives for its pair now, or whose result
  // cannot be a translation of the pair; empty when none.
  std::string restartRecordMismatch();
  // Names every slice of the run's range that the model holds but that cannot be
  // aligned (not in the archive, values that cannot be used, fewer tiles than it
  // counts), once each, into leftOut.
  void leaveOutUnusableSlices();
  // Why the slice cannot be aligned, or "" when it can.
  std::string unusableSlice(hid_t fileId, const std::shared_ptr<IDataModel>& model, int slice);
  // Ends a run that could not start (the reason already logged): the outcome,
  // and the reason and the end to the sink.
  void endNotStarted(const std::string& reason);
  // Adds every pair of slices first..last that the table lacks, as still to do: whole
  // slices, and the pairs of a slice whose restart records were cut short.
  void addMissingTilePairs(const std::shared_ptr<IDataFile>& file, const std::shared_ptr<SeamweldTable>& table,
                           int first, int last);

  std::mutex mutex;
  std::string inputFile;
  std::string recordName;
  std::string logFile;
  std::shared_ptr<IDataFile> dataFile;
  std::shared_ptr<SeamweldTable> table;
  int32_t numThreads;
  int32_t sliceStart;
  int32_t sliceEnd;
  bool debug = false;
  std::shared_ptr<VLNThreadGroup> threadGroup;
  std::shared_ptr<DVXLogger> logger;
  std::shared_ptr<SeamweldOutcome> outcome = std::make_shared<SeamweldOutcome>("tile pairs", "alignment");
  // The specific reason a table could not be had (a damaged restart file).
  std::string tableFailure;
  // Slices of the run left out, with the line that named each; set before the
  // first worker starts and only read afterwards.
  std::map<int, std::string> leftOut;
  // Pairs of this run placed by the stage (pairPlacedByStage), under the mutex.
  std::set<const SeamweldData*> placedByStage;
  // Under the mutex once workers run: why the last write-back could not be
  // written ("" when it was) and whether the disk refused it, the line that
  // stopped the run at a write into the archive that the disk refused, why
  // the last save of the restart file failed, and the pairs registered by
  // this run.
  std::string writeBackFailure;
  bool writeBackRefusedByDisk = false;
  std::string archiveFailure;
  std::string restartSaveFailure;
  int64_t registeredNow = 0;
};

#endif
