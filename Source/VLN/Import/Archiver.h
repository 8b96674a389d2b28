// The import engine: turns an experiment's settings file, slice "_meta.xml" files
// and BMP tiles into one new archive; also finds the slices of an experiment and
// builds the paths of its metadata and tile files.
#ifndef VLN_IMPORT_ARCHIVER_H
#define VLN_IMPORT_ARCHIVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DVXLogger;
class IDataFile;
class IDataModel;
class IRequiredMetaData;
class IVLNProgress;
class VLNImageProcessingProperties;
class VLNImportDelegate;
class VLNMetaData;
class VLNSliceInfo;
class ZeissTileInfo;
struct ZeissUnparsedValue;

class Archiver
{
public:
  using SliceMap = std::map<int32_t, std::shared_ptr<VLNSliceInfo>>;
  using TileList = std::vector<std::shared_ptr<ZeissTileInfo>>;
  using TileMap = std::map<int32_t, TileList>;

  // Start-up failures of run() besides those of the settings file and archive.
  static constexpr int32_t BadResizeFactor = -14;
  static constexpr int32_t ModelNotStored = -15;
  // No slice of the model's range has a folder with a readable "_meta.xml";
  // the output file is left as it was.
  static constexpr int32_t NoSliceToImport = -16;
  // The crop or resize leaves no pixel of the first tile to import, or makes it
  // too large to hold; the output file is left as it was.
  static constexpr int32_t BadTileOptions = -17;
  // A write into the archive was refused (a full disk): the run stopped there,
  // and the archive holds the slices imported whole, or was removed.
  static constexpr int32_t ArchiveNotWritten = -18;

  Archiver();
  virtual ~Archiver();
  Archiver(const Archiver&) = delete;
  Archiver& operator=(const Archiver&) = delete;
  virtual const char* getNameOfClass() const { return "Archiver"; }

  // Imports the experiment; the result is negative when the run stopped early
  // or when its last tile import, slice write or the final model write failed.
  int32_t run();
  // Slices and tiles the last run left out (skipped slices, tiles without a
  // BMP, tiles not stored after a failed one); 0 before a run.
  // (A range of 32-bit slice numbers may leave out more than a 32-bit count holds.)
  int64_t notImportedCount() const { return leftOut; }

  std::string outputFile;
  std::string vlrFile;
  std::shared_ptr<IDataModel> dataModel;
  // Null means the default options.
  std::shared_ptr<VLNImageProcessingProperties> properties;
  // Null means no messages and no cancellation.
  std::shared_ptr<IVLNProgress> progress;
  std::shared_ptr<IDataFile> dataFile;
  std::shared_ptr<DVXLogger> logger;

private:
  // What one run carries from step to step (defined with run()).
  struct RunState;
  // Where the import goes after a slice.
  enum class SliceOutcome
  {
    NextSlice,  // on with the next slice
    LastSlice,  // cancelled or a write refused: on to the end steps
    RunStopped  // stopped with the run's result; no end steps
  };

  // The steps of run(), in order. A step that ends the run early has said why
  // and sent the end signal; it returns false and leaves the result in the state.
  // The settings, record, options and dimensions of the model.
  bool checkStartUp(RunState& run);
  // A slice to import and what its first tile takes, before the output file
  // is created (and so truncated).
  bool measureFirstTile(RunState& run);
  bool createArchive(RunState& run);
  SliceOutcome importSlice(RunState& run, int64_t sliceNumber);
  // The slice's "_meta.xml" read into slice and tiles; false (the slice left
  // out, with its line) when it cannot be imported.
  bool readSliceToImport(RunState& run, const std::shared_ptr<VLNSliceInfo>& slice, TileList& tiles);
  // True when every tile of the slice was stored.
  bool importTiles(RunState& run, const std::shared_ptr<VLNSliceInfo>& slice, const TileList& tiles);
  // One warning line when the BMP the delegate read is not the size that
  // the tile's metadata gives (tile 0's says the slice's centre is taken
  // from the BMP); true when it was given.
  bool warnOfBmpSize(RunState& run, ZeissTileInfo& tile, const VLNImportDelegate& delegate, int32_t sliceNumber,
                     const std::string& bmpPath, bool tileZero);
  // The model's slice range after a cancel or refused write, "Scaling" and
  // the tile dimension of the largest grid met.
  void completeModel(RunState& run);
  // Writes the model, closes the archive and says how the run ended.
  int32_t storeModelAndEnd(RunState& run);
  // The end of a run stopped by a refused write (see ArchiveNotWritten).
  int32_t endAfterRefusedWrite(RunState& run, bool anyWholeSlice);

  void report(const RunState& run, const std::string& message) const;
  // Reports message, sends the end signal and keeps result as the run's; false.
  bool stop(RunState& run, const std::string& message, int32_t result);
  bool cancelled(const RunState& run) const;
  // Whether the archive has refused a write; if so the refusal is kept for
  // the ending and reported as met while writing what.
  bool refused(RunState& run, const std::string& what);
  void leaveOutSlice(int32_t sliceNumber);
  // Slices first..last, which have no slice folder: said and counted, without a
  // look at the disk for each.
  void leaveOutMissingSlices(RunState& run, int64_t first, int64_t last);
  // Tiles from the one at from to the slice's last.
  void leaveOutTiles(int32_t sliceNumber, const TileList& tiles, size_t from);
  // "slice(s) 2, 5 left out; tile(s) 1 of slice 3 left out".
  std::string notImportedNames() const;
  // "2 warning(s): values that are not numbers were imported as 0".
  std::string warningSummary() const;

