// Tile-alignment engine: its jobs in the common run, pair tables, tile reads and write-back.
#include "VLN/Seamweld/Seamweld.h"

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/Seamweld/SeamweldRegistration.h"
#include "VLN/Seamweld/SeamweldThread.h"

#include "VLN/SliceModel/VLNAlignedCentre.h"
#include "VLN/SliceModel/VLNMetaDataRecord.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/VLNSliceRange.h"
#include "VLN/SliceModel/VLNThreadGroup.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/H5LiteScalar.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>

namespace
{

std::string slicePathOf(const std::shared_ptr<IDataModel>& model, int slice)
{
  std::stringstream ss;
  ss << "/" << model->getDataRoot() << slice;
  return ss.str();
}

std::string tilePathOf(const std::string& slicePath, int tile, const std::string& recordPath)
{
  std::stringstream ss;
  ss << slicePath << "/" << tile << "/" << recordPath;
  return ss.str();
}

// The slices first..last that the archive holds a group for, ascending. A model
// may claim far more slices than the archive holds (a damaged "Slice"
// dimension covers the whole int range); only groups that exist are visited.
std::vector<int> slicesHeld(hid_t fileId, const std::shared_ptr<IDataModel>& model, int first, int last)
{
  std::vector<int> held;
  if (first > last) { return held; }
  std::string root = "/" + model->getDataRoot();
  if (root.size() > 1 && root.back() == '/') { root.pop_back(); }
  // Slices are numbered groups under the data root, as tiles are under a slice.
  const int64_t count = static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
  for (int64_t s : VLNSliceInfo::HeldTileIndices(fileId, root, first, count)) { held.push_back(static_cast<int>(s)); }
  return held;
}

// Makes `list` hold one pair per neighbouring tiles t - 1 and t of a slice of
// `tiles` tiles numbered from firstTile on (tile numbers past the int range do
// not exist), adding those it lacks as still to do. A list that lacks none is
// left as it is; otherwise the pairs are put in chain order, which the
// write-back accumulates translations along, and records of other tiles follow
// them as read.
void addTilePairs(SeamweldTable::PairList& list, int slice, int firstTile, int64_t tiles)
{
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(firstTile) + tiles - 1,
                                         std::numeric_limits<int>::max());
  auto isPair = [](const SeamweldData::Pointer& p, int64_t t) {
    return p && p->fixedTile == t - 1 && p->movingTile == t;
  };
  std::vector<bool> taken(list.size(), false);
  SeamweldTable::PairList chain;
  bool added = false;
  for (int64_t t = static_cast<int64_t>(firstTile) + 1; t <= last; ++t)
  {
    size_t i = 0;
    while (i < list.size() && (taken[i] || !isPair(list[i], t))) { ++i; }
    if (i < list.size())
    {
      taken[i] = true;
      chain.push_back(list[i]);
      continue;
    }
    SeamweldData::Pointer pair = SeamweldData::New();
    pair->slice = slice;
    pair->fixedTile = static_cast<int>(t - 1);
    pair->movingTile = static_cast<int>(t);
    chain.push_back(pair);
    added = true;
  }
  if (!added) { return; }
  for (size_t i = 0; i < list.size(); ++i)
  {
    if (!taken[i]) { chain.push_back(list[i]); }
  }
  list.swap(chain);
}

// The slice's "ImageCountRaw", cut to the tiles its group holds: the pair list
// is sized from it, and a damaged count must not build pairs for tiles that
// are not there (the run leaves such a slice out and names it).
int64_t tilesToPair(hid_t fileId, const std::string& slicePath, int firstTile, VLNSliceInfo& info)
{
  return static_cast<int64_t>(
    VLNSliceInfo::HeldTileIndices(fileId, slicePath, firstTile, info.getTileCount()).size());
}

// The pixel size of a tile as its image dataset stores it. A tile cropped or
// resized at import keeps the microscope's "ImageWidth"/"ImageHeight", so
// only the stored image says how many pixels there are to read and to place.
// False unless it is one plane of at least one pixel each way, within the
// pair record's 32-bit sizes.
bool storedTileSize(hid_t fileId, const std::string& tilePath, int& width, int& height)
{
  int64_t w = 0, h = 0;
  if (!VLNSliceChecks::unusableTileImage(fileId, tilePath, 0, 0, w, h).empty()) { return false; }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

} // namespace

Seamweld::Seamweld(const std::string& inputFile, const std::string& recordName,
                   const std::string& logFile, int numThreads, int sliceStart, int sliceEnd)
  : VLNAlignmentRun({"Seamweld", "Seamwelding", "Stitching Slices ", "Stitching",
                     "Could not initialize stitcher Table.",
                     "the slices aligned last may not be stored in it", "tile pairs", "alignment",
                     false},
                    inputFile, recordName, logFile, numThreads, sliceStart, sliceEnd)
{
}

Seamweld::~Seamweld() = default;

std::string Seamweld::workerName(int slice, int movingTile)
{
  std::stringstream name;
  name << "Thread-" << slice << "-" << movingTile;
  return name.str();
}

void Seamweld::setDataFile(std::shared_ptr<IDataFile> file)
{
  dataFile = file;
}

std::string Seamweld::restartRecordMismatch()
{
  for (int64_t s = sliceStart; s <= sliceEnd; ++s)
  {
    // A slice left out is not aligned in this run, whatever its records say.
    if (leftOut.count(static_cast<int>(s))) { continue; }
    SeamweldTable::PairListPointer list = table->getSliceStitchData(static_cast<int>(s));
    if (!list) { continue; }
    for (const SeamweldData::Pointer& record : *list)
    {
      // Only pairs taken as done are used as they stand; the others are read
      // and registered afresh.
      if (!record || record->complete != 1) { continue; }
      std::stringstream pair;
      pair << "its record of tile pair " << record->fixedTile << "-" << record->movingTile << " of slice "
           << record->slice;
      // The archive's values, read as the worker reads them: fixed tile, then
      // moving tile (whose size the record keeps).
      SeamweldData now = *record;
      std::string path, why;
      if (readTileGeometry(record->slice, record->fixedTile, now, path, why) < 0 ||
          readTileGeometry(record->slice, record->movingTile, now, path, why) < 0)
      {
        return VLNRestartFileRefusal(restartFile, pair.str(), "the archive gives no such tiles");
      }
      std::vector<VLNRestartValue> values = VLNRestartPairPositions(
        "tile position as taken", record->fixedOrigin, now.fixedOrigin, record->movingOrigin, now.movingOrigin);
      values.push_back({"pixel size", record->spacing, now.spacing});
      values.push_back({"image width", static_cast<double>(record->width), static_cast<double>(now.width)});
      values.push_back({"image height", static_cast<double>(record->height), static_cast<double>(now.height)});
      const std::string differs = VLNRestartRecordRefusal(restartFile, pair.str(), values);
      if (!differs.empty()) { return differs; }
      // The result is written into the archive as it stands: a translation past
      // the tile's own extent would leave the tiles without an overlap, and one
      // that is not a number would place them nowhere.
      const double extent[2] = {now.width * now.spacing, now.height * now.spacingY};
      for (int k = 0; k < 2; ++k)
      {
        const double t = record->translation[k];
        if (std::isfinite(t) && std::fabs(t) <= extent[k]) { continue; }
        const std::pair<std::string, std::string> texts = VLNNumbersApart(t, extent[k]);
        const std::string d = std::string("translation ") + (k == 0 ? "x" : "y") + ": " + texts.first +
                              " in the restart file, where the tile is " + texts.second + " microns " +
                              (k == 0 ? "wide" : "high");
        return VLNRestartFileRefusal(restartFile, pair.str(), d);
      }
    }
  }
  return std::string();
}

