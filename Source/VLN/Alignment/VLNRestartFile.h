/* The first look at an existing restart file, before it is read as a table,
 * and the check of its records against the archive before a run uses them.
 * Both alignment engines keep their tables behind a four-byte tag ("LITE", or
 * "BIGE" when written in the other byte order). A file that cannot be such a
 * table is refused rather than replaced: it may be something else the user
 * named by mistake. A file under a tag is read up to its last whole record:
 * a save cut short (inside its tag, as a file of 1 to 3 bytes that begin one,
 * or inside a record) is said in one line, and the pairs it does not hold
 * whole are aligned again.
 *
 * A record keeps what its pair was computed from (positions, pixel size,
 * image size). A restart file made for another archive, or before the
 * positions changed, holds results that do not belong to the archive: each
 * engine compares the records it would take as done with what the archive
 * gives for the same pairs now, by the one rule below, and refuses the run on
 * the first difference.
 *
 * A run keeps its table in the restart file as it goes, so a path that cannot
 * be written is refused before the run, and every save replaces the file
 * whole: a save that fails (a full disk) leaves the file that stood there. */
#ifndef VLN_ALIGNMENT_VLNRESTARTFILE_H
#define VLN_ALIGNMENT_VLNRESTARTFILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DVX/DVXFileSystemPath.h"

class DVXFileWriter64;

enum class VLNRestartFileState
{
  Readable, // empty or cut inside its tag (both read as an empty table), missing, or tagged
  TooShort, // 1 to 3 bytes that do not begin either tag
  NoTag     // four or more bytes that do not begin with either tag
};

// The state of the file at path; bytes gets its size (0 for a missing file or
// anything that is not a regular file).
VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes);

// The refusal line for a file in a state other than Readable: "Error: restart
// file '<path>' is damaged (<bytes> bytes); remove it to start afresh", with
// ", no LITE or BIGE tag" after the size for a file of four bytes or more.
std::string VLNRestartFileDamaged(const std::string& path, VLNRestartFileState state, uint64_t bytes);

// One value of a restart record beside the value the archive gives for it now.
struct VLNRestartValue
{
  std::string name; // what it is, for the message
  double stored;    // as the restart file holds it
  double now;       // as the archive gives it now
};

// True when the two are the same value up to the rounding of a 32-bit float
// read back (the archive stores positions and pixel sizes as floats); two NaNs
// are the same value.
bool VLNRestartValueMatches(double stored, double now);

// True when every value matches; otherwise false, with the first one that
// differs described in `difference` ("<name>: <stored> in the restart file,
// <now> in the archive").
bool VLNRestartValuesMatch(const std::vector<VLNRestartValue>& values, std::string& difference);

// The positions a pair's record keeps, fixed and moving, x and y, beside the
// archive's, named "fixed <what> x", "fixed <what> y", "moving <what> x", ...
std::vector<VLNRestartValue> VLNRestartPairPositions(const std::string& what, const double storedFixed[2],
                                                     const double nowFixed[2], const double storedMoving[2],
                                                     const double nowMoving[2]);

// The line that refuses a run: names the restart file and the pair, says that
// the file was made for another archive or other positions and what to do.
std::string VLNRestartFileRefusal(const std::string& path, const std::string& pair,
                                  const std::string& difference);

// The refusal line for the pair when a value of its record differs from the
// archive's (the first one named), "" when every value matches.
std::string VLNRestartRecordRefusal(const std::string& path, const std::string& pair,
                                    const std::vector<VLNRestartValue>& values);

// The refusal line when a restart file cannot be kept at path (a folder, a
// folder that does not exist or cannot be written, a name too long, a file
// that cannot be written), "" when it can: "Error: the restart file '<path>'
// cannot be written (<reason>); name a file in a folder that can be written".
// Tried as a save does it; whatever stands at path is left as it is.
std::string VLNRestartFileUnwritable(const std::string& path);

// The refusal line for a restart file that cannot be kept at path, with why:
// "Error: the restart file '<path>' cannot be written (<why>); name a file in
// a folder that can be written".
std::string VLNRestartFileCannotBeWritten(const std::string& path, const std::string& why);

// The file that every save of the restart file at path writes first and then
// renames over it: hidden (".<name>.saving"), beside the file the save
// replaces (a link's target). A run's other files must not be it.
std::string VLNRestartSaveFile(const std::string& path);

// Writes the file at path whole or not at all: write puts the bytes into a
// new file beside path (and says whether it could), which is put on the disk
// and then renamed over path. True on success; otherwise the file beside is
// removed, what stood at path is left as it was, and why gets the reason
// ("No space left on device").
bool VLNReplaceFile(const std::string& path, const std::function<bool(DVXFileWriter64&)>& write,
                    std::string& why);

