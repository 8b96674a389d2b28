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
 * the first difference. */
#ifndef VLN_SLICEMODEL_VLNRESTARTFILE_H
#define VLN_SLICEMODEL_VLNRESTARTFILE_H

#include <cstdint>
#include <string>
#include <vector>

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

#endif
