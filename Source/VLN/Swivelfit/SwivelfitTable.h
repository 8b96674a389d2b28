// The pair table of a rotation registration run: one SwivelfitData per fixed
// slice, saved as the rotation restart file ("LITE", then one 108-byte record
// per pair in ascending fixed slice) and readable as a text table.
#ifndef VLN_SWIVELFIT_SWIVELFITTABLE_H
#define VLN_SWIVELFIT_SWIVELFITTABLE_H

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "VLN/Swivelfit/SwivelfitData.h"

class SwivelfitTable
{
public:
  typedef std::shared_ptr<SwivelfitTable> Pointer;
  typedef std::map<int, SwivelfitData::Pointer> MapType;

  SwivelfitTable();
  virtual std::string getNameOfClass() const { return "SwivelfitTable"; }
  virtual ~SwivelfitTable();

  SwivelfitTable(const SwivelfitTable&) = delete;
  SwivelfitTable& operator=(const SwivelfitTable&) = delete;

  // Stores record under fixedSlice, replacing an earlier one.
  void addSwivelfitData(int fixedSlice, SwivelfitData::Pointer record);
  // The record of fixedSlice; for a slice without an entry an entry holding an
  // empty pointer is added first and that empty pointer returned.
  SwivelfitData::Pointer getSwivelfitData(int fixedSlice);
  // The record of fixedSlice or an empty pointer; never changes the map, so it
  // may be called while workers save the table.
  SwivelfitData::Pointer findSwivelfitData(int fixedSlice) const;

  // Smallest and largest key compared as unsigned 32-bit values; an empty
  // table gives -1 and 0.
  void getMinMaxSlice(int& min, int& max) const;

  void printTable(std::ostream& out, const std::string& separator);
  // 1, or -1 when the file cannot be opened.
  int writeToAsciiFile(const std::string& path, const std::string& separator);

  // The restart file, replaced whole (written beside it, then renamed), so
  // that a save that fails leaves the file that stood there. 1 (also for a
  // table without records), -2 for an empty path, -1 when the file cannot be
  // written (then why says why, and the line "Error Writing SwivelfitTable to
  // file '<path>' (<why>)" goes to standard output).
  int writeToFile(const std::string& path);
  int writeToFile(const std::string& path, std::string& why);
  // A new table with every record under its fixedSlice (a later record for the
  // same slice wins), or an empty pointer when the file cannot be opened.
  // Reading stops at the end of the data; a record cut short is dropped.
  static Pointer ReadFromFile(const std::string& path);

  const MapType& getMap() const { return table; }

private:
  MapType table;
};

#endif
