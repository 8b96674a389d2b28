/* The pair table of an alignment run, which is also its restart file: the
 * records filed by key (the slice of a tile pair, the fixed slice of a slice
 * pair), saved as the tag and then every record in ascending key, each in the
 * machine's byte order (VLNRestartRecord.h), and read back up to the last
 * whole record. The tile alignment keeps a list of records per slice, the
 * rotation registration one record per fixed slice; each engine's table adds
 * the operations under the names its callers use.
 *
 * A Form says what differs between the two:
 *
 *   struct Form
 *   {
 *     typedef R Record;                // with writeToFile(DVXFileWriter64&) and fields()
 *     static const bool ListPerKey;    // a list of records per key, or one record
 *     static const char* const Name;   // the table in its two error lines
 *     static const int EmptyResult;    // what writing a table without records returns
 *     static int keyOf(const R&);      // the key a record read is filed under
 *     static void say(const std::string& line); // where those lines go
 *   };
 *
 * The table has no lock of its own: the engine calls it under its mutex. */
#ifndef VLN_ALIGNMENT_VLNRESTARTTABLE_H
#define VLN_ALIGNMENT_VLNRESTARTTABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "DVX/DVXFileWriter64.h"
#include "VLN/Alignment/VLNRestartFile.h"
#include "VLN/Alignment/VLNRestartRecord.h"
#include "VLN/ZeissMetaData/DVXSuiteConstants.h"

template <class Table, class Form>
class VLNRestartTable
{
public:
  typedef std::shared_ptr<Table> Pointer;
  typedef typename Form::Record Record;
  typedef std::shared_ptr<Record> RecordPointer;
  typedef std::vector<RecordPointer> PairList;
  typedef std::shared_ptr<PairList> PairListPointer;
  // What one key holds: its list of records, or its record.
  typedef std::conditional_t<Form::ListPerKey, PairListPointer, RecordPointer> Entry;
  typedef std::map<int, Entry> MapType;

  VLNRestartTable() = default;
  virtual ~VLNRestartTable() = default;
  VLNRestartTable(const VLNRestartTable&) = delete;
  VLNRestartTable& operator=(const VLNRestartTable&) = delete;

  // Smallest and largest key compared as unsigned 32-bit values: -1 and 0 for
  // an empty table.
  void getMinMaxSlice(int& min, int& max) const
  {
    uint32_t lo = 0xFFFFFFFFu;
    uint32_t hi = 0;
    for (const auto& entry : entries)
    {
      const uint32_t key = static_cast<uint32_t>(entry.first);
      if (key < lo) { lo = key; }
      if (key > hi) { hi = key; }
    }
    min = static_cast<int>(lo);
    max = static_cast<int>(hi);
  }

  // The records the table holds (an empty entry holds none).
  uint64_t recordCount() const
  {
    uint64_t count = 0;
    for (const auto& entry : entries)
    {
      if (!entry.second) { continue; }
      if constexpr (Form::ListPerKey) { count += entry.second->size(); }
      else { ++count; }
    }
    return count;
  }

  const MapType& getMap() const { return entries; }

  // The restart file, replaced whole (written beside it, then renamed), so
  // that a save that fails leaves the file that stood there. -2 for an empty
  // path; -1 when the file cannot be written (then why says why, and the line
  // "Error Writing <Name> to file '<path>' (<why>)" is said); else the last
  // record's result, or Form::EmptyResult when no record was written. Empty
  // entries are skipped.
  int writeToFile(const std::string& path)
  {
    std::string why;
    return writeToFile(path, why);
  }
  int writeToFile(const std::string& path, std::string& why)
  {
    why.clear();
    if (path.empty()) { return -2; }
    int result = Form::EmptyResult;
    const bool saved = VLNReplaceFile(path, [&](DVXFileWriter64& writer) {
      std::ostream& out = writer.getOutputStream();
      out.write(DVX::Endian::LITE_STR.data(), static_cast<std::streamsize>(DVX::Endian::LITE_STR.size()));
      for (const auto& entry : entries)
      {
        if (!entry.second) { continue; }
        if constexpr (Form::ListPerKey)
        {
          for (const RecordPointer& record : *entry.second)
          {
            result = record->writeToFile(writer);
            if (result < 0) { return false; }
          }
        }
        else
        {
          result = entry.second->writeToFile(writer);
          if (result < 0) { return false; }
        }
      }
      return out.good();
    }, why);
    if (!saved)
    {
      Form::say(std::string("Error Writing ") + Form::Name + " to file '" + path + "' (" + why + ")");
      return -1;
    }
    return result;
  }

  // A new table with the file's whole records, each filed under its key in
  // file order (appended to its key's list, or replacing the key's record);
  // an empty pointer, with the line "Error initializing file for <Name> from
  // file '<path>'" said, when the file cannot be opened. The pairs of a record
  // cut short are added again as to do by the run, which builds every pair of
  // its range that the table lacks.
  static Pointer ReadFromFile(const std::string& path)
  {
    Pointer table(new Table);
    MapType& filed = static_cast<VLNRestartTable&>(*table).entries;
    const bool opened = VLNReadRestartRecords(path, Record::RecordSize, [&](const char* bytes, bool swap) {
      RecordPointer record(new Record);
      VLNRecordReader reader(bytes, Record::RecordSize, swap);
      record->fields(reader);
      Entry& entry = filed[Form::keyOf(*record)];
      if constexpr (Form::ListPerKey)
      {
        if (!entry) { entry = std::make_shared<PairList>(); }
        entry->push_back(record);
      }
      else { entry = record; }
    });
    if (!opened)
    {
      Form::say(std::string("Error initializing file for ") + Form::Name + " from file '" + path + "'");
      return Pointer();
    }
    return table;
  }

protected:
  // Stores entry under key, replacing an earlier one.
  void put(int key, const Entry& entry) { entries[key] = entry; }
  // The key's entry; a key without one gets an empty entry first, which then
  // counts in getMinMaxSlice and is skipped by writeToFile.
  Entry& entryOf(int key) { return entries[key]; }
  // The key's entry or an empty one; never changes the map.
  Entry find(int key) const
  {
    const auto it = entries.find(key);
    return it == entries.end() ? Entry() : it->second;
  }

  MapType entries;
};

#endif
