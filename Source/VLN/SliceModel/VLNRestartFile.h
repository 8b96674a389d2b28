/* The first look at an existing restart file, before it is read as a table.
 * Both alignment engines keep their tables behind a four-byte tag ("LITE", or
 * "BIGE" when written in the other byte order). A file that cannot be such a
 * table is refused rather than replaced: it may be something else the user
 * named by mistake. A file of 1 to 3 bytes that begins a tag is a save cut
 * inside its tag: it holds no record and reads as an empty table. */
#ifndef VLN_SLICEMODEL_VLNRESTARTFILE_H
#define VLN_SLICEMODEL_VLNRESTARTFILE_H

#include <cstdint>
#include <string>

enum class VLNRestartFileState
{
  Readable, // empty or cut inside its tag (both read as an empty table), missing, or tagged
  TooShort, // 1 to 3 bytes that do not begin either tag
  NoTag     // four or more bytes that do not begin with either tag
};

// The state of the file at path; bytes gets its size (0 for a missing file or
// anything that is not a regular file).
VLNRestartFileState VLNInspectRestartFile(const std::string& path, uint64_t& bytes);

#endif