std::string Seamweld::unusableSlice(hid_t fileId, const std::shared_ptr<IDataModel>& model, int slice)
{
  const std::string path = slicePathOf(model, slice);
  if (!VLNSliceChecks::isInArchive(fileId, path)) { return VLNSliceChecks::notInArchive(slice); }
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, path, info) < 0)
  {
    return "Slice " + std::to_string(slice) + " cannot be used: its attributes cannot be read";
  }
  std::string why = VLNSliceChecks::unusableValue(*info);
  if (!why.empty()) { return why; }
  std::vector<int64_t> held;
  why = VLNSliceChecks::heldTiles(fileId, path, model, *info, held);
  if (!why.empty()) { return why; }
  // The slice's size is measured against what its tiles can cover: a crop at
  // import makes the stored tiles smaller than the microscope's.
  std::shared_ptr<IDataRecord> rec = model->getDataRecordByPath(recordName);
  // The overlap of a pair is computed from its tiles' positions as taken; one
  // that is no number places no tile of the chain after it.
  for (int64_t t : held)
  {
    ZeissTileInfo::Pointer tileInfo = ZeissTileInfo::New();
    if (!rec || ZeissTileInfo::ReadMinimalZeissTileInfo(
                  fileId, tilePathOf(path, static_cast<int>(t), rec->getRecordPath()), tileInfo) < 0)
    {
      continue;  // the pair's tile read names it
    }
    float taken[2] = {0.0f, 0.0f};
    tileInfo->getAsTaken(taken);
    why = VLNSliceChecks::unusableTakenPosition(slice, t, taken[0], taken[1]);
    if (!why.empty()) { return why; }
    // The chain's first tile and tile 0 keep their aligned centres, which the
    // write-back measures the slice from.
    if (t == held.front() || t == 0)
    {
      float aligned[2] = {0.0f, 0.0f};
      tileInfo->getAsAligned(aligned);
      why = VLNSliceChecks::unusableAlignedPosition(slice, t, aligned[0], aligned[1]);
      if (!why.empty()) { return why; }
    }
  }
  int64_t widest = 0, highest = 0;
  int64_t firstRead = -1, firstW = 0, firstH = 0;
  for (int64_t t : held)
  {
    int w = 0, h = 0;
    if (rec && storedTileSize(fileId, tilePathOf(path, static_cast<int>(t), rec->getRecordPath()), w, h))
    {
      // The pairs crop both tiles with one size: said for the slice, in the
      // words of the export.
      if (firstRead < 0) { firstRead = t, firstW = w, firstH = h; }
      why = VLNSliceChecks::differentTileSizes(slice, firstRead, firstW, firstH, t, w, h);
      if (!why.empty()) { return why; }
      // What the tile can cover, as the export and the rotation registration measure it.
      int64_t coverW = 0, coverH = 0;
      VLNSliceChecks::tileCover(fileId, tilePathOf(path, static_cast<int>(t), rec->getRecordPath()), w, h, coverW,
                                coverH);
      widest = std::max<int64_t>(widest, coverW);
      highest = std::max<int64_t>(highest, coverH);
    }
  }
  // A slice none of whose images read has its pairs fail one by one, each
  // with its reason.
  if (widest > 0) { why = VLNSliceChecks::unfillableSize(*info, widest, highest); }
  return why;
}

void Seamweld::leaveOutUnusableSlices()
{
  leftOut.clear();
  outcome->slices = 0;
  std::shared_ptr<IDataModel> model = dataFile->getDataModel();
  std::shared_ptr<IDataDimension> dim = model ? model->getDataDimension(0) : nullptr;
  if (!dim || !model->getDataDimension(1)) { return; }
  const hid_t fileId = dataFile->getFileId();
  // Slices of the range past the model's are not the archive's; the run skips
  // them with its line.
  const int64_t first = std::max<int64_t>(sliceStart, dim->getStartValue());
  const int64_t last = std::min<int64_t>(sliceEnd, dim->getEndValue());
  for (int64_t s = first; s <= last; ++s)
  {
    ++outcome->slices;
    const std::string why = unusableSlice(fileId, model, static_cast<int>(s));
    if (why.empty()) { continue; }
    logMessage(why);
    leftOut[static_cast<int>(s)] = why;
  }
}

void Seamweld::pairNotAligned(const SeamweldData& record, const std::string& reason)
{
  std::ostringstream s;
  s << "Tile pair " << record.fixedTile << "-" << record.movingTile << " of slice " << record.slice
    << " was not aligned: " << reason;
  logMessage(s.str());
}

bool Seamweld::startTable(std::string& refusal)
{
  tableFailure.clear();
  slicesWrittenFromRestart = 0;
  table = initSeamweldTable();
  refusal = tableFailure;
  return table != nullptr;
}

std::string Seamweld::nothingToRun()
{
  // A slice that cannot be aligned is named once and left out; the others go on.
  leaveOutUnusableSlices();
  if (outcome->slices > 0) { return std::string(); }
  std::ostringstream none;
  none << "None of slices " << sliceStart << " to " << sliceEnd << " is in the archive";
  return none.str();
}

void Seamweld::prepareToolkit()
{
  SeamweldRegistration::prepareToolkit();
}

int64_t Seamweld::jobsOf(int slice)
{
  if (leftOut.count(slice)) { return JobsLeftOut; }
  SeamweldTable::PairListPointer list = table->getSliceStitchData(slice);
  return list ? static_cast<int64_t>(list->size()) : NoJobs;
}

SeamweldData::Pointer Seamweld::job(int slice, int64_t k)
{
  return table->getSliceStitchData(slice)->at(static_cast<size_t>(k));
}

bool Seamweld::jobDone(int slice, int64_t k)
{
  return job(slice, k)->complete == 1;
}

std::string Seamweld::alreadyDoneLine(int slice, int64_t k)
{
  std::stringstream skip;
  skip << " Skipping Slice-Tile " << slice << "-" << job(slice, k)->movingTile << " Already Complete";
  return skip.str();
}

