// The slice rotation registration engine: its jobs in the common run, completion callback,
// write-back of the rotation, pair table building and resumption, and the
// loading of a pair's two slice mosaics.
#include "VLN/Swivelfit/Swivelfit.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXLogger.h"
#include "DVX/H5DVXDataFile.h"
#include "DVX/H5DVXUtilities.h"
#include "DVX/H5Image.h"
#include "DVX/H5Lite.h"
#include "DVX/H5Utilities.h"
#include "DVX/IDataDimension.h"
#include "DVX/IDataFile.h"
#include "DVX/IDataModel.h"
#include "DVX/IDataRecord.h"
#include "VLN/Panoprint/Panoprint.h"
#include "VLN/Panoprint/VLNMosaicExportProperties.h"
#include "VLN/SliceModel/VLNFrame.h"
#include "VLN/SliceModel/VLNMosaic.h"
#include "VLN/SliceModel/VLNPixelGrid.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/Alignment/VLNSeamCheck.h"
#include "VLN/SliceModel/VLNSliceChecks.h"
#include "VLN/SliceModel/VLNSliceInfo.h"
#include "VLN/SliceModel/VLNSliceRange.h"
#include "VLN/SliceModel/VLNThreadGroup.h"
#include "VLN/Swivelfit/SwivelfitRegistration.h"
#include "VLN/Swivelfit/SwivelfitThread.h"
#include "VLN/ZeissMetaData/VLNConstants.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

Swivelfit::Swivelfit(const std::string& inputFile_, const std::string& recordName_,
                     const std::string& logFile_, int numThreads_, int sliceStart_, int sliceEnd_)
: VLNAlignmentRun({"Swivelfit", "Rotation Registration", "Rotation Registering Slices ",
                   "Registration", "Could not initialize Rotation Registration Table.",
                   "the rotations found last may not be stored in it", "slice pairs", "registration",
                   true},
                  inputFile_, recordName_, logFile_, numThreads_, sliceStart_, sliceEnd_)
{
}

Swivelfit::~Swivelfit() = default;

std::string Swivelfit::sliceGroupPath(int slice)
{
  std::ostringstream path;
  path << "/" << dataFile->getDataModel()->getDataRoot() << slice;
  return path.str();
}

namespace
{
// A file beside the archive: its directory, the separator, its base name and
// the suffix; a bare file name stays in the working directory.
std::string besideArchive(const std::string& input, const std::string& suffix)
{
  const std::string parent = DVXFileSystemPath::parentPath(input);
  const std::string base = DVXFileSystemPath::fileNameWithOutExtension(input) + suffix;
  const std::string sep = DVXFileSystemPath::getSeparator();
  if (parent.empty() || parent == ".") { return base; }
  if (parent.size() >= sep.size() && parent.compare(parent.size() - sep.size(), sep.size(), sep) == 0)
  {
    return parent + base;
  }
  return parent + sep + base;
}
} // namespace

std::string Swivelfit::DefaultRestartFileName(const std::string& input)
{
  return besideArchive(input, "_Swivelfit.dat");
}

std::string Swivelfit::DefaultTilePairsFileName(const std::string& input)
{
  return besideArchive(input, "_SeamweldData.bin");
}

std::string Swivelfit::tilesLeftAtStage(int slice) const
{
  const std::vector<VLNTilePlacement::TilePair> pairs = tilePlacement.pairsLeftAtStage(slice);
  if (pairs.empty()) { return std::string(); }
  std::ostringstream s;
  s << "Slice " << slice << " cannot be registered: the tile alignment left its " << VLNTilePlacement::namePairs(pairs)
    << " at the stage offset (restart file '" << tilePairsFile
    << "'); its mosaic is sheared there and would give a wrong turn. Align those tiles first";
  return s.str();
}

std::string Swivelfit::seamsApart(int slice)
{
  const auto known = checkedSeams.find(slice);
  if (known != checkedSeams.end()) { return known->second; }
  std::string& why = checkedSeams[slice];
  IDataModelPtr model = dataFile->getDataModel();
  IDataRecordPtr record = model->getDataRecordByPath(recordName, IDataRecordPtr());
  VLNSliceInfo::Pointer info = VLNSliceInfo::New();
  info->sliceNumber = slice;
  VLNSeamCheck::SliceTiles read;
  // A slice or tile that cannot be used is named by the mosaic loading, in its words.
  if (!VLNSeamCheck::readSliceTiles(dataFile->getFileId(), sliceGroupPath(slice), model, record, info, read))
  {
    return why;
  }
  const std::vector<VLNSliceChecks::TileFacts>& facts = read.facts;
  const std::vector<VLNSeamCheck::Finding> found = VLNSeamCheck::misplacedPairs(read.tiles);
  if (found.empty()) { return why; }
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << "Slice " << slice << " cannot be registered: ";
  for (size_t k = 0; k < found.size(); ++k)
  {
    const int64_t a = facts[found[k].first].index, b = facts[found[k].second].index;
    if (k == 0)
    {
      s << "its tiles " << a << " and " << b << " do not meet at their aligned positions (their overlap matches "
        << found[k].evidence.distance() << " px away)";
    }
    else
    {
      s << ", nor do its tiles " << a << " and " << b << " ("
        << found[k].evidence.distance() << " px away)";
    }
  }
  s << "; its mosaic is sheared there and would give a wrong turn. Align those tiles first";
  why = s.str();
  return why;
}

