/* The first look at an existing restart file, before it is read as a table,
 * and the check of its records against the archive before a run uses them.
 * Both alignment engines keep their tables behind a four-byte tag ("LITE", or
 * "BIGE" when written in the other byte order). A file that cannot be such a
 * table is refused rather than replaced: it may be something else the user
 * named by mistake. A file of 1 to 3 bytes that begins a tag is a save cut
 * inside its tag: it holds no record and reads as an empty table.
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
#ifndef VLN_SLICEMODEL_VLNRESTARTFILE_H
#define VLN_SLICEMODEL_VLNRESTARTFILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// The line that refuses a run: names the restart file and the pair, says that
// the file was made for another archive or other positions and what to do.
std::string VLNRestartFileRefusal(const std::string& path, const std::string& pair,
                                  const std::string& difference);

// The refusal line when a restart file cannot be kept at path (a folder, a
// folder that does not exist or cannot be written, a name too long, a file
// that cannot be written), "" when it can: "Error: the restart file '<path>'
// cannot be written (<reason>); name a file in a folder that can be written".
// Tried as a save does it; whatever stands at path is left as it is.
std::string VLNRestartFileUnwritable(const std::string& path);

// Writes the file at path whole or not at all: write puts the bytes into a
// new file beside path (and says whether it could), which is put on the disk
// and then renamed over path. True on success; otherwise the file beside is
// removed, what stood at path is left as it was, and why gets the reason
// ("No space left on device").
bool VLNReplaceFile(const std::string& path, const std::function<bool(DVXFileWriter64&)>& write,
                    std::string& why);

// The two numbers with as few significant digits as show them apart (6 at
// least, 17 at most, which tell any two doubles apart), so that a refusal that
// names a value and what it was held against shows why it was refused
// ("32.00000000000001 ... 32", not "32 ... 32").
std::pair<std::string, std::string> VLNNumbersApart(double a, double b);

#endif