std::string Seamweld::startJob(int slice, int64_t k)
{
  bool levelled = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    levelled = levelling.count(slice) != 0;
  }
  if (!levelled) { levelSlice(slice); }
  const SeamweldData::Pointer record = job(slice, k);
  SeamweldThread worker(threadGroup, -1, workerName(record->slice, record->movingTile), this, record, false);
  threadGroup->startThread(worker);
  std::stringstream starting;
  starting << " Slice-Tile " << record->slice << "-" << record->movingTile << " Starting...";
  return starting.str();
}

bool Seamweld::saveTable()
{
  return VLNSaveRestartTable(*table, restartFile, restartSaveFailure);
}

void Seamweld::countPairs()
{
  for (int64_t s = sliceStart; s <= sliceEnd; ++s)
  {
    SeamweldTable::PairListPointer list = table->getSliceStitchData(static_cast<int>(s));
    if (!list) { continue; }
    // The pairs of a slice left out are not aligned in this run, whatever its
    // records hold.
    const bool sliceLeftOut = leftOut.count(static_cast<int>(s)) > 0;
    for (const SeamweldData::Pointer& record : *list)
    {
      ++outcome->pairs;
      if (sliceLeftOut || record->complete != 1) { ++outcome->notAligned; }
    }
  }
  outcome->slicesLeftOut = static_cast<int64_t>(leftOut.size());
  outcome->leftOutSlices = leftOut;
  outcome->slicesWrittenFromRestart = slicesWrittenFromRestart;
}

void Seamweld::storeRegistrationResult(std::shared_ptr<SeamweldData> record, double tx, double ty,
                                       int iterations, float bestValue)
{
  std::lock_guard<std::mutex> lock(mutex);
  record->translation[0] = tx;
  record->translation[1] = ty;
  record->iterations = iterations;
  record->bestValue = bestValue;
  record->complete = 1;
  ++registeredNow;
}

void Seamweld::pairPlacedByStage(std::shared_ptr<SeamweldData> record, const std::string& reason,
                                 int iterations, float bestValue)
{
  std::lock_guard<std::mutex> lock(mutex);
  // Not complete: the restart file keeps the pair to do, so a later run tries
  // it again and never counts the slice as all aligned.
  record->translation[0] = 0.0;
  record->translation[1] = 0.0;
  record->iterations = iterations;
  record->bestValue = bestValue;
  placedByStage.insert(record.get());
  pairNotAligned(*record, reason);
}

void Seamweld::threadIsComplete(SeamweldThread* /*worker*/, std::shared_ptr<SeamweldData> record)
{
  VLNJobCompletion job;
  {
    std::stringstream ss;
    ss << " Slice-Tile " << record->slice << "-" << record->movingTile << " Complete.";
    job.line = ss.str();
  }
  SeamweldTable::PairListPointer list;
  // The slice is written once its last pair is done; a pair placed by the
  // stage in this run is written back with the others at its stage offset.
  job.endsWrite = [&] {
    list = table->getSliceStitchData(record->slice);
    if (!list) { return false; }
    for (const SeamweldData::Pointer& p : *list)
    {
      if (p->complete == 0 && !placedByStage.count(p.get())) { return false; }
    }
    // No pair of the slice reads its tiles again.
    for (auto k = keptTiles.lower_bound({record->slice, std::numeric_limits<int>::min()});
         k != keptTiles.end() && k->first.first == record->slice;)
    {
      k = keptTiles.erase(k);
    }
    return true;
  };
  job.writeBack = [&] { writeSliceBack(record->slice, list); };
  job.leaveToDo = [&] {
    for (const SeamweldData::Pointer& p : *list) { p->complete = 0; }
  };
  // A slice left to do waits for the run's last save.
  job.savedWhenLeftToDo = false;
  job.tableName = "Stitch Table";
  completeJob(job);
}

std::string Seamweld::writeSliceBack(int slice, const SeamweldTable::PairListPointer& list)
{
  {
    std::stringstream ss;
    ss << "Updating HDF5 and Stitcher Data file for slice " << slice << " '" << restartFile << "'";
    debugLog(ss.str());
  }
  _updateAsAlignedValues(slice, list);
  if (writeBackFailure.empty()) { return std::string(); }
  // A disk that refused one write refuses the next: the run stops there.
  // A value the archive did not take leaves this slice to do alone. Either
  // way the restart file must not say the slice is done.
  std::stringstream ss;
  ss << "Error: the aligned tile positions of slice " << slice << " could not be written into the archive '"
     << inputFile << "' (" << writeBackFailure << "); " << (writeBackRefusedByDisk ? "the run stops, and " : "")
     << "the slice's " << list->size() << " tile pairs are left to do";
  logMessage(ss.str());
  if (writeBackRefusedByDisk) { archiveFailure = ss.str(); }
  for (const SeamweldData::Pointer& p : *list) { p->complete = 0; }
  return ss.str();
}

namespace
{
// Two offsets between tiles (microns) that are the same but for the rounding
// of the floats they were computed and stored in: within a hundredth of a
// pixel, and a few float steps of the positions' size however large they are.
bool sameOffset(double a, double b, double pixel, double magnitude)
{
  const double tolerance = std::max(0.01 * pixel, 8.0 * std::numeric_limits<float>::epsilon() * magnitude);
  return std::fabs(a - b) <= tolerance;
}

// The translations of the slice's pairs summed along the chain, one pair more:
// the write-back places each moving tile at its position as taken less this
// sum, by the float steps the archive stores.
void addTranslation(float sum[2], const SeamweldData& pair)
{
  for (int k = 0; k < 2; ++k) { sum[k] = static_cast<float>(static_cast<double>(sum[k]) + pair.translation[k]); }
}

// A tile's positions as taken and as aligned, as the archive holds them.
struct TilePositions
{
  float taken[2] = {0.0f, 0.0f};
  float aligned[2] = {0.0f, 0.0f};
};

// Both positions of the tile at path; false when either does not read.
bool readTilePositions(hid_t fileId, const std::string& path, TilePositions& tile)
{
  if (H5Lite::readScalarAttribute(fileId, path, Zeiss::MetaXML::ImageOrgCoordinateU, tile.taken[0]) < 0 ||
      H5Lite::readScalarAttribute(fileId, path, Zeiss::MetaXML::ImageOrgCoordinateV, tile.taken[1]) < 0)
  {
    return false;
  }
  const VLNAlignedCentre::Centre aligned = VLNAlignedCentre::read(fileId, path);
  tile.aligned[0] = aligned.at[0];
  tile.aligned[1] = aligned.at[1];
  return aligned.whole();
}

// Where the tiles of a slice lie against its reference tile, in the archive
// and by the restart file's records.
struct OffsetsCompared
{
  bool asTaken = true;  // every tile read holds its position as taken
  bool holds = true;    // every placed tile lies where the records put it
  double worst = 0.0;   // the farthest that one lies from it, pixels
  int worstTile = 0;
};

// Compares the tiles read with where the records place them (placed), each
// by its offset from the reference tile: the slice may have been moved whole
// since (Layerdesk), and the write-back leaves the reference where it is.
OffsetsCompared compareOffsets(const std::map<int, TilePositions>& tiles,
                               const std::map<int, std::array<float, 2>>& placed, int reference,
                               const float scale[2])
{
  OffsetsCompared out;
  out.worstTile = reference;
  const TilePositions& ref = tiles.at(reference);
  const auto refPlaced = placed.find(reference);
  for (const auto& [t, tile] : tiles)
  {
    for (int k = 0; k < 2; ++k)
    {
      if (tile.aligned[k] != tile.taken[k]) { out.asTaken = false; }
    }
    const auto at = placed.find(t);
    if (at == placed.end()) { continue; }
    for (int k = 0; k < 2; ++k)
    {
      const double refRecords = refPlaced != placed.end() ? refPlaced->second[k] : ref.taken[k];
      const double inArchive = static_cast<double>(tile.aligned[k]) - ref.aligned[k];
      const double inRecords = static_cast<double>(at->second[k]) - refRecords;
      const double magnitude = std::max<double>({std::fabs(tile.aligned[k]), std::fabs(ref.aligned[k]),
                                                 std::fabs(at->second[k]), std::fabs(refRecords)});
      if (sameOffset(inArchive, inRecords, scale[k], magnitude)) { continue; }
      out.holds = false;
      const double pixels = std::fabs(inArchive - inRecords) / scale[k];
      if (pixels > out.worst)
      {
        out.worst = pixels;
        out.worstTile = t;
      }
    }
  }
  return out;
}
} // namespace