void Swivelfit::nameSlice(int slice, const std::string& line)
{
  if (namedSlices.insert(slice).second) { logLine(line); }
}

std::string Swivelfit::keptRestartFile()
{
  // Without a name the table goes to the default file beside the archive.
  return restartFile.empty() ? DefaultRestartFileName(inputFile) : restartFile;
}

std::string Swivelfit::tilePairsFileRead() const
{
  if (!tilePairsFile.empty()) { return tilePairsFile; }
  const std::string beside = DefaultTilePairsFileName(inputFile);
  return DVXFileSystemPath::exists(beside) ? beside : std::string();
}

std::vector<DVXRunFile> Swivelfit::runFiles()
{
  std::vector<DVXRunFile> files = VLNAlignmentRunCore::runFiles();
  const std::string tilePairs = tilePairsFileRead();
  if (!tilePairs.empty()) { files.push_back({"the tile alignment's restart file", tilePairs}); }
  return files;
}

bool Swivelfit::startTable(std::string& refusal)
{
  namedSlices.clear();
  checkedSeams.clear();
  leftPairs.clear();
  shiftedSlices.clear();
  slicesWrittenFromRestart = 0;
  tilePairsFile = tilePairsFileRead();
  std::string why;
  if (!tilePairsFile.empty() && !tilePlacement.read(tilePairsFile, why))
  {
    refusal = "Error: the tile alignment's restart file '" + tilePairsFile + "' cannot be read: " + why;
    logLine(refusal);
    return false;
  }
  table = initSwivelfitTable();
  refusal = restartRefusal;
  if (!refusal.empty()) { logLine(refusal); }
  return table != nullptr;
}

std::string Swivelfit::nothingToRun()
{
  int archiveFirst = 0, archiveLast = -1;
  archiveSlices(archiveFirst, archiveLast);
  // A range without a pair of the archive's slices would end as a run that
  // aligned everything.
  if (std::max<int64_t>(sliceStart, archiveFirst) < std::min<int64_t>(sliceEnd, archiveLast)) { return std::string(); }
  std::ostringstream none;
  none << "No slice pair of slices " << sliceStart << " to " << sliceEnd << " is in the archive";
  return none.str();
}

void Swivelfit::prepareToolkit()
{
  SwivelfitRegistration::prepareToolkit();
}

bool Swivelfit::slicesHeld(int fixed, int moving, std::string* missing)
{
  std::lock_guard<std::mutex> lock(mutex);
  bool held = true;
  for (int slice : {fixed, moving})
  {
    if (VLNSliceChecks::isInArchive(dataFile->getFileId(), sliceGroupPath(slice))) { continue; }
    nameSlice(slice, VLNSliceChecks::notInArchive(slice));
    if (missing && held) { *missing = "slice " + std::to_string(slice) + " is not in the archive"; }
    held = false;
  }
  return held;
}

std::string Swivelfit::notAlignedLine(const SwivelfitData& record, const std::string& reason)
{
  std::ostringstream s;
  s << "Slice pair " << record.fixedSlice << "/" << record.movingSlice << " was not aligned: " << reason;
  return s.str();
}

void Swivelfit::pairNotAligned(const SwivelfitData& record, const std::string& reason)
{
  logLine(notAlignedLine(record, reason));
}

int64_t Swivelfit::jobsOf(int fixedSlice)
{
  // Named when it was left.
  if (leftPairs.count(fixedSlice)) { return JobsLeftOut; }
  // A lookup that never adds an entry: workers may be saving the table.
  if (table->findSwivelfitData(fixedSlice)) { return 1; }
  // Within the archive's slices only a pair of two missing slices has no
  // record; those slices are named.
  int archiveFirst = 0, archiveLast = -1;
  archiveSlices(archiveFirst, archiveLast);
  const bool inArchive = fixedSlice >= archiveFirst && fixedSlice < archiveLast;
  return inArchive && !slicesHeld(fixedSlice, fixedSlice + 1) ? JobsLeftOut : NoJobs;
}

bool Swivelfit::jobDone(int fixedSlice, int64_t /*k*/)
{
  return table->findSwivelfitData(fixedSlice)->complete == 1;
}

std::string Swivelfit::alreadyDoneLine(int fixedSlice, int64_t /*k*/)
{
  std::ostringstream s;
  s << " Skipping Slice " << fixedSlice << " Already Complete";
  return s.str();
}

