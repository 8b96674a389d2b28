// Import engine, slice discovery and file naming, and the archive model of a new import.
#include "VLN/Import/Archiver.h"

#include "VLN/Import/VLNImageProcessingProperties.h"
#include "VLN/Import/VLNImportDelegate.h"
#include "VLN/Import/VLNMetaData.h"
#include "VLN/Import/ZeissXMLReader.h"
#include "VLN/Panoprint/IVLNProgress.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/ZeissTileInfo.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"
#include "VLN/ZeissMetaData/ZeissMetaXMLConstants.h"
#include "VLN/ZeissMetaData/ZeissTagMapping.h"

#include "DVX/DVXArrayTemplate.h"
#include "DVX/DVXBmpIO.h"
#include "DVX/DVXConstants.h"
#include "DVX/DVXDataDimension.h"
#include "DVX/DVXDataModel.h"
#include "DVX/DVXDataRecord.h"
#include "DVX/DVXDataSource.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

namespace
{
const std::string RawTileInfix = "-Raw_p";
const std::string BmpSuffix = ".bmp";

// Why a prefix was refused, for the one line the naming functions print.
void reportUnusablePrefix(const std::string& prefix)
{
  std::string shown;
  for (char c : prefix) { shown += (c == '\0') ? std::string("\\0") : std::string(1, c); }
  std::cout << logTime() << "Error: the FilePrefix '" << shown
            << "' of the settings file is not a single file name (empty, \".\", \"..\", or holding"
               " '/', '\\' or NUL); no slice or tile path is built from it." << std::endl;
}

// Ascending numbers, runs of three or more joined: "3", "2, 5", "1 to 4, 7". The
// numbers come as inclusive runs, so that a gap of a billion slices is one entry.
std::string numberList(std::vector<std::pair<int64_t, int64_t>> runs)
{
  std::sort(runs.begin(), runs.end());
  // Runs that overlap or touch become one.
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& r : runs)
  {
    if (!merged.empty() && r.first <= merged.back().second + 1)
    {
      merged.back().second = std::max(merged.back().second, r.second);
    }
    else { merged.push_back(r); }
  }
  std::string text;
  for (const auto& r : merged)
  {
    if (!text.empty()) { text += ", "; }
    if (r.second >= r.first + 2) { text += std::to_string(r.first) + " to " + std::to_string(r.second); }
    else if (r.second == r.first + 1) { text += std::to_string(r.first) + ", " + std::to_string(r.second); }
    else { text += std::to_string(r.first); }
  }
  return text;
}

std::string numberList(const std::vector<int32_t>& numbers)
{
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int32_t n : numbers) { runs.emplace_back(n, n); }
  return numberList(runs);
}

// "tag 769 "ScaleFactorForWidth" of the slice holds "0,5", which is not a number".
std::string describeUnparsed(const ZeissUnparsedValue& value, const Archiver::TileList& tiles,
                             const std::vector<ZeissUnparsedValue>& all)
{
  std::string where = "of the slice";
  if (value.inTile)
  {
    // A tile whose own index did not parse is named by its place in the file.
    bool indexParsed = value.tileElement < tiles.size();
    for (const ZeissUnparsedValue& v : all)
    {
      if (v.inTile && v.tileElement == value.tileElement && v.id == Zeiss::MetaXML::ImageIndexPId) { indexParsed = false; }
    }
    const int index = indexParsed ? tiles[value.tileElement]->getTileIndex() : -1;
    where = index != -1 ? "of tile " + std::to_string(index)
                        : "of tile element " + std::to_string(value.tileElement + 1) + " of the file";
  }
  return "tag " + std::to_string(value.id) + " \"" + ZeissTagMapping::instance()->nameForId(value.id) + "\" " +
         where + " holds \"" + value.text + "\", which is not a " + (value.notWhole ? "whole number" : "number");
}

std::string usablePrefixOrEmpty(const std::shared_ptr<VLNMetaData>& settings, bool& ok)
{
  const std::string prefix = settings ? settings->getFilePrefix() : std::string();
  ok = Archiver::isUsableFilePrefix(prefix);
  if (!ok) { reportUnusablePrefix(prefix); }
  return prefix;
}
} // namespace

Archiver::Archiver()
: logger(DVXLogger::instance())
{
}

Archiver::~Archiver() = default;

bool Archiver::gridFits(int64_t tilesX, int64_t tilesY)
{
  return tilesX >= 0 && tilesY >= 0 && tilesX * tilesY <= std::numeric_limits<int32_t>::max();
}

std::string Archiver::sliceRangeProblem(int64_t firstSlice, int64_t lastSlice)
{
  const int64_t most = std::numeric_limits<int32_t>::max();
  const int64_t count = lastSlice - firstSlice + 1;
  if (count <= most) { return std::string(); }
  return "The slice range from " + std::to_string(firstSlice) + " to " + std::to_string(lastSlice) + " holds " +
         std::to_string(count) + " slices; an archive's \"Slice\" range holds at most " + std::to_string(most) + ".";
}

