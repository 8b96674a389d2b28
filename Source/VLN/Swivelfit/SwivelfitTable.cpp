// Pair table of the rotation registration and the rotation restart file.
#include "VLN/Swivelfit/SwivelfitTable.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "DVX/DVXFileReader64.h"
#include "DVX/DVXFileSystemPath.h"
#include "DVX/DVXFileWriter64.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/ZeissMetaData/VLNLogTime.h"

namespace
{
const char kNativeTag[4] = {'L', 'I', 'T', 'E'};

void printLine(const std::string& text)
{
  std::ostringstream s;
  s << logTime() << text << "\n";
  std::cout << s.str();
  std::cout.flush();
}
} // namespace

SwivelfitTable::SwivelfitTable() = default;

SwivelfitTable::~SwivelfitTable() = default;

void SwivelfitTable::addSwivelfitData(int fixedSlice, SwivelfitData::Pointer record)
{
  table[fixedSlice] = record;
}

SwivelfitData::Pointer SwivelfitTable::getSwivelfitData(int fixedSlice)
{
  return table[fixedSlice];
}

SwivelfitData::Pointer SwivelfitTable::findSwivelfitData(int fixedSlice) const
{
  MapType::const_iterator it = table.find(fixedSlice);
  if (it == table.end()) { return SwivelfitData::Pointer(); }
  return it->second;
}

void SwivelfitTable::getMinMaxSlice(int& min, int& max) const
{
  uint32_t lo = 0xFFFFFFFFu;
  uint32_t hi = 0;
  for (MapType::const_iterator it = table.begin(); it != table.end(); ++it)
  {
    uint32_t key = static_cast<uint32_t>(it->first);
    if (key < lo) { lo = key; }
    if (key > hi) { hi = key; }
  }
  min = static_cast<int>(lo);
  max = static_cast<int>(hi);
}

void SwivelfitTable::printTable(std::ostream& out, const std::string& separator)
{
  SwivelfitData::PrintAsciiHeader(out, separator);
  for (MapType::const_iterator it = table.begin(); it != table.end(); ++it)
  {
    if (it->second) { it->second->print(out, separator); }
  }
}

int SwivelfitTable::writeToAsciiFile(const std::string& path, const std::string& separator)
{
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
  if (!out.is_open())
  {
    printLine("Error - Could not open output file");
    return -1;
  }
  printTable(out, separator);
  return 1;
}

int SwivelfitTable::writeToFile(const std::string& path)
{
  std::string why;
  return writeToFile(path, why);
}

int SwivelfitTable::writeToFile(const std::string& path, std::string& why)
{
  why.clear();
  if (path.empty()) { return -2; }
  // The file is replaced whole: a save that fails leaves the one before.
  int result = 1;
  const bool saved = VLNReplaceFile(path, [&](DVXFileWriter64& writer) {
    std::ostream& out = writer.getOutputStream();
    out.write(kNativeTag, 4);
    for (MapType::const_iterator it = table.begin(); it != table.end(); ++it)
    {
      if (!it->second) { continue; }
      result = it->second->writeToFile(writer);
      if (result < 0) { return false; }
    }
    return out.good();
  }, why);
  if (!saved)
  {
    printLine("Error Writing SwivelfitTable to file '" + path + "' (" + why + ")");
    return -1;
  }
  return result;
}

SwivelfitTable::Pointer SwivelfitTable::ReadFromFile(const std::string& path)
{
  Pointer result(new SwivelfitTable);
  // Whole records only: the pair of a record cut short is added again as to
  // do by the run, which builds every pair of its range that the table lacks.
  const bool opened = VLNReadRestartRecords(path, SwivelfitData::RecordSize, [&](const char* bytes, bool swap) {
    SwivelfitData::Pointer record(new SwivelfitData);
    VLNRecordReader reader(bytes, SwivelfitData::RecordSize, swap);
    record->fields(reader);
    result->table[record->fixedSlice] = record;
  });
  if (!opened)
  {
    printLine("Error initializing file for SwivelfitTable from file '" + path + "'");
    return Pointer();
  }
  return result;
}