bool Swivelfit::jobStartable(int fixedSlice, int64_t /*k*/)
{
  // A pair with a slice the archive lacks is not aligned; the others go on.
  const SwivelfitData::Pointer record = table->findSwivelfitData(fixedSlice);
  std::string missing;
  if (slicesHeld(record->fixedSlice, record->movingSlice, &missing)) { return true; }
  pairNotAligned(*record, missing);
  return false;
}

std::string Swivelfit::startJob(int fixedSlice, int64_t /*k*/)
{
  const SwivelfitData::Pointer record = table->findSwivelfitData(fixedSlice);
  std::ostringstream name;
  name << "Thread-" << record->fixedSlice << "/" << record->movingSlice;
  {
    SwivelfitThread worker(threadGroup, -1, name.str(), this, record, debug);
    threadGroup->startThread(worker);
  }
  std::ostringstream s;
  s << "{" << name.str() << "}" << " Slice " << record->fixedSlice << "/" << record->movingSlice << " Starting...";
  return s.str();
}

bool Swivelfit::saveTable()
{
  return VLNSaveRestartTable(*table, restartFile, restartSaveFailure);
}

void Swivelfit::countPairs()
{
  int archiveFirst = 0, archiveLast = -1;
  archiveSlices(archiveFirst, archiveLast);
  for (int64_t i = sliceStart; i < sliceEnd; ++i)
  {
    SwivelfitData::Pointer record = table->findSwivelfitData(static_cast<int>(i));
    // Pairs past the archive's slices are not the run's; a pair of two
    // slices missing from within them is, and was not aligned.
    if (!record && !(i >= archiveFirst && i < archiveLast)) { continue; }
    ++outcome->pairs;
    // A pair left by writeEarlierResults is not this archive's, done or not.
    if (!record || record->complete != 1 || leftPairs.count(static_cast<int>(i))) { ++outcome->notAligned; }
  }
  outcome->slicesWrittenFromRestart = slicesWrittenFromRestart;
  outcome->shiftedSlices = static_cast<int64_t>(shiftedSlices.size());
}

void Swivelfit::threadIsComplete(SwivelfitThread* worker, std::shared_ptr<SwivelfitData> data)
{
  VLNJobCompletion job;
  {
    std::ostringstream s;
    s << worker->threadName << " Slice " << data->fixedSlice << "/" << data->movingSlice << " Complete.";
    job.line = s.str();
  }
  // Rejected in both phases: the archive keeps the rotation it had.
  job.notAligned = [&] {
    return data->complete == 1 ? std::string()
                               : notAlignedLine(*data, "slice " + std::to_string(data->movingSlice) +
                                                           " has no accepted registration; its rotation in the "
                                                           "archive is left unchanged");
  };
  // The rotation goes to disk before the restart file records the pair, so
  // a pair saved as complete always has its rotation in the archive, even
  // when the process is killed right after the save.
  job.writeBack = [&] { storeRotation(data); };
  // Not written back: the next run must register the pair again.
  job.leaveToDo = [&] { data->complete = 0; };
  job.writtenWhenCancelled = false;
  job.tableName = "Registration Table";
  job.savingLine = "Updating Registration Data file for slice " + std::to_string(data->movingSlice);
  completeJob(job);
}

void Swivelfit::pairRegistered(const std::shared_ptr<SwivelfitData>& data)
{
  std::lock_guard<std::mutex> lock(mutex);
  data->complete = 1;
  ++registeredNow;
}

bool Swivelfit::storeRotation(const std::shared_ptr<SwivelfitData>& data)
{
  const int written = writeRotationData(data);
  const std::string flushed = dataFile->flushSayingWhyNot();
  if (written < 0 || !flushed.empty())
  {
    H5Eclear2(H5E_DEFAULT);
    std::ostringstream s;
    s << "Error updating DVX file with new rotation data for slice " << data->movingSlice;
    logLine(s.str());
    data->complete = 0;
  }
  if (!flushed.empty())
  {
    // A disk that refuses one write refuses the next: the run stops.
    std::ostringstream s;
    s << "Error: the rotation of slice " << data->movingSlice << " could not be written into the archive '"
      << inputFile << "' (" << flushed << "); the run stops, and the slice pair " << data->fixedSlice << "/"
      << data->movingSlice << " is left to do";
    archiveFailure = s.str();
    logLine(archiveFailure);
  }
  return written >= 0 && flushed.empty();
}