bool Archiver::isUsableFilePrefix(const std::string& prefix)
{
  if (prefix.empty() || prefix == "." || prefix == "..") { return false; }
  return prefix.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::shared_ptr<IDataModel> Archiver::createDataModel(int32_t firstSlice, int32_t lastSlice,
                                                      int32_t tilesX, int32_t tilesY,
                                                      std::shared_ptr<IRequiredMetaData> requiredMetaData)
{
  std::shared_ptr<IDataModel> model = DVXDataModel::New(0.4f, DVX::DVXCurrentFileType, VLN::DefaultDataRoot);
  model->setRequiredMetaData(requiredMetaData);
  model->setDataRoot(VLN::DefaultDataRoot);
  // A range wider than the dimension counts is refused by the callers
  // (sliceRangeProblem); it never wraps round here.
  const int64_t wide = int64_t(lastSlice) - int64_t(firstSlice) + 1;
  const int32_t sliceCount = static_cast<int32_t>(std::min<int64_t>(wide, std::numeric_limits<int32_t>::max()));
  // A grid whose tile count does not fit the dimension gets none; the run
  // rewrites the count from the grids it imports.
  const int64_t product = int64_t(tilesY) * int64_t(tilesX);
  const int32_t tileCount = gridFits(tilesX, tilesY) ? int32_t(product) : 0;
  std::shared_ptr<IDataDimension> sliceDim =
    DVXDataDimension::New(VLN::SliceDimName, VLN::SliceDimName, 0, sliceCount, firstSlice, lastSlice, 1, 1);
  std::shared_ptr<IDataDimension> tileDim =
    DVXDataDimension::New(VLN::TileDimName, VLN::TileDimName, 1, tileCount, 0, tileCount - 1, 1, 1);
  std::shared_ptr<IDataRecord> record =
    DVXDataRecord::New(0, VLN::ZeissImageRecName, VLN::ZeissImageRecName);
  model->addDataDimension(sliceDim);
  model->addDataDimension(tileDim);
  model->addDataRecord(record);
  return model;
}

std::string Archiver::generateZeissXMLFilename(const std::string& vlrFile,
                                               std::shared_ptr<VLNMetaData> settings, int32_t slice)
{
  bool ok = false;
  const std::string prefix = usablePrefixOrEmpty(settings, ok);
  if (!ok) { return std::string(); }
  std::ostringstream text;
  text << DVXFileSystemPath::parentPath(vlrFile) << "/" << prefix << "_" << slice
       << VLN::ZeissExportDirSuffix << DVXFileSystemPath::getSeparator() << VLN::ZeissMetaXMLSuffix;
  return DVXFileSystemPath::toNativeSeparators(text.str());
}

std::string Archiver::generateBmpImageFilePath(const std::string& vlrFile,
                                               std::shared_ptr<VLNMetaData> settings, int32_t slice,
                                               int32_t tile, int32_t tileCount)
{
  bool ok = false;
  const std::string prefix = usablePrefixOrEmpty(settings, ok);
  if (!ok) { return std::string(); }
  // The tile number is zero-filled to the digits of the highest index, count - 1.
  int width = 1;
  for (int64_t highest = int64_t(tileCount) - 1; highest >= 10; highest /= 10) { ++width; }
  std::ostringstream name;
  name << prefix << "_" << slice << VLN::ZeissExportDirSuffix << "/" << prefix << "_" << slice
       << RawTileInfix << std::setw(width) << std::setfill('0') << std::right << tile << BmpSuffix;
  return DVXFileSystemPath::toNativeSeparators(DVXFileSystemPath::parentPath(vlrFile) + "/" + name.str());
}

bool Archiver::mosaicXMLFileExists(const std::string& vlrFile, std::shared_ptr<VLNSliceInfo> slice,
                                   std::shared_ptr<VLNMetaData> settings)
{
  const std::string path = generateZeissXMLFilename(vlrFile, settings, slice->sliceNumber);
  return !path.empty() && DVXFileSystemPath::exists(path);
}

void Archiver::removeNonExistantSlices(const std::string& vlrFile, SliceMap& slices,
                                       std::shared_ptr<VLNMetaData> settings)
{
  SliceMap kept;
  for (const auto& entry : slices)
  {
    if (mosaicXMLFileExists(vlrFile, entry.second, settings)) { kept[entry.second->sliceNumber] = entry.second; }
  }
  slices.swap(kept);
}

namespace
{
// The slice folders beside the settings file, in the listing's order, each with the
// number its name gives: a folder whose name holds the FilePrefix + "_" and the
// export suffix, with a number between them. False, after a line on standard
// output, when the folder or the prefix cannot be used.
bool listSliceFolders(const std::string& vlrFile, const std::shared_ptr<VLNMetaData>& settings,
                      std::vector<std::pair<int32_t, std::string>>& found)
{
  const std::string folder = DVXFileSystemPath::parentPath(DVXFileSystemPath::toNativeSeparators(vlrFile));
  if (!DVXFileSystemPath::exists(folder))
  {
    std::cout << logTime() << "Archiver::findSliceInformation parentPath does not exist. '" << folder << "'";
    return false;
  }
  bool ok = false;
  const std::string filePrefix = usablePrefixOrEmpty(settings, ok);
  if (!ok) { return false; }
  const std::string prefix = filePrefix + "_";
  const std::string& suffix = VLN::ZeissExportDirSuffix;
  for (const std::string& e : DVXFileSystemPath::entryList(folder))
  {
    try
    {
      const std::string full = folder + "/" + e;
      if (!DVXFileSystemPath::exists(full) || !DVXFileSystemPath::isDirectory(full)) { continue; }
      const std::string name = DVXFileSystemPath::filename(full);
      if (name.find(prefix) == std::string::npos || name.find(suffix) == std::string::npos) { continue; }
      std::string numberText;
      if (name.size() >= prefix.size() + suffix.size())
      {
        numberText = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      }
      else if (name.size() > prefix.size()) { numberText = name.substr(prefix.size()); }
      std::istringstream in(numberText);
      int32_t n = 0;
      if (!(in >> n)) { continue; }
      found.emplace_back(n, e);
    }
    catch (std::exception& err)
    {
      std::cout << logTime() << "Error Archiver::findSliceInformation " << e << " " << err.what();
    }
  }
  return true;
}
} // namespace

std::vector<int32_t> Archiver::sliceFolderNumbers(const std::string& vlrFile, std::shared_ptr<VLNMetaData> settings)
{
  std::vector<std::pair<int32_t, std::string>> found;
  listSliceFolders(vlrFile, settings, found);
  std::vector<int32_t> numbers;
  for (const auto& f : found) { numbers.push_back(f.first); }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void Archiver::findSliceInformation(const std::string& vlrFile, SliceMap& slices,
                                    std::shared_ptr<VLNMetaData> settings, TileMap& tiles)
{
  std::vector<std::pair<int32_t, std::string>> found;
  if (!listSliceFolders(vlrFile, settings, found)) { return; }
  bool first = true;
  for (const auto& folder : found)
  {
    const int32_t n = folder.first;
    try
    {
      const std::string xml = generateZeissXMLFilename(vlrFile, settings, n);
      if (first && DVXFileSystemPath::exists(xml))
      {
        auto reader = std::make_shared<ZeissXMLReader>(xml, n);
        if (reader->parse() >= 0)
        {
          slices[n] = reader->sliceInfo;
          tiles[n] = reader->getTileInfos();
          first = false;
          continue;
        }
      }
      // A slice whose metadata cannot be read is still a slice of the experiment:
      // it stays in the range, so that the import reports it as left out.
      auto bare = std::make_shared<VLNSliceInfo>();
      bare->sliceNumber = n;
      slices[n] = bare;
    }
    catch (std::exception& err)
    {
      std::cout << logTime() << "Error Archiver::findSliceInformation " << folder.second << " " << err.what();
    }
  }
}

bool Archiver::firstReadableSlice(const std::string& vlrFile, std::shared_ptr<VLNMetaData> settings,
                                  int64_t firstSlice, int64_t lastSlice, std::shared_ptr<VLNSliceInfo>& slice,
                                  TileList& tiles, std::vector<std::string>* passedOver)
{
  // Only the folders that are there are tried, so a wide range costs nothing.
  const std::vector<int32_t> found = sliceFolderNumbers(vlrFile, settings);
  for (auto it = std::lower_bound(found.begin(), found.end(), firstSlice); it != found.end() && *it <= lastSlice; ++it)
  {
    const int32_t number = *it;
    auto candidate = std::make_shared<VLNSliceInfo>();
    candidate->sliceNumber = number;
    TileList candidateTiles;
    std::vector<ZeissUnparsedValue> unparsed;
    std::string failure;
    ReadZeissMetaData(vlrFile, candidate, settings, candidateTiles, &unparsed, &failure);
    if (!failure.empty() && passedOver) { passedOver->push_back(failure); }
    if (candidate->sliceNumber != -1 && !candidateTiles.empty())
    {
      const std::string unusable = unusableValueLine(generateZeissXMLFilename(vlrFile, settings, number), number,
                                                     candidateTiles, unparsed);
      if (!unusable.empty())
      {
        if (passedOver) { passedOver->push_back(unusable); }
        continue;
      }
      slice = candidate;
      tiles.swap(candidateTiles);
      return true;
    }
  }
  return false;
}

bool Archiver::isValueNeededLater(bool inTile, int32_t id)
{
  namespace MX = Zeiss::MetaXML;
  static const int32_t sliceIds[] = {MX::ScaleFactorForWidthId, MX::ScaleFactorForHeightId, MX::ScaleWidthId,
                                     MX::ScaleHeightId,         MX::ImageWidthId,           MX::ImageHeightId,
                                     MX::ImageCountRawId,       MX::ImageCountUId,          MX::ImageCountVId};
  static const int32_t tileIds[] = {MX::ImageIndexPId,         MX::ImageWidthId,          MX::ImageHeightId,
                                    MX::ImageOrgCoordinateUId, MX::ImageOrgCoordinateVId, MX::ImageCoordinateUId,
                                    MX::ImageCoordinateVId};
  if (inTile) { return std::find(std::begin(tileIds), std::end(tileIds), id) != std::end(tileIds); }
  return std::find(std::begin(sliceIds), std::end(sliceIds), id) != std::end(sliceIds);
}

std::string Archiver::unusableValueLine(const std::string& xmlPath, int32_t sliceNumber, const TileList& tiles,
                                        const std::vector<ZeissUnparsedValue>& unparsed)
{
  std::vector<const ZeissUnparsedValue*> needed;
  for (const ZeissUnparsedValue& v : unparsed)
  {
    if (isValueNeededLater(v.inTile, v.id)) { needed.push_back(&v); }
  }
  if (needed.empty()) { return std::string(); }
  std::string line = "Error: Archiver::import() - " + xmlPath + ": " + describeUnparsed(*needed.front(), tiles, unparsed);
  if (needed.size() > 1)
  {
    line += " (and " + std::to_string(needed.size() - 1) + " more value(s) that the later programs need)";
  }
  return line + ". Slice " + std::to_string(sliceNumber) + " will not be imported.";
}

std::string Archiver::unparsedValueWarning(const std::string& xmlPath, const TileList& tiles,
                                           const std::vector<ZeissUnparsedValue>& unparsed)
{
  std::vector<const ZeissUnparsedValue*> others;
  for (const ZeissUnparsedValue& v : unparsed)
  {
    if (!isValueNeededLater(v.inTile, v.id)) { others.push_back(&v); }
  }
  if (others.empty()) { return std::string(); }
  std::string line = "Warning: Archiver::import() - " + xmlPath + ": " + describeUnparsed(*others.front(), tiles, unparsed) +
                     "; it is imported as 0";
  if (others.size() > 1)
  {
    line += " (and " + std::to_string(others.size() - 1) + " more such value(s), imported as 0 as well)";
  }
  return line;
}

void Archiver::ReadZeissMetaData(const std::string& vlrFile, std::shared_ptr<VLNSliceInfo> slice,
                                 std::shared_ptr<VLNMetaData> settings, TileList& tiles,
                                 std::vector<ZeissUnparsedValue>* unparsed, std::string* failure)
{
  const std::string folder = DVXFileSystemPath::parentPath(vlrFile);
  if (!DVXFileSystemPath::exists(folder))
  {
    std::cout << logTime() << "Archiver::findSliceInformation parentPath does not exist. '" << folder << "'";
    return;
  }
  const std::string xml = generateZeissXMLFilename(vlrFile, settings, slice->sliceNumber);
  if (xml.empty() || !DVXFileSystemPath::exists(xml)) { return; }
  ZeissXMLReader reader(xml, slice->sliceNumber);
  reader.sliceInfo = slice;
  if (reader.parse() < 0)
  {
    slice->sliceNumber = -1;
    if (failure) { *failure = "Error: Archiver::import() - " + reader.failure(); }
    return;
  }
  tiles = reader.getTileInfos();
  if (unparsed) { *unparsed = reader.getUnparsedValues(); }
}

// What one run of the import carries from step to step.
struct Archiver::RunState
{
  // Null means no messages and no cancellation.
  std::shared_ptr<IVLNProgress> sink;
  std::shared_ptr<VLNMetaData> settings;
  std::shared_ptr<IDataRecord> record;
  std::shared_ptr<VLNImageProcessingProperties> options;
  std::shared_ptr<IDataDimension> sliceDim;
  std::shared_ptr<IDataDimension> tileDim;
  int64_t firstSlice = 0;
  int64_t lastSlice = -1;
  // What one stored tile takes, as the first tile is stored.
  uint64_t tileBytes = 0;
  // The result of run(): the last settings read, slice write or tile import,
  // or the result of the stop that ended the run early.
  int32_t status = 0;
  // Tiles done, over the model's slices times its tiles.
  float total = 0.0f;
  float done = 0.0f;
  int32_t largestTilesX = 0;
  int32_t largestTilesY = 0;
  // The scale of the last slice imported, as stored: the model's "Scaling".
  float scaling = 0.0f;
  // The scale of the slice being imported as its "_meta.xml" gives it, before
  // a resize divides it.
  float sliceScale[2] = {0.0f, 0.0f};
  // The last slice, in import order, whose every tile was stored.
  bool anyWholeSlice = false;
  int64_t lastWholeSlice = 0;
  // The first refused write, in the words of the system, and the slice the
  // run was at then.
  bool writeRefused = false;
  std::string refusal;
  int64_t refusedSlice = 0;
};

int32_t Archiver::run()
{
  RunState run;
  run.sink = progress;
  if (!checkStartUp(run) || !measureFirstTile(run) || !createArchive(run)) { return run.status; }
  // The range is walked by the slice folders that are there, listed once: a slice
  // without a folder has nothing to read, so the slices between two folders are
  // left out together and a range of two billion slices costs what its folders do.
  const std::vector<int32_t> folders = sliceFolderNumbers(vlrFile, run.settings);
  auto nextFolder = std::lower_bound(folders.begin(), folders.end(), run.firstSlice);
  for (int64_t n = run.firstSlice; n <= run.lastSlice;)
  {
    const int64_t folder = (nextFolder != folders.end() && *nextFolder <= run.lastSlice) ? *nextFolder : run.lastSlice + 1;
    if (folder > n)
    {
      leaveOutMissingSlices(run, n, folder - 1);
      n = folder;
    }
    else
    {
      const SliceOutcome outcome = importSlice(run, n);
      if (outcome == SliceOutcome::RunStopped) { return run.status; }
      if (outcome == SliceOutcome::LastSlice) { break; }
      ++nextFolder;
      ++n;
    }
    // A slice left out is polled too, so that Cancel never waits for the rest of the range.
    if (cancelled(run))
    {
      report(run, "Import Cancelled");
      break;
    }
  }
  completeModel(run);
  return storeModelAndEnd(run);
}

void Archiver::leaveOutMissingSlices(RunState& run, int64_t first, int64_t last)
{
  // Up to two slices are named one by one; a longer run in one line, as the
  // ending names it.
  if (last - first < 2)
  {
    for (int64_t n = first; n <= last; ++n)
    {
      report(run, "Slice Info was NOT found for slice: " + std::to_string(n) + ". This slice will not be imported.");
    }
  }
  else
  {
    report(run, "Slice Info was NOT found for slices " + std::to_string(first) + " to " + std::to_string(last) + " (" +
                  std::to_string(last - first + 1) + " slices without a slice folder). These slices will not be imported.");
  }
  leftOut += last - first + 1;
  leftOutSlices.emplace_back(first, last);
}

void Archiver::report(const RunState& run, const std::string& message) const
{
  if (run.sink) { run.sink->setMessage(message); }
}

bool Archiver::stop(RunState& run, const std::string& message, int32_t result)
{
  report(run, message);
  if (run.sink) { run.sink->finished(); }
  run.status = result;
  return false;
}

bool Archiver::cancelled(const RunState& run) const
{
  return run.sink && run.sink->isCancelled();
}

bool Archiver::refused(RunState& run, const std::string& what)
{
  const std::string failure = dataFile->writeFailure();
  if (failure.empty()) { return false; }
  run.writeRefused = true;
  run.refusal = failure;
  report(run, "Error: Archiver::import() - " + what + " could not be written into " + outputFile + ": " + run.refusal +
                ". The import stops here.");
  return true;
}

void Archiver::leaveOutSlice(int32_t sliceNumber)
{
  ++leftOut;
  leftOutSlices.emplace_back(sliceNumber, sliceNumber);
}

void Archiver::leaveOutTiles(int32_t sliceNumber, const TileList& tiles, size_t from)
{
  for (size_t k = from; k < tiles.size(); ++k) { leftOutTiles[sliceNumber].push_back(tiles[k]->getTileIndex()); }
  leftOut += static_cast<int64_t>(tiles.size() - from);
}

bool Archiver::checkStartUp(RunState& run)
{
  if (!dataModel) { return stop(run, "Error: Archiver::import() - DVXDataModel object is NULL and must be set first", -11); }
  if (vlrFile.empty()) { return stop(run, "VLR File was empty", -10); }
  run.settings = std::make_shared<VLNMetaData>();
  run.status = run.settings->readVLRFile(vlrFile);
  if (run.status < 0) { return stop(run, "Error Reading the .vlr file: " + vlrFile, -12); }
  run.record = dataModel->getDataRecordByPath(VLN::ZeissImage);
  if (!run.record) { return stop(run, "Error getting data record ", -1); }

  run.options = properties ? properties : std::make_shared<VLNImageProcessingProperties>();
  const VLNImageProcessingProperties& options = *run.options;
  // A factor of 0, below 0 or not finite would store infinite or negative scales.
  if (options.resize && !(std::isfinite(options.resizeFactor) && options.resizeFactor > 0.0))
  {
    std::ostringstream m;
    m << "Error: Archiver::import() - the resize factor must be a finite number above 0; it was "
      << options.resizeFactor;
    return stop(run, m.str(), BadResizeFactor);
  }

  run.sliceDim = dataModel->getDataDimension(0);
  run.tileDim = dataModel->getDataDimension(1);
  if (!run.sliceDim || !run.tileDim)
  {
    return stop(run, "Error: Archiver::import() - the data model lacks its slice or tile dimension", -11);
  }
  run.firstSlice = run.sliceDim->getStartValue();
  run.lastSlice = run.sliceDim->getEndValue();
  return true;
}

bool Archiver::measureFirstTile(RunState& run)
{
  // Creating the archive truncates a file already at the output path, so a
  // range that holds nothing to import, or tile options that no tile survives,
  // must be refused before that.
  std::shared_ptr<VLNSliceInfo> firstSliceInfo;
  TileList firstTiles;
  std::vector<std::string> passedOver;
  if (!firstReadableSlice(vlrFile, run.settings, run.firstSlice, run.lastSlice, firstSliceInfo, firstTiles, &passedOver))
  {
    std::ostringstream m;
    if (passedOver.empty())
    {
      m << "Error: Archiver::import() - no slice folder from " << run.firstSlice << " to " << run.lastSlice << " beside "
        << vlrFile << " holds a readable " << VLN::ZeissMetaXMLSuffix << "; the output file was not touched";
    }
    else
    {
      // Every readable slice holds values that are not numbers: each is named.
      for (const std::string& line : passedOver) { report(run, line); }
      m << "Error: Archiver::import() - no slice from " << run.firstSlice << " to " << run.lastSlice << " beside "
        << vlrFile << " can be imported; the output file was not touched";
    }
    return stop(run, m.str(), NoSliceToImport);
  }
  const std::shared_ptr<ZeissTileInfo>& tile = firstTiles.front();
  const int32_t sliceNumber = firstSliceInfo->sliceNumber;
  // The size the filters will get: the BMP's own, else what the metadata says.
  int32_t width = 0, height = 0;
  const std::string bmp = generateBmpImageFilePath(vlrFile, run.settings, sliceNumber, tile->getTileIndex(),
                                                   firstSliceInfo->getTileCount());
  DVXBmpIO reader;
  if (!bmp.empty() && DVXFileSystemPath::exists(bmp) &&
      reader.loadBMPData(bmp.c_str(), run.options->convertToGrayscale) == 0)
  {
    width = reader.getWidth();
    height = reader.getHeight();
  }
  else
  {
    tile->getImageDimensions(width, height);
  }
  int64_t storedWidth = 0, storedHeight = 0;
  std::string why;
  // A tile of unknown size is left to its own import, which reports it.
  if (width >= 1 && height >= 1 && run.options->storedTileSize(width, height, storedWidth, storedHeight, &why))
  {
    run.tileBytes = uint64_t(storedWidth) * uint64_t(storedHeight);
  }
  else if (width >= 1 && height >= 1)
  {
    return stop(run,
                "Error: Archiver::import() - " + why + " (tile " + std::to_string(tile->getTileIndex()) + " of slice " +
                  std::to_string(sliceNumber) + ", the first to import); the output file was not touched",
                BadTileOptions);
  }
  return true;
}

bool Archiver::createArchive(RunState& run)
{
  // From here on a write that the system refuses (a full disk) stops the run
  // at once. The archive's file driver keeps such a write from HDF5, which
  // may meet it late, inside an unrelated call; the archive says after each
  // step whether one was refused.
  run.settings->copyToModel(dataModel);
  std::string createFailure;
  dataFile = H5DVXDataFile::CreateFileWithModel(outputFile, dataModel, createFailure);
  if (!dataFile)
  {
    if (H5DVXDataFile::isInUseByAnotherProgram(outputFile))
    {
      return stop(run, "The archive is in use by another program: " + outputFile, -13);
    }
    // The system's reason, when it refused the file ("No such file or directory").
    const std::string why = createFailure.empty() ? std::string() : ": " + createFailure;
    return stop(run, "Archiver::import Error - Could not open or otherwise initialize the output file " + outputFile + why,
                -13);
  }
  run.total = float(int64_t(run.sliceDim->getValueCount()) * int64_t(run.tileDim->getValueCount()));
  run.refusedSlice = run.firstSlice - 1;
  leftOut = 0;
  unparsedWarnings = 0;
  sizeWarnings = 0;
  leftOutSlices.clear();
  leftOutTiles.clear();
  return true;
}

bool Archiver::readSliceToImport(RunState& run, const std::shared_ptr<VLNSliceInfo>& slice, TileList& tiles)
{
  const int32_t sliceNumber = slice->sliceNumber;
  std::vector<ZeissUnparsedValue> unparsed;
  std::string failure;
  ReadZeissMetaData(vlrFile, slice, run.settings, tiles, &unparsed, &failure);
  if (slice->sliceNumber == -1 || tiles.empty())
  {
    if (!failure.empty()) { report(run, failure); }
    report(run, "Slice Info was NOT found for slice: " + std::to_string(sliceNumber) + ". This slice will not be imported.");
    leaveOutSlice(sliceNumber);
    return false;
  }
  slice->sliceNumber = sliceNumber;
  // A value that did not parse holds 0, which every later program refuses
  // or misplaces; the slice goes the way of one without metadata.
  const std::string xml = generateZeissXMLFilename(vlrFile, run.settings, sliceNumber);
  const std::string unusable = unusableValueLine(xml, sliceNumber, tiles, unparsed);
  if (!unusable.empty())
  {
    report(run, unusable);
    leaveOutSlice(sliceNumber);
    return false;
  }
  const std::string warning = unparsedValueWarning(xml, tiles, unparsed);
  if (!warning.empty())
  {
    report(run, warning);
    ++unparsedWarnings;
  }
  // The grid's tile count is a 32-bit dimension count; a grid past it is damaged.
  int32_t tilesX = 0, tilesY = 0;
  slice->getTilesXY(tilesX, tilesY);
  if (!gridFits(tilesX, tilesY))
  {
    report(run, "Error: Archiver::import() - the tile grid " + std::to_string(tilesX) + " x " + std::to_string(tilesY) +
                  " of slice " + std::to_string(sliceNumber) + " is not a usable tile count. This slice will not be imported.");
    leaveOutSlice(sliceNumber);
    return false;
  }
  return true;
}

Archiver::SliceOutcome Archiver::importSlice(RunState& run, int64_t n)
{
  const int32_t sliceNumber = static_cast<int32_t>(n);
  run.refusedSlice = n;
  auto slice = std::make_shared<VLNSliceInfo>();
  slice->sliceNumber = sliceNumber;
  TileList tiles;
  if (!readSliceToImport(run, slice, tiles)) { return SliceOutcome::NextSlice; }
  report(run, "Importing Slice: " + std::to_string(sliceNumber));

  run.sliceScale[0] = run.sliceScale[1] = 0.0f;
  slice->getScaleFactor(run.sliceScale[0], run.sliceScale[1]);
  if (run.options->resize)
  {
    float sf[2] = {0.0f, 0.0f};
    slice->getScaleFactor(sf);
    slice->setScaleFactor(float(double(sf[0]) / run.options->resizeFactor),
                          float(double(sf[1]) / run.options->resizeFactor));
  }

  const hid_t fileId = dataFile->getFileId();
  const std::string groupPath = "/" + dataModel->getDataRoot() + std::to_string(sliceNumber);
  const std::string sliceWhat = "the group of slice " + std::to_string(sliceNumber);
  if (H5Utilities::createGroupsFromPath(groupPath, fileId) < 0)
  {
    if (refused(run, sliceWhat)) { return SliceOutcome::LastSlice; }
    stop(run, "Error: Could not create HDF5 Group paths for path: " + groupPath, -1);
    return SliceOutcome::RunStopped;
  }
  {
    const float unset = std::numeric_limits<float>::quiet_NaN();
    float sx = unset, sy = unset;
    slice->getScaleFactor(sx, sy);
    if (!std::isnan(sy)) { run.scaling = sy; }
    else if (!std::isnan(sx)) { run.scaling = sx; }
  }
  run.status = VLNSliceInfo::WriteSliceMetaData(fileId, groupPath, slice);
  if (refused(run, sliceWhat)) { return SliceOutcome::LastSlice; }
  if (run.status < 0)
  {
    stop(run, "Error: Could not write Slice Group meta data for dataset path: " + groupPath, -1);
    return SliceOutcome::RunStopped;
  }

  if (importTiles(run, slice, tiles))
  {
    run.anyWholeSlice = true;
    run.lastWholeSlice = n;
  }
  int32_t tilesX = 0, tilesY = 0;
  slice->getTilesXY(tilesX, tilesY);
  if (tilesX > run.largestTilesX) { run.largestTilesX = tilesX; }
  if (tilesY > run.largestTilesY) { run.largestTilesY = tilesY; }
  if (run.writeRefused || cancelled(run)) { return SliceOutcome::LastSlice; }
  return SliceOutcome::NextSlice;
}

bool Archiver::importTiles(RunState& run, const std::shared_ptr<VLNSliceInfo>& slice, const TileList& tiles)
{
  const int32_t sliceNumber = slice->sliceNumber;
  const int32_t tileCount = slice->getTileCount();
  auto delegate = std::make_shared<VLNImportDelegate>();
  auto source = std::make_shared<DVXDataSource>();
  const std::shared_ptr<ZeissTileInfo> tile0 = ZeissXMLReader::tileZero(tiles);
  bool whole = true;
  for (size_t i = 0; i < tiles.size(); ++i)
  {
    const std::shared_ptr<ZeissTileInfo>& tile = tiles[i];
    const int32_t t = tile->getTileIndex();
    delegate->tileInfo = tile;
    delegate->sliceInfo = slice;
    delegate->properties = run.options;
    delegate->missingImageIsError = false;
    delegate->verbose = false;
    delegate->referenceTileIndex = (t == 0) ? -1 : t - 1;

    source->setDimensionValues(std::vector<int32_t>{sliceNumber, t});
    source->setDataRecord(run.record);
    source->setSourcePath(generateBmpImageFilePath(vlrFile, run.settings, sliceNumber, t, tileCount));
    source->setDataModel(dataModel);

    // The delegate reports a missing BMP on standard output only and goes on;
    // the run must still count the tile as left out.
    const bool bmpMissing = !DVXFileSystemPath::exists(source->getSourcePath());
    run.status = delegate->importDataSource(source, dataFile);
    // Written out now, so that a refused write is met at the tile that made
    // it, with room kept for the next tile: the file on disk then ends with
    // the tile before it.
    dataFile->flushFileLeavingRoom(run.tileBytes);
    if (refused(run, "tile " + std::to_string(t) + " of slice " + std::to_string(sliceNumber)))
    {
      leaveOutTiles(sliceNumber, tiles, i);
      return false;
    }
    if (run.status >= 0 && bmpMissing)
    {
      report(run, "Error: Archiver::import() - the BMP of Slice " + std::to_string(sliceNumber) + " and frame " +
                    std::to_string(t) + " was not found: " + source->getSourcePath() + ". This tile is not imported.");
      ++leftOut;
      leftOutTiles[sliceNumber].push_back(t);
      whole = false;
    }
    else if (run.status >= 0 && warnOfBmpSize(run, *tile, *delegate, sliceNumber, source->getSourcePath(), tile == tile0) &&
             tile == tile0)
    {
      // The later programs place tile 0 by its stored image, so the slice's
      // frame starts at the corner of the BMP, not of the size the metadata gives.
      ZeissXMLReader::centreOnTileZero(*slice, *tile, delegate->bmpWidth, delegate->bmpHeight, run.sliceScale);
      const std::string groupPath = "/" + dataModel->getDataRoot() + std::to_string(sliceNumber);
      run.status = VLNSliceInfo::WriteSliceMetaData(dataFile->getFileId(), groupPath, slice);
      if (refused(run, "the group of slice " + std::to_string(sliceNumber)))
      {
        leaveOutTiles(sliceNumber, tiles, i);
        return false;
      }
    }
    if (run.status < 0)
    {
      report(run, "Archiver::import() - Error importing data for Slice " + std::to_string(sliceNumber) + " and frame " +
                    std::to_string(t));
      // This tile and the ones of the slice after it are left out.
      leaveOutTiles(sliceNumber, tiles, i);
      return false;
    }
    if (cancelled(run))
    {
      report(run, "Import Cancelled");
      return whole && i + 1 == tiles.size();
    }
    run.done += 1.0f;
    if (run.sink) { run.sink->setProgress(run.total > 0.0f ? run.done / run.total : 0.0f); }
  }
  return whole;
}

bool Archiver::warnOfBmpSize(RunState& run, ZeissTileInfo& tile, const VLNImportDelegate& delegate, int32_t sliceNumber,
                             const std::string& bmpPath, bool tileZero)
{
  if (delegate.bmpWidth < 1 || delegate.bmpHeight < 1) { return false; }
  // A size the metadata does not give differs from nothing.
  const int unset = std::numeric_limits<int>::min();
  int width = unset, height = unset;
  tile.getImageDimensions(width, height);
  if ((width == unset || width == delegate.bmpWidth) && (height == unset || height == delegate.bmpHeight)) { return false; }
  auto given = [unset](const char* name, int value) {
    return value == unset ? std::string("no ") + name : std::string(name) + " " + std::to_string(value);
  };
  report(run, "Warning: Archiver::import() - " + generateZeissXMLFilename(vlrFile, run.settings, sliceNumber) +
                " gives tile " + std::to_string(tile.getTileIndex()) + " of slice " + std::to_string(sliceNumber) + " " +
                given("ImageWidth", width) + " and " + given("ImageHeight", height) + ", but its BMP " + bmpPath +
                " is " + std::to_string(delegate.bmpWidth) + " x " + std::to_string(delegate.bmpHeight) +
                " pixels; the tile is stored as the BMP is, with the values of the " + VLN::ZeissMetaXMLSuffix +
                (tileZero ? ", and the slice's centre is taken from the BMP's size" : ""));
  ++sizeWarnings;
  return true;
}

void Archiver::completeModel(RunState& run)
{
  // A cancelled run, and one stopped by a refused write, keep the model's slice
  // range to the slices imported whole: it ends at the last slice whose every
  // tile is stored. The tiles of a slice cut short stay in the file, outside
  // that range, where no program looks.
  if (cancelled(run) || run.writeRefused)
  {
    const int64_t end = run.anyWholeSlice ? run.lastWholeSlice : run.firstSlice - 1;
    if (end >= std::numeric_limits<int32_t>::min())
    {
      run.sliceDim->setCount(static_cast<int32_t>(end - run.firstSlice + 1));
      run.sliceDim->setEndValue(static_cast<int32_t>(end));
      run.sliceDim->setStartValue(static_cast<int32_t>(run.firstSlice));
    }
    else
    {
      run.sliceDim->setCount(0);
    }
  }

  dataModel->addUserMetaData(VLN::Scaling, DVXArrayTemplate<double>::CreateSingleValueArray(double(run.scaling)));
  // Each slice's grid fits, but the two largest sides may come from different slices.
  if (gridFits(run.largestTilesX, run.largestTilesY))
  {
    const int32_t count = run.largestTilesX * run.largestTilesY;
    run.tileDim->setCount(count);
    run.tileDim->setEndValue(count - 1);
    run.tileDim->setStartValue(0);
  }
  else
  {
    report(run, "Error: Archiver::import() - the largest tile grid " + std::to_string(run.largestTilesX) + " x " +
                  std::to_string(run.largestTilesY) + " is not a usable tile count; the tile dimension keeps its count");
  }
}

int32_t Archiver::storeModelAndEnd(RunState& run)
{
  if (run.writeRefused) { return endAfterRefusedWrite(run, run.anyWholeSlice); }

  // A model that is not stored leaves an archive that no later program can read,
  // so it is reported instead of ending as a completed import.
  bool stored = true;
  if (dataFile->writeDataModel() < 0)
  {
    if (refused(run, "the data model")) { return endAfterRefusedWrite(run, false); }
    report(run, "Error: Archiver::import() - Could not write the data model into " + outputFile);
    stored = false;
  }
  if (refused(run, "the archive")) { return endAfterRefusedWrite(run, false); }
  // The model was just written; writing it again on closing could meet a full
  // disk after the check above.
  if (dataFile->closeFile(false) < 0)
  {
    // A write refused while closing leaves the file as it stood before it.
    if (refused(run, "the archive")) { return endAfterRefusedWrite(run, false); }
    report(run, "Error: Archiver::import() - Could not close the output file " + outputFile);
    stored = false;
  }
  if (run.sink) { run.sink->finished(); }
  if (!stored) { return ModelNotStored; }
  if (!cancelled(run))
  {
    if (leftOut > 0)
    {
      std::string ending = "Import finished with errors: " + std::to_string(leftOut) +
                           " slice(s) or tile(s) not imported: " + notImportedNames();
      if (unparsedWarnings + sizeWarnings > 0) { ending += ", with " + warningSummary(); }
      report(run, ending);
    }
    else if (unparsedWarnings + sizeWarnings > 0)
    {
      report(run, "Import Complete, with " + warningSummary() + ".");
    }
    else
    {
      report(run, "Import Complete.");
    }
    if (run.sink) { run.sink->setProgress(0.0f); }
  }
  return run.status;
}

std::string Archiver::warningSummary() const
{
  std::string kinds;
  if (unparsedWarnings > 0) { kinds = "values that are not numbers were imported as 0"; }
  if (sizeWarnings > 0)
  {
    kinds += std::string(kinds.empty() ? "" : "; ") + "tiles whose BMP size differs from their " +
             VLN::ZeissMetaXMLSuffix + " size were imported as the BMP is";
  }
  return std::to_string(unparsedWarnings + sizeWarnings) + " warning(s): " + kinds;
}

std::string Archiver::notImportedNames() const
{
  std::vector<std::string> parts;
  if (!leftOutSlices.empty()) { parts.push_back("slice(s) " + numberList(leftOutSlices) + " left out"); }
  for (const auto& entry : leftOutTiles)
  {
    parts.push_back("tile(s) " + numberList(entry.second) + " of slice " + std::to_string(entry.first) + " left out");
  }
  std::string text;
  for (const std::string& part : parts) { text += (text.empty() ? "" : "; ") + part; }
  return text;
}

int32_t Archiver::endAfterRefusedWrite(RunState& run, bool anyWholeSlice)
{
  // The slices imported whole are kept as after a cancel when the file can
  // still take its model: the refusal came before the flush (for want of
  // room), so the file on disk ends with the last tile flushed. A write the
  // disk itself refused leaves the file as it stood in the middle of a flush,
  // and no later write reaches it: nothing of it can be trusted and it goes.
  bool kept = false;
  if (anyWholeSlice)
  {
    // The slice the failed write cut short lies outside the range kept; giving
    // up its tiles may leave the model the room it needs at the file's end.
    if (run.refusedSlice > run.lastWholeSlice)
    {
      const std::string group = "/" + dataModel->getDataRoot() + std::to_string(run.refusedSlice);
      H5Utilities::ErrorPrintingOff quiet;
      if (H5Utilities::objectExists(dataFile->getFileId(), group)) { H5Ldelete(dataFile->getFileId(), group.c_str(), H5P_DEFAULT); }
    }
    kept = dataFile->writeDataModel() >= 0;
    if (kept) { kept = dataFile->closeFile(false) >= 0; }
    if (kept)
    {
      std::string whyNot;
      H5Utilities::ErrorPrintingOff quiet;
      kept = static_cast<bool>(H5DVXDataFile::OpenFile(outputFile, true, whyNot));
    }
  }
  std::string ending = "Import failed (" + run.refusal + "): the archive " + outputFile;
  if (kept)
  {
    ending += " keeps the slices imported before the failed write; its \"Slice\" range is " +
              std::to_string(run.firstSlice) + " to " + std::to_string(run.lastWholeSlice);
  }
  else
  {
    bool gone = false;
    if (dataFile->isFileOpen()) { gone = dataFile->discardFile() == 0; }
    else
    {
      std::remove(outputFile.c_str());
      gone = !DVXFileSystemPath::exists(outputFile);
    }
    ending += gone ? " could not be written whole and was removed" : " could not be written whole and could not be removed";
  }
  dataFile.reset();
  report(run, ending);
  if (run.sink) { run.sink->finished(); }
  return ArchiveNotWritten;
}
