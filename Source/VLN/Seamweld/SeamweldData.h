// Job record of one pair of neighbouring tiles and the table of those records
// per slice, which is also the restart file of the tile alignment: the tag
// followed by one 92-byte record per pair, in the machine's byte order.
#ifndef VLN_SEAMWELD_SEAMWELDDATA_H
#define VLN_SEAMWELD_SEAMWELDDATA_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLN/Alignment/VLNRestartTable.h"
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

// What the tile alignment's table keeps per slice and how it says its errors
// (VLNRestartTable): a list of pairs per slice, through the process logger.
struct SeamweldTableForm
{
  typedef SeamweldData Record;
  static constexpr bool ListPerKey = true;
  static constexpr const char* Name = "SeamweldTable";
  // A table without records writes the tag alone and returns -1.
  static constexpr int EmptyResult = -1;
  static int keyOf(const SeamweldData& record) { return record.slice; }
  static void say(const std::string& line);
};

// The slices' pair lists, in the restart file of the tile alignment.
// writeToFile logs its error line through the process logger; a stream error
// inside a record stops the save and leaves the file that stood there.
class SeamweldTable : public VLNRestartTable<SeamweldTable, SeamweldTableForm>
{
public:
  SeamweldTable() = default;
  virtual std::string getNameOfClass() const { return "SeamweldTable"; }

  static Pointer New() { return Pointer(new SeamweldTable); }

  // Stores the list as the slice's entry, replacing an earlier one.
  void addSliceStitchData(int slice, PairListPointer list) { put(slice, list); }
  // The slice's list; a slice without an entry gets one holding an empty
  // pointer, which is returned.
  PairListPointer getSliceStitchData(int slice) { return entryOf(slice); }
  int getTotalNumberOfTiles() const { return static_cast<int>(recordCount()); }
};

#endif
