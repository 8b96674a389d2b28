// A file-size limit (ulimit -f, RLIMIT_FSIZE) met by a write. By default the
// system ends the process with SIGXFSZ in the middle of that write: the
// program says nothing, ends with status 153 and leaves the file it was
// writing cut. Every program that writes ignores the signal from its start,
// so that the write fails instead (EFBIG, "File too large"), which each
// handles as it handles a full disk: it names the file and the reason, gives
// up or removes what it could not finish, and ends with its failure status.
#pragma once

namespace DVXFileSizeLimit
{
// Called at the start of a program's main, before its first write.
void writesFailPastTheLimit();
} // namespace DVXFileSizeLimit
