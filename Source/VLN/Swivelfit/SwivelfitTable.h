// The pair table of a rotation registration run: one SwivelfitData per fixed
// slice, saved as the rotation restart file (the tag, then one 108-byte record
// per pair in ascending fixed slice) and readable as a text table.
#ifndef VLN_SWIVELFIT_SWIVELFITTABLE_H
#define VLN_SWIVELFIT_SWIVELFITTABLE_H

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "VLN/Alignment/VLNRestartTable.h"
#include "VLN/Swivelfit/SwivelfitData.h"

// What the rotation registration's table keeps per fixed slice and how it
// says its errors (VLNRestartTable): one record per fixed slice (a later
// record read for the same slice wins), straight to standard output.
struct SwivelfitTableForm
{
  typedef SwivelfitData Record;
  static constexpr bool ListPerKey = false;
  static constexpr const char* Name = "SwivelfitTable";
  // A table without records writes the tag alone and returns 1.
  static constexpr int EmptyResult = 1;
  static int keyOf(const SwivelfitData& record) { return record.fixedSlice; }
  static void say(const std::string& line);
};

class SwivelfitTable : public VLNRestartTable<SwivelfitTable, SwivelfitTableForm>
{
public:
  SwivelfitTable() = default;
  virtual std::string getNameOfClass() const { return "SwivelfitTable"; }

  // Stores record under fixedSlice, replacing an earlier one.
  void addSwivelfitData(int fixedSlice, SwivelfitData::Pointer record) { put(fixedSlice, record); }
  // The record of fixedSlice; for a slice without an entry an entry holding an
  // empty pointer is added first and that empty pointer returned.
  SwivelfitData::Pointer getSwivelfitData(int fixedSlice) { return entryOf(fixedSlice); }
  // The record of fixedSlice or an empty pointer; never changes the map, so it
  // may be called while workers save the table.
  SwivelfitData::Pointer findSwivelfitData(int fixedSlice) const { return find(fixedSlice); }

  void printTable(std::ostream& out, const std::string& separator);
  // 1, or -1 when the file cannot be opened.
  int writeToAsciiFile(const std::string& path, const std::string& separator);
};

#endif