// The whole records of a restart file of `bytes` bytes, records of recordSize bytes after the tag.
uint64_t VLNRestartWholeRecords(uint64_t bytes, uint64_t recordSize);
// Whether such a file ends inside its tag or inside a record.
bool VLNRestartFileCutShort(uint64_t bytes, uint64_t recordSize);
// "The restart file '<path>' is cut short (<bytes> bytes): it holds <N> whole
// records; the pairs it does not hold whole are aligned again".
std::string VLNRestartFileCutShortLine(const std::string& path, uint64_t bytes, uint64_t wholeRecords);

// The two numbers with as few significant digits as show them apart (6 at
// least, 17 at most, which tell any two doubles apart), so that a refusal that
// names a value and what it was held against shows why it was refused
// ("32.00000000000001 ... 32", not "32 ... 32").
std::pair<std::string, std::string> VLNNumbersApart(double a, double b);

// Saves table (a pair table with writeToFile(path, why)) to the restart file
// at path, none when path is empty. False when the save failed, with why in
// failure; otherwise failure is cleared (a later save that worked leaves a
// file that holds the run's table again).
template <class Table>
bool VLNSaveRestartTable(Table& table, const std::string& path, std::string& failure)
{
  if (path.empty()) { return true; }
  std::string why;
  if (table.writeToFile(path, why) < 0 && !why.empty())
  {
    failure = why;
    return false;
  }
  failure.clear();
  return true;
}

// How a run starts its pair table (a table type with writeToFile(path, why)).
template <class Table>
struct VLNRestartTableStart
{
  std::string readFrom;     // the restart file to resume from; "" for none
  std::string saveTo;       // where a new table is saved at once; "" for nowhere
  std::string readingLine;  // the debug line when there is a file to resume from
  std::string newTableLine; // the debug line when a new table is made
  uint64_t recordSize = 0;   // bytes of one record of the file
  std::function<void(const std::string&)> trace;                 // the debug log
  std::function<void(const std::string&)> log;                   // the log
  std::function<std::shared_ptr<Table>(const std::string& path)> read; // reads an existing file
  std::function<void(const std::shared_ptr<Table>&)> fill; // adds the pairs of the run that a table read lacks
  std::function<std::shared_ptr<Table>()> create;          // a new table for the run
  // How many records a table holds; with it the start can tell that a table
  // read is the file as it stands (see asStored below).
  std::function<uint64_t(const Table&)> records;
};

// The restart file at the start of a run: an existing one is inspected, and
// refused (and kept) when it cannot be a table, else read up to its last whole
// record (a file cut short is said so in the log) and filled with the pairs of
// the run it lacks; without one, or when it cannot be read, a new
// table is made and saved at once, so that a file that cannot be kept is
// refused before the archive changes. The table, or an empty pointer; refusal
// gets the line that refused the restart file, or "" when the table itself
// could not be had. asStored, when given, is set when the file holds the
// table as it stands: a new table saved, or a file read whole (no record cut,
// none that a later one replaced) to which the fill added nothing; a run that
// changes none of its records then has nothing to save.
template <class Table>
std::shared_ptr<Table> VLNStartRestartTable(const VLNRestartTableStart<Table>& start, std::string& refusal,
                                            bool* asStored = nullptr)
{
  refusal.clear();
  if (asStored) { *asStored = false; }
  std::shared_ptr<Table> table;
  if (!start.readFrom.empty())
  {
    start.trace(start.readingLine);
    if (DVXFileSystemPath::exists(start.readFrom))
    {
      uint64_t bytes = 0;
      const VLNRestartFileState state = VLNInspectRestartFile(start.readFrom, bytes);
      if (state != VLNRestartFileState::Readable)
      {
        refusal = VLNRestartFileDamaged(start.readFrom, state, bytes);
        return std::shared_ptr<Table>();
      }
      if (VLNRestartFileCutShort(bytes, start.recordSize))
      {
        start.log(VLNRestartFileCutShortLine(start.readFrom, bytes, VLNRestartWholeRecords(bytes, start.recordSize)));
      }
      table = start.read(start.readFrom);
      if (table)
      {
        const uint64_t read = start.records ? start.records(*table) : 0;
        start.fill(table);
        if (asStored && start.records)
        {
          *asStored = start.records(*table) == read && bytes == 4 + read * start.recordSize;
        }
      }
    }
  }
  if (table) { return table; }
  start.trace(start.newTableLine);
  table = start.create();
  std::string why;
  if (table && !start.saveTo.empty() && table->writeToFile(start.saveTo, why) < 0 && !why.empty())
  {
    refusal = VLNRestartFileCannotBeWritten(start.saveTo, why);
    return std::shared_ptr<Table>();
  }
  if (asStored) { *asStored = table && !start.saveTo.empty(); }
  return table;
}

#endif
