// The slice rotation registration engine: registers every pair of consecutive
// slices of an archive (fixed slice i, moving slice i + 1) by a centred rigid
// transform on worker threads, writes each accepted pair's rotation angle and
// centre of rotation into the moving slice's group and keeps every result in
// a restart table, so that a later run resumes where this one stopped.
#ifndef VLN_SWIVELFIT_SWIVELFIT_H
#define VLN_SWIVELFIT_SWIVELFIT_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <hdf5.h>
#include <itkMultiThreaderBase.h>

#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/Alignment/VLNAlignmentRun.h"
#include "VLN/Alignment/VLNRunOutcome.h"
#include "VLN/SliceModel/VLNSliceRange.h"
#include "VLN/Alignment/VLNTilePlacement.h"
#include "VLN/Swivelfit/SwivelfitData.h"
#include "VLN/Swivelfit/SwivelfitTable.h"

class IDataFile;
class VLNSliceInfo;
class SwivelfitThread;

class Swivelfit : public VLNAlignmentRun<IVLNProgress, itk::MultiThreaderBase>
{
public:
  typedef std::shared_ptr<Swivelfit> Pointer;

  // Opens the log file (truncating) when logFile is not empty. A thread count
  // below 1 is raised to 1: a group without a slot could never start a worker.
  Swivelfit(const std::string& inputFile, const std::string& recordName, const std::string& logFile,
            int numThreads, int sliceStart, int sliceEnd);
  ~Swivelfit() override;

  virtual std::shared_ptr<SwivelfitTable> createNewRegistrationTable(std::shared_ptr<IDataFile> file);
  virtual void updateRegistrationTable(std::shared_ptr<IDataFile> file,
                                       std::shared_ptr<SwivelfitTable> table);
  // Called by a worker once its pair is done: reports, saves the table and
  // writes an accepted rotation into the archive (under the mutex).
  virtual void threadIsComplete(SwivelfitThread* worker, std::shared_ptr<SwivelfitData> data);
  // A worker's pair accepted in both phases: marked complete under the mutex
  // and counted as registered by this run.
  void pairRegistered(const std::shared_ptr<SwivelfitData>& data);
  // Reads both slices' records, intersects their frames where both slices'
  // tiles hold pixels and assembles both mosaics there. 0 with two buffers of
  // intersectedImageWidth x intersectedImageHeight bytes that the caller owns
  // (delete[]); negative, with both buffers left null, when a slice is not in
  // the archive or cannot be used (VLNSliceChecks), the frames do not overlap
  // or a mosaic is missing.
  virtual int readImageData(std::shared_ptr<SwivelfitData> data, uint8_t*& fixedBuffer,
                            uint8_t*& movingBuffer);

  // Stores data's angle and centre in the moving slice's group; the result of
  // the slice writer (negative on failure). Logs the two "Rotation Values"
  // lines, and a third when the pair's translation is a pixel or more (the
  // slice lies shifted against the one before; the export does not move it).
  // Called with the mutex held.
  int writeRotationData(std::shared_ptr<SwivelfitData> data);
  // The log line of a pair the run leaves not aligned, with its slices and why:
  // "Slice pair 5/6 was not aligned: slice 6 cannot be registered".
  static std::string notAlignedLine(const SwivelfitData& record, const std::string& reason);
  // Logs that line.
  void pairNotAligned(const SwivelfitData& record, const std::string& reason);
  int getImageInfo(hid_t fileId, const std::string& datasetPath, uint64_t* width, uint64_t* height,
                   uint64_t* planes, std::string& interlace, int64_t* palettes,
                   std::string& subclass);

  // getRunStatus() (VLNAlignmentRunCore): 0 after a run, negative when the
  // archive could not be opened (-1), no pair table could be built (-2), the
  // restart file was refused (damaged, or made for other mosaics) or could not
  // be written (-3) or the range holds no slice pair (-4); getOutcome() says why.

  // The restart-file name for an archive path: its directory, the separator,
  // its base name and "_Swivelfit.dat"; a bare file name stays in the working
  // directory.
  static std::string DefaultRestartFileName(const std::string& inputFile);
  // The tile alignment's restart file that Seamdesk keeps beside an archive
  // by default: its directory, the separator, its base name and "_SeamweldData.bin".
  static std::string DefaultTilePairsFileName(const std::string& inputFile);

  // The tile alignment's restart file of this archive (Seamweld -R): a slice
  // with a tile pair it left at its stage offset is not registered, since
  // its mosaic is sheared there and a turn read from it is wrong. Without a
  // name, Seamdesk's default file beside the archive is read when it exists.
  // With or without it, each slice's seams are checked before it is used
  // (VLNSeamCheck): a tile that does not meet its neighbours where the
  // archive places it keeps the slice out just the same.
  std::string tilePairsFile;

