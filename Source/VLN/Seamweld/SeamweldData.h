// Job record of one pair of neighbouring tiles and the table of those records
// per slice, which is also the restart file of the tile alignment: the tag
// "LITE" followed by one 92-byte record per pair, in the machine's byte order.
#ifndef VLN_SEAMWELD_SEAMWELDDATA_H
#define VLN_SEAMWELD_SEAMWELDDATA_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLN/Alignment/VLNTilePlacement.h"

class DVXFileWriter64;
class DVXFileReader64;

// The record's fields and their file order are VLNTilePairRecord's, which the
// programs after the tile alignment read too.
class SeamweldData : public VLNTilePairRecord
{
public:
  typedef std::shared_ptr<SeamweldData> Pointer;

  SeamweldData() = default;
  virtual ~SeamweldData() = default;
  virtual std::string getNameOfClass() const { return "SeamweldData"; }

  static Pointer New() { return Pointer(new SeamweldData); }

  // Every member back to its initial value; 0.
  int initValues();

  // The 16 values in record order; 1, or -1 as soon as the stream fails.
  int writeToFile(DVXFileWriter64& writer);
  // A whole record, byte-swapped when swap is set: 1; -1 when the stream ends
  // (or fails) inside it, the record left as it was.
  int readFromFile(DVXFileReader64& reader, bool swap);
  // Microns per pixel in y, read from the slice with each tile; the record's file
  // form has no field for it, so a record read back holds 0 until its tiles are read.
  double spacingY = 0.0;
};

class SeamweldTable
{
public:
  typedef std::shared_ptr<SeamweldTable> Pointer;
  typedef std::vector<SeamweldData::Pointer> PairList;
  typedef std::shared_ptr<PairList> PairListPointer;

  SeamweldTable() = default;
  virtual ~SeamweldTable() = default;
  SeamweldTable(const SeamweldTable&) = delete;
  SeamweldTable& operator=(const SeamweldTable&) = delete;
  virtual std::string getNameOfClass() const { return "SeamweldTable"; }

  static Pointer New() { return Pointer(new SeamweldTable); }

  // Stores the list as the slice's entry, replacing an earlier one.
  void addSliceStitchData(int slice, PairListPointer list);
  // The slice's list; a slice without an entry gets one holding an empty
  // pointer, which is returned.
  PairListPointer getSliceStitchData(int slice);
  // Smallest and largest slice key compared as unsigned values: -1 and 0 for
  // an empty table.
  void getMinMaxSlice(int& min, int& max);
  int getTotalNumberOfTiles() const;

  // Replaces the file whole (written beside it, then renamed), so that a save
  // that fails leaves the file that stood there. -2 for an empty path, -1
  // when the file cannot be written (then why says why; the line "Error
  // Writing SeamweldTable to file '<path>' (<why>)" is logged) or no record
  // was written, else the last record's result.
  int writeToFile(const std::string& path);
  int writeToFile(const std::string& path, std::string& why);
  // The file's whole records, each under its slice in file order (the bytes
  // of a record cut short are not read); empty when the file cannot be opened.
  static Pointer ReadFromFile(const std::string& path);

private:
  std::map<int32_t, PairListPointer> slices;
};

#endif