Seamweld::HeldPositions Seamweld::heldPositions(int slice, const SeamweldTable::PairList& pairs, std::string& why)
{
  const hid_t fileId = dataFile ? dataFile->getFileId() : hid_t(-1);
  std::shared_ptr<IDataModel> model = dataFile ? dataFile->getDataModel() : nullptr;
  std::shared_ptr<IDataRecord> rec = model ? model->getDataRecordByPath(recordName) : nullptr;
  const std::string slicePath = model ? slicePathOf(model, slice) : std::string();
  std::map<int, TilePositions> tiles;
  // Each tile read once.
  auto tileOf = [&](int t) -> const TilePositions* {
    const auto known = tiles.find(t);
    if (known != tiles.end()) { return &known->second; }
    TilePositions tile;
    const bool read = readTilePositions(fileId, tilePathOf(slicePath, t, rec->getRecordPath()), tile);
    return read ? &(tiles[t] = tile) : nullptr;
  };
  if (fileId < 0 || !rec || pairs.empty())
  {
    why = "the archive's tiles cannot be read";
    return HeldPositions::Other;
  }
  float scale[2] = {0.0f, 0.0f};
  if (H5Lite::readScalarAttribute(fileId, slicePath, Zeiss::MetaXML::ScaleFactorForWidth, scale[0]) < 0 ||
      H5Lite::readScalarAttribute(fileId, slicePath, Zeiss::MetaXML::ScaleFactorForHeight, scale[1]) < 0)
  {
    why = "its pixel size cannot be read";
    return HeldPositions::Other;
  }
  // Where the write-back puts each moving tile.
  std::map<int, std::array<float, 2>> placed;
  float sum[2] = {0.0f, 0.0f};
  for (const SeamweldData::Pointer& p : pairs)
  {
    const TilePositions* moving = tileOf(p->movingTile);
    if (!tileOf(p->fixedTile) || !moving)
    {
      why = "the positions of tile pair " + std::to_string(p->fixedTile) + "-" + std::to_string(p->movingTile) +
            " cannot be read";
      return HeldPositions::Other;
    }
    addTranslation(sum, *p);
    for (int k = 0; k < 2; ++k) { placed[p->movingTile][k] = moving->taken[k] - sum[k]; }
  }
  const int reference = pairs.front()->fixedTile;
  const OffsetsCompared compared = compareOffsets(tiles, placed, reference, scale);
  // Offsets that are the records' win over positions as taken: records whose
  // translations are all 0 leave the tiles as taken, and nothing is to write.
  if (compared.holds) { return HeldPositions::Records; }
  if (compared.asTaken) { return HeldPositions::AsTaken; }
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << "tile " << compared.worstTile << " lies " << compared.worst
    << " px from where the restart file puts it against tile " << reference;
  why = s.str();
  return HeldPositions::Other;
}

void Seamweld::writeEarlierResults()
{
  int64_t first = 0, last = -1;
  if (!heldRunSlices(first, last)) { return; }
  std::lock_guard<std::mutex> lock(mutex);
  const VLNHdf5ErrorsKept cleared;
  for (int64_t s = first; s <= last && archiveFailure.empty(); ++s)
  {
    const int slice = static_cast<int>(s);
    if (leftOut.count(slice)) { continue; }
    SeamweldTable::PairListPointer list = table->getSliceStitchData(slice);
    if (!list || list->empty()) { continue; }
    // A slice with a pair still to do is written once its last pair is done.
    const bool allDone = std::all_of(list->begin(), list->end(),
                                     [](const SeamweldData::Pointer& p) { return p && p->complete == 1; });
    if (!allDone) { continue; }
    std::string why;
    const HeldPositions held = heldPositions(slice, *list, why);
    if (held == HeldPositions::Records) { continue; }
    if (held == HeldPositions::AsTaken)
    {
      const std::string failure = writeSliceBack(slice, list);
      if (!failure.empty())
      {
        // Its pairs are to do again in the restart file; this run leaves the slice.
        tableAsStored = false;
        leftOut[slice] = failure;
        continue;
      }
      ++slicesWrittenFromRestart;
      logMessage("Slice " + std::to_string(slice) + ": the aligned positions of the restart file were written");
      continue;
    }
    // Another run's alignment, or a hand correction: never undone.
    std::ostringstream line;
    line << "Slice " << slice << " is left as it is: its tiles hold neither their positions as taken nor the offsets "
         << "of the restart file '" << restartFile << "' (" << why << "); another run aligned them";
    logMessage(line.str());
    leftOut[slice] = line.str();
  }
}

bool Seamweld::clampedRange(const std::shared_ptr<IDataFile>& file, VLNSliceRange::EndRule rule, int& first,
                            int& last)
{
  std::shared_ptr<IDataModel> model = file ? file->getDataModel() : nullptr;
  std::shared_ptr<IDataDimension> dim = model ? model->getDataDimension(0) : nullptr;
  // A model without slice and tile dimensions holds no pairs to build.
  if (!dim || !model->getDataDimension(1))
  {
    logMessage("Error: Seamweld - the archive's model has no slice and tile dimensions");
    return false;
  }
  VLNSliceRange::clamp(sliceStart, sliceEnd, static_cast<int>(dim->getStartValue()),
                       static_cast<int>(dim->getEndValue()), rule, first, last);
  return true;
}