void Swivelfit::writeEarlierResults()
{
  int64_t first = 0, last = -1;
  if (!heldRunSlices(first, last)) { return; }
  std::lock_guard<std::mutex> lock(mutex);
  const VLNHdf5ErrorsKept cleared;
  for (int64_t i = first; i < last && archiveFailure.empty(); ++i)
  {
    const SwivelfitData::Pointer record = table->findSwivelfitData(static_cast<int>(i));
    if (!record || record->complete != 1) { continue; }
    const int moving = record->movingSlice;
    std::ostringstream left;
    left.precision(9);
    left << "Slice " << moving << " is left as it is (slice pair " << record->fixedSlice << "/" << moving << "): ";
    VLNSliceInfo::Pointer info = VLNSliceInfo::New();
    info->sliceNumber = moving;
    if (readSliceInfo(info) < 0)
    {
      left << "its rotation cannot be read";
      logLine(left.str());
      leftPairs[static_cast<int>(i)] = left.str();
      continue;
    }
    float angle = 0.0f, centre[2] = {0.0f, 0.0f};
    info->getRotationAngleRadians(angle);
    info->getCenterOfRotation(centre);
    if (VLNRestartValueMatches(record->rotation, angle) && VLNRestartValueMatches(record->centerOfRotation[0], centre[0]) &&
        VLNRestartValueMatches(record->centerOfRotation[1], centre[1]))
    {
      continue;
    }
    if (angle == 0.0f)
    {
      // Still at the import's turn: the record's angle and centre are written
      // as a registration's would be.
      record->movingSliceInfo = info;
      if (!storeRotation(record))
      {
        // To do again in the restart file; this run leaves the pair.
        tableAsStored = false;
        leftPairs[static_cast<int>(i)] = "its rotation could not be written";
        continue;
      }
      ++slicesWrittenFromRestart;
      logLine("Slice " + std::to_string(moving) + ": the rotation angle and centre of the restart file were written");
      continue;
    }
    // Another run's turn: never undone.
    left << "it holds a turn of " << angle << " rad about (" << centre[0] << ", " << centre[1]
         << "), neither the import's 0 nor the restart file '" << restartFile << "''s " << record->rotation
         << " rad; another run registered it";
    logLine(left.str());
    leftPairs[static_cast<int>(i)] = left.str();
  }
}

int Swivelfit::writeRotationData(std::shared_ptr<SwivelfitData> data)
{
  if (debug)
  {
    std::ostringstream s;
    s << "Updating Rotation Information for Slice " << data->movingSlice;
    logLine(s.str());
  }
  VLNSliceInfo::Pointer info = data->movingSliceInfo;
  if (!info || !dataFile) { return -1; }
  info->setCenterOfRotation(static_cast<float>(data->centerOfRotation[0]),
                            static_cast<float>(data->centerOfRotation[1]));
  info->setRotationAngleRadians(static_cast<float>(data->rotation));
  {
    std::ostringstream s;
    s << "Slice " << data->movingSlice << " Rotation Values;";
    logLine(s.str());
  }
  {
    std::ostringstream s;
    s << "   Center: " << data->centerOfRotation[0] << ", " << data->centerOfRotation[1] << "   @ "
      << data->rotation << " rads";
    logLine(s.str());
  }
  // The shift found goes to the restart file only, and the export does not
  // apply it: a slice that lies a pixel or more off is said, so that it can
  // be moved into place by hand.
  bool shifted = false;
  {
    float scale[2] = {0.0f, 0.0f};
    info->getScaleFactor(scale);
    const double pixel[2] = {data->scaling > 0.0 ? data->scaling : static_cast<double>(scale[0]),
                             data->scalingY > 0.0 ? data->scalingY : static_cast<double>(scale[1])};
    const double px[2] = {data->translations[0] / pixel[0], data->translations[1] / pixel[1]};
    const double length = std::hypot(px[0], px[1]);
    if (std::isfinite(length) && length >= 1.0)
    {
      std::ostringstream s;
      s.setf(std::ios::fixed);
      s.precision(2);
      s << "   Shift: " << px[0] << ", " << px[1] << " px (";
      s.precision(3);
      s << data->translations[0] << ", " << data->translations[1] << " microns) against slice " << data->fixedSlice
        << "; the export does not move the slice";
      logLine(s.str());
      shifted = true;
    }
  }
  const int written = VLNSliceInfo::WriteSliceMetaData(dataFile->getFileId(), sliceGroupPath(info->sliceNumber), info);
  if (written >= 0 && shifted) { shiftedSlices.insert(data->movingSlice); }
  return written;
}

namespace
{
// Why a done record's results cannot be written into the archive, or "": a
// finite angle within the registration's bound, a finite centre and translation.
std::string unusableResult(const SwivelfitData& record)
{
  const struct
  {
    const char* name;
    double value;
  } values[] = {{"rotation", record.rotation},
                {"rotation centre x", record.centerOfRotation[0]},
                {"rotation centre y", record.centerOfRotation[1]},
                {"translation x", record.translations[0]},
                {"translation y", record.translations[1]}};
  for (const auto& v : values)
  {
    const bool angle = &v == &values[0];
    if (angle ? SwivelfitRegistration::isAcceptedAngle(v.value) : std::isfinite(v.value)) { continue; }
    std::ostringstream s;
    if (angle)
    {
      const std::pair<std::string, std::string> texts = VLNNumbersApart(v.value, SwivelfitRegistration::MaximumAngle);
      s << v.name << ": " << texts.first << " in the restart file, not a finite angle of magnitude below "
        << texts.second << " rad";
    }
    else
    {
      s.precision(9);
      s << v.name << ": " << v.value << " in the restart file, not a finite number";
    }
    return s.str();
  }
  return std::string();
}
} // namespace

