// Tile-pair record and the restart table of the tile alignment.
#include "VLN/Seamweld/SeamweldData.h"

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXFileWriter64.h"
#include "DVX/DVXLogger.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

namespace
{

void logLine(const std::string& text)
{
  DVXLogger::instance()->writeLine(logTime() + text);
}

} // namespace

int SeamweldData::initValues()
{
  *this = SeamweldData();
  return 0;
}

int SeamweldData::writeToFile(DVXFileWriter64& writer)
{
  return VLNWriteRecord(writer.getOutputStream(), *this);
}

int SeamweldData::readFromFile(DVXFileReader64& reader, bool swap)
{
  return VLNReadRecord(reader.getInputStream(), *this, RecordSize, swap);
}

void SeamweldTable::addSliceStitchData(int slice, PairListPointer list)
{
  slices[slice] = list;
}

SeamweldTable::PairListPointer SeamweldTable::getSliceStitchData(int slice)
{
  // operator[] adds the empty entry for a slice the table does not hold.
  return slices[slice];
}

void SeamweldTable::getMinMaxSlice(int& min, int& max)
{
  uint32_t lo = 0xFFFFFFFFu;
  uint32_t hi = 0;
  for (const auto& entry : slices)
  {
    const uint32_t key = static_cast<uint32_t>(entry.first);
    lo = std::min(lo, key);
    hi = std::max(hi, key);
  }
  min = static_cast<int>(lo);
  max = static_cast<int>(hi);
}

int SeamweldTable::getTotalNumberOfTiles() const
{
  int count = 0;
  for (const auto& entry : slices)
  {
    if (entry.second) { count += static_cast<int>(entry.second->size()); }
  }
  return count;
}

int SeamweldTable::writeToFile(const std::string& path)
{
  std::string why;
  return writeToFile(path, why);
}

int SeamweldTable::writeToFile(const std::string& path, std::string& why)
{
  why.clear();
  if (path.empty()) { return -2; }
  // The file is replaced whole: a save that fails leaves the one before.
  int result = -1;
  const bool saved = VLNReplaceFile(path, [&](DVXFileWriter64& writer) {
    std::ostream& out = writer.getOutputStream();
    out.write("LITE", 4);
    for (const auto& entry : slices)
    {
      if (!entry.second) { continue; }
      for (const SeamweldData::Pointer& record : *entry.second)
      {
        result = record->writeToFile(writer);
        if (result < 0) { return false; }
      }
    }
    return out.good();
  }, why);
  if (!saved)
  {
    logLine("Error Writing SeamweldTable to file '" + path + "' (" + why + ")");
    return -1;
  }
  return result;
}

SeamweldTable::Pointer SeamweldTable::ReadFromFile(const std::string& path)
{
  Pointer table = New();
  // Whole records only: the pairs of a record cut short are added again as to
  // do by the run, which builds every pair of its slices that the table lacks.
  const bool opened = VLNReadRestartRecords(path, SeamweldData::RecordSize, [&](const char* bytes, bool swap) {
    SeamweldData::Pointer record = SeamweldData::New();
    VLNRecordReader reader(bytes, SeamweldData::RecordSize, swap);
    record->fields(reader);
    PairListPointer& list = table->slices[record->slice];
    if (!list) { list = std::make_shared<PairList>(); }
    list->push_back(record);
  });
  if (!opened)
  {
    logLine("Error initializing file for SeamweldTable from file '" + path + "'");
    return Pointer();
  }
  return table;
}