std::shared_ptr<SeamweldTable> Seamweld::initSeamweldTable()
{
  debugLog("Seamweld::initSeamweldTable");
  int first = 0, last = 0;
  if (!clampedRange(dataFile, VLNSliceRange::EndRule::FromFirst, first, last))
  {
    return std::shared_ptr<SeamweldTable>();
  }
  VLNRestartTableStart<SeamweldTable> start;
  start.readFrom = restartFile;
  start.saveTo = restartFile;
  start.readingLine = "Initializing SeamweldTable from file: " + restartFile;
  start.newTableLine = "Initializing NEW SeamweldTable";
  start.trace = [this](const std::string& line) { debugLog(line); };
  start.recordSize = SeamweldData::RecordSize;
  start.log = [this](const std::string& line) { logMessage(line); };
  start.read = [](const std::string& path) { return SeamweldTable::ReadFromFile(path); };
  start.fill = [&](const std::shared_ptr<SeamweldTable>& read) {
    int min = 0, max = 0;
    read->getMinMaxSlice(min, max);
    if (first < min || max < last) { updateSeamweldTable(dataFile, read); }
    // A save cut short leaves a slice with only some of its pairs; the rest
    // would never be registered and the slice never written back.
    else { addMissingTilePairs(dataFile, read, first, last); }
  };
  start.create = [this] { return createNewSeamweldTable(dataFile); };
  start.records = [](const SeamweldTable& t) { return t.recordCount(); };
  std::string refusal;
  std::shared_ptr<SeamweldTable> result = VLNStartRestartTable(start, refusal, &tableAsStored);
  if (!refusal.empty())
  {
    tableFailure = refusal;
    logMessage(tableFailure);
  }
  return result;
}

std::shared_ptr<SeamweldTable> Seamweld::createNewSeamweldTable(std::shared_ptr<IDataFile> file)
{
  debugLog("Seamweld::generateDataSourcePaths()");
  int first = 0, last = 0;
  if (!clampedRange(file, VLNSliceRange::EndRule::PastFirst, first, last)) { return std::shared_ptr<SeamweldTable>(); }
  std::shared_ptr<IDataModel> model = file->getDataModel();
  const int t0 = static_cast<int>(model->getDataDimension(1)->getStartValue());

  const hid_t fileId = file->getFileId();
  if (fileId < 0)
  {
    logMessage("--FileId was Negative.");
    return std::shared_ptr<SeamweldTable>();
  }
  if (!model->getDataRecordByPath(recordName))
  {
    logMessage("--DataRecord was NULL");
    return std::shared_ptr<SeamweldTable>();
  }
  std::shared_ptr<SeamweldTable> result = SeamweldTable::New();
  VLNSliceInfo::Pointer sliceInfo = VLNSliceInfo::New();
  // A slice the archive lacks gets no pairs; the run names it.
  for (const int s : slicesHeld(fileId, model, first, last))
  {
    const std::string path = slicePathOf(model, s);
    sliceInfo->sliceNumber = s;
    if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, path, sliceInfo) < 0)
    {
      return std::shared_ptr<SeamweldTable>();
    }
    auto list = std::make_shared<SeamweldTable::PairList>();
    addTilePairs(*list, s, t0, tilesToPair(fileId, path, t0, *sliceInfo));
    result->addSliceStitchData(s, list);
  }
  return result;
}

void Seamweld::updateSeamweldTable(std::shared_ptr<IDataFile> file,
                                   std::shared_ptr<SeamweldTable> tableToExtend)
{
  debugLog("Seamweld::generateDataSourcePaths()");
  int first = 0, last = 0;
  if (!clampedRange(file, VLNSliceRange::EndRule::PastFirst, first, last)) { return; }
  addMissingTilePairs(file, tableToExtend, first, last);
}

void Seamweld::addMissingTilePairs(const std::shared_ptr<IDataFile>& file,
                                   const std::shared_ptr<SeamweldTable>& tableToExtend, int first,
                                   int last)
{
  std::shared_ptr<IDataModel> model = file ? file->getDataModel() : nullptr;
  if (!model || !model->getDataDimension(1) || !tableToExtend) { return; }
  const int t0 = static_cast<int>(model->getDataDimension(1)->getStartValue());
  const hid_t fileId = file->getFileId();
  if (fileId < 0)
  {
    logMessage("Error: Seamweld::updateSeamweldTable --FileId was Negative.");
    return;
  }
  if (!model->getDataRecordByPath(recordName))
  {
    logMessage("Error: Seamweld::updateSeamweldTable --DataRecord was NULL");
    return;
  }
  VLNSliceInfo::Pointer sliceInfo = VLNSliceInfo::New();
  for (const int s : slicesHeld(fileId, model, first, last))
  {
    SeamweldTable::PairListPointer list = tableToExtend->getSliceStitchData(s);
    if (!list)
    {
      list = std::make_shared<SeamweldTable::PairList>();
      tableToExtend->addSliceStitchData(s, list);
    }
    const std::string path = slicePathOf(model, s);
    sliceInfo->sliceNumber = s;
    if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, path, sliceInfo) < 0)
    {
      logMessage("Error: Seamweld::updateSeamweldTable - Could not read the slice info from the "
                 "DVX file for dataset '" + path + "'");
      return;
    }
    addTilePairs(*list, s, t0, tilesToPair(fileId, path, t0, *sliceInfo));
  }
}

void Seamweld::levelSlice(int slice)
{
  auto out = std::make_shared<SliceLevelling>();
  SeamweldTable::PairListPointer list = table->getSliceStitchData(slice);
  std::vector<std::vector<uint8_t>> images;
  std::vector<SeamweldRegistration::Pixels> tiles;
  std::vector<std::pair<size_t, size_t>> pairs;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const VLNHdf5ErrorsKept cleared;
    const hid_t fileId = dataFile ? dataFile->getFileId() : hid_t(-1);
    // A tile that cannot be read here is named by the worker of its pair.
    const auto tileIndex = [&](SeamweldData& record, int tile, size_t& index) {
      const auto known = out->index.find(tile);
      if (known != out->index.end())
      {
        index = known->second;
        return true;
      }
      std::string path, why;
      if (fileId < 0 || readTileGeometry(slice, tile, record, path, why) < 0) { return false; }
      std::vector<uint8_t> pixels(size_t(std::max(record.width, 0)) * size_t(std::max(record.height, 0)));
      if (pixels.empty() || H5Image::H5IMread_image(fileId, path, pixels.data(), pixels.size()) < 0) { return false; }
      SeamweldRegistration::Pixels v;
      v.nx = record.width;
      v.ny = record.height;
      v.ox = tile == record.fixedTile ? record.fixedOrigin[0] : record.movingOrigin[0];
      v.oy = tile == record.fixedTile ? record.fixedOrigin[1] : record.movingOrigin[1];
      v.sx = record.spacing;
      v.sy = record.spacingY;
      index = images.size();
      images.push_back(std::move(pixels));
      tiles.push_back(v);
      out->index[tile] = index;
      return true;
    };
    for (size_t k = 0; list && k < list->size(); ++k)
    {
      SeamweldData record = *list->at(k);
      size_t fixed = 0, moving = 0;
      if (tileIndex(record, record.fixedTile, fixed) && tileIndex(record, record.movingTile, moving))
      {
        pairs.emplace_back(fixed, moving);
      }
    }
  }
  for (size_t t = 0; t < tiles.size(); ++t) { tiles[t].p = images[t].data(); }
  // Every worker waits for these levels: they take every core.
  out->levels = SeamweldRegistration::sliceLevels(tiles, pairs, threadShares().cores);
  const VLNTileLevels& l = out->levels.levels;
  // Said only where it changes the tiles.
  if (out->levels.applies)
  {
    std::stringstream line;
    line << " Slice " << slice << ": ";
    double least = std::numeric_limits<double>::infinity(), most = 0.0;
    size_t levelled = 0;
    for (size_t t = 0; t < l.tileCount(); ++t)
    {
      if (!l.levelled(t)) { continue; }
      ++levelled;
      least = std::min(least, l.gain(t));
      most = std::max(most, l.gain(t));
    }
    line.precision(3);
    line << levelled << " of " << tiles.size() << " tiles brought to one brightness from " << l.pairsUsed() << " of "
         << l.pairCount() << " overlaps (gains " << least << " to " << most << ", the corners shaded to "
         << l.shading(0.0, 0.0) << " of the mean)";
    logMessage(line.str());
  }
  std::lock_guard<std::mutex> lock(mutex);
  levelling[slice] = out;
  // The tiles read here serve the slice's pairs still to do, which would
  // otherwise read each of them from the archive again.
  for (const auto& [tile, index] : out->index)
  {
    const std::pair<int, int> key(slice, tile);
    if (keptTiles.count(key)) { continue; }
    const int readers = readersOf(slice, tile);
    if (readers <= 0) { continue; }
    KeptTile& k = keptTiles[key];
    k.pixels = std::move(images[index]);
    k.width = tiles[index].nx;
    k.height = tiles[index].ny;
    k.readsLeft = readers;
  }
}