std::string Swivelfit::restartRecordMismatch()
{
  for (int64_t i = sliceStart; i < sliceEnd; ++i)
  {
    SwivelfitData::Pointer record = table->findSwivelfitData(static_cast<int>(i));
    // Only pairs taken as done are used as they stand; the others are read
    // and registered afresh.
    if (!record || record->complete != 1) { continue; }
    std::ostringstream pair;
    pair << "its record of slice pair " << record->fixedSlice << "/" << record->movingSlice;
    const std::string unusable = unusableResult(*record);
    if (!unusable.empty()) { return VLNRestartFileRefusal(restartFile, pair.str(), unusable); }
    // The archive's values, read as the worker's mosaic loading reads them.
    SwivelfitData now = *record;
    now.fixedSliceInfo.reset(new VLNSliceInfo);
    now.fixedSliceInfo->sliceNumber = record->fixedSlice;
    now.movingSliceInfo.reset(new VLNSliceInfo);
    now.movingSliceInfo->sliceNumber = record->movingSlice;
    float origin[2] = {0.0f, 0.0f};
    float size[2] = {0.0f, 0.0f};
    std::string why;
    if (readPairGeometry(now, origin, size, &why) < 0)
    {
      return VLNRestartFileRefusal(restartFile, pair.str(), "the archive gives no mosaics for these slices: " + why);
    }
    std::vector<VLNRestartValue> values = VLNRestartPairPositions("mosaic origin", record->fixedOrigin, now.fixedOrigin,
                                                                  record->movingOrigin, now.movingOrigin);
    values.insert(values.end(), {{"scaling", record->scaling, now.scaling},
                                 {"mosaic width", static_cast<double>(record->intersectedImageWidth),
                                  static_cast<double>(now.intersectedImageWidth)},
                                 {"mosaic height", static_cast<double>(record->intersectedImageHeight),
                                  static_cast<double>(now.intersectedImageHeight)}});
    const std::string differs = VLNRestartRecordRefusal(restartFile, pair.str(), values);
    if (!differs.empty()) { return differs; }
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Pair table building and resumption

bool Swivelfit::clampedRange(int& first, int& last, VLNSliceRange::EndRule rule)
{
  int archiveFirst = 0, archiveLast = 0;
  if (!archiveSlices(archiveFirst, archiveLast)) { return false; }
  VLNSliceRange::clamp(sliceStart, sliceEnd, archiveFirst, archiveLast, rule, first, last);
  return true;
}

std::shared_ptr<SwivelfitTable> Swivelfit::initSwivelfitTable()
{
  if (debug) { logLine("Swivelfit::initSwivelfitTable"); }
  int first = 0, last = 0;
  if (!clampedRange(first, last, VLNSliceRange::EndRule::FromFirst))
  {
    logLine("Swivelfit::initSwivelfitTable - The archive's data model has no slice dimension.");
    return SwivelfitTable::Pointer();
  }
  VLNRestartTableStart<SwivelfitTable> start;
  // Only a file the owner named is resumed from; without a name the table is
  // made afresh and kept in the default file beside the archive.
  start.readFrom = restartFile;
  if (restartFile.empty()) { restartFile = DefaultRestartFileName(inputFile); }
  start.saveTo = restartFile;
  start.readingLine = "Initializing SwivelfitTable from file: " + start.readFrom;
  start.newTableLine = "Initializing NEW SwivelfitTable File: " + restartFile;
  start.trace = [this](const std::string& line) {
    if (debug) { logLine(line); }
  };
  start.recordSize = SwivelfitData::RecordSize;
  start.log = [this](const std::string& line) { logLine(line); };
  start.read = [](const std::string& path) { return SwivelfitTable::ReadFromFile(path); };
  start.fill = [&](const SwivelfitTable::Pointer& read) {
    int minSlice = 0, maxSlice = 0;
    read->getMinMaxSlice(minSlice, maxSlice);
    // Pairs stored outside the range widen the key span, so also look for
    // gaps inside it: a pair of the range without a record would never run.
    bool missing = first < minSlice || last > maxSlice;
    for (int i = first; i < last && !missing; ++i) { missing = !read->findSwivelfitData(i); }
    if (missing) { updateRegistrationTable(dataFile, read); }
  };
  start.create = [this] { return createNewRegistrationTable(dataFile); };
  start.records = [](const SwivelfitTable& t) { return t.recordCount(); };
  return VLNStartRestartTable(start, restartRefusal, &tableAsStored);
}

std::shared_ptr<SwivelfitTable> Swivelfit::createNewRegistrationTable(std::shared_ptr<IDataFile> file)
{
  if (debug) { logLine("Swivelfit::createNewRegistrationTable()"); }
  SwivelfitTable::Pointer none;
  int first = 0, last = 0;
  if (!file || !clampedRange(first, last, VLNSliceRange::EndRule::PastFirst)) { return none; }
  const hid_t fileId = file->getFileId();
  if (fileId < 0)
  {
    logLine("--FileId was Negative.");
    return none;
  }
  if (!file->getDataModel()->getDataRecordByPath(recordName, IDataRecordPtr()))
  {
    logLine("--DataRecord::Pointer was NULL for _dataRecordName='" + recordName + "'");
    return none;
  }
  SwivelfitTable::Pointer result(new SwivelfitTable);
  // A slice the archive lacks leaves its pairs to the run, which names it and
  // counts them as not aligned; the other pairs are registered.
  for (int i : pairsOfHeldSlices(file, first, last))
  {
    SwivelfitData::Pointer record(new SwivelfitData);
    record->fixedSlice = i;
    record->movingSlice = i + 1;
    result->addSwivelfitData(i, record);
  }
  return result;
}

void Swivelfit::updateRegistrationTable(std::shared_ptr<IDataFile> file,
                                        std::shared_ptr<SwivelfitTable> target)
{
  if (debug) { logLine("Swivelfit::updateRegistrationTable()"); }
  int first = 0, last = 0;
  if (!file || !target || !clampedRange(first, last, VLNSliceRange::EndRule::PastFirst)) { return; }
  const hid_t fileId = file->getFileId();
  if (fileId < 0)
  {
    logLine("Error: Swivelfit::updateRegistrationTable --FileId was Negative.");
    return;
  }
  if (!file->getDataModel()->getDataRecordByPath(recordName, IDataRecordPtr()))
  {
    logLine("Error: Swivelfit::updateRegistrationTable --DataRecord was NULL");
    return;
  }
  for (int i : pairsOfHeldSlices(file, first, last))
  {
    if (!target->findSwivelfitData(i))
    {
      SwivelfitData::Pointer record(new SwivelfitData);
      record->fixedSlice = i;
      record->movingSlice = i + 1;
      target->addSwivelfitData(i, record);
    }
  }
}

std::vector<int> Swivelfit::pairsOfHeldSlices(std::shared_ptr<IDataFile> file, int first, int last)
{
  std::vector<int> pairs;
  if (!file || first >= last) { return pairs; }
  std::string root = file->getDataModel()->getDataRoot();
  while (!root.empty() && root.back() == '/') { root.pop_back(); }
  const int64_t count = static_cast<int64_t>(last) - first + 1;
  for (int64_t slice : VLNSliceInfo::HeldTileIndices(file->getFileId(), "/" + root, first, count))
  {
    // Ascending, so a slice's pair before it is added before its own.
    if (slice > first && (pairs.empty() || pairs.back() != slice - 1)) { pairs.push_back(static_cast<int>(slice - 1)); }
    if (slice < last) { pairs.push_back(static_cast<int>(slice)); }
  }
  return pairs;
}

// ---------------------------------------------------------------------------
// Slice mosaic loading for a pair

int Swivelfit::readSliceInfo(std::shared_ptr<VLNSliceInfo> info)
{
  const hid_t fileId = dataFile->getFileId();
  if (fileId < 0)
  {
    logLine("--FileId was Negative.");
    return -1;
  }
  if (!dataFile->getDataModel()->getDataRecordByPath(recordName, IDataRecordPtr()))
  {
    logLine("--DataRecord was NULL");
    return -1;
  }
  int err = VLNSliceInfo::ReadMinimalSliceInfo(fileId, sliceGroupPath(info->sliceNumber), info);
  if (err < 0) { return -4; }
  return err;
}

namespace
{
// The frame with each edge moved in past the band that a crop at import took
// off every tile, and a pixel further, so that no mosaic edge is left black.
// A frame without such a band of a pixel or more is the frame itself.
VLNFrame::Pointer coveredPart(const VLNFrame::Pointer& frame, const float band[2], const float scale[2])
{
  float edges[4] = {frame->origin[0], frame->origin[1], frame->oppositeOrigin[0], frame->oppositeOrigin[1]};
  bool moved = false;
  for (int k = 0; k < 2; ++k)
  {
    if (!(static_cast<double>(band[k]) >= scale[k])) { continue; }
    const double inset = static_cast<double>(band[k]) + scale[k];
    edges[k] = static_cast<float>(edges[k] + inset);
    edges[k + 2] = static_cast<float>(edges[k + 2] - inset);
    moved = true;
  }
  return moved ? VLNFrame::New(edges[0], edges[1], edges[2], edges[3]) : frame;
}
} // namespace

std::string Swivelfit::sliceProblem(VLNSliceInfo& info, float band[2])
{
  band[0] = band[1] = 0.0f;
  // The checks and words of the export, which makes the pair's mosaics.
  IDataModelPtr model = dataFile->getDataModel();
  IDataRecordPtr record = model->getDataRecordByPath(recordName, IDataRecordPtr());
  VLNSliceInfo::Pointer checked = VLNSliceInfo::New();
  checked->sliceNumber = info.sliceNumber;
  std::vector<VLNSliceChecks::TileFacts> tiles;
  const std::string problem = VLNSliceChecks::unusableSlice(dataFile->getFileId(), sliceGroupPath(info.sliceNumber),
                                                            model, record, checked, &tiles);
  if (!problem.empty() || tiles.empty()) { return problem; }
  // The import puts the frame's corner half a microscope tile before tile 0's
  // centre, and keeps the tile centred there when it crops; the tile alignment
  // keeps tile 0 where it is, and a slice moved by hand moves its frame and tiles
  // together. The stored image's half then falls short of that by the band the
  // crop took off each side: 0 but for float error when nothing was cut, also
  // after a resize.
  const VLNSliceChecks::TileFacts& first = tiles.front();
  float scale[2] = {0.0f, 0.0f};
  info.getScaleFactor(scale);
  float corner[2] = {0.0f, 0.0f};
  info.getVLNFrame()->getOrigin(corner);
  const double stored[2] = {static_cast<double>(first.width), static_cast<double>(first.height)};
  const double centre[2] = {first.u, first.v};
  for (int k = 0; k < 2; ++k)
  {
    const double cut = (centre[k] - corner[k]) - stored[k] * scale[k] / 2.0;
    band[k] = std::isfinite(cut) && cut > 0.0 ? static_cast<float>(cut) : 0.0f;
  }
  return std::string();
}

int Swivelfit::readPairGeometry(SwivelfitData& data, float origin[2], float size[2], std::string* why)
{
  std::ostringstream pair;
  pair << "Swivelfit::readImageData - Slices " << data.fixedSlice << "/" << data.movingSlice << ": ";
  auto refuse = [&](int status, const std::string& reason) {
    // HDF5 keeps a failed read's error stack per thread and does not free it
    // when a worker thread ends.
    H5Eclear2(H5E_DEFAULT);
    if (why) { *why = reason; }
    return status;
  };

  if (!data.fixedSliceInfo || !data.movingSliceInfo || !dataFile)
  {
    logLine(pair.str() + "no slice records to fill.");
    return refuse(-1, "no slice records to fill");
  }
  VLNSliceInfo::Pointer infos[2] = {data.fixedSliceInfo, data.movingSliceInfo};
  for (VLNSliceInfo::Pointer& info : infos)
  {
    if (!VLNSliceChecks::isInArchive(dataFile->getFileId(), sliceGroupPath(info->sliceNumber)))
    {
      nameSlice(info->sliceNumber, VLNSliceChecks::notInArchive(info->sliceNumber));
      return refuse(-1, "slice " + std::to_string(info->sliceNumber) + " is not in the archive");
    }
  }
  if (readSliceInfo(data.fixedSliceInfo) < 0 || readSliceInfo(data.movingSliceInfo) < 0)
  {
    logLine(pair.str() + "the slice metadata could not be read.");
    return refuse(-1, "the slice metadata could not be read");
  }
  // Each slice's frame less the bands a crop left without pixels: both
  // mosaics would show the same unturned black there, and the registration
  // would match the bands instead of the slices.
  VLNFrame::Pointer frames[2];
  float scales[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
  for (int k = 0; k < 2; ++k)
  {
    float band[2] = {0.0f, 0.0f};
    const std::string problem = sliceProblem(*infos[k], band);
    if (!problem.empty())
    {
      // Named once in full; each of its pairs says it in short.
      nameSlice(infos[k]->sliceNumber, problem);
      return refuse(-2, "slice " + std::to_string(infos[k]->sliceNumber) + " cannot be used");
    }
    infos[k]->getScaleFactor(scales[k]);
    frames[k] = coveredPart(infos[k]->getVLNFrame(), band, scales[k]);
  }
  const float* s = scales[0];
  // Each axis by its own pixel size: the mosaics are made so.
  data.scaling = s[0];
  data.scalingY = s[1];

  VLNFrame::Pointer overlap = frames[0]->getIntersection(frames[1]);
  if (!overlap)
  {
    logLine(pair.str() + "the two slice frames do not overlap.");
    return refuse(-3, "the two slice frames do not overlap");
  }
  overlap->getOrigin(origin);
  overlap->getSize(size);
  data.setFixedOrigin(origin);
  data.setMovingOrigin(origin);
  // The mosaic engine sizes the mosaic by the same call on the same values,
  // so that the two cannot differ by a pixel.
  int64_t pixels[2] = {0, 0};
  const bool counted =
      VLNPixelGrid::pixelCount(size[0], s[0], pixels[0]) && VLNPixelGrid::pixelCount(size[1], s[1], pixels[1]);
  const int64_t most = std::numeric_limits<int32_t>::max();
  if (!counted || pixels[0] < 1 || pixels[1] < 1 || pixels[0] > most || pixels[1] > most)
  {
    data.intersectedImageWidth = 0;
    data.intersectedImageHeight = 0;
    logLine(pair.str() + "the two slice frames share less than one pixel.");
    return refuse(-3, "the two slice frames share less than one pixel");
  }
  data.intersectedImageWidth = static_cast<int32_t>(pixels[0]);
  data.intersectedImageHeight = static_cast<int32_t>(pixels[1]);
  return 0;
}

int Swivelfit::readImageData(std::shared_ptr<SwivelfitData> data, uint8_t*& fixedBuffer,
                             uint8_t*& movingBuffer)
{
  std::lock_guard<std::mutex> lock(mutex);
  fixedBuffer = nullptr;
  movingBuffer = nullptr;
  // The overlap of the two slice frames, in microns: where both mosaics are made.
  float o[2] = {0.0f, 0.0f};
  float z[2] = {0.0f, 0.0f};
  std::string why;
  const int geometry = readPairGeometry(*data, o, z, &why);
  if (geometry < 0)
  {
    pairNotAligned(*data, why);
    return geometry;
  }
  std::ostringstream pair;
  pair << "Swivelfit::readImageData - Slices " << data->fixedSlice << "/" << data->movingSlice << ": ";
  // The tile alignment's restart file names its pairs left at the stage
  // offset; without it (or besides it) the slice's own seams show them.
  for (int slice : {data->fixedSlice, data->movingSlice})
  {
    std::string sheared = tilesLeftAtStage(slice);
    if (sheared.empty()) { sheared = seamsApart(slice); }
    if (sheared.empty()) { continue; }
    nameSlice(slice, sheared);
    pairNotAligned(*data, "slice " + std::to_string(slice) + " cannot be registered");
    return -2;
  }

  VLNMosaicExportProperties::Pointer props(new VLNMosaicExportProperties);
  props->sliceNumber = data->fixedSlice;
  props->dataRecordName = recordName;
  props->verbose = 0;
  // Tiles where their aligned positions say, to a fraction of a pixel: two
  // tiles truncated a pixel apart inside one mosaic are a shear that reads as a turn.
  props->subPixelPlacement = true;
  // Tiles of one brightness: seams of exposure or shading fixed to the tile
  // grid in both mosaics hold the turn toward zero.
  props->levelTiles = true;
  props->setVoiOrigin(o);
  props->setVoiSize(z);

  // A mosaic is only handed on when it has exactly the recorded size: the
  // worker wraps both buffers with that size.
  auto takeBuffer = [&](VLNMosaic::Pointer mosaic) -> uint8_t* {
    if (!mosaic || !mosaic->getImageBuffer()) { return nullptr; }
    if (mosaic->imagePixelSize[0] != data->intersectedImageWidth ||
        mosaic->imagePixelSize[1] != data->intersectedImageHeight)
    {
      return nullptr;
    }
    uint8_t* buffer = mosaic->getImageBuffer();
    mosaic->manageMemory = false;
    return buffer;
  };

  uint8_t* fixedPixels = takeBuffer(Panoprint::ExportMosaic(props, dataFile));
  if (!fixedPixels)
  {
    logLine(pair.str() + "the mosaic of the fixed slice could not be assembled.");
    pairNotAligned(*data, "the mosaic of slice " + std::to_string(data->fixedSlice) + " could not be assembled");
    return -4;
  }
  props->sliceNumber = data->movingSlice;
  uint8_t* movingPixels = takeBuffer(Panoprint::ExportMosaic(props, dataFile));
  if (!movingPixels)
  {
    delete[] fixedPixels;
    logLine(pair.str() + "the mosaic of the moving slice could not be assembled.");
    pairNotAligned(*data, "the mosaic of slice " + std::to_string(data->movingSlice) + " could not be assembled");
    return -4;
  }
  fixedBuffer = fixedPixels;
  movingBuffer = movingPixels;
  return 0;
}

int Swivelfit::getImageInfo(hid_t fileId, const std::string& datasetPath, uint64_t* width,
                            uint64_t* height, uint64_t* planes, std::string& interlace,
                            int64_t* palettes, std::string& subclass)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (H5Image::H5IMget_image_info(fileId, datasetPath, width, height, planes, interlace, palettes) < 0)
  {
    return -1;
  }
  return H5Lite::readStringAttribute(fileId, datasetPath, "IMAGE_SUBCLASS", subclass);
}