  // Serialises readImageData, threadIsComplete, debugOutput, getImageInfo and
  // the workers' stores into their records.
  using VLNAlignmentRunCore::mutex;
  using VLNAlignmentRunCore::inputFile;
  using VLNAlignmentRunCore::recordName;
  using VLNAlignmentRunCore::logFile;
  using VLNAlignmentRunCore::dataFile;
  std::shared_ptr<SwivelfitTable> table;
  using VLNAlignmentRunCore::numThreads;
  using VLNAlignmentRunCore::sliceStart;
  using VLNAlignmentRunCore::sliceEnd;
  using VLNAlignmentRunCore::debug;
  using VLNAlignmentRunCore::threadGroup;
  using VLNAlignmentRunCore::logger;

protected:
  std::shared_ptr<SwivelfitTable> initSwivelfitTable();
  int readSliceInfo(std::shared_ptr<VLNSliceInfo> info);
  // One log line: logTime(), the text, an end of line; to the log file when
  // one is open, else to standard output.
  void logLine(const std::string& text) { logMessage(text); }
  // The run's slices limited to the archive's; false without a slice dimension.
  bool clampedRange(int& first, int& last, VLNSliceRange::EndRule rule);
  std::string sliceGroupPath(int slice);
  // Fills the pair's slice records and the geometry of the area both mosaics
  // are made over (origins, scaling, mosaic size) from the archive, as the
  // mosaic loading does; that area's origin and size in microns. 0, or
  // negative with a log line (a slice's problem is logged once a run) and the
  // reason in `why` when given. The caller holds the mutex or runs before the
  // first worker.
  int readPairGeometry(SwivelfitData& data, float origin[2], float size[2], std::string* why = nullptr);
  // Why the slice whose values info holds cannot be made a mosaic (its values,
  // its tiles, their images and centres), or "" when it can; then band gets,
  // per axis in microns, what a crop at import left without pixels on each
  // side of its frame (0 without a crop).
  std::string sliceProblem(VLNSliceInfo& info, float band[2]);
  // The fixed slices of [first, last) whose pair has a slice the archive's
  // data root holds: the pairs a table is built for. Walks the slices held,
  // not the range, which a damaged slice dimension may make the whole int range.
  std::vector<int> pairsOfHeldSlices(std::shared_ptr<IDataFile> file, int first, int last);

  // The run's own steps (VLNAlignmentRun).
  std::string keptRestartFile() override;
  // The archive, the restart file and the tile alignment's restart file read.
  std::vector<DVXRunFile> runFiles() override;
  // The tile alignment's restart file the run reads: the one named, else the
  // default beside the archive when it exists; "" for none.
  std::string tilePairsFileRead() const;
  bool startTable(std::string& refusal) override;
  std::string nothingToRun() override;
  // The refusal line for the first record of the run's range marked done whose
  // results cannot be used or whose geometry is not what the archive gives for
  // its pair now; empty when none.
  std::string restartRecordMismatch() override;
  // A pair done in the restart file whose moving slice still holds the
  // import's turn of 0 has the record's angle and centre written; one whose
  // slice holds them keeps them; one whose slice holds another turn is left
  // and named (another run registered it).
  void writeEarlierResults() override;
  void prepareToolkit() override;
  int64_t jobsOf(int fixedSlice) override;
  bool jobDone(int fixedSlice, int64_t k) override;
  std::string alreadyDoneLine(int fixedSlice, int64_t k) override;
  bool jobStartable(int fixedSlice, int64_t k) override;
  std::string startJob(int fixedSlice, int64_t k) override;
  bool saveTable() override;
  void countPairs() override;
  void dropTable() override { table.reset(); }

private:
  // Slices whose problem has been logged this run: each is named once. Under
  // the mutex once workers run.
  std::set<int> namedSlices;
  // Why the restart file was refused while the table was built ("" when not).
  std::string restartRefusal;
  // The tile pairs the tile alignment left at their stage offsets (read at the start).
  VLNTilePlacement tilePlacement;
  // Why a slice's mosaic would hold tiles at their stage offsets, or "".
  std::string tilesLeftAtStage(int slice) const;
  // Why a slice's tiles do not meet at their aligned positions (VLNSeamCheck),
  // or "": read once a run, under the mutex.
  std::string seamsApart(int slice);
  std::map<int, std::string> checkedSeams;
  void nameSlice(int slice, const std::string& line);
  // Names the slices of the pair that the archive lacks; false when there is
  // one, with missing (when given) saying the first. Workers may be reading
  // the archive and logging meanwhile.
  bool slicesHeld(int fixed, int moving, std::string* missing = nullptr);
  // Writes the record's angle and centre (writeRotationData) and puts them on
  // disk; false, said in the log and the pair left to do, when either failed
  // (a disk that refused the flush stops the run). Under the mutex.
  bool storeRotation(const std::shared_ptr<SwivelfitData>& data);
  // Pairs writeEarlierResults left, by fixed slice, with the line that named
  // each; set before the first worker and only read afterwards.
  std::map<int, std::string> leftPairs;
  // Slices whose positions or rotations writeEarlierResults wrote.
  int64_t slicesWrittenFromRestart = 0;
  // Moving slices whose written translation is a pixel or more (under the mutex).
  std::set<int> shiftedSlices;
};

#endif