int Seamweld::readersOf(int slice, int tile) const
{
  int readers = 0;
  if (SeamweldTable::PairListPointer list = table ? table->getSliceStitchData(slice) : nullptr)
  {
    for (const SeamweldData::Pointer& p : *list)
    {
      if (p->complete != 1 && !placedByStage.count(p.get()) && (p->fixedTile == tile || p->movingTile == tile)) { ++readers; }
    }
  }
  return readers;
}

void Seamweld::levelPair(const SeamweldData& record, uint8_t* fixedBuffer, uint8_t* movingBuffer)
{
  std::shared_ptr<const SliceLevelling> slice;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = levelling.find(record.slice);
    if (found != levelling.end()) { slice = found->second; }
  }
  if (!slice || record.width != slice->levels.levels.width() || record.height != slice->levels.levels.height()) { return; }
  const auto level = [&](int tile, uint8_t* pixels) {
    const auto index = slice->index.find(tile);
    if (index != slice->index.end()) { SeamweldRegistration::levelTile(slice->levels, index->second, pixels); }
  };
  level(record.fixedTile, fixedBuffer);
  level(record.movingTile, movingBuffer);
}

int Seamweld::readImageData(int slice, int tile, std::shared_ptr<SeamweldData> record,
                            uint8_t*& buffer)
{
  std::lock_guard<std::mutex> lock(mutex);
  const VLNHdf5ErrorsKept cleared;
  std::string tilePath, why;
  const int status = readTileGeometry(slice, tile, *record, tilePath, why);
  // The worker ends the pair at the first tile it cannot have.
  if (status < 0)
  {
    pairNotAligned(*record, why);
    return status;
  }
  const hid_t fileId = dataFile->getFileId();
  const int w = record->width;
  const int h = record->height;

  // The buffer is sized from the stored image, and the read below refuses an
  // image that holds more than that buffer.
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  buffer = new (std::nothrow) uint8_t[bytes];
  const std::pair<int, int> key(slice, tile);
  const auto kept = keptTiles.find(key);
  if (buffer && kept != keptTiles.end() && kept->second.width == w && kept->second.height == h)
  {
    std::copy(kept->second.pixels.begin(), kept->second.pixels.end(), buffer);
    if (--kept->second.readsLeft <= 0) { keptTiles.erase(kept); }
    return 0;
  }
  if (!buffer)
  {
    std::stringstream ss;
    ss << "--Error Could not read image data from dataset '" << tilePath << "': no memory for "
       << w << " x " << h << " pixels";
    logMessage(ss.str());
    pairNotAligned(*record, "no memory for the image of tile " + std::to_string(tile));
    return -1;
  }
  const herr_t err = H5Image::H5IMread_image(fileId, tilePath, buffer, bytes);
  if (err < 0)
  {
    logMessage("--Error Could not read image data from dataset '" + tilePath + "'");
    pairNotAligned(*record, "the image of tile " + std::to_string(tile) + " cannot be read ('" + tilePath + "')");
    return -1;
  }
  // The slice's other pairs still to do that hold this tile read it from here.
  const int others = readersOf(slice, tile) - 1;
  if (others > 0)
  {
    KeptTile& k = keptTiles[key];
    k.pixels.assign(buffer, buffer + bytes);
    k.width = w;
    k.height = h;
    k.readsLeft = others;
  }
  return err;
}

int Seamweld::readTileGeometry(int slice, int tile, SeamweldData& record, std::string& tilePath,
                               std::string& why)
{
  const hid_t fileId = dataFile ? dataFile->getFileId() : hid_t(-1);
  if (fileId < 0)
  {
    logMessage("--FileId was Negative.");
    why = "the archive is not open";
    return -1;
  }
  std::shared_ptr<IDataModel> model = dataFile->getDataModel();
  std::shared_ptr<IDataRecord> rec = model->getDataRecordByPath(recordName);
  if (!rec)
  {
    logMessage("--DataRecord was NULL");
    why = "the archive's model has no record '" + recordName + "'";
    return -1;
  }
  const std::string slicePath = slicePathOf(model, slice);
  VLNSliceInfo::Pointer sliceInfo = VLNSliceInfo::New();
  sliceInfo->sliceNumber = slice;
  if (VLNSliceInfo::ReadMinimalSliceInfo(fileId, slicePath, sliceInfo) < 0)
  {
    why = "the attributes of slice " + std::to_string(slice) + " cannot be read ('" + slicePath + "')";
    return -4;
  }
  float scale[2] = {0.0f, 0.0f};
  sliceInfo->getScaleFactor(scale);
  // The spacing goes into the toolkit's image and every micron-to-pixel step;
  // the toolkit throws on a spacing of 0 and the steps divide by it.
  for (int k = 0; k < 2; ++k)
  {
    if (std::isfinite(scale[k]) && scale[k] > 0.0f) { continue; }
    std::stringstream ss;
    ss << "the scale factor " << (k == 0 ? "" : "for the height ") << scale[k] << " is not a finite number above 0";
    why = ss.str();
    ss.str("");
    ss << "Error: Seamweld::readImageData - Slice " << slice << ": " << why << "; the slice's tiles are not registered";
    logMessage(ss.str());
    return -4;
  }
  // Each axis by its own pixel size: a calibration may give x and y sizes that differ.
  record.spacing = scale[0];
  record.spacingY = scale[1];

  tilePath = tilePathOf(slicePath, tile, rec->getRecordPath());
  ZeissTileInfo::Pointer tileInfo = ZeissTileInfo::New();
  if (ZeissTileInfo::ReadMinimalZeissTileInfo(fileId, tilePath, tileInfo) < 0)
  {
    why = "the attributes of tile " + std::to_string(tile) + " cannot be read ('" + tilePath + "')";
    return -5;
  }
  float taken[2] = {0.0f, 0.0f};
  tileInfo->getAsTaken(taken);
  // The pixel size comes from the stored image: a tile cropped or resized at
  // import keeps the microscope's size in its attributes.
  int w = 0, h = 0;
  if (!storedTileSize(fileId, tilePath, w, h))
  {
    logMessage("--Error Could not read image data from dataset '" + tilePath + "'");
    why = "the image of tile " + std::to_string(tile) + " cannot be read as one plane of grey pixels ('" + tilePath + "')";
    return -1;
  }
  record.width = w;
  record.height = h;
  record.components = 1;

  if (tile == record.fixedTile)
  {
    record.fixedOrigin[0] = taken[0];
    record.fixedOrigin[1] = taken[1];
  }
  else if (tile == record.movingTile)
  {
    record.movingOrigin[0] = taken[0];
    record.movingOrigin[1] = taken[1];
  }
  else
  {
    std::stringstream ss;
    ss << "Error: Seamweld::readImageData could not match Tilenumber [" << tile
       << "] to either the fixed frame [" << record.fixedTile << "] or the moving frame ["
       << record.movingTile << "]";
    logMessage(ss.str());
    why = "tile " + std::to_string(tile) + " is neither tile of the pair";
    return -1;
  }
  return 0;
}