  int64_t leftOut = 0;
  // Warnings of the last run: slices imported with values that are not
  // numbers and were not needed, and tiles whose BMP is not the size their
  // metadata gives.
  int32_t unparsedWarnings = 0;
  int32_t sizeWarnings = 0;
  // What leftOut counts, for the run's last line: whole slices (as inclusive runs
  // of numbers), and tiles by slice.
  std::vector<std::pair<int64_t, int64_t>> leftOutSlices;
  std::map<int32_t, std::vector<int32_t>> leftOutTiles;

public:
  // The model of a new archive: slices first..last, tilesX x tilesY tiles, the
  // record "Zeiss Image" and the given required metadata.
  static std::shared_ptr<IDataModel> createDataModel(int32_t firstSlice, int32_t lastSlice,
                                                     int32_t tilesX, int32_t tilesY,
                                                     std::shared_ptr<IRequiredMetaData> requiredMetaData);

  // Why a model of slices firstSlice..lastSlice cannot be made: more slices than
  // its 32-bit slice count holds. "" when it can.
  static std::string sliceRangeProblem(int64_t firstSlice, int64_t lastSlice);

  // A FilePrefix enters paths only as one path component: not empty, not "." or
  // "..", without "/", "\" or NUL. Otherwise no path is built.
  static bool isUsableFilePrefix(const std::string& prefix);

  // Whether a tile grid of tilesX x tilesY has a tile count that a 32-bit
  // dimension count holds (both sides 0 or more).
  static bool gridFits(int64_t tilesX, int64_t tilesY);

  // Paths of a slice's "_meta.xml" and of one tile BMP; empty when the settings'
  // FilePrefix is not usable (see isUsableFilePrefix), with a line on standard output.
  static std::string generateZeissXMLFilename(const std::string& vlrFile,
                                              std::shared_ptr<VLNMetaData> settings, int32_t slice);
  static std::string generateBmpImageFilePath(const std::string& vlrFile,
                                              std::shared_ptr<VLNMetaData> settings, int32_t slice,
                                              int32_t tile, int32_t tileCount);
  static bool mosaicXMLFileExists(const std::string& vlrFile, std::shared_ptr<VLNSliceInfo> slice,
                                  std::shared_ptr<VLNMetaData> settings);
  // Adds one record per slice folder beside the settings file; only the first
  // slice (in listing order) whose "_meta.xml" reads carries metadata and tiles.
  static void findSliceInformation(const std::string& vlrFile, SliceMap& slices,
                                   std::shared_ptr<VLNMetaData> settings, TileMap& tiles);
  // The numbers of the slice folders beside the settings file, ascending, from one
  // listing of its folder: the folders findSliceInformation finds.
  static std::vector<int32_t> sliceFolderNumbers(const std::string& vlrFile, std::shared_ptr<VLNMetaData> settings);
  static void removeNonExistantSlices(const std::string& vlrFile, SliceMap& slices,
                                      std::shared_ptr<VLNMetaData> settings);
  // The first slice folder beside the settings file, numbered from firstSlice
  // to lastSlice, whose "_meta.xml" reads with at least one tile: its record
  // and tiles. False when there is none.
  // A slice whose "_meta.xml" does not read, or holds a value the later
  // programs need that is not a number, is passed over; the line that says why
  // (see unusableValueLine) is added to passedOver when given.
  static bool firstReadableSlice(const std::string& vlrFile, std::shared_ptr<VLNMetaData> settings,
                                 int64_t firstSlice, int64_t lastSlice, std::shared_ptr<VLNSliceInfo>& slice,
                                 TileList& tiles, std::vector<std::string>* passedOver = nullptr);
  // Fills the caller's slice record and tile list; a metadata file that does not
  // read sets the slice number to -1, a missing one leaves the list empty. The
  // value texts that did not parse are given through unparsed, and why the file
  // did not read through failure, when asked for.
  static void ReadZeissMetaData(const std::string& vlrFile, std::shared_ptr<VLNSliceInfo> slice,
                                std::shared_ptr<VLNMetaData> settings, TileList& tiles,
                                std::vector<ZeissUnparsedValue>* unparsed = nullptr, std::string* failure = nullptr);

  // Whether the later programs read the value of this tag (a slice value when
  // inTile is false): the scale factors, the sizes in microns and pixels, the
  // tile counts, and a tile's index, size and centres as taken and as aligned.
  static bool isValueNeededLater(bool inTile, int32_t id);
  // The one line that leaves a slice out for the values of its "_meta.xml" at
  // xmlPath that the later programs need and that are not numbers (the first
  // one named, the others counted); empty when there is none.
  static std::string unusableValueLine(const std::string& xmlPath, int32_t sliceNumber, const TileList& tiles,
                                       const std::vector<ZeissUnparsedValue>& unparsed);
  // The one warning line for the other values that are not numbers; empty
  // when there is none.
  static std::string unparsedValueWarning(const std::string& xmlPath, const TileList& tiles,
                                          const std::vector<ZeissUnparsedValue>& unparsed);
};

#endif
