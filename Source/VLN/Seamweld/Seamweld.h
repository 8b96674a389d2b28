// Tile-alignment engine: registers every tile of a range of slices against
// the tile before it on worker threads, writes the aligned tile positions
// back into the archive and keeps a restart table so that an interrupted run
// resumes where it stopped.
#ifndef VLN_SEAMWELD_SEAMWELD_H
#define VLN_SEAMWELD_SEAMWELD_H

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Seamweld/SeamweldData.h"
#include "VLN/Seamweld/SeamweldLevels.h"
#include "VLN/Alignment/VLNAlignmentRun.h"
#include "VLN/Alignment/VLNRunOutcome.h"
#include "VLN/SliceModel/VLNSliceRange.h"

#include <hdf5.h>
#include <itkMultiThreaderBase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IDataFile;
class IDataModel;
class SeamweldThread;

// What a tile-alignment run came to (the record both alignment engines fill).
using SeamweldOutcome = VLNRunOutcome;

class Seamweld : public VLNAlignmentRun<IVLNProgress, itk::MultiThreaderBase>
{
public:
  typedef std::shared_ptr<Seamweld> Pointer;

  Seamweld(const std::string& inputFile, const std::string& recordName, const std::string& logFile,
           int numThreads, int sliceStart, int sliceEnd);
  ~Seamweld() override;

  virtual std::shared_ptr<SeamweldTable> createNewSeamweldTable(std::shared_ptr<IDataFile> file);
  virtual void updateSeamweldTable(std::shared_ptr<IDataFile> file,
                                   std::shared_ptr<SeamweldTable> table);
  // Called by a worker after it has stored its result.
  virtual void threadIsComplete(SeamweldThread* worker, std::shared_ptr<SeamweldData> record);
  // Reads one tile of the record's pair into a new buffer that the caller
  // owns; 0 on success, -1, -4 or -5 on failure.
  virtual int readImageData(int slice, int tile, std::shared_ptr<SeamweldData> record,
                            uint8_t*& buffer);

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
  // The log line for a pair that is not aligned: its slice, its two tiles and why.
  void pairNotAligned(const SeamweldData& record, const std::string& reason);
  // Brings a worker's two tiles (the record's width x height bytes each) to
  // the brightness of their slice's levelling, in place: fitted from all the
  // slice's pairs before the first of them started. Tiles the levelling does
  // not hold are left as they are.
  void levelPair(const SeamweldData& record, uint8_t* fixedBuffer, uint8_t* movingBuffer);

  // "Thread-" + slice + "-" + moving tile.
  static std::string workerName(int slice, int movingTile);
  // The archive that the table builders and tile reads use; run() opens its
  // own, so only callers that build tables without a run (tests) set it.
  void setDataFile(std::shared_ptr<IDataFile> file);

