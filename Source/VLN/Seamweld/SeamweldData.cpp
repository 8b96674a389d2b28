// Tile-pair record and the restart table of the tile alignment.
#include "VLN/Seamweld/SeamweldData.h"

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXFileWriter64.h"
#include "DVX/DVXLogger.h"
#include "VLN/SliceModel/VLNRestartFile.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

namespace
{

template <typename T>
bool putValue(std::ostream& out, const T& value)
{
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
  return !out.fail();
}

// Reads one value only when the stream has one more byte to give; a short
// read or a failed stream ends the record (a truncated file must not loop).
template <typename T>
bool getValue(std::istream& in, T& value)
{
  if (!in.good() || in.peek() == std::char_traits<char>::eof()) { return false; }
  T tmp;
  in.read(reinterpret_cast<char*>(&tmp), sizeof(T));
  if (in.gcount() != static_cast<std::streamsize>(sizeof(T))) { return false; }
  value = tmp;
  return true;
}

template <typename T>
void swapValue(T& value)
{
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  std::reverse(p, p + sizeof(T));
}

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
  std::ostream& out = writer.getOutputStream();
  if (!putValue(out, slice)) { return -1; }
  if (!putValue(out, fixedTile)) { return -1; }
  if (!putValue(out, movingTile)) { return -1; }
  if (!putValue(out, bestValue)) { return -1; }
  if (!putValue(out, iterations)) { return -1; }
  if (!putValue(out, translation[0])) { return -1; }
  if (!putValue(out, translation[1])) { return -1; }
  if (!putValue(out, fixedOrigin[0])) { return -1; }
  if (!putValue(out, fixedOrigin[1])) { return -1; }
  if (!putValue(out, movingOrigin[0])) { return -1; }
  if (!putValue(out, movingOrigin[1])) { return -1; }
  if (!putValue(out, spacing)) { return -1; }
  if (!putValue(out, width)) { return -1; }
  if (!putValue(out, height)) { return -1; }
  if (!putValue(out, components)) { return -1; }
  if (!putValue(out, complete)) { return -1; }
  return 1;
}

int SeamweldData::readFromFile(DVXFileReader64& reader, bool swap)
{
  std::istream& in = reader.getInputStream();
  if (!getValue(in, slice)) { return -1; }
  if (!getValue(in, fixedTile)) { return -1; }
  if (!getValue(in, movingTile)) { return -1; }
  if (!getValue(in, bestValue)) { return -1; }
  if (!getValue(in, iterations)) { return -1; }
  if (!getValue(in, translation[0])) { return -1; }
  if (!getValue(in, translation[1])) { return -1; }
  if (!getValue(in, fixedOrigin[0])) { return -1; }
  if (!getValue(in, fixedOrigin[1])) { return -1; }
  if (!getValue(in, movingOrigin[0])) { return -1; }
  if (!getValue(in, movingOrigin[1])) { return -1; }
  if (!getValue(in, spacing)) { return -1; }
  if (!getValue(in, width)) { return -1; }
  if (!getValue(in, height)) { return -1; }
  if (!getValue(in, components)) { return -1; }
  if (!getValue(in, complete)) { return -1; }
  if (swap)
  {
    swapValue(slice);
    swapValue(fixedTile);
    swapValue(movingTile);
    swapValue(bestValue);
    swapValue(iterations);
    swapValue(translation[0]);
    swapValue(translation[1]);
    swapValue(fixedOrigin[0]);
    swapValue(fixedOrigin[1]);
    swapValue(movingOrigin[0]);
    swapValue(movingOrigin[1]);
    swapValue(spacing);
    swapValue(width);
    swapValue(height);
    swapValue(components);
    swapValue(complete);
  }
  return 1;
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

int SeamweldTable::getTotalNumberOfTiles()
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
  DVXFileReader64 reader(path);
  if (!reader.initReader())
  {
    logLine("Error initializing file for SeamweldTable from file '" + path + "'");
    return Pointer();
  }
  std::istream& in = reader.getInputStream();
  bool swap = false;
  if (in.peek() != std::char_traits<char>::eof())
  {
    char tag[4] = {0, 0, 0, 0};
    in.read(tag, 4);
    swap = std::memcmp(tag, "LITE", 4) != 0;
  }
  const int64_t size = static_cast<int64_t>(DVXFileSystemPath::fileSize(path));
  // Identity fields (slice, fixed and moving tile) come first in a record.
  const std::streamoff identityBytes = 12;
  while (in.good())
  {
    const std::streamoff start = in.tellg();
    if (start < 0 || start >= size) { break; }
    SeamweldData::Pointer record = SeamweldData::New();
    const int status = record->readFromFile(reader, swap);
    if (status != 1)
    {
      // A record cut short: keep it only when its identity was read whole,
      // as a pair still to do, so that the next run registers it again.
      if (size - start < identityBytes) { break; }
      if (swap)
      {
        swapValue(record->slice);
        swapValue(record->fixedTile);
        swapValue(record->movingTile);
      }
      SeamweldData::Pointer partial = SeamweldData::New();
      partial->slice = record->slice;
      partial->fixedTile = record->fixedTile;
      partial->movingTile = record->movingTile;
      record = partial;
      record->complete = 0;
    }
    PairListPointer& list = table->slices[record->slice];
    if (!list) { list = std::make_shared<PairList>(); }
    list->push_back(record);
    if (status != 1) { break; }
  }
  return table;
}