// The slice a write-back writes, and what it has found so far.
struct Seamweld::WriteBack
{
  int slice = 0;
  hid_t fileId = -1;
  std::string slicePath;
  std::string recordPath;
  VLNSliceInfo::Pointer sliceInfo;
  int sliceRead = -1;     // ReadMinimalSliceInfo's status
  double spacingY = 0.0;  // the slice's pixel height; 0 when it does not read
  double spacing = 0.0;   // the pairs' pixel width as the archive stores it (a float)
  // The slice's right and bottom edges, taken in double precision from the
  // stored floats, so that its size in pixels comes out by the one rule with
  // no float error.
  double maxX = std::numeric_limits<double>::lowest();
  double maxY = std::numeric_limits<double>::lowest();
  // A value the archive did not take (its line says which): the slice is not
  // written, whatever the flush says.
  bool valueRefused = false;
};

// The slice's size in pixels from its extent, or none.
struct Seamweld::SliceSize
{
  bool fits = false;
  int pixels[2] = {0, 0};
};

void Seamweld::_updateAsAlignedValues(
  int slice, std::shared_ptr<std::vector<std::shared_ptr<SeamweldData>>> pairs)
{
  // Whatever keeps the slice from being written is the caller's to report:
  // its pairs must not be saved as done.
  writeBackFailure.clear();
  writeBackRefusedByDisk = false;
  if (!pairs) { return; }
  debugLog(" Seamweld::updateAsAlignedValues");
  WriteBack at;
  at.slice = slice;
  if (!openWriteBack(at)) { return; }
  placeTiles(at, *pairs);
  SliceSize size;
  if (measureSlice(at, size)) { storeSliceSize(at, size); }
  finishWriteBack(at);
}

bool Seamweld::openWriteBack(WriteBack& at)
{
  std::shared_ptr<IDataFile> reopened = H5DVXDataFile::OpenFile(inputFile, false);
  if (reopened) { dataFile = reopened; }
  at.fileId = dataFile ? dataFile->getFileId() : hid_t(-1);
  if (at.fileId < 0)
  {
    std::stringstream ss;
    ss << "--FileId was Negative." << __FILE__ << "(" << __LINE__ << ")";
    debugLog(ss.str());
    writeBackFailure = "the archive is not open";
    return false;
  }
  std::shared_ptr<IDataModel> model = dataFile->getDataModel();
  std::shared_ptr<IDataRecord> rec = model->getDataRecordByPath(recordName);
  if (!rec)
  {
    std::stringstream ss;
    ss << "--DataRecord was NULL" << __FILE__ << "(" << __LINE__ << ")";
    debugLog(ss.str());
    writeBackFailure = "the archive's model has no record '" + recordName + "'";
    return false;
  }
  at.recordPath = rec->getRecordPath();
  at.slicePath = slicePathOf(model, at.slice);
  at.sliceInfo = VLNSliceInfo::New();
  at.sliceInfo->sliceNumber = at.slice;
  at.sliceRead = VLNSliceInfo::ReadMinimalSliceInfo(at.fileId, at.slicePath, at.sliceInfo);
  // The records carry the pixel size in x; the one in y is the slice's own,
  // read by itself so that a slice record that does not read whole still gives
  // it. Without it the slice's size in pixels cannot be had (0 refuses it).
  float heightScale = 0.0f;
  at.spacingY =
    H5Lite::readScalarAttribute(at.fileId, at.slicePath, Zeiss::MetaXML::ScaleFactorForHeight, heightScale) >= 0
      ? static_cast<double>(heightScale)
      : 0.0;
  return true;
}

void Seamweld::placeTiles(WriteBack& at, const SeamweldTable::PairList& pairs)
{
  float sum[2] = {0.0f, 0.0f};
  for (const SeamweldData::Pointer& p : pairs)
  {
    // The spacing as the archive stores it (a float).
    at.spacing = static_cast<float>(p->spacing);
    addTranslation(sum, *p);
    const double half[2] = {p->width * at.spacing * 0.5, p->height * at.spacingY * 0.5};
    float placed[2] = {0.0f, 0.0f};
    if (placeMovingTile(at, *p, sum, placed))
    {
      at.maxX = std::max(at.maxX, placed[0] + half[0]);
      at.maxY = std::max(at.maxY, placed[1] + half[1]);
    }
    // The fixed tile as it stands (placed by the pair before, or the chain's
    // first), each axis that reads.
    const std::string fixedPath = tilePathOf(at.slicePath, p->fixedTile, at.recordPath);
    const VLNAlignedCentre::Centre fixed = VLNAlignedCentre::read(at.fileId, fixedPath);
    for (int k = 0; k < 2; ++k)
    {
      if (!fixed.held[k])
      {
        VLNMetaDataRecord::logFailedRead(VLNAlignedCentre::attribute(k), fixed.at[k], fixedPath);
      }
    }
    if (fixed.held[0]) { at.maxX = std::max(at.maxX, fixed.at[0] + half[0]); }
    if (fixed.held[1]) { at.maxY = std::max(at.maxY, fixed.at[1] + half[1]); }
  }
}