  std::shared_ptr<SeamweldTable> getTable() const { return table; }

protected:
  // The run's own steps (VLNAlignmentRun).
  bool startTable(std::string& refusal) override;
  std::string nothingToRun() override;
  std::string restartRecordMismatch() override;
  // A slice whose pairs are all done in the restart file has its positions
  // written when its tiles still lie as taken (the archive imported again),
  // keeps them when its tiles hold the records' offsets from one another, and
  // is left out, named, when they hold neither (another run aligned it).
  void writeEarlierResults() override;
  void prepareToolkit() override;
  int64_t jobsOf(int slice) override;
  bool jobDone(int slice, int64_t k) override;
  std::string alreadyDoneLine(int slice, int64_t k) override;
  std::string startJob(int slice, int64_t k) override;
  bool saveTable() override;
  void countPairs() override;
  void dropTable() override { table.reset(); }

private:
  // Writes the slice's aligned positions from its pairs (_updateAsAlignedValues);
  // "" when they were written, else the line that said why not (logged), the
  // slice's pairs left to do, and the run stopped when the disk refused. Under
  // the mutex or before the first worker.
  std::string writeSliceBack(int slice, const SeamweldTable::PairListPointer& list);
  // The steps of _updateAsAlignedValues, in order, on the slice it writes.
  struct WriteBack;
  struct SliceSize;
  // Opens the archive anew and reads the slice's record; false (writeBackFailure
  // says why) when the archive or its record cannot be had.
  bool openWriteBack(WriteBack& at);
  // Places every moving tile of the pairs at its position as taken less the
  // translations summed along the chain, and takes the slice's extent from
  // the tiles as placed.
  void placeTiles(WriteBack& at, const SeamweldTable::PairList& pairs);
  // Writes one moving tile's aligned centre; placed gets where it lies, false
  // when it lies nowhere that can be read.
  bool placeMovingTile(WriteBack& at, const SeamweldData& pair, const float sum[2], float placed[2]);
  // The slice's size in pixels from its extent and tile 0; false when tile 0
  // cannot be read, and nothing of the slice is to store.
  bool measureSlice(WriteBack& at, SliceSize& size);
  // Stores the slice's record with its size (only the size when the record
  // did not read whole).
  void storeSliceSize(WriteBack& at, const SliceSize& size);
  // Flushes what was written and says in writeBackFailure what was not.
  void finishWriteBack(const WriteBack& at);
  // What the archive holds for a slice whose pairs are all done: the offsets
  // the pairs' records give its tiles (up to a move of the whole slice), the
  // positions as taken, or neither (why says which tile lies how far off).
  enum class HeldPositions
  {
    Records,
    AsTaken,
    Other
  };
  HeldPositions heldPositions(int slice, const SeamweldTable::PairList& pairs, std::string& why);
  // Slices whose positions writeEarlierResults wrote.
  int64_t slicesWrittenFromRestart = 0;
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
  // Names every slice of the run's range that the model holds but that cannot be
  // aligned (not in the archive, values that cannot be used, fewer tiles than it
  // counts), once each, into leftOut.
  void leaveOutUnusableSlices();
  // Why the slice cannot be aligned, or "" when it can.
  std::string unusableSlice(hid_t fileId, const std::shared_ptr<IDataModel>& model, int slice);
  // Adds every pair of slices first..last that the table lacks, as still to do: whole
  // slices, and the pairs of a slice whose restart records were cut short.
  void addMissingTilePairs(const std::shared_ptr<IDataFile>& file, const std::shared_ptr<SeamweldTable>& table,
                           int first, int last);
  // The record of job k of the slice (the slice's list exists).
  SeamweldData::Pointer job(int slice, int64_t k);
  // Reads every tile of the slice's pairs, fits their levels
  // (SeamweldRegistration::sliceLevels) and keeps them for the slice's
  // workers; says in the log what was levelled. Called before the slice's
  // first job starts.
  void levelSlice(int slice);
  struct SliceLevelling
  {
    SeamweldRegistration::SliceLevels levels;
    // Tile number -> index into the levels.
    std::map<int, std::size_t> index;
  };
  // Per slice, under the mutex once workers run.
  std::map<int, std::shared_ptr<const SliceLevelling>> levelling;

  std::shared_ptr<SeamweldTable> table;
  // The specific reason a table could not be had (a damaged restart file).
  std::string tableFailure;
  // Slices of the run left out, with the line that named each; set before the
  // first worker starts and only read afterwards.
  std::map<int, std::string> leftOut;
  // Pairs of this run placed by the stage (pairPlacedByStage), under the mutex.
  std::set<const SeamweldData*> placedByStage;
  // The pixels of a tile that another pair of its slice still reads, by
  // (slice, tile): a tile is read from the archive once, not once for each
  // pair it belongs to, since every read holds the engine's lock.
  struct KeptTile
  {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    int readsLeft = 0;
  };
  std::map<std::pair<int, int>, KeptTile> keptTiles;
  // How many of the slice's pairs still to do hold the tile (under the mutex).
  int readersOf(int slice, int tile) const;
  // Under the mutex once workers run: why the last write-back could not be
  // written ("" when it was) and whether the disk refused it.
  std::string writeBackFailure;
  bool writeBackRefusedByDisk = false;
};

#endif