bool Seamweld::placeMovingTile(WriteBack& at, const SeamweldData& pair, const float sum[2], float placed[2])
{
  const std::string movingPath = tilePathOf(at.slicePath, pair.movingTile, at.recordPath);
  const std::string* takenNames[2] = {&Zeiss::MetaXML::ImageOrgCoordinateU, &Zeiss::MetaXML::ImageOrgCoordinateV};
  float taken[2] = {0.0f, 0.0f};
  bool haveTaken = true;
  for (int k = 0; k < 2; ++k)
  {
    if (H5Lite::readScalarAttribute(at.fileId, movingPath, *takenNames[k], taken[k]) >= 0) { continue; }
    VLNMetaDataRecord::logFailedRead(*takenNames[k], taken[k], movingPath);
    haveTaken = false;
  }
  if (!haveTaken)
  {
    // Without its position as taken the tile cannot be placed: it keeps
    // the aligned position it has, which still counts for the extent.
    std::stringstream ss;
    ss << "Error: Seamweld::_updateAsAlignedValues - Slice " << at.slice << " tile " << pair.movingTile
       << ": position as taken unreadable, aligned position left as stored";
    logMessage(ss.str());
    const VLNAlignedCentre::Centre kept = VLNAlignedCentre::read(at.fileId, movingPath);
    placed[0] = kept.at[0];
    placed[1] = kept.at[1];
    return kept.whole();
  }
  placed[0] = taken[0] - sum[0];
  placed[1] = taken[1] - sum[1];
  const VLNAlignedCentre::Centre stored = VLNAlignedCentre::write(at.fileId, movingPath, placed[0], placed[1]);
  for (int k = 0; k < 2; ++k)
  {
    if (stored.held[k]) { continue; }
    std::cout << logTime() << "Error writing attribute '" << VLNAlignedCentre::attribute(k) << "' with value "
              << placed[k] << " to data set " << movingPath << std::endl;
    at.valueRefused = true;
  }
  // The extent counts the tile where it was placed, whether or not the archive took it.
  return true;
}

bool Seamweld::measureSlice(WriteBack& at, SliceSize& size)
{
  const std::string tile0Path = tilePathOf(at.slicePath, 0, at.recordPath);
  ZeissTileInfo::Pointer tile0 = ZeissTileInfo::New();
  // Tile 0's edges are measured with its stored size, in the pixels that the
  // spacing describes, like every tile of the pairs.
  int tw0 = 0, th0 = 0;
  if (ZeissTileInfo::ReadMinimalZeissTileInfo(at.fileId, tile0Path, tile0) < 0 ||
      !storedTileSize(at.fileId, tile0Path, tw0, th0))
  {
    logMessage("Error reading frame info for path " + tile0Path);
    return false;
  }
  float c0[2] = {0.0f, 0.0f};
  tile0->getAsAligned(c0);
  const double extentX = at.maxX - (c0[0] - tw0 * at.spacing * 0.5);
  const double extentY = at.maxY - (c0[1] - th0 * at.spacingY * 0.5);
  // Whole pixels by the rule every program sizes a slice with: an extent a few
  // thousandths of a pixel short (419 x 0.37 um in floats) keeps its last
  // pixel. A spacing of 0 (a damaged restart record), an extent that is no
  // image or one past the int range gives no size to store.
  int64_t countX = 0, countY = 0;
  size.fits = VLNPixelGrid::pixelCount(extentX, at.spacing, countX) &&
              VLNPixelGrid::pixelCount(extentY, at.spacingY, countY) && countX >= 1 && countY >= 1 &&
              countX <= std::numeric_limits<int32_t>::max() && countY <= std::numeric_limits<int32_t>::max();
  size.pixels[0] = size.fits ? static_cast<int>(countX) : 0;
  size.pixels[1] = size.fits ? static_cast<int>(countY) : 0;
  if (!size.fits)
  {
    std::stringstream ss;
    ss << "Error: Seamweld::_updateAsAlignedValues - Slice " << at.slice << ": the extent " << extentX << " x "
       << extentY << " microns at a spacing of " << at.spacing << " x " << at.spacingY
       << " gives no pixel size; ImageWidth and ImageHeight are left as stored";
    logMessage(ss.str());
  }
  return true;
}

void Seamweld::storeSliceSize(WriteBack& at, const SliceSize& size)
{
  const std::string updateFailed =
    "Error: Seamweld::_updateAsAlignedValues - Problem updating Slice Meta Data for Slice " + std::to_string(at.slice);
  if (at.sliceRead < 0)
  {
    // A failed read leaves entries holding other attributes' values; writing
    // them all back would spread those values, so only the pixel size goes.
    std::stringstream ss;
    ss << "Error: Seamweld::_updateAsAlignedValues - Could not read the slice info for Slice " << at.slice
       << "; only ImageWidth and ImageHeight are written";
    logMessage(ss.str());
    if (size.fits &&
        (H5Lite::writeScalarAttribute(at.fileId, at.slicePath, Zeiss::MetaXML::ImageWidth,
                                      static_cast<int32_t>(size.pixels[0])) < 0 ||
         H5Lite::writeScalarAttribute(at.fileId, at.slicePath, Zeiss::MetaXML::ImageHeight,
                                      static_cast<int32_t>(size.pixels[1])) < 0))
    {
      logMessage(updateFailed);
      at.valueRefused = true;
    }
    return;
  }
  if (size.fits) { at.sliceInfo->setImagePixelDimensions(size.pixels[0], size.pixels[1]); }
  if (VLNSliceInfo::WriteSliceMetaData(at.fileId, at.slicePath, at.sliceInfo) < 0)
  {
    logMessage(updateFailed);
    at.valueRefused = true;
  }
}

void Seamweld::finishWriteBack(const WriteBack& at)
{
  const std::string flushed = flushArchive();
  if (!flushed.empty())
  {
    writeBackFailure = flushed;
    writeBackRefusedByDisk = true;
  }
  else if (at.valueRefused) { writeBackFailure = "a value could not be written (see the lines above)"; }
}

std::string Seamweld::flushArchive()
{
  // The restart file is saved right after the write-back and then says the
  // slice is done: the positions must be on disk first, or a process killed
  // in between leaves a slice marked done with its old positions. A write the
  // disk refused is kept from the library by the archive's file driver and
  // named here.
  if (!dataFile || !dataFile->isFileOpen()) { return std::string(); }
  return dataFile->flushSayingWhyNot();
}

int Seamweld::getImageInfo(hid_t fileId, const std::string& datasetPath, uint64_t* width,
                           uint64_t* height, uint64_t* planes, std::string& interlace,
                           int64_t* palettes, std::string& subclass)
{
  std::lock_guard<std::mutex> lock(mutex);
  const VLNHdf5ErrorsKept cleared;
  if (H5Image::H5IMget_image_info(fileId, datasetPath, width, height, planes,
                                  interlace, palettes) < 0)
  {
    return -1;
  }
  return H5Lite::readStringAttribute(fileId, datasetPath, "IMAGE_SUBCLASS",
                                     subclass);
}
